/*
 * Reads attributes through an open parser in two steps: a tag is resolved to an element reference
 * under a parent, then the value, text or bytes of that element are fetched. The typed readers
 * accept only the value kinds they can deliver and report others as errors. The window reader
 * builds on them: it first decides whether the image is an enhanced MR one, which moves the window
 * attributes from the top level into a functional group item, then pairs centres with widths. A
 * missing attribute is often a normal outcome here, so kElementNotFound is kept apart from real
 * failures throughout.
 */
#include "components/DicomAttributeHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "dicom_model/dk_DicomTags.h"

namespace dicom {
namespace {

// Takes the tag by value so that callers can pass a temporary, while the parser wants a pointer to
// it.
media::OSErr Find(media::ComponentInstance parser, DicomElementRef parent, DicomTag tag,
                  DicomElementRef* out) {
  return DicomParserFindElement(parser, parent, &tag, out);
}

}  // namespace

// The kind must match exactly and nothing is converted: asking for kValueUS when the parser
// delivers kValueSS fails. On failure out is left untouched.
media::OSErr FetchElementValue(uint16_t group, uint16_t element, media::ComponentInstance parser,
                               DicomElementRef parent, int32_t valueNumber, int32_t kind,
                               void* out) {
  if (out == nullptr) return media::paramErr;
  DicomElementRef ref = nullptr;
  media::OSErr err = Find(parser, parent, DicomTag{group, element}, &ref);
  if (err != media::noErr) return err;
  DicomValue value;
  err = DicomParserGetElementValue(parser, ref, valueNumber, &value);
  if (err != media::noErr) return err;
  if (value.kind != kind) {
    // Values of the data kinds arrive as a handle that belongs to this function, so it has to be
    // disposed of before the value is dropped.
    if (value.kind >= kValueByteData && value.kind <= kValueFloatData)
      media::DisposeHandle(value.value.data);
    return value.kind == kValueEmpty ? kEmptyValue : media::codecUnimpErr;
  }
  // The kind alone sets how many bytes are written, so out must have room for that size, up to 8
  // bytes for kValueFloat64.
  switch (kind) {
    case 0:
    case 1:
      std::memcpy(out, value.value.raw, 1);
      return media::noErr;
    case kValueSS:
    case kValueUS:
      std::memcpy(out, value.value.raw, 2);
      return media::noErr;
    case kValueSigned32:
    case kValueUnsigned32:
    case kValueFloat32:
      std::memcpy(out, value.value.raw, 4);
      return media::noErr;
    case kValueFloat64:
      std::memcpy(out, value.value.raw, 8);
      return media::noErr;
    // The kind matched but has no fixed-size form to copy out, so data kinds end here as well and
    // their handle is released.
    default:
      if (kind >= kValueByteData && kind <= kValueFloatData) media::DisposeHandle(value.value.data);
      return media::codecUnimpErr;
  }
}

// The caller's signedShort overrides the element's own signedness for 16-bit values: 0xFFFE gives
// -2 when it is true and 65534 when it is false. On an error out is not written.
media::OSErr FetchIntegerValue(uint16_t group, uint16_t element, media::ComponentInstance parser,
                               DicomElementRef parent, int32_t valueNumber, bool signedShort,
                               int32_t* out) {
  DicomElementRef ref = nullptr;
  media::OSErr err = Find(parser, parent, DicomTag{group, element}, &ref);
  if (err != media::noErr) return err;
  DicomValue value;
  err = DicomParserGetElementValue(parser, ref, valueNumber, &value);
  if (err != media::noErr) return err;
  switch (value.kind) {
    case kValueSS:
    case kValueUS:
      *out = signedShort ? static_cast<int32_t>(static_cast<int16_t>(value.value.us))
                         : static_cast<int32_t>(value.value.us);
      return media::noErr;
    // Both 32-bit kinds are read through the signed member, so an unsigned value above 0x7FFFFFFF
    // comes out negative: 0xFFFFFFFF gives -1.
    case kValueSigned32:
    case kValueUnsigned32:
      *out = value.value.sl;
      return media::noErr;
    case kValueEmpty:
      return kEmptyValue;
    default:
      if (value.kind >= kValueByteData && value.kind <= kValueFloatData)
        media::DisposeHandle(value.value.data);
      return media::codecUnimpErr;
  }
}

media::OSErr GetElementTextByTag(uint16_t group, uint16_t element, media::ComponentInstance parser,
                                 DicomElementRef parent, media::Handle* text) {
  DicomElementRef ref = nullptr;
  media::OSErr err = Find(parser, parent, DicomTag{group, element}, &ref);
  if (err != media::noErr) return err;
  return DicomParserGetElementText(parser, ref, 1, text);
}

// Takes over the handle already in *bytes: it is disposed of and replaced on success, or set to
// null when the element is absent. On an error it stays as it was, so *bytes must be initialized
// before the call.
media::OSErr ReadElementBytesHandle(uint16_t group, uint16_t element,
                                    media::ComponentInstance parser, media::Handle* bytes) {
  if (bytes == nullptr) return media::paramErr;
  DicomElementRef ref = nullptr;
  media::OSErr err = Find(parser, nullptr, DicomTag{group, element}, &ref);
  if (err == kElementNotFound) {
    media::DisposeHandle(*bytes);
    *bytes = nullptr;
    return media::noErr;
  }
  if (err != media::noErr) return err;
  DicomElementInfo info{};
  err = DicomParserGetElementInfo(parser, ref, &info);
  if (err != media::noErr) return err;
  // 0xFFFFFFFF is DICOM's mark for an undefined length, which gives no size to allocate. Lengths
  // above 0x7FFFFFFF would turn negative in the int32_t cast below.
  if (info.valueLength == 0xFFFFFFFFu || info.valueLength > 0x7FFFFFFFu)
    return media::codecBadDataErr;
  media::Handle h = media::NewHandle(static_cast<media::Size>(info.valueLength));
  if (h == nullptr) return media::memFullErr;
  // The lock keeps the block from moving while the parser writes through the plain pointer *h.
  media::HLock(h);
  err = DicomParserGetElementBytes(parser, ref, static_cast<int32_t>(info.valueLength), *h);
  media::HUnlock(h);
  if (err != media::noErr) {
    media::DisposeHandle(h);
    return err;
  }
  // The old handle is given up only now that the new bytes are complete.
  media::DisposeHandle(*bytes);
  *bytes = h;
  return media::noErr;
}

// A data set without a SOP class UID is reported as not enhanced, without an error.
media::OSErr IsEnhancedMrImage(media::ComponentInstance parser, bool* isEnhanced) {
  *isEnhanced = false;
  media::Handle text = nullptr;
  media::OSErr err = GetElementTextByTag(dicom::tag::SOPClassUID, parser, nullptr, &text);
  if (err == kElementNotFound) return media::noErr;
  if (err != media::noErr) return err;
  // Handle text carries its length separately, so the string is built from the handle's size. The
  // UID compared below has 27 characters and DICOM pads values to an even length, so the trailing
  // pad must be stripped before the comparison can succeed.
  std::string s(*text, static_cast<size_t>(media::GetHandleSize(text)));
  media::DisposeHandle(text);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  *isEnhanced = s == "1.2.840.10008.5.1.4.1.1.4.1";
  return media::noErr;
}

namespace {

// First item of a sequence under `parent`, or the item at `index`.
media::OSErr SequenceItem(media::ComponentInstance parser, DicomElementRef parent, DicomTag tag,
                          uint32_t index, DicomElementRef* item) {
  DicomElementRef seq = nullptr;
  media::OSErr err = Find(parser, parent, tag, &seq);
  if (err != media::noErr) return err;
  media::Handle list = nullptr;
  err = DicomParserGetElementList(parser, seq, &list);
  if (err != media::noErr) return err;
  uint32_t count = ElementListCount(list);
  if (index >= count) {
    media::DisposeHandle(list);
    // An empty sequence asked for its first item counts as absent, which callers may treat as
    // normal. An index past the end, such as 7 in a sequence of 5 items, is an error instead.
    return index == 0 ? kElementNotFound : media::codecConditionErr;
  }
  *item = ElementListAt(list, index);
  media::DisposeHandle(list);
  return media::noErr;
}

// Accepts the first VOI item only if it holds a window centre; otherwise the answer is
// kElementNotFound, the same as for a missing sequence. The item is written only on success.
media::OSErr VoiItemIn(media::ComponentInstance parser, DicomElementRef group,
                       DicomElementRef* item) {
  DicomElementRef voi = nullptr;
  media::OSErr err = SequenceItem(parser, group, dicom::tag::FrameVOILUTSequence, 0, &voi);
  if (err != media::noErr) return err;
  DicomElementRef centre = nullptr;
  err = Find(parser, voi, dicom::tag::WindowCenter, &centre);
  if (err != media::noErr) return err;
  *item = voi;
  return media::noErr;
}

}  // namespace

// The shared group is tried first and, when it has a window, applies whatever the frame index is.
// The per-frame group at the zero-based frameIndex is consulted only when the shared one has none.
media::OSErr FindEnhancedMrVoiItem(int32_t frameIndex, media::ComponentInstance parser,
                                   DicomElementRef* item) {
  DicomElementRef shared = nullptr;
  media::OSErr err =
      SequenceItem(parser, nullptr, dicom::tag::SharedFunctionalGroupsSequence, 0, &shared);
  if (err == media::noErr) {
    err = VoiItemIn(parser, shared, item);
    if (err == media::noErr) return err;
  }
  // Only absence leads on to the per-frame groups; any other error from the shared group is final.
  if (err != kElementNotFound) return err;
  // A negative index would become a huge unsigned one in the cast below. It is harmless when the
  // shared group has already answered.
  if (frameIndex < 0) return media::codecConditionErr;
  DicomElementRef perFrame = nullptr;
  err = SequenceItem(parser, nullptr, dicom::tag::PerFrameFunctionalGroupsSequence,
                     static_cast<uint32_t>(frameIndex), &perFrame);
  // With no per-frame sequence at all, frame 0 still reports kElementNotFound, which
  // ReadWindowPairs turns into an empty list, while a later frame is an error.
  if (err == kElementNotFound && frameIndex > 0) return media::codecConditionErr;
  if (err != media::noErr) return err;
  return VoiItemIn(parser, perFrame, item);
}

media::OSErr ReadWindowPairs(media::ComponentInstance parser, int32_t frameIndex,
                             media::Handle* list) {
  if (list == nullptr) return media::paramErr;
  if (*list != nullptr) return kOutputNotNull;
  // The empty list has 12 cleared bytes, the size of a list with one pair (4 + 8), but its count
  // is 0. Readers must go by the count and not by the handle's size.
  auto empty = [&]() -> media::OSErr {
    *list = media::NewHandleClear(12);
    return *list == nullptr ? media::memFullErr : media::noErr;
  };
  bool enhanced = false;
  media::OSErr err = IsEnhancedMrImage(parser, &enhanced);
  if (err != media::noErr) return err;
  // Stays null for images that are not enhanced, so the window attributes are then looked up at
  // the top level.
  DicomElementRef parent = nullptr;
  if (enhanced) {
    err = FindEnhancedMrVoiItem(frameIndex, parser, &parent);
    if (err == kElementNotFound) return empty();
    if (err != media::noErr) return err;
  }
  DicomElementRef centre = nullptr, width = nullptr;
  err = Find(parser, parent, dicom::tag::WindowCenter, &centre);
  if (err == media::noErr) err = Find(parser, parent, dicom::tag::WindowWidth, &width);
  if (err == kElementNotFound) return empty();
  if (err != media::noErr) return err;
  DicomElementInfo ci{}, wi{};
  if ((err = DicomParserGetElementInfo(parser, centre, &ci)) != media::noErr) return err;
  if ((err = DicomParserGetElementInfo(parser, width, &wi)) != media::noErr) return err;
  // Surplus values on either side are dropped: 3 centres and 2 widths give 2 pairs.
  uint32_t n = std::min(ci.valueCount, wi.valueCount);
  // Bounds the allocation: at the limit the list takes 4 + 8 × 16777215 = 134217724 bytes, which
  // still fits a signed 32-bit size.
  if (n > 0x00FFFFFFu) return media::codecBadDataErr;
  media::Handle h = media::NewHandleClear(static_cast<media::Size>(4 + 8 * static_cast<size_t>(n)));
  if (h == nullptr) return media::memFullErr;
  std::memcpy(*h, &n, 4);
  // The parser numbers values from 1 while pairs are stored from 0. For i = 2 the centre goes to
  // byte 12 and the width to byte 16, in a list of 20 bytes when n is 2.
  for (uint32_t i = 1; i <= n; ++i) {
    DicomValue c, w;
    err = DicomParserGetElementValue(parser, centre, static_cast<int32_t>(i), &c);
    if (err == media::noErr)
      err = DicomParserGetElementValue(parser, width, static_cast<int32_t>(i), &w);
    if (err != media::noErr) {
      media::DisposeHandle(h);
      return err;
    }
    // A centre that is not a 32-bit float is taken as 0, but a width of another kind fails the
    // whole list.
    float cf = c.kind == kValueFloat32 ? c.value.fl : 0.0f;
    if (w.kind != kValueFloat32) {
      media::DisposeHandle(h);
      return media::codecBadDataErr;
    }
    std::memcpy(*h + 4 + 8 * (i - 1), &cf, 4);
    std::memcpy(*h + 8 + 8 * (i - 1), &w.value.fl, 4);
  }
  *list = h;
  return media::noErr;
}

// The defaults are set first, so every early return leaves (1000, 1000), and the result is noErr
// even when an attribute cannot be read.
media::OSErr GetDicomPixelAspectRatio(media::ComponentInstance parser, int32_t* a, int32_t* b) {
  *a = 1000;
  *b = 1000;
  double r = 0;
  int32_t v1 = 0, v2 = 0;
  media::OSErr err =
      FetchIntegerValue(dicom::tag::PixelAspectRatio, parser, nullptr, 1, false, &v1);
  if (err == media::noErr) {
    if (FetchIntegerValue(dicom::tag::PixelAspectRatio, parser, nullptr, 2, false, &v2) !=
        media::noErr)
      return media::noErr;
    // A zero divisor gives ratio 0, which the range test below turns down, so the defaults stand.
    r = v2 != 0 ? static_cast<double>(v1) / v2 : 0;
  } else if (err == kElementNotFound) {
    // Pixel spacing is used only when the aspect ratio element is absent, not when it is present
    // but unreadable. DICOM lists the spacing between rows first, so 0.5 and 0.25 give a ratio of
    // 2.
    float f1 = 0, f2 = 0;
    if (FetchElementValue(dicom::tag::PixelSpacing, parser, nullptr, 1, kValueFloat32, &f1) !=
            media::noErr ||
        FetchElementValue(dicom::tag::PixelSpacing, parser, nullptr, 2, kValueFloat32, &f2) !=
            media::noErr)
      return media::noErr;
    r = f2 != 0 ? static_cast<double>(f1) / f2 : 0;
  } else {
    return media::noErr;
  }
  // Comparisons with NaN are false, so a NaN ratio keeps the defaults too.
  if (r >= 0.1 && r <= 10) {
    // Rounds to the nearest thousandth: 1.3333 becomes 1333. The range test keeps the result
    // between 100 and 10000, well inside int32_t.
    int32_t scaled = static_cast<int32_t>(std::floor(r * 1000 + 0.5));
    if (r >= 1) {
      *a = scaled;
      *b = 1000;
    } else {
      *a = 1000;
      *b = scaled;
    }
  }
  return media::noErr;
}

}  // namespace dicom
