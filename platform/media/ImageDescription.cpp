/*
 * Creates, edits and copies image descriptions and converts them to and from a big-endian byte
 * form. Extensions sit in a vector and the colour table in its own member, yet in the stored form
 * both are tagged blocks after a fixed record. StoredSize computes the length of that form, and
 * calls that add or remove such parts refresh idSize from it. Flattening writes through Writer;
 * unflattening reads through Reader and checks lengths first. New, copied and unflattened
 * descriptions belong to the caller, who frees them with DisposeImageDescription.
 */
#include "media/ImageDescription.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace media {
namespace {

constexpr size_t kExtensionHeader = 8;
constexpr size_t kColorTableHeader = 8;
constexpr size_t kColorSpecSize = 8;
constexpr int64_t kMaxStoredSize = std::numeric_limits<int32_t>::max();

// Appends big-endian values to a string it borrows: U16(0x1234) adds 0x12, then 0x34.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void Raw(const void* p, size_t n) {
    if (n > 0) out_.append(static_cast<const char*>(p), n);
  }

 private:
  std::string& out_;
};

// Reads big-endian values from borrowed bytes without any bounds check. The caller has to compare
// left() with the need first, since a position past the end would also make left() wrap to a huge
// value.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint8_t U8() { return p_[pos_++]; }
  uint16_t U16() {
    const uint16_t v = static_cast<uint16_t>((p_[pos_] << 8) | p_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    // The high half is read in its own statement because the operands of | have no fixed order,
    // and two calls in one expression could swap the halves.
    const uint32_t hi = U16();
    return (hi << 16) | U16();
  }
  size_t pos() const { return pos_; }
  size_t left() const { return n_ - pos_; }
  const uint8_t* here() const { return p_ + pos_; }
  void Skip(size_t n) { pos_ += n; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// A full table of 256 entries takes 8 + 8 + 2048 = 2064 bytes.
size_t ColorTableStoredSize(const ColorTable& t) {
  return kExtensionHeader + kColorTableHeader + kColorSpecSize * t.ctTable.size();
}

// Sums in 64 bits so that the total can pass the 32-bit limit and be noticed instead of wrapping.
int64_t StoredSize(const ImageDescription& d) {
  int64_t total = kImageDescriptionRecordSize;
  for (const ImageDescriptionExtension& e : d.extensions) {
    total += static_cast<int64_t>(kExtensionHeader + e.data.size());
  }
  if (d.colorTable) total += static_cast<int64_t>(ColorTableStoredSize(*d.colorTable));
  return total;
}

void UpdateSize(ImageDescription& d) {
  // Clamps instead of failing; FlattenImageDescription tests the unclamped size and refuses it.
  d.idSize = static_cast<int32_t>(std::min<int64_t>(StoredSize(d), kMaxStoredSize));
}

bool IsContinuationByte(uint8_t c) { return (c & 0xC0) == 0x80; }

}  // namespace

OSErr NewImageDescription(ImageDescriptionHandle* desc) {
  if (desc == nullptr) return paramErr;
  *desc = new (std::nothrow) ImageDescription;
  return *desc ? noErr : memFullErr;
}

void DisposeImageDescription(ImageDescriptionHandle desc) { delete desc; }

OSErr CopyImageDescription(ImageDescriptionHandle src, ImageDescriptionHandle* copy) {
  if (copy == nullptr) return paramErr;
  *copy = nullptr;
  if (src == nullptr) return paramErr;
  auto* d = new (std::nothrow) ImageDescription;
  if (d == nullptr) return memFullErr;
  // Copies just the plain record part; the extensions and the colour table follow separately, as
  // the table needs a deep copy. A failure at either step deletes the partial copy and *copy stays
  // null.
  static_cast<ImageDescriptionRecord&>(*d) = *src;
  try {
    d->extensions = src->extensions;
  } catch (const std::bad_alloc&) {
    delete d;
    return memFullErr;
  }
  if (src->colorTable) {
    d->colorTable.reset(CopyColorTable(src->colorTable.get()));
    if (!d->colorTable) {
      delete d;
      return memFullErr;
    }
  }
  *copy = d;
  return noErr;
}

void SetImageDescriptionName(ImageDescriptionHandle desc, std::string_view name) {
  if (desc == nullptr) return;
  // Byte 0 holds the length, which leaves 31 for the text.
  size_t n = std::min<size_t>(name.size(), 31);
  if (n < name.size()) {
    // Back off to the start of the character that crosses the limit.
    size_t cut = n;
    // Take 30 ASCII letters and a two-byte character: 32 bytes, so n is 31 and name[31] is a
    // continuation byte. One step back finds the lead byte at 30, and 30 bytes are kept. Three
    // steps are enough because a UTF-8 character has at most four bytes.
    for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(static_cast<uint8_t>(name[cut]));
         ++back) {
      --cut;
    }
    if (!IsContinuationByte(static_cast<uint8_t>(name[cut]))) n = cut;
  }
  // Zeroes the old text first, because flattening writes the whole array, not just the used
  // length.
  desc->name.fill(0);
  desc->name[0] = static_cast<uint8_t>(n);
  std::memcpy(desc->name.data() + 1, name.data(), n);
}

