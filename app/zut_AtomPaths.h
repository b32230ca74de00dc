#pragma once
// Naming atoms of an atom container by short text paths ("/vide:1/sptl:1", "/RSNT?1") and
// reading their data as sizes, bytes, big-endian numbers or short texts.

#include <cstdint>
#include <string>

#include "media/AtomContainer.h"
#include "media/MediaTypes.h"

constexpr int32_t kMaxAtomPathLevels = 64;

struct AtomPathLevel {
  media::FourCC type = 0;
  int32_t index = 0;
  int32_t id = 0;
  int32_t flags = 0;
};

// Parses at most `length` bytes of `path` into at most 64 levels. 0, or -50 for a malformed
// path. "/" and "" give no levels.
[[nodiscard]] media::OSErr ParseAtomPath(const char* path, size_t length, int32_t* levelCount,
                                         AtomPathLevel levels[kMaxAtomPathLevels]);
// Walks the levels from the root; -50 and atom 0 when a level is not found.
[[nodiscard]] media::OSErr FindAtomByPath(media::QTAtomContainer container,
                                          const AtomPathLevel* levels, int32_t levelCount,
                                          media::QTAtom* atom);
// Children of `childType` directly under the root.
[[nodiscard]] media::OSErr CountAtomsAtPath(media::QTAtomContainer container,
                                            media::FourCC childType, int32_t* count);
// The data size of the atom the path names.
[[nodiscard]] media::OSErr GetAtomDataPtrAtPath(media::QTAtomContainer container, const char* path,
                                                size_t length, int64_t* size);
// Copies at most *size bytes (shorter data accepted); *size receives the bytes copied.
[[nodiscard]] media::OSErr CopyAtomDataAtPath(media::QTAtomContainer container, const char* path,
                                              size_t length, int64_t* size, void* buffer);
// Up to 4 data bytes read big-endian, missing bytes counting as zero.
[[nodiscard]] media::OSErr ReadAtomLong(media::QTAtomContainer container, media::QTAtom atom,
                                        int32_t* value);
[[nodiscard]] media::OSErr ReadAtomLongAtPath(media::QTAtomContainer container, const char* path,
                                              int32_t* value);
// A short text (at most 255 characters): data that already is a length-prefixed string is taken
// as it is, other data as characters; trailing zero bytes are dropped. `out` holds the
// characters without the count byte.
[[nodiscard]] media::OSErr ReadAtomString(media::QTAtomContainer container, media::QTAtom atom,
                                          std::string* out);
[[nodiscard]] media::OSErr ReadAtomStringAtPath(media::QTAtomContainer container, const char* path,
                                                size_t length, std::string* out);
// Twelve zero bytes and 'sean' at offsets 16..19; `size` bytes are available at `buffer`.
bool IsAtomContainerData(const void* buffer, size_t size);
