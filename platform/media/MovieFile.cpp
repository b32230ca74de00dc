/*
 * Reads the user data of a movie file into a movie and writes it back, carrying the other children
 * of the 'moov' atom as bytes it does not interpret. Both directions start alike:
 * FindMovieResource walks the top-level headers, ReadBytes loads the chosen atom whole, and
 * ReadAtomHeader steps through its children in memory. NewMovieFromFile passes the user data to
 * ParseUserData, while UpdateMovieResource puts what BuildUserData makes behind the copied
 * children and writes the result. No state is kept between calls, so each one searches the file
 * afresh.
 */
#include "media/MovieFile.h"

#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/UserData.h"

namespace media {

namespace {

constexpr FourCC kMovieAtom = MakeFourCC("moov");
constexpr FourCC kUserDataAtom = MakeFourCC("udta");
constexpr FourCC kFreeAtom = MakeFourCC("free");
// A movie resource holds tables of samples, never media data; a larger one is not ours to read.
constexpr uint64_t kMaxMovieResourceSize = uint64_t{256} << 20;

struct AtomPlace {
  uint64_t offset = 0;
  uint64_t header = 0;  // 8, or 16 with a 64-bit size
  uint64_t size = 0;    // header included
};

// The next atom at `offset` of data ending at `end`; false when malformed.
bool ReadAtomHeader(const uint8_t* bytes, uint64_t offset, uint64_t end, AtomPlace* atom,
                    FourCC* type) {
  // The order matters: with offset known not to pass end, the unsigned subtractions here and below
  // cannot wrap around.
  if (offset > end || end - offset < 8) return false;
  const uint8_t* p = bytes + offset;
  uint64_t size = GetBE32(p);
  *type = GetBE32(p + 4);
  uint64_t header = 8;
  if (size == 1) {
    if (end - offset < 16) return false;
    size = (uint64_t{GetBE32(p + 8)} << 32) | GetBE32(p + 12);
    header = 16;
  } else if (size == 0) {
    size = end - offset;
  }
  // A size below its own header could leave the callers' loops standing still. Comparing with what
  // is left, rather than adding to offset, keeps a huge 64-bit size from overflowing.
  if (size < header || size > end - offset) return false;
  *atom = AtomPlace{offset, header, size};
  return true;
}

// The top-level 'moov' atom of the file, found by reading the atom headers only.
OSErr FindMovieResource(int16_t refNum, AtomPlace* found, uint64_t* fileSize) {
  int64_t eof = 0;
  if (OSErr err = GetEOF(refNum, &eof); err != noErr) return err;
  *fileSize = static_cast<uint64_t>(eof);
  uint64_t offset = 0;
  bool have = false;
  // Example: atoms of 24, 1000 and 500 bytes are read at 0, 24 and 1024, and the loop ends at
  // 1524. Media data is stepped over by its size, not loaded.
  while (offset < *fileSize) {
    uint8_t header[16] = {};
    int64_t count = static_cast<int64_t>(std::min<uint64_t>(16, *fileSize - offset));
    if (OSErr err = FSReadAt(refNum, static_cast<int64_t>(offset), &count, header);
        err != noErr && err != eofErr)
      return err;
    if (count < 8) return invalidMovieFileErr;
    uint64_t size = GetBE32(header);
    uint64_t headerSize = 8;
    if (size == 1) {
      if (count < 16) return invalidMovieFileErr;
      size = (uint64_t{GetBE32(header + 8)} << 32) | GetBE32(header + 12);
      headerSize = 16;
    } else if (size == 0) {
      size = *fileSize - offset;
    }
    const FourCC type = GetBE32(header + 4);
    if (size < headerSize || size > *fileSize - offset) return invalidMovieFileErr;
    const AtomPlace atom{offset, headerSize, size};
    if (type == kMovieAtom) {
      // The last movie resource is the one in force: an older one may lie before it.
      *found = atom;
      have = true;
    }
    offset += size;
  }
  return have ? noErr : invalidMovieFileErr;
}

OSErr ReadBytes(int16_t refNum, uint64_t offset, uint64_t size, std::vector<uint8_t>* out) {
  // Checked before the resize, so a damaged size cannot ask for more than 256 MiB.
  if (size > kMaxMovieResourceSize) return invalidMovieFileErr;
  out->resize(size);
  int64_t count = static_cast<int64_t>(size);
  if (OSErr err = FSReadAt(refNum, static_cast<int64_t>(offset), &count, out->data()); err != noErr)
    return err;
  return count == static_cast<int64_t>(size) ? noErr : eofErr;
}

bool IsTextItem(FourCC type) { return (type >> 24) == 0xA9; }

OSErr ParseUserData(const uint8_t* bytes, uint64_t begin, uint64_t end, UserData userData) {
  uint64_t offset = begin;
  // Old writers end the list with a 32-bit zero.
  while (end - offset >= 8) {
    AtomPlace item;
    FourCC type = 0;
    // ReadAtomHeader keeps the item within end, so offset never passes it and the loop's
    // subtraction stays valid. Up to 7 bytes left over at the end are ignored.
    if (!ReadAtomHeader(bytes, offset, end, &item, &type)) return invalidMovieFileErr;
    const uint8_t* data = bytes + offset + item.header;
    const uint64_t size = item.size - item.header;
    UserDataRecord::Item entry;
    entry.type = type;
    bool texts = IsTextItem(type);
    if (texts) {
      // A text item that does not parse as texts is kept as bytes.
      uint64_t at = 0;
      // Example: a 9-byte payload of length 5, a language and 5 letters brings at from 0 to 9,
      // equal to size. One to three bytes left over, or a length running past the payload, turn
      // the item back into bytes.
      while (texts && size - at >= 4) {
        const uint16_t length = GetBE16(data + at);
        const auto language = static_cast<int16_t>(GetBE16(data + at + 2));
        if (length > size - at - 4) {
          texts = false;
          break;
        }
        // A second text in the same language replaces the first.
        entry.texts[language].assign(data + at + 4, data + at + 4 + length);
        at += 4 + uint64_t{length};
      }
      if (at != size) texts = false;
    }
    if (!texts) {
      // Texts read before the mismatch are dropped, because BuildUserData prefers texts to bytes
      // and would lose the rest of the payload.
      entry.texts.clear();
      entry.bytes.assign(data, data + size);
    }
    userData->items.push_back(std::move(entry));
    offset += item.size;
  }
  return noErr;
}

// Writes the 32-bit form of a header, so size, header included, must fit 32 bits;
// UpdateMovieResource checks the whole resource before writing it.
void AppendAtomHeader(std::vector<uint8_t>* out, uint64_t size, FourCC type) {
  uint8_t header[8];
  PutBE32(header, static_cast<uint32_t>(size));
  PutBE32(header + 4, type);
  out->insert(out->end(), header, header + 8);
}

OSErr BuildUserData(UserData userData, std::vector<uint8_t>* out) {
  std::vector<uint8_t> body;
  for (const UserDataRecord::Item& item : userData->items) {
    std::vector<uint8_t> payload;
    // An item without texts is written from its bytes, which also covers an empty text item: it
    // comes out as a bare 8-byte header.
    if (!item.texts.empty()) {
      for (const auto& [language, text] : item.texts) {
        if (text.size() > 0xFFFF) return paramErr;
        uint8_t head[4];
        PutBE16(head, static_cast<uint16_t>(text.size()));
        PutBE16(head + 2, static_cast<uint16_t>(language));
        payload.insert(payload.end(), head, head + 4);
        payload.insert(payload.end(), text.begin(), text.end());
      }
    } else {
      payload = item.bytes;
    }
    AppendAtomHeader(&body, payload.size() + 8, item.type);
    body.insert(body.end(), payload.begin(), payload.end());
  }
  out->clear();
  // Without items there is no 'udta' atom at all, not an empty one.
  if (userData->items.empty()) return noErr;
  AppendAtomHeader(out, body.size() + 8, kUserDataAtom);
  out->insert(out->end(), body.begin(), body.end());
  return noErr;
}

}  // namespace

OSErr OpenMovieFile(const FSSpec& file, int16_t* resRefNum, int8_t permission) {
  if (resRefNum == nullptr) return paramErr;
  *resRefNum = 0;
  return FSpOpenDF(file, permission, resRefNum);
}

OSErr CloseMovieFile(int16_t resRefNum) { return FSClose(resRefNum); }

OSErr NewMovieFromFile(Movie* movie, int16_t resRefNum, int16_t* resId, int16_t flags) {
  if (movie == nullptr) return paramErr;
  *movie = nullptr;
  if (resId) *resId = 0;
  AtomPlace moov;
  uint64_t fileSize = 0;
  if (OSErr err = FindMovieResource(resRefNum, &moov, &fileSize); err != noErr) return err;
  std::vector<uint8_t> bytes;
  if (OSErr err = ReadBytes(resRefNum, moov.offset, moov.size, &bytes); err != noErr) return err;
  Movie made = nullptr;
  // The movie is made only after the file has been read, and MovieOwner disposes of it on each
  // error return below; the caller gets it through release at the end.
  if (OSErr err = NewMovie(flags, &made); err != noErr) return err;
  MovieOwner owner(made);
  uint64_t offset = moov.header;
  while (offset < bytes.size()) {
    AtomPlace child;
    FourCC type = 0;
    if (!ReadAtomHeader(bytes.data(), offset, bytes.size(), &child, &type))
      return invalidMovieFileErr;
    if (type == kUserDataAtom) {
      if (OSErr err = ParseUserData(bytes.data(), offset + child.header, offset + child.size,
                                    GetMovieUserData(made));
          err != noErr)
        return err;
    }
    offset += child.size;
  }
  *movie = owner.release();
  return noErr;
}

OSErr UpdateMovieResource(Movie movie, int16_t resRefNum, int16_t resId) {
  UserData userData = GetMovieUserData(movie);
  if (userData == nullptr) return invalidMovie;
  AtomPlace moov;
  uint64_t fileSize = 0;
  if (OSErr err = FindMovieResource(resRefNum, &moov, &fileSize); err != noErr) return err;
  std::vector<uint8_t> bytes;
  if (OSErr err = ReadBytes(resRefNum, moov.offset, moov.size, &bytes); err != noErr) return err;
  // The new resource: every child but the user data, then the movie's user data.
  std::vector<uint8_t> body;
  uint64_t offset = moov.header;
  while (offset < bytes.size()) {
    AtomPlace child;
    FourCC type = 0;
    if (!ReadAtomHeader(bytes.data(), offset, bytes.size(), &child, &type))
      return invalidMovieFileErr;
    if (type != kUserDataAtom)
      body.insert(body.end(), bytes.begin() + static_cast<ptrdiff_t>(offset),
                  bytes.begin() + static_cast<ptrdiff_t>(offset + child.size));
    offset += child.size;
  }
  std::vector<uint8_t> udta;
  if (OSErr err = BuildUserData(userData, &udta); err != noErr) return err;
  body.insert(body.end(), udta.begin(), udta.end());
  std::vector<uint8_t> resource;
  // This one check covers the nested sizes too: the 'udta' atom and its items lie inside body, so
  // none of them exceeds 32 bits when the resource passes.
  if (body.size() + 8 > UINT32_MAX) return invalidMovieFileErr;
  AppendAtomHeader(&resource, body.size() + 8, kMovieAtom);
  resource.insert(resource.end(), body.begin(), body.end());

  const bool last = moov.offset + moov.size == fileSize;
  int64_t at = static_cast<int64_t>(last ? moov.offset : fileSize);
  if (!last) {
    // The old resource stays in force until the new one is complete.
    if (OSErr err = SetFPos(resRefNum, fsFromStart, at); err != noErr) return err;
    int64_t count = static_cast<int64_t>(resource.size());
    if (OSErr err = FSWrite(resRefNum, &count, resource.data()); err != noErr) return err;
    // Only the type is overwritten; the size before it stays, so a reader still steps over the old
    // atom. Between the two writes the file holds two 'moov' atoms, of which FindMovieResource
    // takes the later.
    uint8_t type[4];
    PutBE32(type, kFreeAtom);
    if (OSErr err = SetFPos(resRefNum, fsFromStart, static_cast<int64_t>(moov.offset + 4));
        err != noErr)
      return err;
    count = 4;
    return FSWrite(resRefNum, &count, type);
  }
  if (OSErr err = SetFPos(resRefNum, fsFromStart, at); err != noErr) return err;
  int64_t count = static_cast<int64_t>(resource.size());
  if (OSErr err = FSWrite(resRefNum, &count, resource.data()); err != noErr) return err;
  // Cuts off the rest of a longer old resource: 480 bytes written at 1024 over 500 set the end to
  // 1504 instead of 1524.
  return SetEOF(resRefNum, at + static_cast<int64_t>(resource.size()));
}

OSErr DeleteMovieFile(const FSSpec& file) { return FSpDelete(file); }

}  // namespace media
