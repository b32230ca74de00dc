/*
 * Reads the red, green and blue palette tables of a data set into a memory block and turns such
 * blocks into colours. ReadPaletteLuts lays the block out with the data inline or in three handles
 * of its own; GetPaletteChannels checks either layout and presents three channels, from which a
 * colour table is built, segmented data being expanded first. Blocks must be released through
 * DisposePaletteLuts, because disposing of the block's handle alone would leak the separate data.
 * A second path, CheckPaletteDescriptors and BuildPalette, parses a big-endian descriptor block
 * into a Palette, whose entries PaletteByte reduces to 8 bits.
 */
#include "components/DicomPaletteLuts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "components/DicomAttributeHelpers.h"
#include "components/DicomColorPaths.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/ByteOrder.h"

namespace dicom {
namespace {

// A palette table holds at most 65536 16-bit entries; segmented data is smaller still. The
// bound only keeps a hostile length from asking for an absurd block.
constexpr uint32_t kMaxTableBytes = 0x4000000u;

// One channel's data element as found by the parser. The info is kept because its length sizes the
// allocations and its length and position go into the record.
struct TableSource {
  DicomElementRef element = nullptr;
  DicomElementInfo info{};
};

// Frees the three data handles only; the block that holds a copy of them is the caller's to
// dispose of.
void FreeSeparate(const PaletteLutSeparate& block) {
  for (media::Handle h : block.data) media::DisposeHandle(h);
}

media::OSErr ReadRecord(media::ComponentInstance parser, int channel, bool signedDescriptor,
                        uint32_t byteOrder, const TableSource& source, PaletteLutRecord* record) {
  // Descriptors are consecutive elements: 1101 for red, 1102 for green, 1103 for blue. Each holds
  // three values: entry count, first mapped value and bits per entry.
  const auto element = static_cast<uint16_t>(0x1101 + channel);
  int32_t values[3] = {};
  for (int i = 0; i < 3; ++i) {
    const media::OSErr err =
        FetchIntegerValue(0x0028, element, parser, nullptr, i + 1, signedDescriptor, &values[i]);
    if (err != media::noErr) return err;
  }
  *record = PaletteLutRecord{};
  // The masks keep the 16-bit pattern of a value read as signed, so a first value of -16 is stored
  // as 65520. An entry count of 0 stands for 65536, which does not fit in 16 bits.
  const auto entries = static_cast<uint32_t>(values[0]) & 0xFFFFu;
  record->entryCount = entries == 0 ? 65536u : entries;
  record->firstValue = static_cast<uint32_t>(values[1]) & 0xFFFFu;
  record->bitsPerEntry = static_cast<uint32_t>(values[2]) & 0xFFFFu;
  record->byteOrder = byteOrder;
  record->dataLength = source.info.valueLength;
  record->dataPosition = source.info.valuePosition;
  record->kind = 1;
  return media::noErr;
}

media::OSErr ReadData(media::ComponentInstance parser, const TableSource& source, char* dest) {
  // An empty table has nothing to copy. The cast below cannot go negative, since ReadPaletteLuts
  // has already refused lengths above kMaxTableBytes.
  if (source.info.valueLength == 0) return media::noErr;
  return DicomParserGetElementBytes(parser, source.element,
                                    static_cast<int32_t>(source.info.valueLength), dest);
}

// Segmented words of one table (in its byte order) expanded into entries of its bits per
// entry, 16-bit ones big-endian.
media::OSErr ExpandChannel(const PaletteChannel& in, std::vector<uint8_t>* bytes,
                           PaletteChannel* out) {
  const uint32_t bits = in.record.bitsPerEntry;
  if (bits != 8 && bits != 16) return media::codecUnimpErr;
  // An odd last byte is ignored.
  const size_t count = in.record.dataLength / 2;
  std::vector<uint16_t> words(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t a = in.data[2 * i], b = in.data[2 * i + 1];
    words[i] = in.record.byteOrder == 1 ? static_cast<uint16_t>(a << 8 | b)
                                        : static_cast<uint16_t>(b << 8 | a);
  }
  std::vector<uint16_t> entries;
  const media::OSErr err =
      ExpandSegmentedLut(words.data(), words.size(), in.record.entryCount & 0xFFFFu, &entries);
  if (err != media::noErr) return err;
  bytes->clear();
  for (uint16_t v : entries) {
    // A 16-bit entry 1234 (hex) is written as 12, 34, and an 8-bit one keeps only its low byte.
    // This is why the record's byte order is set to 1 below, whatever the source used.
    if (bits == 16) bytes->push_back(static_cast<uint8_t>(v >> 8));
    bytes->push_back(static_cast<uint8_t>(v));
  }
  *out = in;
  out->record.dataLength = static_cast<uint32_t>(bytes->size());
  out->record.byteOrder = 1;
  // The channel points into *bytes, so that vector must outlive it and must not be changed while
  // the channel is in use.
  out->data = bytes->data();
  return media::noErr;
}

}  // namespace

media::OSErr ReadPaletteLuts(media::ComponentInstance parser, int32_t mode, media::Handle* luts) {
  if (luts == nullptr || parser == nullptr) return media::paramErr;
  *luts = nullptr;
  // Mode 1 asks for the data inline in one block, mode 0 for a separate handle per table. The mode
  // is stored as the header's dataInline, by which the other functions recognise the layout.
  if (mode != 0 && mode != 1) return media::codecUnimpErr;

  // The red descriptor is looked up first, so a data set without a palette gives the parser's
  // not-found answer before anything else is read.
  const DicomTag descriptorTag = dicom::tag::RedPaletteColorLookupTableDescriptor;
  DicomElementRef descriptor = nullptr;
  media::OSErr err = DicomParserFindElement(parser, nullptr, &descriptorTag, &descriptor);
  if (err != media::noErr) return err;
  int32_t bigEndian = 0;
  if ((err = DicomParserGetFileInfo(parser, 'S_EN', &bigEndian)) != media::noErr) return err;
  const uint32_t byteOrder = bigEndian == 1 ? 1u : 0u;

  // The plain data elements, or the segmented ones for all three when red has no plain data.
  TableSource sources[3];
  uint16_t firstData = 0x1201;
  for (int c = 0; c < 3; ++c) {
    DicomTag tag{0x0028, static_cast<uint16_t>(firstData + c)};
    err = DicomParserFindElement(parser, nullptr, &tag, &sources[c].element);
    // Only red may switch to the segmented elements 1221 to 1223. Green and blue then follow the
    // same series, so plain and segmented tables are never mixed, and one missing from that series
    // is an error.
    if (c == 0 && err == kElementNotFound) {
      firstData = 0x1221;
      tag.element = firstData;
      err = DicomParserFindElement(parser, nullptr, &tag, &sources[c].element);
    }
    if (err != media::noErr) return err;
    if ((err = DicomParserGetElementInfo(parser, sources[c].element, &sources[c].info)) !=
        media::noErr)
      return err;
    // The bound also turns away the undefined length FFFFFFFF, and it keeps the sum of three
    // lengths below within 32 bits.
    if (sources[c].info.valueLength > kMaxTableBytes) return media::codecBadDataErr;
  }

  // The descriptor's VR follows the pixel representation; its values are kept as 16-bit
  // patterns either way, so a representation that cannot be read counts as unsigned.
  int32_t representation = 0;
  if (FetchIntegerValue(dicom::tag::PixelRepresentation, parser, nullptr, 1, false,
                        &representation) != media::noErr)
    representation = 0;

  PaletteLutHeader header;
  header.byteOrder = byteOrder;
  header.tableCount = 3;
  header.dataInline = static_cast<uint32_t>(mode);
  for (int c = 0; c < 3; ++c)
    if ((err = ReadRecord(parser, c, representation != 0, byteOrder, sources[c],
                          &header.records[c])) != media::noErr)
      return err;

  if (mode == 1) {
    // The three tables follow the header area in the order red, green, blue without padding.
    // GetPaletteChannels finds them again by adding up the recorded lengths, so both places must
    // keep this order.
    uint64_t total = kPaletteLutDataOffset;
    for (const auto& s : sources) total += s.info.valueLength;
    media::Handle block = media::NewHandleClear(static_cast<media::Size>(total));
    if (block == nullptr) return media::memFullErr;
    std::memcpy(*block, &header, sizeof header);
    size_t offset = kPaletteLutDataOffset;
    for (const auto& s : sources) {
      // The block is not handed out until all three tables are read; on a failure it is freed and
      // *luts stays null.
      if ((err = ReadData(parser, s, *block + offset)) != media::noErr) {
        media::DisposeHandle(block);
        return err;
      }
      offset += s.info.valueLength;
    }
    *luts = block;
    return media::noErr;
  }

  PaletteLutSeparate separate;
  separate.header = header;
  // Tells BuildPaletteColorTableFromLuts that the handles hold segment words rather than finished
  // entries.
  separate.segmented = firstData == 0x1221 ? 1 : 0;
  for (int c = 0; c < 3; ++c) {
    separate.data[c] = media::NewHandleClear(static_cast<media::Size>(sources[c].info.valueLength));
    if (separate.data[c] == nullptr) {
      // Releases the tables read for earlier channels as well, since no block owns them yet.
      FreeSeparate(separate);
      return media::memFullErr;
    }
    if ((err = ReadData(parser, sources[c], *separate.data[c])) != media::noErr) {
      FreeSeparate(separate);
      return err;
    }
  }
  media::Handle block = nullptr;
  // The block receives a copy of the struct, handles included. From here on it owns the data
  // handles, which is why they are freed here only if the copy fails.
  if (media::PtrToHand(&separate, &block, sizeof separate) != media::noErr || block == nullptr) {
    FreeSeparate(separate);
    return media::memFullErr;
  }
  *luts = block;
  return media::noErr;
}

media::OSErr DisposePaletteLuts(media::Handle luts) {
  // Null is accepted as nothing to release.
  if (luts == nullptr) return media::noErr;
  const auto size = static_cast<size_t>(media::GetHandleSize(luts));
  PaletteLutHeader header;
  const bool hasHeader = size >= sizeof header;
  if (hasHeader) std::memcpy(&header, *luts, sizeof header);
  media::OSErr err = media::noErr;
  // The data handles are trusted only when both the header and the exact block size say that this
  // is the separate layout; otherwise arbitrary bytes would be disposed of as handles.
  if (hasHeader && header.dataInline == 0 && size == sizeof(PaletteLutSeparate)) {
    PaletteLutSeparate separate;
    std::memcpy(&separate, *luts, sizeof separate);
    FreeSeparate(separate);
  } else if (!hasHeader || header.dataInline != 1) {
    err = media::codecConditionErr;
  }
  // The block itself is released in every case, even when its layout is not recognised and an
  // error is returned.
  media::DisposeHandle(luts);
  return err;
}

// The channels borrow memory from the block or its data handles, so those must stay alive and in
// place while the channels are used. On an error some channels may already have been filled in.
media::OSErr GetPaletteChannels(media::Handle luts, PaletteChannel channels[3]) {
  if (luts == nullptr || channels == nullptr) return media::paramErr;
  const auto size = static_cast<size_t>(media::GetHandleSize(luts));
  PaletteLutHeader header;
  if (size < sizeof header) return media::paramErr;
  std::memcpy(&header, *luts, sizeof header);
  if (header.tableCount != 3) return media::paramErr;
  if (header.dataInline == 1) {
    // The 64-bit offset keeps the sum from wrapping, so a length that is too large fails the test
    // against the block size.
    uint64_t offset = kPaletteLutDataOffset;
    for (int c = 0; c < 3; ++c) {
      const uint32_t length = header.records[c].dataLength;
      if (offset + length > size) return media::paramErr;
      channels[c].record = header.records[c];
      channels[c].data = reinterpret_cast<const uint8_t*>(*luts) + offset;
      offset += length;
    }
    return media::noErr;
  }
  if (header.dataInline != 0 || size != sizeof(PaletteLutSeparate)) return media::paramErr;
  PaletteLutSeparate separate;
  std::memcpy(&separate, *luts, sizeof separate);
  for (int c = 0; c < 3; ++c) {
    const media::Handle h = separate.data[c];
    const uint32_t length = header.records[c].dataLength;
    // An empty table may come without a handle; its channel then has null data, which
    // BuildPaletteColorTable refuses.
    if (length > 0 && (h == nullptr || static_cast<uint64_t>(media::GetHandleSize(h)) < length))
      return media::paramErr;
    channels[c].record = header.records[c];
    channels[c].data = h != nullptr ? reinterpret_cast<const uint8_t*>(*h) : nullptr;
  }
  return media::noErr;
}

media::OSErr BuildPaletteColorTable(const PaletteChannel channels[3], int32_t n,
                                    media::CTabHandle* table) {
  if (table == nullptr || channels == nullptr) return media::paramErr;
  *table = nullptr;
  // Entry indices must fit in 8 bits, hence the limit of 256.
  if (n < 1 || n > 256) return media::paramErr;
  size_t entryBytes[3] = {};
  size_t available[3] = {};
  for (int c = 0; c < 3; ++c) {
    const PaletteLutRecord& r = channels[c].record;
    if (channels[c].data == nullptr || r.dataLength == 0) return media::paramErr;
    if (r.bitsPerEntry != 8 && r.bitsPerEntry != 16) return media::codecUnimpErr;
    entryBytes[c] = r.bitsPerEntry / 8;
    // Counts the entries really present, not those the descriptor states: 512 bytes of 16-bit data
    // give 256. It must not be 0, because the loop below uses available - 1 as the last index.
    available[c] = r.dataLength / entryBytes[c];
    if (available[c] == 0) return media::paramErr;
  }
  // The most significant byte of a 16-bit entry: first in big-endian data.
  const size_t high = channels[0].record.byteOrder == 1 ? 0 : 1;
  media::CTabHandle t = media::NewColorTable(n);
  if (t == nullptr) return media::memFullErr;
  t->ctFlags = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint16_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      // A short table repeats its last entry rather than being read past its end.
      const size_t e = std::min(static_cast<size_t>(i), available[c] - 1);
      const uint8_t b = channels[c].data[e * entryBytes[c] + (entryBytes[c] == 2 ? high : 0)];
      // Repeating the byte spreads 8 bits over the full 16-bit range: 80 becomes 8080 and FF
      // becomes FFFF (hex).
      rgb[c] = static_cast<uint16_t>(b << 8 | b);
    }
    t->ctTable[static_cast<size_t>(i)].value = static_cast<int16_t>(i);
    t->ctTable[static_cast<size_t>(i)].rgb = media::RGBColor{rgb[0], rgb[1], rgb[2]};
  }
  media::CTabChanged(t);
  *table = t;
  return media::noErr;
}

