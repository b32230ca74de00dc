/*
 * Finds atoms in a QuickTime atom container by a text path and reads their data as raw bytes,
 * big-endian numbers or strings. ParseAtomPath splits the path into levels, FindAtomByPath walks
 * them down from the container, and the functions that start from a path reach both through
 * FindPath. Data is copied out through CopyPrefix, which keeps the container locked during the
 * copy. Sizes, numbers and strings are cleared before the search, so they do not keep an old value
 * when it fails.
 */
#include "app/zut_AtomPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a number the way "%li" does: optional white space, sign, 0x or 0 prefix. Returns the
// position after it, or nullptr when no digits were read.
const char* ScanLong(const char* p, long* value) {
  char* end = nullptr;
  errno = 0;
  // Base 0 makes 0x1F read as 31 and 010 as 8.
  long v = std::strtol(p, &end, 0);
  if (end == p) return nullptr;
  *value = v;
  return end;
}

// abcd:5?2 and abcd?2:5 put the same 5 and 2 into the second and third fields and differ only in
// the last one, 6 or 14. With a single number the other field stays 0. Other separators also
// succeed and leave the zeroed level set below.
bool ParseLevel(const std::string& text, AtomPathLevel* level) {
  // Four type characters and a separator; "%c" takes any byte, white space included.
  if (text.size() < 6) return false;
  const char* p = text.c_str();
  // Going through uint8_t keeps a byte of 0x80 or more from spreading its sign over the bits of
  // its neighbours.
  media::FourCC type = (static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8) |
                       static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
  char sep1 = p[4];
  long n1 = 0;
  const char* rest = ScanLong(p + 5, &n1);
  if (!rest) return false;
  *level = AtomPathLevel{type, 0, 0, 0};
  long n2 = 0;
  const char* rest2 = nullptr;
  // Text after the first number that holds no second one is passed over, so abcd:5xyz reads as
  // abcd:5.
  if (*rest != '\0') rest2 = ScanLong(rest + 1, &n2);
  if (rest2) {
    char sep2 = *rest;
    if (sep1 == ':' && sep2 == '?') {
      *level = {type, static_cast<int32_t>(n1), static_cast<int32_t>(n2), 6};
    } else if (sep1 == '?' && sep2 == ':') {
      *level = {type, static_cast<int32_t>(n2), static_cast<int32_t>(n1), 14};
    }
    return true;
  }
  if (sep1 == ':') {
    *level = {type, static_cast<int32_t>(n1), 0, 2};
  } else if (sep1 == '?') {
    *level = {type, 0, static_cast<int32_t>(n1), 4};
  }
  return true;
}

// Copies the first `room` bytes of the atom's data (all of it when shorter).
media::OSErr CopyPrefix(media::QTAtomContainer container, media::QTAtom atom, int64_t room,
                        void* buffer, int64_t* copied) {
  *copied = 0;
  // The data pointer is good only while the container is locked, so the copy is finished before
  // the unlock.
  media::OSErr e = media::QTLockContainer(container);
  if (e != media::noErr) return e;
  int64_t size = 0;
  media::Ptr data = nullptr;
  e = media::QTGetAtomDataPtr(container, atom, &size, &data);
  if (e == media::noErr) {
    const int64_t n = size < room ? size : room;
    if (n > 0) std::memcpy(buffer, data, static_cast<size_t>(n));
    *copied = n;
  }
  (void)media::QTUnlockContainer(container);  // cannot fail: locked above
  return e;
}

media::OSErr FindPath(media::QTAtomContainer container, const char* path, size_t length,
                      media::QTAtom* atom) {
  *atom = 0;
  int32_t count = 0;
  AtomPathLevel levels[kMaxAtomPathLevels];
  media::OSErr err = ParseAtomPath(path, length, &count, levels);
  if (err != 0) return err;
  return FindAtomByPath(container, levels, count, atom);
}

}  // namespace

// A null or empty path and a lone slash succeed with no levels, which stands for the container
// itself. Levels past kMaxAtomPathLevels are not read. The count is stored only at the end, so it
// stays 0 on an error even when some levels were already written.
media::OSErr ParseAtomPath(const char* path, size_t length, int32_t* levelCount,
                           AtomPathLevel levels[kMaxAtomPathLevels]) {
  if (levelCount) *levelCount = 0;
  if (!levelCount || !levels) return media::paramErr;
  if (!path) length = 0;
  size_t pos = 0;
  int32_t count = 0;
  while (pos < length && path[pos] != '\0' && count < kMaxAtomPathLevels) {
    if (path[pos] != '/') return media::paramErr;
    ++pos;
    if (pos >= length || path[pos] == '\0') break;
    size_t end = pos;
    while (end < length && path[end] != '\0' && path[end] != '/' && end - pos < 256) ++end;
    if (end == pos) break;  // "//" ends the path
    std::string text(path + pos, end - pos);
    AtomPathLevel level;
    if (!ParseLevel(text, &level)) return media::paramErr;
    levels[count++] = level;
    pos = end;
    // A level longer than 256 characters: the rest up to the next "/" is not part of it.
    while (pos < length && path[pos] != '\0' && path[pos] != '/') ++pos;
  }
  *levelCount = count;
  return 0;
}

