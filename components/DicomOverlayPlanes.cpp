/*
 * Walks the overlay groups of a data set through the parser and answers questions about the planes
 * found there. NextOverlayGroup is the one step that counting, lookup, data location and per-frame
 * listing all loop over: they start with group 0 and hand the last result back until 0 returns, so
 * they agree on the order of planes. Read16 supplies 16-bit attributes and falls back to the raw
 * bytes when the parser gives no number. Nothing is remembered between calls, so each walk
 * searches the parser afresh.
 */
#include "components/DicomOverlayPlanes.h"

#include "components/DicomAttributeHelpers.h"
#include "components/DicomFrameTable.h"
#include "components/DicomVR.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/Memory.h"

namespace dicom {

namespace {

// Even groups from 6000 to 601E allow at most 16 planes.
constexpr uint16_t kFirstOverlayGroup = 0x6000;
constexpr uint16_t kLastOverlayGroup = 0x601E;

// A query that fails counts as little-endian.
bool BigEndianDataSet(media::ComponentInstance parser) {
  int32_t swap = 0;
  return DicomParserGetFileInfo(parser, 'S_EN', &swap) == media::noErr && swap != 0;
}

// Value `valueNumber` (1 or 2) of a 16-bit element, as a number or from its bytes.
media::OSErr Read16(media::ComponentInstance parser, uint16_t group, uint16_t element,
                    int32_t valueNumber, bool isSigned, int32_t* out) {
  uint16_t raw = 0;
  media::OSErr err = FetchElementValue(group, element, parser, nullptr, valueNumber,
                                       isSigned ? kValueSS : kValueUS, &raw);
  if (err == media::noErr) {
    *out = isSigned ? static_cast<int16_t>(raw) : raw;
    return media::noErr;
  }
  // Only these two answers lead to the raw bytes. Other errors go straight back, kElementNotFound
  // among them, which callers use to put a default in place of an absent element.
  if (err != kNotForSequence && err != media::codecUnimpErr) return err;
  media::Handle bytes = nullptr;
  err = ReadElementBytesHandle(group, element, parser, &bytes);
  if (err != media::noErr) return err;
  media::HandleOwner owner(bytes);
  // Values lie two bytes apart: value 2 starts at byte 2, so the element must hold at least 4
  // bytes.
  const size_t at = static_cast<size_t>(valueNumber - 1) * 2;
  if (bytes == nullptr) return kElementNotFound;
  if (static_cast<size_t>(media::GetHandleSize(bytes)) < at + 2) return media::codecConditionErr;
  const auto* b = reinterpret_cast<const uint8_t*>(*bytes) + at;
  raw = BigEndianDataSet(parser) ? static_cast<uint16_t>(b[0] << 8 | b[1])
                                 : static_cast<uint16_t>(b[1] << 8 | b[0]);
  *out = isSigned ? static_cast<int16_t>(raw) : raw;
  return media::noErr;
}

}  // namespace

media::OSErr NextOverlayGroup(media::ComponentInstance parser, uint16_t* group) {
  if (parser == nullptr || group == nullptr) return media::paramErr;
  // Steps to the next even group, so 6000 and 6001 both lead to 6002. The 32-bit type keeps FFFF
  // from wrapping to 0 and starting the walk again. *group is read here before it is cleared, and
  // it stays 0 at the end of the walk or on an error.
  uint32_t g = *group == 0 ? kFirstOverlayGroup : static_cast<uint32_t>((*group | 1) + 1);
  *group = 0;
  for (; g <= kLastOverlayGroup; g += 2) {
    const DicomTag tag{static_cast<uint16_t>(g), 0x0040};
    DicomElementRef ref = nullptr;
    const media::OSErr err = DicomParserFindElement(parser, nullptr, &tag, &ref);
    if (err == media::noErr) {
      *group = static_cast<uint16_t>(g);
      return media::noErr;
    }
    if (err != kElementNotFound) return err;
  }
  return media::noErr;
}

// On an error *count holds the number of planes found before it.
media::OSErr CountOverlayPlanes(media::ComponentInstance parser, int32_t* count) {
  if (count == nullptr) return media::paramErr;
  *count = 0;
  uint16_t group = 0;
  for (;;) {
    const media::OSErr err = NextOverlayGroup(parser, &group);
    if (err != media::noErr) return err;
    if (group == 0) return media::noErr;
    ++*count;
  }
}

media::OSErr FindOverlayPlaneGroup(int32_t planeNumber, media::ComponentInstance parser,
                                   uint16_t* group) {
  if (group == nullptr) return media::paramErr;
  *group = 0;
  // A number below 1 is answered like one beyond the last plane: group 0 without an error.
  if (planeNumber < 1) return media::noErr;
  uint16_t g = 0;
  for (int32_t n = 1; n <= planeNumber; ++n) {
    const media::OSErr err = NextOverlayGroup(parser, &g);
    if (err != media::noErr) return err;
    if (g == 0) return media::noErr;
  }
  *group = g;
  return media::noErr;
}

media::OSErr ReadOverlaySize(uint16_t group, media::ComponentInstance parser, int32_t* columns,
                             int32_t* rows) {
  if (parser == nullptr || columns == nullptr || rows == nullptr) return media::paramErr;
  media::OSErr err = Read16(parser, group, 0x0010, 1, false, rows);
  if (err == media::noErr) err = Read16(parser, group, 0x0011, 1, false, columns);
  return err;
}

media::OSErr ReadOverlayOrigin(uint16_t group, media::ComponentInstance parser, int32_t* row,
                               int32_t* column) {
  if (parser == nullptr || row == nullptr || column == nullptr) return media::paramErr;
  // Both values are held in locals until each has been read, so a failure leaves the outputs
  // untouched. The element gives row then column, counted from 1 and possibly negative: 1 becomes
  // 0, and -4 becomes -5.
  int32_t r = 0, c = 0;
  media::OSErr err = Read16(parser, group, 0x0050, 1, true, &r);
  if (err == media::noErr) err = Read16(parser, group, 0x0050, 2, true, &c);
  if (err != media::noErr) return err;
  *row = r - 1;
  *column = c - 1;
  return media::noErr;
}

media::OSErr ReadOverlayDataLocations(media::ComponentInstance parser,
                                      std::vector<OverlayDataLocation>* locations) {
  if (parser == nullptr || locations == nullptr) return media::paramErr;
  locations->clear();
  uint16_t group = 0;
  for (;;) {
    media::OSErr err = NextOverlayGroup(parser, &group);
    if (err != media::noErr || group == 0) {
      // A failure empties the list, so that a caller cannot take the planes before it for the
      // complete set.
      if (err != media::noErr) locations->clear();
      return err;
    }
    OverlayDataLocation where;
    const DicomTag dataTag{group, 0x3000};
    DicomElementRef ref = nullptr;
    err = DicomParserFindElement(parser, nullptr, &dataTag, &ref);
    if (err == media::noErr) {
      DicomElementInfo info{};
      DicomElementPosition at;
      err = DicomParserGetElementPosition(parser, ref, &at);
      // The position of the 32-bit description may not fit; the 64-bit one always does.
      if (err == media::noErr) err = DicomParserGetElementInfo(parser, ref, &info);
      if (err == kElementPositionTooNarrow) err = media::noErr;
      where.position = at.value;
      where.length = info.valueLength == 0xFFFFFFFFu ? 0 : info.valueLength;
    } else if (err == kElementNotFound) {
      // Without Overlay Data the plane sits in the pixel data, so the place recorded is that of
      // the whole frame. A missing Image Frame Origin means frame 1, as in
      // ListOverlayPlanesForFrame.
      int32_t origin = 1;
      err = Read16(parser, group, 0x0051, 1, false, &origin);
      if (err == kElementNotFound) {
        origin = 1;
        err = media::noErr;
      }
      FrameLocation entry;
      if (err == media::noErr) err = ReadFrameLocation(parser, origin, &entry);
      where.position = entry.position;
      where.length = entry.size;
    }
    if (err != media::noErr) {
      locations->clear();
      return err;
    }
    locations->push_back(where);
  }
}

media::OSErr ListOverlayPlanesForFrame(media::ComponentInstance parser, int32_t frameNumber,
                                       std::vector<int32_t>* planes) {
  if (parser == nullptr) return media::paramErr;
  if (planes == nullptr) return media::paramErr;
  planes->clear();
  uint16_t group = 0;
  // k counts planes in walk order, so k + 1 is the plane number that FindOverlayPlaneGroup takes.
  for (int32_t k = 0;; ++k) {
    media::OSErr err = NextOverlayGroup(parser, &group);
    if (err != media::noErr) return err;
    if (group == 0) return media::noErr;
    int32_t origin = 0;
    err = Read16(parser, group, 0x0051, 1, false, &origin);
    if (err == kElementNotFound) {
      // Planes already listed are dropped too: one plane without an origin fails the whole call
      // for frames other than 1.
      if (frameNumber != 1) {
        planes->clear();
        return kElementNotFound;
      }
      origin = 1;
    } else if (err != media::noErr) {
      planes->clear();
      return err;
    }
    int32_t frames = 1;
    // A frame count that is missing or unreadable means one frame.
    err = FetchIntegerValue(group, 0x0015, parser, nullptr, 1, true, &frames);
    if (err != media::noErr) frames = 1;
    // The plane covers frames origin to origin + frames - 1: origin 3 with 4 frames matches 3 to
    // 6. The sum is 64-bit because a large frame count could overflow 32 bits.
    if (origin <= frameNumber && static_cast<int64_t>(frameNumber) < int64_t{origin} + frames)
      planes->push_back(k);
  }
}

}  // namespace dicom
