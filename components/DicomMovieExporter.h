#pragma once
// The DICOM movie exporter ('spit'/'DICM'): writes the frames a movie export hands out as one
// multi-frame Secondary Capture object (8-bit grey, or RGB when the frames are in colour) with
// the frames' timing (Frame Time, or Frame Time Vector when the frames last differently, and
// Cine Rate), through DCMTK. When the track answers the source property with the path of a
// DICOM file, the new object belongs to that file's patient and study; otherwise it carries
// empty patient attributes and a study of its own. The file is written under a temporary name
// and renamed once complete.

#include "components/ComponentFrame.h"
#include "media/MovieExporter.h"

namespace dicom {

// The property the exporter asks for: a `const char*` (NUL-terminated) path of the DICOM file
// the frames come from.
constexpr media::FourCC kMovieExportSourceFileProperty = media::MakeFourCC("dsrc");
// Asked of the data source: a bool, true when the frames carry the patient's demographics drawn
// into their pixels (the object then says so in Burned In Annotation).
constexpr media::FourCC kMovieExportBurnedInAnnotationProperty = media::MakeFourCC("dbia");

extern const ComponentRegistration kDicomMovieExporterRegistration;

[[nodiscard]] media::ComponentResult DicomMovieExporterDispatch(
    const media::ComponentParameters& params, void* storage);

}  // namespace dicom
