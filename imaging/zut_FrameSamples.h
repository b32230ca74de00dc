#pragma once
// Frames of a DICOM file as samples of a movie media: each sample refers to the frame's data
// inside the file, described for the DICOM decompressor, optionally with a window to draw it
// with. Also the description extensions that carry that window.

#include <cstdint>

#include "imaging/CImporter.h"
#include "media/ImageDescription.h"
#include "media/Movies.h"

// The window a sample is drawn with: {centre, width} as the decompressor reads them, big-endian.
struct zut_WindowRecord {
  uint8_t bytes[8];
};

// 'DHNT' (the hint 163), 'DVOI' (the window record) and 'DVCL' (a signed value), each replacing
// an extension of its type.
[[nodiscard]] media::OSErr SetDescriptionHintExtension(media::ImageDescriptionHandle desc);
[[nodiscard]] media::OSErr SetDescriptionVoiExtension(media::ImageDescriptionHandle desc,
                                                      const zut_WindowRecord& window);
[[nodiscard]] media::OSErr SetDescriptionClutExtension(media::ImageDescriptionHandle desc,
                                                       int32_t value);

// Adds image `imageIndex` of the DICOM importer's file to the media as one sample of `duration`
// (in the media's time scale) referring to the data in data reference `dataRefIndex`. The new
// image stays selected.
[[nodiscard]] media::OSErr AddImporterFrameReference(int32_t imageIndex, CImporter* importer,
                                                     media::Media media, int16_t dataRefIndex,
                                                     media::TimeValue duration,
                                                     const zut_WindowRecord* window,
                                                     media::FourCC codecType);