media::OSErr BuildPaletteColorTableFromLuts(media::Handle luts, int32_t n,
                                            media::CTabHandle* table) {
  if (table == nullptr) return media::paramErr;
  *table = nullptr;
  PaletteChannel channels[3];
  // This must come before the copies below: it refuses a null handle, a block shorter than the
  // header, and a separate block of the wrong size.
  media::OSErr err = GetPaletteChannels(luts, channels);
  if (err != media::noErr) return err;
  uint32_t segmented = 0;
  PaletteLutHeader header;
  std::memcpy(&header, *luts, sizeof header);
  if (header.dataInline == 0) {
    PaletteLutSeparate separate;
    std::memcpy(&separate, *luts, sizeof separate);
    segmented = separate.segmented;
  }
  if (segmented == 0) return BuildPaletteColorTable(channels, n, table);
  // The decoded channels point into these vectors, which therefore have to live until the colour
  // table is built.
  std::vector<uint8_t> expanded[3];
  PaletteChannel decoded[3];
  for (int c = 0; c < 3; ++c)
    if ((err = ExpandChannel(channels[c], &expanded[c], &decoded[c])) != media::noErr) return err;
  return BuildPaletteColorTable(decoded, n, table);
}

// ---- palette tables of the decompressor's descriptions ----