media::OSErr FindAtomByPath(media::QTAtomContainer container, const AtomPathLevel* levels,
                            int32_t levelCount, media::QTAtom* atom) {
  if (atom) *atom = 0;
  if (!atom || levelCount < 0 || (levelCount > 0 && !levels)) return media::paramErr;
  media::QTAtom current = media::kParentAtomIsContainer;
  for (int32_t i = 0; i < levelCount; ++i) {
    media::QTAtom next = 0;
    // Child indexes start at 1, which leaves 0 free to mean that the level is found by its id;
    // when both are given, the index decides.
    if (levels[i].index != 0) {
      next = media::QTFindChildByIndex(container, current, levels[i].type,
                                       static_cast<int16_t>(levels[i].index), nullptr);
    } else {
      next = media::QTFindChildByID(container, current, levels[i].type, levels[i].id, nullptr);
    }
    // A child that was not found comes back as 0. *atom then stays 0 and does not show the last
    // level reached.
    if (next == 0) return media::paramErr;
    current = next;
  }
  *atom = current;
  return 0;
}

// The fixed slash resolves to the container itself, so only its direct children are counted.
media::OSErr CountAtomsAtPath(media::QTAtomContainer container, media::FourCC childType,
                              int32_t* count) {
  if (!count) return media::paramErr;
  *count = 0;
  media::QTAtom root = 0;
  media::OSErr err = FindPath(container, "/", 1, &root);
  if (err != 0) return err;
  *count = media::QTCountChildrenOfType(container, root, childType);
  return 0;
}

// Only the size of the data is answered; no pointer leaves the function.
media::OSErr GetAtomDataPtrAtPath(media::QTAtomContainer container, const char* path, size_t length,
                                  int64_t* size) {
  if (!size) return media::paramErr;
  *size = 0;
  media::QTAtom atom = 0;
  media::OSErr err = FindPath(container, path, length, &atom);
  if (err != 0) return err;
  media::OSErr e = media::QTGetAtomDataSize(container, atom, size);
  if (e != media::noErr) *size = 0;
  return e;
}

media::OSErr CopyAtomDataAtPath(media::QTAtomContainer container, const char* path, size_t length,
                                int64_t* size, void* buffer) {
  if (!size) return media::paramErr;
  // *size brings in the buffer's room and takes out the copied count, so it is read before being
  // cleared. With room for 16, an atom of 40 bytes gives 16 and no error; GetAtomDataPtrAtPath
  // tells the full size.
  int64_t room = *size;
  *size = 0;
  if (room < 0 || (room > 0 && !buffer)) return media::paramErr;
  media::QTAtom atom = 0;
  media::OSErr err = FindPath(container, path, length, &atom);
  if (err != 0) return err;
  int64_t dataSize = 0;
  media::OSErr e = media::QTGetAtomDataSize(container, atom, &dataSize);
  if (e != media::noErr) return e;
  if (dataSize == 0) return 0;
  int64_t copied = 0;
  e = CopyPrefix(container, atom, room, buffer, &copied);
  if (e == media::noErr) *size = copied;
  return e;
}

// Data shorter than four bytes fills the high end: 01 02 reads as 0x01020000, and an empty atom as
// 0 without an error. Of longer data the first four bytes count.
media::OSErr ReadAtomLong(media::QTAtomContainer container, media::QTAtom atom, int32_t* value) {
  if (!value) return media::paramErr;
  *value = 0;
  int64_t dataSize = 0;
  media::OSErr e = media::QTGetAtomDataSize(container, atom, &dataSize);
  if (e != media::noErr) return e;
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (dataSize > 0) {
    int64_t copied = 0;
    e = CopyPrefix(container, atom, 4, bytes, &copied);
    if (e != media::noErr) return e;
  }
  *value = static_cast<int32_t>((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]});
  return 0;
}

media::OSErr ReadAtomLongAtPath(media::QTAtomContainer container, const char* path,
                                int32_t* value) {
  if (!value) return media::paramErr;
  *value = 0;
  media::QTAtom atom = 0;
  media::OSErr err = FindPath(container, path, path ? std::strlen(path) : 0, &atom);
  if (err != 0) return err;
  return ReadAtomLong(container, atom, value);
}

media::OSErr ReadAtomString(media::QTAtomContainer container, media::QTAtom atom,
                            std::string* out) {
  if (!out) return media::paramErr;
  out->clear();
  int64_t dataSize = 0;
  media::OSErr e = media::QTGetAtomDataSize(container, atom, &dataSize);
  if (e != media::noErr) return e;
  uint8_t buffer[256] = {};
  int64_t copied = 0;
  if (dataSize > 0) {
    e = CopyPrefix(container, atom, 256, buffer, &copied);
    if (e != media::noErr) return e;
  }
  while (copied > 0 && buffer[copied - 1] == 0) --copied;
  if (copied == 0) return 0;
  // A first byte equal to the number of bytes after it is taken as a length prefix. The trailing
  // zeros are gone by now, so 03 a b c 00 00 counts 4 bytes, matches 4 - 1 and gives abc.
  if (buffer[0] == copied - 1) {
    out->assign(reinterpret_cast<const char*>(buffer + 1), static_cast<size_t>(copied - 1));
  } else {
    // Text without a prefix is held to 255 characters, the most that a length byte can count.
    if (copied == 256) copied = 255;
    out->assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(copied));
  }
  return 0;
}

media::OSErr ReadAtomStringAtPath(media::QTAtomContainer container, const char* path, size_t length,
                                  std::string* out) {
  if (!out) return media::paramErr;
  out->clear();
  media::QTAtom atom = 0;
  media::OSErr err = FindPath(container, path, length, &atom);
  if (err != 0) return err;
  return ReadAtomString(container, atom, out);
}

// The 20 bytes asked for reach just to the end of the mark at 16 to 19; bytes 12 to 15 may hold
// anything.
bool IsAtomContainerData(const void* buffer, size_t size) {
  if (!buffer || size < 20) return false;
  const auto* b = static_cast<const uint8_t*>(buffer);
  for (int i = 0; i < 12; ++i) {
    if (b[i] != 0) return false;
  }
  return b[16] == 's' && b[17] == 'e' && b[18] == 'a' && b[19] == 'n';
}
