/*
 * Collects what a decoder must know about one frame (geometry, sample layout, photometric code,
 * codec class, window, rescale, frame size) into a DicomPixelInfo. BuildDicomPixelInfo does this
 * for a frame of an image file or an icon of a directory: DescribeDicomPixels reads the
 * attributes, later steps correct and derive fields from the pixel element and the frame location,
 * and ReadRescale comes last. BuildOverlayPixelInfo fills the same record for an overlay plane.
 * SerializeDicomPixelInfo stores a filled record as a 'dmex' extension of an image description,
 * and DicomPixelInfoFromDmex reads such a block back, older versions included.
 */
#include "components/DicomPixelInfo.h"

#include <cstring>
#include <string>

#include "components/DicomAttributeHelpers.h"
#include "components/DicomParser.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/ByteOrder.h"

namespace dicom {
namespace {

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Trailing NULs are dropped but spaces stay, so the pad in "MONOCHROME2 " survives. The
// photometric, presentation and scanner tests therefore match by prefix instead of comparing whole
// strings.
std::string HandleText(media::Handle h) {
  if (h == nullptr) return {};
  std::string s(*h, static_cast<size_t>(media::GetHandleSize(h)));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

media::OSErr ReadText(media::ComponentInstance parser, DicomElementRef parent, DicomTag tag,
                      std::string* out) {
  media::Handle text = nullptr;
  media::OSErr err = GetElementTextByTag(tag, parser, parent, &text);
  if (err != media::noErr) return err;
  *out = HandleText(text);
  media::DisposeHandle(text);
  return media::noErr;
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Records which optional attributes were really present, since a value in DicomPixelInfo does not
// show whether it was read. BuildDicomPixelInfo turns the flags into rangeValid and windowValid.
struct FoundFlags {
  bool smallest = false, largest = false, centre = false, width = false;
  // Bits Stored or High Bit absent, as float pixel data has them (an error for any other).
  media::OSErr bitsMissing = media::noErr;
};

// Reads the image attributes found under parent: the data set itself when it is null, or an icon
// item. Absent optional attributes keep the defaults of DicomPixelInfo; a failure on rows, columns
// or bits allocated ends the call with the fields partly filled.
media::OSErr DescribeDicomPixels(media::ComponentInstance parser, DicomElementRef parent,
                                 DicomPixelInfo* info, FoundFlags* found) {
  int32_t v = 0;
  media::OSErr err = FetchIntegerValue(dicom::tag::SamplesPerPixel, parser, parent, 1, false, &v);
  if (err == media::noErr)
    info->samplesPerPixel = v;
  else if (err != kElementNotFound)
    return err;

  std::string text;
  err = ReadText(parser, parent, dicom::tag::PhotometricInterpretation, &text);
  if (err == kElementNotFound) {
    // An absent photometric interpretation is taken as MONOCHROME2, while an empty one is an
    // error. A text that matches no table entry leaves the default code in place.
    text = "MONOCHROME2 ";
  } else if (err == kEmptyValue) {
    return media::codecConditionErr;
  } else if (err != media::noErr) {
    return err;
  }
  int32_t code = 0;
  if (PhotometricCodeFromText(text, &code)) {
    info->photometric = code;
    info->monochrome = code == kMonochrome1 || code == kMonochrome2;
    info->isPalette = code == kPaletteColor;
  }

  err = ReadText(parser, parent, dicom::tag::PixelPresentation, &text);
  if (err == media::noErr) {
    if (StartsWith(text, "COLOR"))
      info->pixelPresentation = 0;
    else if (StartsWith(text, "MONOCHROME"))
      info->pixelPresentation = 1;
    else if (StartsWith(text, "MIXED"))
      info->pixelPresentation = 2;
    else
      info->pixelPresentation = kUnknownCode;
  } else if (err == kEmptyValue) {
    return media::codecConditionErr;
  } else if (err != kElementNotFound) {
    return err;
  }

  if (FetchIntegerValue(dicom::tag::PlanarConfiguration, parser, parent, 1, false, &v) ==
      media::noErr)
    info->planarConfiguration = v;

  const DicomTag required[] = {dicom::tag::Rows, dicom::tag::Columns, dicom::tag::BitsAllocated,
                               dicom::tag::BitsStored, dicom::tag::HighBit};
  int32_t values[5] = {};
  for (int i = 0; i < 5; ++i) {
    err = FetchIntegerValue(required[i], parser, parent, 1, false, &values[i]);
    // Indexes 3 and 4 are Bits Stored and High Bit. Their absence is noted rather than returned,
    // because it is not yet known whether the frames are float samples; BuildDicomPixelInfo clears
    // the note for those and returns it otherwise.
    if (err == kElementNotFound && i >= 3) {
      found->bitsMissing = err;
      continue;
    }
    if (err != media::noErr) return err;
  }
  info->rows = static_cast<uint16_t>(values[0]);
  info->columns = static_cast<uint16_t>(values[1]);
  info->bitsAllocated = info->declaredBitsAllocated = values[2];
  info->bitsStored = values[3];
  info->highBit = values[4];
  // Eight stored bits are first taken to occupy one byte, whatever the file declares.
  // BuildDicomPixelInfo goes back to the declared width when the frame's size shows that the
  // samples really take that much room.
  if (info->bitsStored == 8) info->bitsAllocated = 8;

  if (FetchIntegerValue(dicom::tag::PixelRepresentation, parser, parent, 1, false, &v) ==
      media::noErr)
    info->pixelRepresentation = v;

  // Pixel Representation must be read first, as it decides whether these three values are asked
  // for as signed. The same 16 bits, 0xF830, mean -2000 in a signed image and 63536 in an unsigned
  // one. With another representation they are not read.
  if (info->pixelRepresentation == 0 || info->pixelRepresentation == 1) {
    const bool sign = info->pixelRepresentation == 1;
    if (FetchIntegerValue(dicom::tag::SmallestImagePixelValue, parser, parent, 1, sign, &v) ==
        media::noErr) {
      info->smallestValue = v;
      found->smallest = true;
    }
    if (FetchIntegerValue(dicom::tag::LargestImagePixelValue, parser, parent, 1, sign, &v) ==
        media::noErr) {
      info->largestValue = v;
      found->largest = true;
    }
    if (FetchIntegerValue(dicom::tag::PixelPaddingValue, parser, parent, 1, sign, &v) ==
        media::noErr) {
      info->paddingValue = v;
      info->paddingState = 1;
    }
  }

  float f = 0;
  if (FetchElementValue(dicom::tag::WindowCenter, parser, parent, 1, kValueFloat32, &f) ==
      media::noErr) {
    info->windowCenter = f;
    found->centre = true;
  }
  // A width of zero or below is treated as absent, and a centre alone does not make a valid
  // window.
  if (FetchElementValue(dicom::tag::WindowWidth, parser, parent, 1, kValueFloat32, &f) ==
          media::noErr &&
      f > 0) {
    info->windowWidth = f;
    found->width = true;
  }
  if (FetchIntegerValue(dicom::tag::RepresentativeFrameNumber, parser, parent, 1, false, &v) ==
      media::noErr)
    info->representativeFrame = static_cast<uint16_t>(v);
  return media::noErr;
}

// A rescale value: found, absent/empty, or a failure.
media::OSErr ReadRescaleValue(media::ComponentInstance parser, DicomElementRef parent, uint16_t e,
                              float* out, bool* found) {
  *found = false;
  media::OSErr err = FetchElementValue(0x0028, e, parser, parent, 1, kValueFloat32, out);
  if (err == media::noErr) {
    *found = true;
    return err;
  }
  if (err == kElementNotFound || err == kEmptyValue) return media::noErr;
  return media::codecUnimpErr;
}

// Finds the slope and intercept for the frame: in an enhanced MR image inside the functional
// groups, shared group first and then the frame's own, otherwise at the top level. A lone slope or
// intercept gets its neutral partner, and rescaleKind is 1 when both are known at the end.
media::OSErr ReadRescale(media::ComponentInstance parser, int32_t frameIndex,
                         DicomPixelInfo* info) {
  bool enhanced = false;
  media::OSErr err = IsEnhancedMrImage(parser, &enhanced);
  if (err != media::noErr) return err;
  DicomElementRef parent = nullptr;
  if (enhanced) {
    auto itemOf = [&](DicomElementRef seqParent, DicomTag tag, uint32_t index,
                      DicomElementRef* item) -> media::OSErr {
      DicomElementRef seq = nullptr;
      media::OSErr r = DicomParserFindElement(parser, seqParent, &tag, &seq);
      if (r != media::noErr) return r;
      media::Handle list = nullptr;
      r = DicomParserGetElementList(parser, seq, &list);
      if (r != media::noErr) return r;
      if (index >= ElementListCount(list)) {
        media::DisposeHandle(list);
        return media::codecConditionErr;
      }
      *item = ElementListAt(list, index);
      media::DisposeHandle(list);
      return media::noErr;
    };
    DicomElementRef shared = nullptr, pvt = nullptr;
    DicomTag interceptTag = dicom::tag::RescaleIntercept;
    DicomElementRef probe = nullptr;
    // The shared transformation counts just when it holds a Rescale Intercept; an item without one
    // sends the search on to the frame's own group.
    if (itemOf(nullptr, dicom::tag::SharedFunctionalGroupsSequence, 0, &shared) == media::noErr &&
        itemOf(shared, dicom::tag::PixelValueTransformationSequence, 0, &pvt) == media::noErr &&
        DicomParserFindElement(parser, pvt, &interceptTag, &probe) == media::noErr) {
      parent = pvt;
    } else {
      DicomElementRef frame = nullptr;
      // A missing group for this frame is an error, but a group without a transformation is a
      // frame without rescale: the call returns noErr with the rescale fields as they were.
      err = itemOf(nullptr, dicom::tag::PerFrameFunctionalGroupsSequence,
                   static_cast<uint32_t>(frameIndex), &frame);
      if (err != media::noErr) return media::codecConditionErr;
      if (itemOf(frame, dicom::tag::PixelValueTransformationSequence, 0, &pvt) == media::noErr)
        parent = pvt;
      else
        return media::noErr;
    }
  }
  float intercept = 0, slope = 0;
  bool haveIntercept = false, haveSlope = false;
  if ((err = ReadRescaleValue(parser, parent, 0x1052, &intercept, &haveIntercept)) != media::noErr)
    return err;
  if ((err = ReadRescaleValue(parser, parent, 0x1053, &slope, &haveSlope)) != media::noErr)
    return err;
  if (haveSlope && !haveIntercept) {
    intercept = 0;
    haveIntercept = true;
  } else if (!haveSlope && haveIntercept) {
    slope = 1.0f;
    haveSlope = true;
  }

  // One PET scanner family stores slopes that must not be applied to static series.
  std::string sop, manufacturer, model, seriesType, decay, units;
  if (ReadText(parser, nullptr, dicom::tag::SOPClassUID, &sop) == media::noErr &&
      StartsWith(sop, "1.2.840.10008.5.1.4.1.1.128") &&
      ReadText(parser, nullptr, dicom::tag::Manufacturer, &manufacturer) == media::noErr &&
      StartsWith(manufacturer, "GEMS") &&
      ReadText(parser, nullptr, dicom::tag::ManufacturerModelName, &model) == media::noErr &&
      StartsWith(model, "Advance")) {
    DicomTag unitsTag = dicom::tag::Units;
    DicomElementRef u = nullptr;
    if (DicomParserFindElement(parser, nullptr, &unitsTag, &u) == media::noErr &&
        ReadText(parser, nullptr, dicom::tag::SeriesType, &seriesType) == media::noErr) {
      // A static series gets slope 1. Another series type gets it when Decay Correction can be
      // read and does not start with ADMIN, which is refused as unsupported; with that attribute
      // absent the stored slope stands.
      if (StartsWith(seriesType, "STATIC")) {
        slope = 1.0f;
        haveSlope = true;
      } else {
        err = ReadText(parser, nullptr, dicom::tag::DecayCorrection, &decay);
        if (err == media::noErr) {
          if (StartsWith(decay, "ADMIN")) return media::codecUnimpErr;
          slope = 1.0f;
          haveSlope = true;
        } else if (err != kElementNotFound) {
          return err;
        }
      }
    }
  }
  info->rescaleIntercept = haveIntercept ? intercept : 0.0f;
  info->rescaleSlope = haveSlope ? slope : 0.0f;
  // An intercept is needed as well: the slope of 1 set for the scanner case does not switch the
  // rescale on by itself.
  info->rescaleKind = haveIntercept && haveSlope ? 1 : 0;
  return media::noErr;
}

}  // namespace

bool PhotometricCodeFromText(std::string_view text, int32_t* code) {
  static constexpr struct {
    int32_t code;
    std::string_view literal;
  } kTable[] = {{kPaletteColor, "PALETTE COLOR"},
                {kMonochrome1, "MONOCHROME1"},
                {kMonochrome2, "MONOCHROME2"},
                {kRgb, "RGB"},
                {kHsv, "HSV"},
                {kArgb, "ARGB"},
                {kCmyk, "CMYK"},
                {kYbrFull422, "YBR_FULL_422"},
                {kYbrFull, "YBR_FULL"},
                {kYbrPartial422, "YBR_PARTIAL_422"},
                {kYbrIct, "YBR_ICT"},
                {kYbrRct, "YBR_RCT"}};
  // Entries are tried in table order by prefix, which lets trailing padding pass. The longer name
  // must come first: were YBR_FULL ahead of YBR_FULL_422, the text "YBR_FULL_422" would get the
  // code of YBR_FULL.
  for (const auto& entry : kTable) {
    if (text.substr(0, entry.literal.size()) == entry.literal) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

int32_t CodecClassOfTransferSyntax(std::string_view uid) {
  while (!uid.empty() && uid.back() == '\0') uid.remove_suffix(1);
  // A UID is padded with a NUL to an even length; one trailing space is accepted in its place so
  // that the lookup still finds the entry.
  if (!uid.empty() && uid.back() == ' ') uid.remove_suffix(1);
  const TransferSyntax* syntax = FindTransferSyntax(uid);
  return syntax != nullptr ? syntax->codec : kCodecUnknown;
}

// Packs the text big-endian into a four-character code, with two leading spaces for a two-letter
// modality: "CT" gives 0x20204354. Lengths other than 2 and 4 give 0.
int32_t ModalityCodeOfText(std::string_view v) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(v[i])); };
  if (v.size() == 2)
    return static_cast<int32_t>((0x20u << 24) | (0x20u << 16) | (b(0) << 8) | b(1));
  if (v.size() == 4) return static_cast<int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
  return 0;
}

// Tells whether rescaling one-byte samples can give a value above the byte's own maximum. Both
// ends of the stored range are tried, because a negative slope puts the largest result at the low
// end. Unsigned with intercept 0: slope 1 gives 255 and fits, slope 2 gives 510 and does not.
bool RescaledBytesExceedRange(const DicomPixelInfo& info) {
  if (info.bytesPerSample != 1 || info.rescaleKind != 1) return false;
  const double m = info.rescaleSlope, b = info.rescaleIntercept;
  if (info.pixelRepresentation == 1) return b - 128 * m > 127 || b + 127 * m > 127;
  return b > 255 || b + 255 * m > 255;
}

// Lays the record out at fixed big-endian offsets. Offsets without a put, such as 8, 20 and 56,
// stay zero. Rows, columns, frame count and frame size are not written, so the block alone does
// not give the frame's geometry. A new or moved field must be matched in DicomPixelInfoFromDmex.
std::array<uint8_t, kDmexSize> DicomPixelInfoToDmex(const DicomPixelInfo& r) {
  std::array<uint8_t, kDmexSize> out{};
  auto put = [&](size_t offset, int32_t v) {
    media::PutBE32(&out[offset], static_cast<uint32_t>(v));
  };
  put(0, kDmexVersion);
  put(4, kDmexSize);
  put(12, r.monochrome);
  put(16, r.pixelPresentation);
  put(24, r.smallestValue);
  put(28, r.largestValue);
  put(32, r.bytesPerSample);
  put(36, r.samplesPerPixel);
  put(40, r.isPalette);
  put(44, r.planarConfiguration);
  put(48, r.bitsStored);
  put(52, r.bitsAllocated);
  put(60, r.highBit);
  put(64, r.photometric);
  put(68, r.pixelRepresentation);
  put(72, r.paddingValue);
  put(76, r.codecClass);
  put(80, r.rangeValid);
  put(84, r.windowValid);
  put(88, r.rescaleKind);
  media::PutBE32(&out[92], FloatBits(r.windowCenter));
  media::PutBE32(&out[96], FloatBits(r.windowWidth));
  media::PutBE32(&out[100], FloatBits(r.rescaleIntercept));
  media::PutBE32(&out[104], FloatBits(r.rescaleSlope));
  out[109] = r.bigEndianData;
  out[110] = r.paddingState;
  out[111] = r.isOverlayPlane;
  put(112, r.modalityCode);
  return out;
}

// Fields that the block does not hold keep the values *r came with, so the caller must set or
// reset them itself.
media::OSErr DicomPixelInfoFromDmex(const uint8_t* b, size_t size, DicomPixelInfo* r) {
  if (b == nullptr || r == nullptr || size < 112) return media::paramErr;
  const int32_t version = static_cast<int32_t>(media::GetBE32(b));
  // Versions below 4 have no modality code and need 112 bytes; from version 4 on it sits at offset
  // 112, so the block must have the full size.
  if (version < 1 || (version >= 4 && size < kDmexSize)) return media::paramErr;
  auto get = [&](size_t offset) { return static_cast<int32_t>(media::GetBE32(b + offset)); };
  r->monochrome = get(12);
  r->pixelPresentation = get(16);
  r->smallestValue = get(24);
  r->largestValue = get(28);
  r->bytesPerSample = get(32);
  r->samplesPerPixel = get(36);
  r->isPalette = get(40);
  r->planarConfiguration = get(44);
  r->bitsStored = get(48);
  r->bitsAllocated = get(52);
  r->highBit = get(60);
  r->photometric = get(64);
  // Version 1 numbers the photometric codes one higher, so a stored 3 is code 2 here; the unknown
  // code is not shifted.
  if (version < 2 && r->photometric != kUnknownCode) r->photometric -= 1;
  r->pixelRepresentation = get(68);
  r->paddingValue = version < 3 ? 0 : get(72);
  r->codecClass = get(76);
  r->rangeValid = get(80);
  r->windowValid = get(84);
  r->rescaleKind = get(88);
  r->windowCenter = BitsFloat(media::GetBE32(b + 92));
  r->windowWidth = BitsFloat(media::GetBE32(b + 96));
  r->rescaleIntercept = BitsFloat(media::GetBE32(b + 100));
  r->rescaleSlope = BitsFloat(media::GetBE32(b + 104));
  r->bigEndianData = b[109];
  r->paddingState = version < 3 ? 0 : b[110];
  r->isOverlayPlane = b[111];
  r->modalityCode = version < 4 ? static_cast<int32_t>('nope') : get(112);
  return media::noErr;
}

// Writes the 'dmex' block into the description. The caller's info is changed too: with a 'DMLT'
// extension already present rescaleKind becomes 2, so that extension has to be added before this
// call.
media::OSErr SerializeDicomPixelInfo(DicomPixelInfo* info, media::ImageDescriptionHandle desc) {
  if (info == nullptr || desc == nullptr) return media::paramErr;
  int32_t count = 0;
  if (media::CountImageDescriptionExtensionType(desc, 'DMLT', &count) == media::noErr && count > 0)
    info->rescaleKind = 2;
  const auto block = DicomPixelInfoToDmex(*info);
  return media::AddImageDescriptionExtension(desc, block.data(), kDmexSize, 'dmex');
}

media::OSErr MapTransferSyntaxToCodecClass(media::ComponentInstance parser, DicomPixelInfo* info) {
  std::string uid;
  media::OSErr err = ReadText(parser, nullptr, dicom::tag::TransferSyntaxUID, &uid);
  if (err == kElementNotFound) return media::noErr;
  if (err == kEmptyValue) return media::codecConditionErr;
  if (err != media::noErr) return err;
  info->codecClass = CodecClassOfTransferSyntax(uid);
  return media::noErr;
}

// Fills *info in stages and leaves what was read in place when a later stage fails. That includes
// fragmentInfo, which the caller has to dispose of even after an error. Kind 1 is a directory,
// where frameIndex counts icons from 0; kind 2 is an image file, where it counts frames from 0.
media::OSErr BuildDicomPixelInfo(int32_t frameIndex, void* /*owner*/, int32_t fileKind,
                                 media::ComponentInstance parser, DicomPixelInfo* info) {
  if (info == nullptr || parser == nullptr) return media::paramErr;
  *info = DicomPixelInfo{};
  if (fileKind != 1 && fileKind != 2) return media::codecConditionErr;
  if (frameIndex < 0) return media::codecConditionErr;
  DicomElementRef parent = nullptr;
  media::OSErr err = media::noErr;
  if (fileKind == 2) {
    err = MapTransferSyntaxToCodecClass(parser, info);
    if (err != media::noErr) return err;
  } else {
    // The frameIndex-th directory record that holds an icon gives the parent item.
    DicomTag seqTag = dicom::tag::DirectoryRecordSequence;
    DicomElementRef seq = nullptr;
    if ((err = DicomParserFindElement(parser, nullptr, &seqTag, &seq)) != media::noErr) return err;
    media::Handle records = nullptr;
    if ((err = DicomParserGetElementList(parser, seq, &records)) != media::noErr) return err;
    int32_t seen = -1;
    const uint32_t n = ElementListCount(records);
    DicomTag iconTag = dicom::tag::IconImageSequence;
    for (uint32_t i = 0; i < n && parent == nullptr; ++i) {
      DicomElementRef icon = nullptr;
      if (DicomParserFindElement(parser, ElementListAt(records, i), &iconTag, &icon) !=
          media::noErr)
        continue;
      // Records without an icon are not counted. If records 1 and 3 have one, frameIndex 1 selects
      // record 3: seen goes from -1 to 0 at record 1 and to 1 at record 3.
      if (++seen != frameIndex) continue;
      media::Handle items = nullptr;
      err = DicomParserGetElementList(parser, icon, &items);
      if (err != media::noErr || ElementListCount(items) == 0)
        err = media::codecConditionErr;
      else
        parent = ElementListAt(items, 0);
      media::DisposeHandle(items);
      if (err != media::noErr) break;
    }
    media::DisposeHandle(records);
    if (err != media::noErr) return err;
    if (parent == nullptr) return media::codecConditionErr;
  }

  FoundFlags found;
  if ((err = DescribeDicomPixels(parser, parent, info, &found)) != media::noErr) return err;

  DicomTag pixelTag = dicom::tag::PixelData;
  DicomElementRef pixel = nullptr;
  err = DicomParserFindElement(parser, parent, &pixelTag, &pixel);
  // A parametric map holds its frames in Float or Double Float Pixel Data instead, whose samples
  // are all stored bits.
  for (const DicomTag floats : {dicom::tag::FloatPixelData, dicom::tag::DoubleFloatPixelData}) {
    // The float elements are looked for in image files when Pixel Data is absent, and the loop
    // stops once one is found. For 32 allocated bits this gives 32 stored bits and high bit 31,
    // which is why missing Bits Stored and High Bit are forgiven here.
    if (err != kElementNotFound || fileKind != 2) break;
    pixelTag = floats;
    err = DicomParserFindElement(parser, parent, &pixelTag, &pixel);
    if (err == media::noErr) {
      info->bitsStored = info->bitsAllocated;
      info->highBit = info->bitsAllocated - 1;
      found.bitsMissing = media::noErr;
    }
  }
  if (found.bitsMissing != media::noErr) return found.bitsMissing;
  if (err == media::noErr) {
    DicomElementInfo pi{};
    err = DicomParserGetElementInfo(parser, pixel, &pi);
    // Only the length is wanted here: a value past 4 GiB, whose position the record cannot
    // hold, is described all the same.
    if (err != media::noErr && err != kElementPositionTooNarrow) return err;
    err = media::noErr;
    info->hasPixelData = pi.valueLength > 0;
  } else if (err != kElementNotFound) {
    return err;
  }
  int32_t bigEndian = 0;
  if (DicomParserGetFileInfo(parser, 'S_EN', &bigEndian) == media::noErr)
    info->bigEndianData = bigEndian != 0;

  DicomTag modalityTag = dicom::tag::Modality;
  DicomElementRef modality = nullptr;
  if (DicomParserFindElement(parser, nullptr, &modalityTag, &modality) == media::noErr) {
    DicomElementInfo mi{};
    // Modality is packed when it has 2 or 4 bytes, which also keeps the read inside the four-byte
    // buffer; a longer one such as RTDOSE leaves the default code.
    if (DicomParserGetElementInfo(parser, modality, &mi) == media::noErr && mi.valueLength <= 16 &&
        (mi.valueLength == 2 || mi.valueLength == 4)) {
      char bytes[4] = {};
      if (DicomParserGetElementBytes(parser, modality, static_cast<int32_t>(mi.valueLength),
                                     bytes) == media::noErr)
        info->modalityCode = ModalityCodeOfText(std::string_view(bytes, mi.valueLength));
    }
  }
  // Returned after the attributes are in place, so a caller can still read the image's size and
  // sample layout from *info.
  if (!info->hasPixelData) return kNoPixelDataErr;

  if (fileKind == 2) {
    uint32_t count = 0;
    FrameLocation entry;
    // The parser counts frames from 1. The count it delivers is stored before the error is
    // checked, so it is passed on even when the frame cannot be located.
    err = DicomParserGetFrameLocation(parser, frameIndex + 1, &entry, &count);
    info->frameCount = static_cast<int32_t>(count);
    if (err != media::noErr) return err;
    // The frame size field is 32-bit; no frame of a 16-bit-sized image comes near it.
    if (entry.size > uint64_t{INT32_MAX}) return media::codecBadDataErr;
    info->frameSize = static_cast<int32_t>(entry.size);
    if (entry.fragments > 1) {
      uint32_t pair[2] = {entry.fragments, entry.firstFragmentSize};
      if (media::PtrToHand(pair, &info->fragmentInfo, 8) != media::noErr) return media::memFullErr;
    }
    // Example: 512 x 512 with one sample, 16 bits declared and 8 stored. A frame of 524288 bytes
    // equals the declared size, so the width returns to 16; 262144 bytes leaves it at 8. Adding 7
    // rounds up to whole bytes.
    if (info->bitsAllocated != info->declaredBitsAllocated) {
      const uint64_t declared =
          (uint64_t{info->rows} * info->columns * static_cast<uint64_t>(info->samplesPerPixel) *
               static_cast<uint64_t>(info->declaredBitsAllocated) +
           7) /
          8;
      if (declared == entry.size) info->bitsAllocated = info->declaredBitsAllocated;
    }
  } else {
    DicomElementInfo pi{};
    (void)DicomParserGetElementInfo(parser, pixel, &pi);  // zeroed above when unreadable
    info->frameCount = 1;
    info->frameSize = static_cast<int32_t>(pi.valueLength);
  }

  // Where a colour model comes with one sample per pixel, the photometric code wins over the
  // stored count. This has to come before bitsPerPixel, which multiplies by the sample count.
  switch (info->photometric) {
    case kRgb:
    case kHsv:
    case kYbrFull:
    case kYbrFull422:
    case kYbrPartial422:
    case kYbrIct:
    case kYbrRct:
      if (info->samplesPerPixel == 1) info->samplesPerPixel = 3;
      break;
    case kArgb:
    case kCmyk:
      if (info->samplesPerPixel == 1) info->samplesPerPixel = 4;
      break;
    case kPaletteColor:
      info->samplesPerPixel = 1;
      break;
  }
  if (info->photometric == kPaletteColor) {
    int32_t entries = 0;
    if ((err = FetchIntegerValue(dicom::tag::RedPaletteColorLookupTableDescriptor, parser, nullptr,
                                 1, false, &entries)) != media::noErr)
      return err;
    info->paletteEntries = (entries & 0xFFFF) == 0 ? 65535 : (entries & 0xFFFF);
  }
  info->rangeValid = found.smallest && found.largest && info->largestValue > info->smallestValue;
  info->bitsPerPixel = static_cast<uint8_t>(info->bitsAllocated * info->samplesPerPixel);
  // Bits are rounded up to bytes: 12 gives (11 >> 3) + 1 = 2, and 8 gives 1.
  info->bytesPerSample = info->bitsAllocated > 0 ? ((info->bitsAllocated - 1) >> 3) + 1 : 0;
  info->windowValid = found.centre && found.width;
  if ((err = ReadRescale(parser, frameIndex, info)) != media::noErr) return err;
  info->isOverlayPlane = 0;
  return media::noErr;
}

namespace {

// An overlay attribute as a 16-bit number; when it can only be read as raw bytes, its first two
// bytes in the data set's byte order.
media::OSErr ReadOverlayNumber(media::ComponentInstance parser, uint16_t group, uint16_t element,
                               bool bigEndian, int32_t* out) {
  const DicomTag tag{group, element};
  DicomElementRef ref = nullptr;
  media::OSErr err = DicomParserFindElement(parser, nullptr, &tag, &ref);
  if (err != media::noErr) return err;
  DicomValue value;
  if (DicomParserGetElementValue(parser, ref, 1, &value) == media::noErr) {
    switch (value.kind) {
      case kValueUS:
        *out = value.value.us;
        return media::noErr;
      case kValueSS:
        *out = value.value.ss;
        return media::noErr;
      case kValueSigned32:
        *out = value.value.sl;
        return media::noErr;
      case kValueUnsigned32:
        *out = static_cast<int32_t>(value.value.ul);
        return media::noErr;
      case kValueByteData:
      case kValueWordData:
      case kValueFloatData:
        // The handle delivered with a bulk value is the caller's, so it is released before the raw
        // bytes are read.
        if (value.value.data != nullptr) media::DisposeHandle(value.value.data);
        break;
      default:
        break;
    }
  }
  uint8_t bytes[2] = {0, 0};
  err = DicomParserGetElementBytes(parser, ref, 2, bytes);
  if (err != media::noErr) return err;
  *out = bigEndian ? (bytes[0] << 8) | bytes[1] : (bytes[1] << 8) | bytes[0];
  return media::noErr;
}

}  // namespace

// Describes an overlay plane as a one-bit image. The record is built in a local copy, so *info is
// unchanged on an error, unlike in BuildDicomPixelInfo. The plane's data size comes from the
// caller.
media::OSErr BuildOverlayPixelInfo(media::ComponentInstance parser, uint16_t overlayGroup,
                                   int32_t overlayDataSize, int32_t importerCodecClass,
                                   DicomPixelInfo* info) {
  if (info == nullptr || parser == nullptr) return media::paramErr;
  if (overlayGroup < 0x6000 || overlayGroup > 0x601E || (overlayGroup & 1) != 0 ||
      overlayDataSize < 0) {
    return media::paramErr;
  }
  DicomPixelInfo r;
  int32_t swap = 0;
  const bool bigEndian = DicomParserGetFileInfo(parser, 'S_EN', &swap) == media::noErr && swap != 0;
  int32_t rows = 0, columns = 0, bitsAllocated = 0, bitPosition = 0;
  if (ReadOverlayNumber(parser, overlayGroup, 0x0010, bigEndian, &rows) != media::noErr ||
      ReadOverlayNumber(parser, overlayGroup, 0x0011, bigEndian, &columns) != media::noErr ||
      ReadOverlayNumber(parser, overlayGroup, 0x0100, bigEndian, &bitsAllocated) != media::noErr) {
    return media::codecConditionErr;
  }
  if (ReadOverlayNumber(parser, overlayGroup, 0x0102, bigEndian, &bitPosition) != media::noErr) {
    bitPosition = 0;
  }
  if (rows <= 0 || rows > 0xFFFF || columns <= 0 || columns > 0xFFFF)
    return media::codecConditionErr;
  // One allocated bit means a plane with its own packed data. Sixteen means that the plane is one
  // bit of 16-bit cells, at bit position 0 to 15; a position that cannot be read counts as 0.
  if (bitsAllocated == 1) {
    r.bytesPerSample = 1;
    r.largestValue = 1;
  } else if (bitsAllocated == 16 && bitPosition >= 0 && bitPosition <= 15) {
    r.bytesPerSample = 2;
    r.largestValue = 1 << (bitPosition + 1);
  } else {
    return media::codecConditionErr;
  }
  r.rows = static_cast<uint16_t>(rows);
  r.columns = static_cast<uint16_t>(columns);
  r.bitsPerPixel = 1;
  r.frameCount = 1;
  r.frameSize = overlayDataSize;
  r.monochrome = 1;
  r.samplesPerPixel = 1;
  r.isPalette = 1;
  r.paletteEntries = 0;
  r.planarConfiguration = 0;
  r.bitsStored = 1;
  r.bigEndianData = bigEndian ? 1 : 0;
  r.bitsAllocated = bitsAllocated;
  // With one bit stored, the high bit alone says which bit of the cell belongs to the overlay.
  r.highBit = bitPosition;
  r.smallestValue = 0;
  r.rangeValid = 1;
  r.photometric = kMonochrome2;
  r.pixelRepresentation = 0;
  r.paddingValue = 0;
  r.codecClass = (importerCodecClass <= kCodecUnknown || importerCodecClass > kCodecJpeg2000)
                     ? kCodecNative
                     : importerCodecClass;
  r.windowValid = 0;
  r.rescaleKind = 0;
  r.paddingState = 2;
  r.isOverlayPlane = 1;
  *info = r;
  return media::noErr;
}

}  // namespace dicom