constexpr size_t kPaletteHeaderSize = 12, kPaletteRecordSize = 32, kPaletteDataStart = 108;

bool HasAttachedColourTable(media::ImageDescriptionHandle desc) {
  media::CTabHandle table = nullptr;
  // The call hands over a table that is released again here, since only its presence matters. If
  // the call fails the answer is false, even when clutID is 0.
  if (media::GetImageDescriptionCTable(desc, &table) != media::noErr) return false;
  const bool attached = table != nullptr;
  if (table != nullptr) media::DisposeCTab(table);
  return attached || desc->clutID == 0;
}

// 'DCLI': {byte order of the data, table count, data inline} then three records {data length,
// entries, first value, bits, byte order, data position, kind, 0}, all big-endian; every
// record's kind must be the header's data-inline value 1.
media::OSErr CheckPaletteDescriptors(const std::vector<uint8_t>& b) {
  if (b.size() < kPaletteDataStart) return media::codecConditionErr;
  const uint32_t inlineValue = media::GetBE32(&b[8]);
  if (inlineValue != 1) return media::codecConditionErr;
  // The kind is the seventh 32-bit word of a record, at byte 24; for the three records that is
  // bytes 36, 68 and 100 of the block.
  for (size_t k = 0; k < 3; ++k)
    if (media::GetBE32(&b[kPaletteHeaderSize + k * kPaletteRecordSize + 24]) != inlineValue)
      return media::codecConditionErr;
  return media::noErr;
}

