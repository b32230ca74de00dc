#pragma once
// The pixel description of one frame, DICOMDIR icon or overlay plane, and its 'dmex' image
// description extension: the byte layout that the importers write and the decompressor reads.

#include <array>
#include <cstdint>
#include <string_view>

#include "components/DicomErrors.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "media/Components.h"
#include "media/ImageDescription.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace dicom {

constexpr int32_t kDmexSize = 116;
constexpr int32_t kDmexVersion = 4;
constexpr media::FourCC kUnknownCode = 'UNKN';

enum PhotometricCode : int32_t {
  kMonochrome1 = 0,
  kMonochrome2 = 1,
  kPaletteColor = 2,
  kRgb = 3,
  kHsv = 4,
  kArgb = 5,
  kCmyk = 6,
  kYbrFull = 7,
  kYbrFull422 = 8,
  kYbrPartial422 = 9,
  kYbrIct = 10,
  kYbrRct = 11,
};

struct DicomPixelInfo {
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t hasPixelData = 0;
  uint16_t representativeFrame = 0;
  int32_t paletteEntries = 0;
  int32_t frameCount = 0;
  int32_t frameSize = 0;
  int32_t monochrome = 1;
  int32_t pixelPresentation = kUnknownCode;
  int32_t smallestValue = INT32_MAX;
  int32_t largestValue = INT32_MIN;
  int32_t bytesPerSample = 0;
  int32_t samplesPerPixel = 1;
  int32_t isPalette = 0;
  int32_t planarConfiguration = 0;
  int32_t bitsStored = 0;
  int32_t bitsAllocated = 0;
  int32_t declaredBitsAllocated = 0;
  int32_t highBit = 0;
  int32_t photometric = kUnknownCode;
  int32_t pixelRepresentation = kUnknownCode;
  int32_t paddingValue = 0;
  int32_t codecClass = 0;
  int32_t rangeValid = 0;
  int32_t windowValid = 0;
  int32_t rescaleKind = 0;
  float windowCenter = 0.0f;
  float windowWidth = 0.0f;
  float rescaleIntercept = 0.0f;
  float rescaleSlope = 0.0f;
  uint8_t bigEndianData = 0;
  uint8_t paddingState = 2;
  uint8_t isOverlayPlane = 0;
  int32_t modalityCode = 0;
  media::Handle fragmentInfo = nullptr;  // {fragment count, first fragment size}; caller disposes
};

// Photometric code of a Photometric Interpretation text (each literal compared over its own
// length, first match wins); false when none matches.
bool PhotometricCodeFromText(std::string_view text, int32_t* code);
// Codec class of a transfer syntax UID (one trailing blank or NUL removed); 0 when unknown.
int32_t CodecClassOfTransferSyntax(std::string_view uid);
// Four-character modality code of a Modality value: "CT" gives '  CT', "abcd" gives 'abcd',
// anything else 0.
int32_t ModalityCodeOfText(std::string_view value);

// True when one-byte samples rescaled linearly leave the byte range (upper bound only).
bool RescaledBytesExceedRange(const DicomPixelInfo& info);

// The 116-byte 'dmex' block of a record, and the record back from a block (versions 1..4; a
// block shorter than its fields gives paramErr).
std::array<uint8_t, kDmexSize> DicomPixelInfoToDmex(const DicomPixelInfo& info);
[[nodiscard]] media::OSErr DicomPixelInfoFromDmex(const uint8_t* bytes, size_t size,
                                                  DicomPixelInfo* info);
// Adds the 'dmex' extension to the description (rescaleKind 2 when it carries a 'DMLT').
[[nodiscard]] media::OSErr SerializeDicomPixelInfo(DicomPixelInfo* info,
                                                   media::ImageDescriptionHandle desc);

// Sets codecClass from (0002,0010): 0 when absent, -8972 when it gives no text.
[[nodiscard]] media::OSErr MapTransferSyntaxToCodecClass(media::ComponentInstance parser,
                                                         DicomPixelInfo* info);

// Fills the record for frame `frameIndex` (from 0) of an image file (fileKind 2) or the icon of
// the frameIndex-th icon-bearing directory record of a DICOMDIR (fileKind 1).
[[nodiscard]] media::OSErr BuildDicomPixelInfo(int32_t frameIndex, void* owner, int32_t fileKind,
                                               media::ComponentInstance parser,
                                               DicomPixelInfo* info);

// Fills the record for one overlay plane of group `overlayGroup` (0x6000..0x601E) whose data
// is `overlayDataSize` bytes: a one-bit grey plane, embedded in the pixel data (Overlay Bits
// Allocated 16, the plane at Overlay Bit Position) or separate (Bits Allocated 1).
// `importerCodecClass` is the codec class of the image's own record (1 when 0 or unknown).
// -8972 when the plane's bits are neither layout or its size cannot be read.
[[nodiscard]] media::OSErr BuildOverlayPixelInfo(media::ComponentInstance parser,
                                                 uint16_t overlayGroup, int32_t overlayDataSize,
                                                 int32_t importerCodecClass, DicomPixelInfo* info);

}  // namespace dicom
