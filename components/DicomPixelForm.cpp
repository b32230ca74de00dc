/*
 * Works out how the samples of 32-bit, float and one-bit frames map to real values, and turns
 * frame bytes into those values. ReadFrameRealValues runs the whole path: BuildDicomPixelInfo
 * describes the pixels, ReadDicomPixelForm adds sample kind, scale and unit, ReadFrameData fetches
 * the bytes, RLE data is expanded, and DecodeRealValues writes the doubles. UnpackOneBitFrame
 * needs the form of the very frame it unpacks, because the starting bit depends on the frame
 * index. The block functions turn a form into a fixed big-endian record and back.
 */
#include "components/DicomPixelForm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "app/zut_FormatHelpers.h"
#include "components/DicomAttributeHelpers.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomParser.h"
#include "components/DicomRleDecode.h"
#include "components/DicomVR.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FrameShapes.h"
#include "media/ByteOrder.h"

namespace dicom {
namespace {

constexpr int32_t kBlockVersion = 1;
// Four 32-bit fields, then two doubles at 16 and 24: 4 x 4 + 2 x 8 = 32. A change of layout needs
// a new kBlockVersion, since the reader refuses other versions.
constexpr size_t kBlockSize = 32;

// Item `index` (from 0) of the sequence `tag` under `parent`; kElementNotFound when the
// sequence or the item is missing.
media::OSErr ItemOf(media::ComponentInstance parser, DicomElementRef parent, DicomTag tag,
                    uint32_t index, DicomElementRef* item) {
  DicomElementRef sequence = nullptr;
  media::OSErr err = DicomParserFindElement(parser, parent, &tag, &sequence);
  if (err != media::noErr) return err;
  media::Handle list = nullptr;
  if ((err = DicomParserGetElementList(parser, sequence, &list)) != media::noErr) return err;
  const bool present = index < ElementListCount(list);
  if (present) *item = ElementListAt(list, index);
  media::DisposeHandle(list);
  return present ? media::noErr : kElementNotFound;
}

// Text of an element with its padding removed: trailing NULs and spaces, then leading spaces.
// Callers compare the result whole, so a stored "GY " must come out as "GY". A blank value gives
// an empty string and noErr; on an error *out keeps what it had.
media::OSErr TextOf(media::ComponentInstance parser, DicomElementRef parent, DicomTag tag,
                    std::string* out) {
  media::Handle text = nullptr;
  const media::OSErr err = GetElementTextByTag(tag, parser, parent, &text);
  if (err != media::noErr) return err;
  out->assign(*text, static_cast<size_t>(media::GetHandleSize(text)));
  media::DisposeHandle(text);
  while (!out->empty() && (out->back() == '\0' || out->back() == ' ')) out->pop_back();
  while (!out->empty() && out->front() == ' ') out->erase(out->begin());
  return media::noErr;
}

// The first value of a number element at full precision: a decimal string is read from its
// text (the parser's number kind for it is a 32-bit float), a binary float as it is. False when
// the element is absent, empty or holds no number.
bool NumberOf(media::ComponentInstance parser, DicomElementRef parent, DicomTag tag, double* out) {
  DicomElementRef element = nullptr;
  if (DicomParserFindElement(parser, parent, &tag, &element) != media::noErr) return false;
  DicomValue value;
  if (DicomParserGetElementValue(parser, element, 1, &value) != media::noErr) return false;
  switch (value.kind) {
    case kValueFloat64:
      *out = value.value.fd;
      // *out is written before this test, so it can hold an infinity or NaN when the result is
      // false. Callers must go by the result, as ReadDicomPixelForm does with haveSlope.
      return std::isfinite(*out);
    case kValueSigned32:
      *out = value.value.sl;
      return true;
    case kValueFloat32: {
      // The 32-bit value of a decimal string has already lost digits: "0.1" would widen to
      // 0.10000000149. The VR tells such an element from a true binary float, which loses nothing
      // when widened.
      DicomElementInfo info{};
      if (DicomParserGetElementInfo(parser, element, &info) == media::noErr &&
          info.vrCode == VRFourCC(kVRDS)) {
        std::string text;
        if (TextOf(parser, parent, tag, &text) != media::noErr || text.empty()) return false;
        char* end = nullptr;
        *out = ReadDecimal(text.c_str(), &end);
        return end != text.c_str() && std::isfinite(*out);
      }
      *out = value.value.fl;
      return std::isfinite(*out);
    }
    default:
      return false;
  }
}

// The first item of a Real World Value Mapping Sequence for this frame: at the top level, in
// the shared functional groups, or in the frame's own.
bool FindValueMapping(media::ComponentInstance parser, int32_t frameIndex, DicomElementRef* item) {
  if (ItemOf(parser, nullptr, dicom::tag::RealWorldValueMappingSequence, 0, item) == media::noErr)
    return true;
  DicomElementRef group = nullptr;
  if (ItemOf(parser, nullptr, dicom::tag::SharedFunctionalGroupsSequence, 0, &group) ==
          media::noErr &&
      ItemOf(parser, group, dicom::tag::RealWorldValueMappingSequence, 0, item) == media::noErr)
    return true;
  return ItemOf(parser, nullptr, dicom::tag::PerFrameFunctionalGroupsSequence,
                static_cast<uint32_t>(frameIndex), &group) == media::noErr &&
         ItemOf(parser, group, dicom::tag::RealWorldValueMappingSequence, 0, item) == media::noErr;
}

// A mapping's slope and intercept, and its units' code (UCUM: "1" names no unit).
bool ReadValueMapping(media::ComponentInstance parser, DicomElementRef item, DicomPixelForm* form) {
  double slope = 0, intercept = 0;
  // Both numbers are read before the form is touched, so a mapping that lacks one leaves the
  // form's scale as it was.
  if (!NumberOf(parser, item, dicom::tag::RealWorldValueSlope, &slope) ||
      !NumberOf(parser, item, dicom::tag::RealWorldValueIntercept, &intercept))
    return false;
  form->slope = slope;
  form->intercept = intercept;
  DicomElementRef units = nullptr;
  std::string code;
  if (ItemOf(parser, item, dicom::tag::MeasurementUnitsCodeSequence, 0, &units) == media::noErr &&
      TextOf(parser, units, dicom::tag::CodeValue, &code) == media::noErr && code != "1")
    form->unit = PixelValueUnitNamed(code);
  return true;
}

// Where the stored bits of a 32-bit integer sample lie.
struct Bits32 {
  int32_t lowBit = 0;
  uint32_t mask = 0;
  bool isSigned = false;
  int32_t bitsStored = 0;
};

}  // namespace

// Scaling sources are tried in a fixed order and the first that applies wins: Dose Grid Scaling
// for RTDOSE, then the rescale pair for integer samples, then a real world value mapping. With
// none of them the form keeps slope 1 and intercept 0, so the real values equal the samples.
media::OSErr ReadDicomPixelForm(media::ComponentInstance parser, int32_t frameIndex,
                                const DicomPixelInfo& info, DicomPixelForm* form) {
  if (parser == nullptr || form == nullptr || frameIndex < 0) return media::paramErr;
  *form = DicomPixelForm{};
  // The declared width is used because DescribeDicomPixels sets bitsAllocated to 8 when eight bits
  // are stored; a 32-bit sample with eight stored bits must still be seen as 32 bits wide.
  form->bitsAllocated = info.declaredBitsAllocated;
  // Pixel Data wins over the float elements, which no image holds beside it.
  DicomTag pixels = dicom::tag::PixelData;
  DicomElementRef element = nullptr;
  if (DicomParserFindElement(parser, nullptr, &pixels, &element) != media::noErr) {
    for (const auto& [tag, width] : {std::pair{dicom::tag::FloatPixelData, 32},
                                     std::pair{dicom::tag::DoubleFloatPixelData, 64}}) {
      DicomTag floats = tag;
      if (DicomParserFindElement(parser, nullptr, &floats, &element) != media::noErr) continue;
      if (info.declaredBitsAllocated != width || info.samplesPerPixel != 1 || !info.monochrome)
        return media::codecUnimpErr;
      form->sampleKind = kSampleFloat;
      break;
    }
  }
  if (form->OneBit()) {
    // One-bit frames follow each other without padding, so a frame may start inside a byte. With 5
    // x 5 pixels and one sample a frame takes 25 bits: frame 1 starts at bit 25, giving 25 % 8 =
    // 1, and frame 2 at bit 50, giving 2.
    const uint64_t bits = uint64_t{info.rows} * info.columns *
                          static_cast<uint64_t>(std::max(info.samplesPerPixel, 1));
    form->firstBit = static_cast<int32_t>(uint64_t(frameIndex) * bits % 8);
    return media::noErr;
  }
  if (!form->RealValued()) return media::noErr;

  std::string modality, units;
  (void)TextOf(parser, nullptr, dicom::tag::Modality, &modality);  // absent: no dose grid
  DicomElementRef mapping = nullptr;
  if (modality == "RTDOSE") {
    // A dose grid's integers times its scaling are doses; floats (our own derived grids) are
    // doses as they stand.
    if (TextOf(parser, nullptr, dicom::tag::DoseUnits, &units) == media::noErr)
      form->unit = units == "GY" ? kUnitGray : units == "RELATIVE" ? kUnitRelativeDose : kUnitNone;
    double scaling = 0;
    if (form->sampleKind == kSampleFloat) return media::noErr;
    // Without a usable scaling the code falls through to the rescale and mapping below; the dose
    // unit set above stays unless a mapping's units code replaces it.
    if (NumberOf(parser, nullptr, dicom::tag::DoseGridScaling, &scaling)) {
      form->slope = scaling;
      return media::noErr;
    }
  }
  double slope = 0, intercept = 0;
  const bool haveSlope = NumberOf(parser, nullptr, dicom::tag::RescaleSlope, &slope);
  const bool haveIntercept = NumberOf(parser, nullptr, dicom::tag::RescaleIntercept, &intercept);
  // Float samples skip the rescale and can take their scale from a mapping alone. When just one of
  // the pair is present the other gets its neutral value: an intercept of -1024 by itself means
  // slope 1.
  if (form->sampleKind == kSampleInteger && (haveSlope || haveIntercept)) {
    form->slope = haveSlope ? slope : 1;
    form->intercept = haveIntercept ? intercept : 0;
    if (modality == "CT") form->unit = kUnitHounsfield;
    return media::noErr;
  }
  if (FindValueMapping(parser, frameIndex, &mapping)) (void)ReadValueMapping(parser, mapping, form);
  return media::noErr;
}

media::OSErr DecodeRealValues(const DicomPixelInfo& info, const DicomPixelForm& form,
                              const uint8_t* data, size_t size, double* out) {
  if (data == nullptr || out == nullptr) return media::paramErr;
  if (!form.RealValued() || info.samplesPerPixel != 1) return media::codecUnimpErr;
  const size_t n = size_t(info.rows) * info.columns;
  const size_t width = static_cast<size_t>(form.bitsAllocated) / 8;
  if (width != 4 && width != 8) return media::codecUnimpErr;
  if (n == 0) return media::codecBadDataErr;
  // Dividing the size instead of multiplying n by the width keeps the test free of overflow.
  if (size / width < n) return media::codecSizeErr;
  const bool big = info.bigEndianData == 1;
  const double slope = form.slope, intercept = form.intercept;
  // Two roundings, as the values are written: slope x sample, then the intercept added (none at
  // all when there is no intercept), the way a reader of the file computes them.
  auto real = [slope, intercept](double sample) {
    const double scaled = slope * sample;
    return intercept == 0 ? scaled : scaled + intercept;
  };
  if (form.sampleKind == kSampleFloat) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = data + i * width;
      double v;
      if (width == 4) {
        const uint32_t bits = big ? media::GetBE32(p) : media::GetLE32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        v = f;
      } else {
        // Two 32-bit halves make up the double: the high half comes first in big-endian data and
        // at offset 4 in little-endian data.
        const uint64_t bits = big ? (uint64_t{media::GetBE32(p)} << 32 | media::GetBE32(p + 4))
                                  : (uint64_t{media::GetLE32(p + 4)} << 32 | media::GetLE32(p));
        std::memcpy(&v, &bits, 8);
      }
      out[i] = real(v);
    }
    return media::noErr;
  }
  if (width != 4) return media::codecUnimpErr;
  Bits32 b;
  b.bitsStored = info.bitsStored;
  // These limits keep the shifts below valid: a high bit of at least bitsStored - 1 makes lowBit
  // zero or more, and a high bit of at most 31 keeps the field inside the sample.
  if (b.bitsStored < 1 || b.bitsStored > 32 || info.highBit < b.bitsStored - 1 || info.highBit > 31)
    return media::codecBadDataErr;
  // With 16 bits stored and high bit 23, lowBit is 23 + 1 - 16 = 8 and the mask is 0xFFFF.
  b.lowBit = info.highBit + 1 - b.bitsStored;
  // Shifting a 32-bit one by 32 is undefined in C++, so the full width has its own mask.
  b.mask = b.bitsStored == 32 ? 0xFFFFFFFFu : (1u << b.bitsStored) - 1;
  b.isSigned = info.pixelRepresentation == 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = data + i * 4;
    const uint32_t raw = big ? media::GetBE32(p) : media::GetLE32(p);
    const uint32_t v = (raw >> b.lowBit) & b.mask;
    int64_t stored = v;
    // Two's complement by hand: with 16 bits stored, 0xFFFE is 65534, its top bit is set, and
    // 65534 - 65536 = -2. The 64-bit type also holds unsigned 32-bit samples up to 4294967295, and
    // a double represents those exactly.
    if (b.isSigned && (v >> (b.bitsStored - 1)) & 1) stored -= int64_t{1} << b.bitsStored;
    out[i] = real(static_cast<double>(stored));
  }
  return media::noErr;
}