// The usable palette of checked descriptors: equal first values and entry counts, the data of
// every channel inside the block; segmented data expanded. -8962 otherwise.
media::OSErr BuildPalette(const std::vector<uint8_t>& b, Palette* out) {
  *out = Palette{};
  // The size is tested here as well, so the fixed offsets below stay inside the block even if
  // CheckPaletteDescriptors was not called first.
  if (b.size() < kPaletteDataStart) return media::codecUnimpErr;
  if (media::GetBE32(&b[4]) != 3 || media::GetBE32(&b[8]) != 1) return media::codecUnimpErr;
  const bool bigData = media::GetBE32(&b[0]) == 1;
  PaletteLut* luts[3] = {&out->red, &out->green, &out->blue};
  uint64_t lengths[3], counts[3], offsets[3];
  uint64_t offset = kPaletteDataStart, haveBytes = 0, wantBytes = 0;
  bool allWide = true;
  for (size_t k = 0; k < 3; ++k) {
    const uint8_t* r = &b[kPaletteHeaderSize + k * kPaletteRecordSize];
    lengths[k] = media::GetBE32(r);
    luts[k]->entries = media::GetBE32(r + 4);
    luts[k]->firstValue = static_cast<int32_t>(media::GetBE32(r + 8));
    luts[k]->bits = media::GetBE32(r + 12);
    // Descriptors hold 16-bit counts: anything larger is not a palette.
    if (luts[k]->entries > 65536) return media::codecUnimpErr;
    // As in ReadRecord, 0 entries count as 65536.
    counts[k] = luts[k]->entries == 0 ? 65536 : luts[k]->entries;
    offsets[k] = offset;
    offset += lengths[k];
    // Tables lie one after another from byte 108. The offset is 64-bit, so three large lengths
    // cannot wrap round and pass this test.
    if (offset > b.size()) return media::codecUnimpErr;
    haveBytes += lengths[k];
    // Bits are rounded up to whole bytes, with at least one: 8 bits take 1 byte, 12 and 16 bits
    // take 2.
    const uint64_t entryBytes = std::max<uint64_t>(1, (uint64_t{luts[k]->bits} + 7) / 8);
    wantBytes += counts[k] * entryBytes;
    allWide = allWide && luts[k]->bits >= 9;
  }
  // Entry counts are compared as stored, so 0 and 65536 do not match although both mean the same
  // number.
  if (out->red.entries != out->green.entries || out->red.entries != out->blue.entries ||
      out->red.firstValue != out->green.firstValue || out->red.firstValue != out->blue.firstValue)
    return media::codecUnimpErr;
  bool big[3];
  for (size_t k = 0; k < 3; ++k) {
    // Each table says its own byte order; the header's stands in for a value that says none.
    const uint32_t order = media::GetBE32(&b[kPaletteHeaderSize + k * kPaletteRecordSize + 16]);
    big[k] = order <= 1 ? order == 1 : bigData;
  }
  // The lambda reads channel by reference to pick the byte order, so the loop below must set it
  // before calling word.
  size_t channel = 0;
  auto word = [&](uint64_t at) -> uint16_t {
    return static_cast<uint16_t>(big[channel] ? (b[at] << 8) | b[at + 1]
                                              : (b[at + 1] << 8) | b[at]);
  };
  // No flag marks segmented data here; it is inferred from there being fewer bytes than the
  // entries need, summed over all channels. Three 16-bit tables of 256 entries need 1536 bytes, so
  // 600 in total means segmented. Tables of 8 bits or fewer that fall short are refused instead.
  const bool segmented = haveBytes < wantBytes;
  if (segmented && !allWide) return media::codecUnimpErr;
  for (size_t k = 0; k < 3; ++k) {
    PaletteLut& l = *luts[k];
    channel = k;
    try {
      if (segmented) {
        std::vector<uint16_t> words(lengths[k] / 2);
        for (size_t i = 0; i < words.size(); ++i) words[i] = word(offsets[k] + 2 * i);
        if (media::OSErr err = ExpandSegmentedLut(words.data(), words.size(), l.entries, &l.data);
            err != media::noErr)
          return err;
      } else if (lengths[k] >= 2 * counts[k]) {
        l.data.resize(counts[k]);
        for (size_t i = 0; i < counts[k]; ++i) l.data[i] = word(offsets[k] + 2 * i);
      } else if (lengths[k] >= counts[k]) {
        l.data.assign(b.begin() + static_cast<ptrdiff_t>(offsets[k]),
                      b.begin() + static_cast<ptrdiff_t>(offsets[k] + counts[k]));
      } else {
        return media::codecUnimpErr;
      }
    } catch (const std::bad_alloc&) {
      return media::memFullErr;
    }
  }
  // CheckPalette has the last word, so its answer is returned even when all three tables were
  // filled.
  return CheckPalette(*out);
}

// Entries wider than 8 bits give their high byte, so a 16-bit AB12 (hex) yields AB; narrower ones
// give their low byte. The caller must keep e below the number of entries in l.data, as it is not
// checked here.
uint8_t PaletteByte(const PaletteLut& l, size_t e) {
  const uint16_t v = l.data[e];
  return static_cast<uint8_t>(l.bits > 8 ? v >> 8 : v);
}

}  // namespace dicom
