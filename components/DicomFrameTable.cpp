/*
 * Looks up where a frame's pixel data lies, either in a frame table handle or by asking the
 * parser, with frame numbers counted from 1. ReadHeldFrameLocation builds on ReadFrameLocation and
 * also proves that the source reaches the frame's last byte.
 */
#include "components/DicomFrameTable.h"

#include <cstring>

#include "components/DicomVR.h"
#include "media/Memory.h"

namespace dicom {

media::OSErr FrameTableEntryAt(media::Handle table, int32_t frameNumber, FrameTableEntry* entry) {
  if (table == nullptr || entry == nullptr) return media::paramErr;
  const auto size = static_cast<size_t>(media::GetHandleSize(table));
  uint32_t count = 0;
  if (size >= 4) std::memcpy(&count, *table, 4);
  // Dividing the bytes left after the count, instead of multiplying the count by the entry size,
  // keeps a huge count from overflowing its way past the check.
  if (size < 4 || (size - 4) / sizeof(FrameTableEntry) < count) return media::codecBadDataErr;
  if (frameNumber < 1 || static_cast<uint32_t>(frameNumber) > count)
    return media::codecConditionErr;
  std::memcpy(entry, *table + 4 + sizeof(FrameTableEntry) * static_cast<size_t>(frameNumber - 1),
              sizeof(FrameTableEntry));
  return media::noErr;
}

media::OSErr ReadFrameLocation(media::ComponentInstance parser, int32_t frameNumber,
                               FrameLocation* location) {
  if (parser == nullptr || location == nullptr) return media::paramErr;
  return DicomParserGetFrameLocation(parser, frameNumber, location, nullptr);
}

media::OSErr ReadHeldFrameLocation(media::ComponentInstance parser, int32_t frameNumber,
                                   FrameLocation* location) {
  const media::OSErr err = ReadFrameLocation(parser, frameNumber, location);
  if (err != media::noErr || location->size == 0) return err;
  // The source holds the frame when it holds its last byte; a one-byte read asks no more of a
  // file than its size, and answers for inflated data as well.
  media::OSErr held = media::eofErr;
  uint8_t last = 0;
  // The guard keeps the sum from wrapping; position 100 with size 50 probes byte 149.
  if (location->position <= UINT64_MAX - location->size)
    held = DicomParserReadSource(parser, &last, location->position + location->size - 1, 1);
  if (held != media::noErr) *location = FrameLocation{};
  return held;
}

}  // namespace dicom
