#pragma once
// The requests of the viewer's DICOM graphics importer ('grip'/'DICM'), movie importer
// ('eat '/'DICM') and decompressor ('imdc'/'DICM') that are their own, as the layers from here
// up call them: the request numbers, one call per request through the component manager, and
// the interfaces the components implement in a layer above (where they register).

#include <cstdint>

#include "dicom_model/dk_FrameValues.h"
#include "media/AtomContainer.h"
#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/Files.h"
#include "media/ImageDescription.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"
#include "media/Movies.h"
#include "media/PixMap.h"

namespace dicom {

// ---- the graphics importer (imaging/zut_DicomImporterRequests.def) ----

enum : int16_t {
#define DICOM_IMPORTER_REQUEST MEDIA_REQUEST_CONSTANT
#include "imaging/zut_DicomImporterRequests.def"
};

// Property codes of DicomImporterGetImageProperty.
constexpr media::FourCC kImporterCompressionKind = media::MakeFourCC("G_CT");  // out: FourCC
constexpr media::FourCC kImporterHasOverlays = media::MakeFourCC("G_HO");  // out: uint8_t (Boolean)

#define DICOM_IMPORTER_REQUEST MEDIA_REQUEST_CALL
#include "imaging/zut_DicomImporterRequests.def"

[[nodiscard]] inline media::ComponentResult DicomImporterGetCompressionKind(
    media::ComponentInstance ci, media::FourCC* kind) {
  return DicomImporterGetImageProperty(ci, kImporterCompressionKind, kind);
}
[[nodiscard]] inline media::ComponentResult DicomImporterHasOverlays(media::ComponentInstance ci,
                                                                     uint8_t* has) {
  return DicomImporterGetImageProperty(ci, kImporterHasOverlays, has);
}

// The importer's own requests as it answers them: one method per request, named after its call.
class DicomImporterRequests {
 public:
  virtual ~DicomImporterRequests() = default;
#define DICOM_IMPORTER_REQUEST MEDIA_REQUEST_METHOD
#include "imaging/zut_DicomImporterRequests.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] media::ComponentResult DispatchDicomImporterRequest(
    Component& component, const media::ComponentParameters& params) {
  using Interface = DicomImporterRequests;
  switch (params.what) {
#define DICOM_IMPORTER_REQUEST MEDIA_REQUEST_CASE
#include "imaging/zut_DicomImporterRequests.def"
    default:
      return media::badComponentSelector;
  }
}
bool IsDicomImporterRequest(int16_t what);

// ---- the decompressor (imaging/zut_DicomDecompressorRequests.def) ----

enum : int16_t {
#define DICOM_DECOMPRESSOR_REQUEST MEDIA_REQUEST_CONSTANT
#include "imaging/zut_DicomDecompressorRequests.def"
};

#define DICOM_DECOMPRESSOR_REQUEST MEDIA_REQUEST_CALL
#include "imaging/zut_DicomDecompressorRequests.def"

// The decompressor's own requests as it answers them: one method per request, named after its
// call.
class DicomDecompressorRequests {
 public:
  virtual ~DicomDecompressorRequests() = default;
#define DICOM_DECOMPRESSOR_REQUEST MEDIA_REQUEST_METHOD
#include "imaging/zut_DicomDecompressorRequests.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] media::ComponentResult DispatchDicomDecompressorRequest(
    Component& component, const media::ComponentParameters& params) {
  using Interface = DicomDecompressorRequests;
  switch (params.what) {
#define DICOM_DECOMPRESSOR_REQUEST MEDIA_REQUEST_CASE
#include "imaging/zut_DicomDecompressorRequests.def"
    default:
      return media::badComponentSelector;
  }
}
bool IsDicomDecompressorRequest(int16_t what);

// ---- the movie importer (imaging/zut_DicomMovieImporterRequests.def) ----

enum : int16_t {
#define DICOM_MOVIE_IMPORT_REQUEST MEDIA_REQUEST_CONSTANT
#include "imaging/zut_DicomMovieImporterRequests.def"
};

#define DICOM_MOVIE_IMPORT_REQUEST MEDIA_REQUEST_CALL
#include "imaging/zut_DicomMovieImporterRequests.def"

// The movie importer's requests as it answers them: one method per request, named after its
// call.
class MovieImporterRequests {
 public:
  virtual ~MovieImporterRequests() = default;
#define DICOM_MOVIE_IMPORT_REQUEST MEDIA_REQUEST_METHOD
#include "imaging/zut_DicomMovieImporterRequests.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] media::ComponentResult DispatchMovieImporterRequest(
    Component& component, const media::ComponentParameters& params) {
  using Interface = MovieImporterRequests;
  switch (params.what) {
#define DICOM_MOVIE_IMPORT_REQUEST MEDIA_REQUEST_CASE
#include "imaging/zut_DicomMovieImporterRequests.def"
    default:
      return media::badComponentSelector;
  }
}

}  // namespace dicom

namespace dicom_calls {

constexpr media::FourCC kDicomSubType = media::MakeFourCC("DICM");
constexpr media::FourCC kParserType = media::MakeFourCC("PRSR");
constexpr media::FourCC kMovieImporterType = media::MakeFourCC("eat ");
constexpr media::FourCC kDecompressorType = media::MakeFourCC("imdc");

// The compression kind of a JPEG lossy image (DicomImporterGetCompressionKind).
constexpr media::FourCC kCompressionJpegLossy = media::MakeFourCC("JLSY");

// Properties of the decoded grey frame: 1 when its values were not complemented; the value
// subtracted from its (rescaled) values to make them unsigned.
constexpr media::FourCC kPropertyNotComplemented = media::MakeFourCC("S_IN");
constexpr media::FourCC kPropertyValueShift = media::MakeFourCC("S_PS");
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

}  // namespace dicom_calls