media::OSErr UnpackOneBitFrame(const DicomPixelInfo& info, const DicomPixelForm& form,
                               const uint8_t* data, size_t size, uint8_t* out, int64_t rowBytes) {
  if (data == nullptr || out == nullptr) return media::paramErr;
  const uint64_t w = info.columns, h = info.rows;
  if (w == 0 || h == 0 || rowBytes < static_cast<int64_t>(w)) return media::paramErr;
  if (form.firstBit < 0 || form.firstBit > 7) return media::codecBadDataErr;
  // The starting bit counts too: 5 x 5 pixels from bit 1 need 26 bits, so three bytes (24 bits)
  // are refused and four are enough.
  if (uint64_t{size} * 8 < static_cast<uint64_t>(form.firstBit) + w * h) return media::codecSizeErr;
  // The pixels fill each byte from its least significant bit up.
  uint64_t bit = static_cast<uint64_t>(form.firstBit);
  for (uint64_t y = 0; y < h; ++y) {
    uint8_t* row = out + static_cast<int64_t>(y) * rowBytes;
    // The bit counter runs on from row to row, as rows have no padding of their own. Bit 26, for
    // example, is bit 2 of byte 3.
    for (uint64_t x = 0; x < w; ++x, ++bit) row[x] = (data[bit >> 3] >> (bit & 7)) & 1;
  }
  return media::noErr;
}