std::string GetImageDescriptionName(ImageDescriptionHandle desc) {
  if (desc == nullptr) return {};
  const size_t n = std::min<size_t>(desc->name[0], 31);
  return std::string(reinterpret_cast<const char*>(desc->name.data() + 1), n);
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, const void* data, int64_t size,
                                   FourCC idType) {
  // Type 0 is refused because counting takes it as any type and
  // GetNextImageDescriptionExtensionType as start and end. The colour table type belongs to
  // SetImageDescriptionCTable, which keeps a single table.
  if (desc == nullptr || idType == 0 || idType == kImageDescriptionColorTableType) return paramErr;
  if (size < 0 || (size > 0 && data == nullptr)) return paramErr;
  // Written as a subtraction because size plus the current length could overflow for a size near
  // the 64-bit limit.
  if (size > kMaxStoredSize - StoredSize(*desc) - static_cast<int64_t>(kExtensionHeader)) {
    return paramErr;
  }
  ImageDescriptionExtension e;
  e.type = idType;
  try {
    const auto* p = static_cast<const uint8_t*>(data);
    e.data.assign(p, p + size);
    desc->extensions.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  UpdateSize(*desc);
  return noErr;
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, FourCC idType) {
  if (extension == nullptr) return paramErr;
  const Size size = GetHandleSize(extension);
  if (MemError() != noErr) return paramErr;
  return AddImageDescriptionExtension(desc, *extension, size, idType);
}

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, FourCC idType,
                                         int32_t* count) {
  if (count == nullptr) return paramErr;
  *count = 0;
  if (desc == nullptr) return paramErr;
  *count = static_cast<int32_t>(std::count_if(
      desc->extensions.begin(), desc->extensions.end(),
      [idType](const ImageDescriptionExtension& e) { return idType == 0 || e.type == idType; }));
  return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, FourCC idType,
                                   int32_t index) {
  if (extension == nullptr) return paramErr;
  *extension = nullptr;
  if (desc == nullptr) return paramErr;
  if (index < 1) return codecExtensionNotFoundErr;
  int32_t seen = 0;
  for (const ImageDescriptionExtension& e : desc->extensions) {
    // The index counts from 1 among extensions of this type; the short circuit keeps other types
    // from raising seen. With types A, B, A, index 2 of A picks the third.
    if (e.type != idType || ++seen != index) continue;
    Handle h = nullptr;
    if (OSErr err = PtrToHand(e.data.data(), &h, static_cast<Size>(e.data.size())); err != noErr) {
      return err;
    }
    *extension = h;
    return noErr;
  }
  return codecExtensionNotFoundErr;
}

// Index 0 removes every extension of the type, otherwise the index-th from 1. erase returns the
// next element, so the iterator advances by hand only when nothing was removed.
OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, FourCC idType, int32_t index) {
  if (desc == nullptr || index < 0) return paramErr;
  int32_t seen = 0;
  bool removed = false;
  auto& ext = desc->extensions;
  for (auto it = ext.begin(); it != ext.end();) {
    if (it->type == idType && (index == 0 || ++seen == index)) {
      it = ext.erase(it);
      removed = true;
      if (index != 0) break;
    } else {
      ++it;
    }
  }
  if (!removed) return codecExtensionNotFoundErr;
  UpdateSize(*desc);
  return noErr;
}

