#pragma once
// The image codec interface: the requests an image decompressor component ('imdc') answers,
// and the records of the band protocol through which the base decompressor ('imdc'/'base')
// drives a codec.
//
// A codec opens the base decompressor as its delegate and makes itself the base's target
// (SetComponentInstanceTarget). Every request the codec does not answer is delegated to the
// base. For one frame the image-compression services send the codec the pre-decompress and
// band-decompress requests; the base answers them by calling its target:
//   pre-decompress:  Initialize(capabilities), then Preflight(params) once per description
//                    (the codec fills params->capabilities: wanted pixel size, band sizes and
//                    the zero-terminated wantedDestinationPixelTypes)
//   band-decompress: QueueStarting, BeginBand(params, drp, 0), DrawBand(drp),
//                    EndBand(drp, result, 0), QueueStopping.
// During the band protocol params->dstPixMap is the base's own pixel map of the first wanted
// type the layer can make, covering params->dstRect (its bounds are that rectangle), and
// drp->baseAddr / drp->rowBytes already point at its first pixel. The base then copies that
// pixel map into the caller's destination with CopyPixels (matrix, transfer mode, accuracy,
// clip).

#include <cstdint>

#include "media/AtomContainer.h"
#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/Geometry.h"
#include "media/ImageDescription.h"
#include "media/Matrix.h"
#include "media/PixMap.h"
#include "media/Region.h"