// The unit has no place in the block; a form read back with DicomPixelFormFromBlock carries the
// default unit.
std::vector<uint8_t> DicomPixelFormToBlock(const DicomPixelForm& form) {
  std::vector<uint8_t> block(kBlockSize, 0);
  media::PutBE32(&block[0], kBlockVersion);
  media::PutBE32(&block[4], static_cast<uint32_t>(form.sampleKind));
  media::PutBE32(&block[8], static_cast<uint32_t>(form.bitsAllocated));
  media::PutBE32(&block[12], static_cast<uint32_t>(form.firstBit));
  for (const auto& [at, value] : {std::pair{16, form.slope}, std::pair{24, form.intercept}}) {
    // The double goes out as its bit pattern, high half first, so slope and intercept come back
    // bit for bit.
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    media::PutBE32(&block[size_t(at)], static_cast<uint32_t>(bits >> 32));
    media::PutBE32(&block[size_t(at) + 4], static_cast<uint32_t>(bits));
  }
  return block;
}

media::OSErr DicomPixelFormFromBlock(const uint8_t* bytes, size_t size, DicomPixelForm* form) {
  if (bytes == nullptr || form == nullptr || size < kBlockSize ||
      media::GetBE32(bytes) != static_cast<uint32_t>(kBlockVersion))
    return media::paramErr;
  *form = DicomPixelForm{};
  form->sampleKind = static_cast<int32_t>(media::GetBE32(bytes + 4));
  form->bitsAllocated = static_cast<int32_t>(media::GetBE32(bytes + 8));
  form->firstBit = static_cast<int32_t>(media::GetBE32(bytes + 12));
  double* values[] = {&form->slope, &form->intercept};
  for (int i = 0; i < 2; ++i) {
    const uint8_t* p = bytes + 16 + 8 * i;
    const uint64_t bits = uint64_t{media::GetBE32(p)} << 32 | media::GetBE32(p + 4);
    std::memcpy(values[i], &bits, 8);
  }
  if (form->sampleKind != kSampleInteger && form->sampleKind != kSampleFloat)
    return media::paramErr;
  return media::noErr;
}