// Steps through the distinct types: start with 0, pass each result back in, stop at 0. With
// extensions A, B, A the results are A, B, 0. A type no longer present gives
// codecExtensionNotFoundErr.
OSErr GetNextImageDescriptionExtensionType(ImageDescriptionHandle desc, FourCC* idType) {
  if (desc == nullptr || idType == nullptr) return paramErr;
  const FourCC current = *idType;
  *idType = 0;
  // The types in order of first appearance.
  std::vector<FourCC> order;
  for (const ImageDescriptionExtension& e : desc->extensions) {
    if (std::find(order.begin(), order.end(), e.type) == order.end()) order.push_back(e.type);
  }
  if (current == 0) {
    if (!order.empty()) *idType = order.front();
    return noErr;
  }
  auto it = std::find(order.begin(), order.end(), current);
  if (it == order.end()) return codecExtensionNotFoundErr;
  if (++it != order.end()) *idType = *it;
  return noErr;
}

OSErr SetImageDescriptionCTable(ImageDescriptionHandle desc, CTabHandle ctable) {
  if (desc == nullptr) return paramErr;
  if (ctable == nullptr) {
    desc->colorTable.reset();
    UpdateSize(*desc);
    return noErr;
  }
  if (ctable->ctTable.size() > 256) return paramErr;
  // Copied before the old table is released, so a failure keeps that table and ctable may even be
  // the description's own.
  CTabHandle copy = CopyColorTable(ctable);
  if (copy == nullptr) return memFullErr;
  desc->colorTable.reset(copy);
  UpdateSize(*desc);
  return noErr;
}

OSErr GetImageDescriptionCTable(ImageDescriptionHandle desc, CTabHandle* ctable) {
  if (ctable == nullptr) return paramErr;
  *ctable = nullptr;
  if (desc == nullptr) return paramErr;
  if (!desc->colorTable) return noErr;
  *ctable = CopyColorTable(desc->colorTable.get());
  return *ctable ? noErr : memFullErr;
}

OSErr FlattenImageDescription(ImageDescriptionHandle desc, std::string* bytes) {
  if (bytes == nullptr) return paramErr;
  bytes->clear();
  if (desc == nullptr) return paramErr;
  const int64_t total = StoredSize(*desc);
  if (total > kMaxStoredSize) return paramErr;
  UpdateSize(*desc);
  bytes->reserve(static_cast<size_t>(total));
  Writer w(*bytes);
  const ImageDescription& d = *desc;
  // The order and widths here have to match UnflattenImageDescription field by field.
  w.U32(static_cast<uint32_t>(total));
  w.U32(d.cType);
  w.U32(static_cast<uint32_t>(d.resvd1));
  w.U16(static_cast<uint16_t>(d.resvd2));
  w.U16(static_cast<uint16_t>(d.dataRefIndex));
  w.U16(static_cast<uint16_t>(d.version));
  w.U16(static_cast<uint16_t>(d.revisionLevel));
  w.U32(d.vendor);
  w.U32(d.temporalQuality);
  w.U32(d.spatialQuality);
  w.U16(static_cast<uint16_t>(d.width));
  w.U16(static_cast<uint16_t>(d.height));
  w.U32(static_cast<uint32_t>(d.hRes));
  w.U32(static_cast<uint32_t>(d.vRes));
  w.U32(static_cast<uint32_t>(d.dataSize));
  w.U16(static_cast<uint16_t>(d.frameCount));
  w.Raw(d.name.data(), d.name.size());
  w.U16(static_cast<uint16_t>(d.depth));
  w.U16(static_cast<uint16_t>(d.clutID));
  for (const ImageDescriptionExtension& e : d.extensions) {
    w.U32(static_cast<uint32_t>(kExtensionHeader + e.data.size()));
    w.U32(e.type);
    w.Raw(e.data.data(), e.data.size());
  }
  if (d.colorTable) {
    const ColorTable& t = *d.colorTable;
    w.U32(static_cast<uint32_t>(ColorTableStoredSize(t)));
    w.U32(kImageDescriptionColorTableType);
    w.U32(static_cast<uint32_t>(t.ctSeed));
    w.U16(static_cast<uint16_t>(t.ctFlags));
    w.U16(static_cast<uint16_t>(t.ctSize()));
    for (const ColorSpec& c : t.ctTable) {
      w.U16(static_cast<uint16_t>(c.value));
      w.U16(c.rgb.red);
      w.U16(c.rgb.green);
      w.U16(c.rgb.blue);
    }
  }
  return noErr;
}