namespace media {

using CodecType = FourCC;
using CodecQ = uint32_t;
using ImageSequence = intptr_t;

constexpr FourCC decompressorComponentType = MakeFourCC("imdc");
constexpr FourCC compressorComponentType = MakeFourCC("imco");
constexpr FourCC kBaseCodecType = MakeFourCC("base");
constexpr FourCC kRawCodecType = MakeFourCC("raw ");
constexpr FourCC kJPEGCodecType = MakeFourCC("jpeg");
constexpr FourCC kAppleManufacturerCode = MakeFourCC("appl");

// Accuracy / quality values.
constexpr CodecQ codecMinQuality = 0x000;
constexpr CodecQ codecLowQuality = 0x100;
constexpr CodecQ codecNormalQuality = 0x200;
constexpr CodecQ codecHighQuality = 0x300;
constexpr CodecQ codecMaxQuality = 0x3FF;
constexpr CodecQ codecLosslessQuality = 0x400;

// Request numbers of an image codec: those of media/ImageCodec.def, then the numbers of the
// codec interface that no component here answers and no caller here sends.
enum : int16_t {
#define IMAGE_CODEC_REQUEST MEDIA_REQUEST_CONSTANT
#include "media/ImageCodec.def"
  kImageCodecGetCompressionTimeSelect = 0x0001,
  kImageCodecGetMaxCompressionSizeSelect = 0x0002,
  kImageCodecPreCompressSelect = 0x0003,
  kImageCodecBandCompressSelect = 0x0004,
  kImageCodecGetSimilaritySelect = 0x0009,
  kImageCodecTrimImageSelect = 0x000A,
  kImageCodecRequestSettingsSelect = 0x000B,
  kImageCodecGetSettingsSelect = 0x000C,
  kImageCodecSetSettingsSelect = 0x000D,
  kImageCodecFlushSelect = 0x000E,
  kImageCodecSetTimeCodeSelect = 0x000F,
  kImageCodecNewMemorySelect = 0x0011,
  kImageCodecDisposeMemorySelect = 0x0012,
  kImageCodecHitTestDataSelect = 0x0013,
  kImageCodecNewImageBufferMemorySelect = 0x0014,
  kImageCodecExtractAndCombineFieldsSelect = 0x0015,
  kImageCodecGetMaxCompressionSizeWithSourcesSelect = 0x0016,
  kImageCodecSetTimeBaseSelect = 0x0017,
  kImageCodecSourceChangedSelect = 0x0018,
  kImageCodecFlushFrameSelect = 0x0019,
  kImageCodecGetSettingsAsTextSelect = 0x001A,
  kImageCodecCreateStandardParameterDialogSelect = 0x001D,
  kImageCodecIsStandardParameterDialogEventSelect = 0x001E,
  kImageCodecDismissStandardParameterDialogSelect = 0x001F,
  kImageCodecStandardParameterDialogDoActionSelect = 0x0020,
  kImageCodecNewImageGWorldSelect = 0x0021,
  kImageCodecDisposeImageGWorldSelect = 0x0022,
};

// Progress messages and the procedure a caller may pass.
enum : int16_t { codecProgressOpen = 0, codecProgressUpdatePercent = 1, codecProgressClose = 2 };
using ICMProgressProcPtr = OSErr (*)(int16_t message, Fixed completeness, intptr_t refCon);
struct ICMProgressProcRecord {
  ICMProgressProcPtr progressProc = nullptr;
  intptr_t progressRefCon = 0;
};

// A data-loading procedure: makes at least bytesNeeded bytes available at *dataP (which it
// may move); eofErr at the end of the data.
using ICMDataProcPtr = OSErr (*)(Ptr* dataP, int32_t bytesNeeded, intptr_t refCon);
struct ICMDataProcRecord {
  ICMDataProcPtr dataProc = nullptr;
  intptr_t dataRefCon = 0;
};

using ICMCompletionProcPtr = void (*)(OSErr result, int16_t flags, intptr_t refCon);
struct ICMCompletionProcRecord {
  ICMCompletionProcPtr completionProc = nullptr;
  intptr_t completionRefCon = 0;
};

// The codec information record (72 bytes in its stored form).
struct CodecInfo {
  uint8_t typeName[32] = {};  // length byte, then up to 31 bytes
  int16_t version = 0;
  int16_t revisionLevel = 0;
  int32_t vendor = 0;
  int32_t decompressFlags = 0;
  int32_t compressFlags = 0;
  int32_t formatFlags = 0;
  uint8_t compressionAccuracy = 0;
  uint8_t decompressionAccuracy = 0;
  uint16_t compressionSpeed = 0;
  uint16_t decompressionSpeed = 0;
  uint8_t compressionLevel = 0;
  uint8_t resvd = 0;
  int16_t minimumHeight = 0;
  int16_t minimumWidth = 0;
  int16_t decompressPipelineLatency = 0;
  int16_t compressPipelineLatency = 0;
  int32_t privateData = 0;
};

constexpr int kMaxWantedPixelTypes = 15;

// What a codec tells the base at Preflight.
struct CodecCapabilities {
  int16_t wantedPixelSize = 0;  // used when no wanted pixel type is given
  int16_t extendWidth = 0;
  int16_t extendHeight = 0;
  int16_t bandMin = 0;
  int16_t bandInc = 0;
  int16_t pad = 0;
  uint32_t time = 0;
  uint32_t flags = 0;
  uint32_t flags2 = 0;
  // Zero-terminated list of the destination pixel types the codec can write, best first.
  OSType wantedDestinationPixelTypes[kMaxWantedPixelTypes + 1] = {};
};

// A data source of a decompression sequence (effects read their sources from these): pixels
// described by an image description, rows PixelRowBytes long. `changedSeed` grows whenever
// the data is set again.
struct CDSequenceDataSource {
  OSType sourceType = 0;  // the name effects refer to, such as 'srcA'
  int32_t sourceInputNumber = 0;
  ImageDescriptionHandle description = nullptr;  // owned by the sequence
  const void* data = nullptr;                    // owned by the caller
  int64_t dataSize = 0;
  int32_t changedSeed = 0;
};

struct ICMFrameTimeRecord {
  int64_t value = 0;
  int32_t scale = 0;
  int32_t duration = 0;
  int32_t frameNumber = 0;
  int32_t flags = 0;
  int64_t virtualStartTime = 0;
  int32_t virtualDuration = 0;
};

// One decompress request.
struct CodecDecompressParams {
  ImageSequence sequenceID = 0;
  ImageDescriptionHandle imageDescription = nullptr;
  Ptr data = nullptr;      // the compressed data of the frame
  int32_t bufferSize = 0;  // bytes available at data (may be less than the data size
                           // when a data-loading procedure is given)
  int32_t frameNumber = 0;
  int32_t startLine = 0;
  int32_t stopLine = 0;
  int32_t conditionFlags = 0;
  uint16_t callerFlags = 0;
  CodecCapabilities* capabilities = nullptr;
  ICMProgressProcRecord progressProcRecord;
  ICMCompletionProcRecord completionProcRecord;
  ICMDataProcRecord dataProcRecord;
  CGrafPtr port = nullptr;
  PixMap* dstPixMap = nullptr;
  const PixMap* maskBits = nullptr;
  const PixMap* mattePixMap = nullptr;
  Rect srcRect;  // in image coordinates (0, 0, height, width)
  const MatrixRecord* matrix = nullptr;
  CodecQ accuracy = codecNormalQuality;
  int16_t transferMode = 0;  // srcCopy
  int32_t frameTime = 0;
  int32_t reserved[1] = {};
  int8_t matrixFlags = 0;
  int8_t matrixType = 0;
  Rect dstRect;                  // in dstPixMap's bounds coordinates
  const Region* clip = nullptr;  // destination coordinates, or null
  // The sequence's data sources (none for a single image) and the frame's time.
  CDSequenceDataSource* const* dataSources = nullptr;
  int32_t dataSourceCount = 0;
  ICMFrameTimeRecord frameTimeRecord;
};

// Told by the codec at Initialize.
struct ImageSubCodecDecompressCapabilities {
  int64_t recordSize = sizeof(ImageSubCodecDecompressCapabilities);
  int64_t decompressRecordSize = 0;  // bytes of userDecompressRecord per frame
  bool canAsync = false;
  bool subCodecIsMultiBufferAware = false;
  bool subCodecSupportsOutOfOrderDisplayTimes = false;
  bool baseCodecShouldCallDecodeBandForAllFrames = false;
};

enum : uint8_t {
  kCodecFrameTypeUnknown = 0,
  kCodecFrameTypeKey = 1,
  kCodecFrameTypeDifference = 2
};

// One frame in the band protocol.
struct ImageSubCodecDecompressRecord {
  Ptr baseAddr = nullptr;  // first pixel of the band in the base's pixel map
  int64_t rowBytes = 0;
  Ptr codecData = nullptr;  // the compressed data (params->data)
  ICMProgressProcRecord progressProcRecord;
  ICMDataProcRecord dataProcRecord;
  void* userDecompressRecord = nullptr;  // decompressRecordSize zero-filled bytes
  uint8_t frameType = kCodecFrameTypeUnknown;
  bool inhibitMP = false;
  uint8_t pad[2] = {};
  int32_t priv[2] = {};
};

// Client calls: one per request of media/ImageCodec.def, its arguments in order.
#define IMAGE_CODEC_REQUEST MEDIA_REQUEST_CALL
#include "media/ImageCodec.def"

// The requests as a codec answers them: one method per request, named after its call.
class ImageCodecRequests {
 public:
  virtual ~ImageCodecRequests() = default;
#define IMAGE_CODEC_REQUEST MEDIA_REQUEST_METHOD
#include "media/ImageCodec.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] ComponentResult DispatchImageCodecRequest(Component& component,
                                                        const ComponentParameters& params) {
  using Interface = ImageCodecRequests;
  switch (params.what) {
#define IMAGE_CODEC_REQUEST MEDIA_REQUEST_CASE
#include "media/ImageCodec.def"
    default:
      return badComponentSelector;
  }
}
// Whether a request number is one of the codec requests of media/ImageCodec.def.
bool IsImageCodecRequest(int16_t what);

}  // namespace media