media::OSErr ReadFrameRealValues(media::ComponentInstance parser, int32_t frameIndex,
                                 std::vector<double>* values, DicomPixelForm* form,
                                 DicomPixelInfo* info) {
  if (parser == nullptr || values == nullptr || form == nullptr || info == nullptr)
    return media::paramErr;
  *form = DicomPixelForm{};
  media::OSErr err = BuildDicomPixelInfo(frameIndex, nullptr, 2, parser, info);
  // The fragment record is not needed here. It is released before the error is looked at, because
  // BuildDicomPixelInfo can fail in a later step after allocating it; clearing the pointer keeps
  // the caller's info from naming a disposed handle.
  media::DisposeHandle(info->fragmentInfo);
  info->fragmentInfo = nullptr;
  if (err != media::noErr) return err;
  if ((err = ReadDicomPixelForm(parser, frameIndex, *info, form)) != media::noErr) return err;
  if (!form->RealValued()) return media::codecUnimpErr;
  std::vector<uint8_t> bytes;
  if ((err = ReadFrameData(parser, frameIndex, &bytes)) != media::noErr) return err;
  const size_t n = size_t(info->rows) * info->columns;
  const size_t width = static_cast<size_t>(form->bitsAllocated) / 8;
  if (info->codecClass != kCodecRle && info->codecClass != kCodecNative &&
      info->codecClass != kCodecUnknown)
    return media::codecUnimpErr;
  // The frame's bytes must be able to fill it before memory is taken for its values.
  if (info->codecClass == kCodecRle) {
    err = CheckRleFrame(bytes.data(), bytes.size(), info->columns, info->rows,
                        static_cast<uint32_t>(width));
    if (err != media::noErr) return err;
  } else if (width == 0 || bytes.size() / width < n) {
    return media::codecSizeErr;
  }
  try {
    // From here on *values has n entries even if decoding fails, so they count only when the
    // result is noErr.
    values->resize(n);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  if (info->codecClass == kCodecRle) {
    // Decoded into the order of native little-endian data.
    std::vector<uint8_t> native;
    try {
      native.resize(n * width);
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
    err = DecodeRleSamplesLittleEndian(bytes.data(), bytes.size(), info->columns, info->rows, 1,
                                       static_cast<uint32_t>(width), native.data(), native.size());
    if (err != media::noErr) return err;
    // The expanded samples are little-endian whatever the file's byte order, so a copy with the
    // flag cleared is passed on; the caller's info keeps the file's own setting.
    DicomPixelInfo little = *info;
    little.bigEndianData = 0;
    return DecodeRealValues(little, *form, native.data(), native.size(), values->data());
  }
  return DecodeRealValues(*info, *form, bytes.data(), bytes.size(), values->data());
}

}  // namespace dicom
