#pragma once
// Client side of the viewer's DICOM graphics importer ('grip'/'DICM'), movie importer
// ('eat '/'DICM') and decompressor ('imdc'/'DICM') as far as the imaging layer calls them: the
// request numbers and one call per request, through the component manager. The components
// themselves live in a layer above and register there.

#include <cstdint>

#include "dicom_model/dk_FrameValues.h"
#include "media/Components.h"
#include "media/ImageDescription.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"
#include "media/Movies.h"
#include "media/PixMap.h"

namespace dicom_calls {

constexpr media::FourCC kDicomSubType = media::MakeFourCC("DICM");
constexpr media::FourCC kParserType = media::MakeFourCC("PRSR");
constexpr media::FourCC kMovieImporterType = media::MakeFourCC("eat ");
constexpr media::FourCC kDecompressorType = media::MakeFourCC("imdc");

// Importer: request 0x101 with a property code; 'G_CT' answers the compression kind.
constexpr int16_t kImporterGetImagePropertySelect = 0x101;
constexpr media::FourCC kImporterCompressionKind = media::MakeFourCC("G_CT");
constexpr media::FourCC kCompressionJpegLossy = media::MakeFourCC("JLSY");

// Decompressor requests.
constexpr int16_t kDecompressorGetPropertySelect = 0x300;
// Properties of the decoded grey frame: 1 when its values were not complemented; the value
// subtracted from its (rescaled) values to make them unsigned.
constexpr media::FourCC kPropertyNotComplemented = media::MakeFourCC("S_IN");
constexpr media::FourCC kPropertyValueShift = media::MakeFourCC("S_PS");
constexpr int16_t kDecompressorSetFlagsSelect = 0x301;
constexpr int16_t kDecompressorGetFlagsSelect = 0x302;
constexpr int16_t kDecompressorSetParameterSelect = 0x313;
// Parameter kinds: the mask's pixel map, the mask shift (two values), the subtraction mode.
constexpr int32_t kParameterMaskPixMap = 0;
constexpr int32_t kParameterMaskShift = 1;
constexpr int32_t kParameterMaskOn = 2;
// The mask's real values, when it is a frame of them: {scale, offset} as two doubles.
constexpr int32_t kParameterMaskValueMap = 5;
// A decoded frame of real values: {scale, offset} as two doubles (kNotAvailable otherwise).
constexpr media::FourCC kPropertyValueMap = media::MakeFourCC("S_RV");
// The mode the viewer subtracts with: the difference about the middle of the mask's values, one
// mapping for every frame of a run.
constexpr int32_t kMaskModeAboutMask = 5;
// The option flags for a frame decoded into an offscreen, and the mask-subtraction flag.
constexpr uint32_t kOffscreenDecodeFlags = 0xAA;
constexpr uint32_t kMaskSubtractionFlag = 0x40;

// Importer: the overlay planes of the current image, one "frame" per plane.
constexpr int16_t kImporterGetFrameCountSelect = 0x103;
constexpr int16_t kImporterSetFrameSelect = 0x104;
constexpr int16_t kImporterGetFrameImageDescriptionSelect = 0x107;
constexpr int16_t kImporterGetOverlayBoundsSelect = 0x108;
constexpr int16_t kImporterGetFrameNumberAtSelect = 0x109;
constexpr int16_t kImporterReadOverlayDataSelect = 0x201;
constexpr int16_t kImporterReadFrameValuesSelect = 0x202;

// Movie importer: import a data reference into a movie.
constexpr int16_t kMovieImportDataRefSelect = 0x010;

[[nodiscard]] inline media::ComponentResult DicomImporterGetCompressionKind(
    media::ComponentInstance ci, media::FourCC* kind) {
  return media::CallComponentFunction(ci, kImporterGetImagePropertySelect, kImporterCompressionKind,
                                      kind);
}
[[nodiscard]] inline media::ComponentResult DicomImporterGetFrameCount(media::ComponentInstance ci,
                                                                       int32_t* count) {
  return media::CallComponentFunction(ci, kImporterGetFrameCountSelect, count);
}
[[nodiscard]] inline media::ComponentResult DicomImporterSetFrame(media::ComponentInstance ci,
                                                                  int32_t frame) {
  return media::CallComponentFunction(ci, kImporterSetFrameSelect, frame);
}
// A new description, which the caller disposes of.
[[nodiscard]] inline media::ComponentResult DicomImporterGetFrameImageDescription(
    media::ComponentInstance ci, media::ImageDescriptionHandle* desc) {
  return media::CallComponentFunction(ci, kImporterGetFrameImageDescriptionSelect, desc);
}
[[nodiscard]] inline media::ComponentResult DicomImporterGetOverlayBounds(
    media::ComponentInstance ci, media::Rect* bounds) {
  return media::CallComponentFunction(ci, kImporterGetOverlayBoundsSelect, bounds);
}
[[nodiscard]] inline media::ComponentResult DicomImporterGetFrameNumberAt(
    media::ComponentInstance ci, int32_t entry, int32_t* number) {
  return media::CallComponentFunction(ci, kImporterGetFrameNumberAtSelect, entry, number);
}
// The plane's data, checked to lie inside the file; *data must be null and receives a new
// handle that the caller disposes of.
[[nodiscard]] inline media::ComponentResult DicomImporterReadOverlayData(
    media::ComponentInstance ci, int32_t frame, media::Handle* data) {
  return media::CallComponentFunction(ci, kImporterReadOverlayDataSelect, frame, data);
}
// Frame `frame` (from 1) of a file of 32-bit integers or floats as its real values (with
// `values` 0, only its size and unit); codecUnimpErr for a frame of other samples.
[[nodiscard]] inline media::ComponentResult DicomImporterReadFrameValues(
    media::ComponentInstance ci, int32_t frame, bool values, dk_FrameValues* out) {
  return media::CallComponentFunction(ci, kImporterReadFrameValuesSelect, frame,
                                      int32_t{values ? 1 : 0}, out);
}
[[nodiscard]] inline media::ComponentResult DicomDecompressorSetFlags(media::ComponentInstance ci,
                                                                      uint32_t flags) {
  return media::CallComponentFunction(ci, kDecompressorSetFlagsSelect, flags);
}
[[nodiscard]] inline media::ComponentResult DicomDecompressorGetFlags(media::ComponentInstance ci,
                                                                      uint32_t* flags) {
  return media::CallComponentFunction(ci, kDecompressorGetFlagsSelect, flags);
}
[[nodiscard]] inline media::ComponentResult DicomDecompressorGetProperty(
    media::ComponentInstance ci, media::FourCC code, int32_t* value) {
  return media::CallComponentFunction(ci, kDecompressorGetPropertySelect, code, value);
}
[[nodiscard]] inline media::ComponentResult DicomDecompressorSetParameter(
    media::ComponentInstance ci, int32_t kind, const void* value) {
  return media::CallComponentFunction(ci, kDecompressorSetParameterSelect, kind, value);
}
[[nodiscard]] inline media::ComponentResult MovieImportDataRef(
    media::ComponentInstance ci, media::Handle dataRef, media::FourCC dataRefType,
    media::Movie movie, media::Track targetTrack, media::Track* usedTrack, media::TimeValue atTime,
    media::TimeValue* addedDuration, int32_t inFlags, int32_t* outFlags) {
  return media::CallComponentFunction(ci, kMovieImportDataRefSelect, dataRef, dataRefType, movie,
                                      targetTrack, usedTrack, atTime, addedDuration, inFlags,
                                      outFlags);
}

}  // namespace dicom_calls