OSErr UnflattenImageDescription(const void* bytes, int64_t size, ImageDescriptionHandle* desc) {
  if (desc == nullptr) return paramErr;
  *desc = nullptr;
  if (bytes == nullptr || size < kImageDescriptionRecordSize) return paramErr;
  const auto* p = static_cast<const uint8_t*>(bytes);
  Reader head(p, static_cast<size_t>(size));
  // A first reader fetches just the stated length; after that is checked, a second reader is
  // bounded by it, so bytes beyond idSize are ignored.
  const uint32_t idSize = head.U32();
  if (idSize < static_cast<uint32_t>(kImageDescriptionRecordSize) ||
      idSize > static_cast<uint64_t>(size) || idSize > static_cast<uint64_t>(kMaxStoredSize)) {
    return paramErr;
  }
  // The unique_ptr frees the half-built description on each error return below; *desc is set at
  // the very end.
  std::unique_ptr<ImageDescription> d(new (std::nothrow) ImageDescription);
  if (!d) return memFullErr;
  Reader r(p, idSize);
  r.Skip(4);
  d->cType = r.U32();
  d->resvd1 = static_cast<int32_t>(r.U32());
  d->resvd2 = static_cast<int16_t>(r.U16());
  d->dataRefIndex = static_cast<int16_t>(r.U16());
  d->version = static_cast<int16_t>(r.U16());
  d->revisionLevel = static_cast<int16_t>(r.U16());
  d->vendor = r.U32();
  d->temporalQuality = r.U32();
  d->spatialQuality = r.U32();
  d->width = static_cast<int16_t>(r.U16());
  d->height = static_cast<int16_t>(r.U16());
  d->hRes = static_cast<Fixed>(r.U32());
  d->vRes = static_cast<Fixed>(r.U32());
  d->dataSize = static_cast<int32_t>(r.U32());
  d->frameCount = static_cast<int16_t>(r.U16());
  std::memcpy(d->name.data(), r.here(), d->name.size());
  r.Skip(d->name.size());
  if (d->name[0] > 31) return paramErr;
  d->depth = static_cast<int16_t>(r.U16());
  d->clutID = static_cast<int16_t>(r.U16());

  try {
    while (r.left() > 0) {
      if (r.left() < kExtensionHeader) return paramErr;
      const uint32_t extSize = r.U32();
      const FourCC type = r.U32();
      // The first test keeps the subtraction from wrapping. With 12 bytes left after the header, a
      // size of 20 passes and 21 fails.
      if (extSize < kExtensionHeader || extSize - kExtensionHeader > r.left()) return paramErr;
      const size_t dataSize = extSize - kExtensionHeader;
      if (type == kImageDescriptionColorTableType) {
        if (d->colorTable || dataSize < kColorTableHeader) return paramErr;
        Reader t(r.here(), dataSize);
        std::unique_ptr<ColorTable, ColorTableDeleter> table(new ColorTable);
        table->ctSeed = static_cast<int32_t>(t.U32());
        table->ctFlags = static_cast<int16_t>(t.U16());
        // The stored number is one less than the count: -1 means an empty table, -2 gives -1
        // entries and is refused. The length must match exactly, so 2 entries need 8 + 16 = 24
        // bytes.
        const int32_t entries = static_cast<int16_t>(t.U16()) + 1;
        if (entries < 0 || entries > 256 ||
            dataSize != kColorTableHeader + kColorSpecSize * static_cast<size_t>(entries)) {
          return paramErr;
        }
        table->ctTable.resize(static_cast<size_t>(entries));
        for (ColorSpec& c : table->ctTable) {
          c.value = static_cast<int16_t>(t.U16());
          c.rgb.red = t.U16();
          c.rgb.green = t.U16();
          c.rgb.blue = t.U16();
        }
        d->colorTable = std::move(table);
      } else {
        ImageDescriptionExtension e;
        e.type = type;
        e.data.assign(r.here(), r.here() + dataSize);
        d->extensions.push_back(std::move(e));
      }
      // The table reader advanced its own position, so r still stands at the start of the block's
      // data.
      r.Skip(dataSize);
    }
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  d->idSize = static_cast<int32_t>(idSize);
  *desc = d.release();
  return noErr;
}

}  // namespace media
