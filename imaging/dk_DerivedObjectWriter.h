#pragma once
// The DICOM object of an image the viewer computes from a sequence (a projection or one frame
// of a reslice): a copy of one source frame's data set without what no longer applies (overlays,
// icons, functional groups, padding values, the old pixels), marked as a derived secondary
// image with new identifiers and carrying the computed grey pixels. It is written to the run's
// temporary folder and opened like any other image file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/dk_FileSpec.h"
#include "imaging/DicomToolkit.h"

class COffscreen;
class dk_SequenceBase;

// Kinds of derived object; other values are reslices.
constexpr int32_t kDerivedMIP = 1;
constexpr int32_t kDerivedMinIP = 2;

// Texts every derived object carries.
constexpr const char* kDerivedSourceAETitle = "ZUVA_400";
// The model a user reads in the file's information and on the archive: this program.
constexpr const char* kDerivedModelName = "Ostrel Medical Viewer";
constexpr const char* kDerivedImageType = "DERIVED\\SECONDARY";

// The object of frame `frame` (0: the current frame) of the source with the offscreen's pixels.
// Null when the toolkit cannot be had, the source file cannot be loaded, no offscreen is given,
// the offscreen is too large for Rows and Columns or any value cannot be put into the object.
// With `rangeFlag`, the smallest and largest values become Smallest and Largest Image Pixel
// Value.
//
// Every image of one derived series shares one Series Instance UID: `seriesUID`, when given
// and not empty, is used as it stands; when given and empty, it receives the UID made for this
// object (its SOP Instance UID followed by ".1"), for the series' next images.
//
// The offscreen holds the values as the decoder delivers them: the frame's rescaled values less
// `valueShift` (ReadFrameValueShift), which becomes the Rescale Intercept, so that the source's
// window and units still apply.
std::unique_ptr<toolkit::DataSet> MakeDerivedDataSet(dk_SequenceBase* source, int32_t frame,
                                                     int32_t kind, int32_t instanceNumber,
                                                     COffscreen* offscreen, bool rangeFlag,
                                                     int32_t smallest, int32_t largest,
                                                     std::string* seriesUID = nullptr,
                                                     int32_t valueShift = 0);

// Writes the object in Little Endian Explicit to a new file of the run temporary folder named
// after the prefix; `out` then names it. False when the object cannot be written in that syntax
// or saving fails: no file is then left, and `out` is emptied.
bool WriteDerivedFile(toolkit::DataSet* object, dk_FileSpec* out, const std::string& prefix);

// For tests: asked before each value goes into a derived object; true refuses that insert as a
// refusal by the toolkit would. An empty function restores plain inserts.
void SetDerivedInsertRefusalForTesting(std::function<bool(dicom::DicomTag)> refuse);
