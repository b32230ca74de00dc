// Palette lookup tables read through the parser, in either block form, and the colour tables
// made from them.

#include "components/DicomPaletteLuts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/components/parser_test_support.h"

namespace {

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";

// A small PALETTE COLOR data set written byte by byte, so that lengths and positions are exact.
struct PaletteFile {
  std::string syntax = kExplicitLittle;
  bool signedPixels = false;
  bool descriptors = true;
  // Each channel's triple is entry count, first value and bits per entry. The counts need not
  // match the data below: the 0 stands for 65536 entries although that channel has six bytes.
  std::array<std::array<uint16_t, 3>, 3> descriptor = {{{4, 10, 16}, {0, 10, 16}, {2, 10, 8}}};
  bool segmented = false;  // the data as (0028,1221..1223)
  int missingData = -1;    // a channel whose data element is left out
  // Value bytes as they stand in the file.
  std::array<std::vector<uint8_t>, 3> data = {
      std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14}, {15, 16}};

  // The bytes, and the position of each data value in them.
  std::vector<uint8_t> Bytes(std::array<uint32_t, 3>* positions = nullptr) const {
    parsertest::DicomBytes b;
    b.Preamble().Meta(syntax);
    b.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "PALETTE COLOR");
    b.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
    b.US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8).US(0x0028, 0x0102, 7);
    b.US(0x0028, 0x0103, signedPixels ? 1 : 0);
    if (descriptors)
      for (int c = 0; c < 3; ++c) {
        // The length 6 covers the three 16-bit values written next; the VR follows the pixel sign,
        // but the bit patterns written are the same for US and SS.
        b.Header(0x0028, static_cast<uint16_t>(0x1101 + c), signedPixels ? "SS" : "US", 6);
        for (uint16_t v : descriptor[c]) b.U16(v);
      }
    for (int c = 0; c < 3; ++c) {
      if (c == missingData) continue;
      b.Header(0x0028, static_cast<uint16_t>((segmented ? 0x1221 : 0x1201) + c), "OW",
               static_cast<uint32_t>(data[c].size()));
      // Taken after the header and before the value, so it is the offset of the first data byte,
      // which dataPosition must equal. A channel that is left out keeps whatever the caller put in
      // its slot.
      if (positions != nullptr) (*positions)[c] = static_cast<uint32_t>(b.size());
      b.Raw(data[c]);
    }
    // Four bytes, one for each pixel of the 2 × 2 image with 8 bits allocated.
    b.Elem(0x7FE0, 0x0010, "OB", {0, 1, 2, 3});
    return b.bytes;
  }
};

// Flattens a record so that one comparison covers all these fields and a failure prints them
// together. The expected lists in the tests depend on this order.
std::vector<uint32_t> Words(const dicom::PaletteLutRecord& r) {
  return {r.dataLength, r.entryCount,   r.firstValue, r.bitsPerEntry,
          r.byteOrder,  r.dataPosition, r.kind,       r.reserved};
}

// Copies the header out of the raw block, so changing the result does not alter the block; a test
// that wants a damaged block has to copy it back.
dicom::PaletteLutHeader HeaderOf(media::Handle block) {
  dicom::PaletteLutHeader h;
  std::memcpy(&h, *block, sizeof h);
  return h;
}

struct ReadCase {
  const char* name;
  const char* syntax;
  bool signedPixels;
};

// Both modes give the same records: descriptor values as 16-bit patterns (0 entries meaning
// 65536), the data set's byte order, the data's length and position; the data bytes are those
// of the file, unswapped.
TEST(DicomPaletteLutsTest, ReadsRecordsAndDataInEitherMode) {
  const ReadCase cases[] = {
      {"explicit little", kExplicitLittle, false},
      {"explicit big", kExplicitBig, false},
      {"implicit little", kImplicitLittle, false},
      {"signed descriptors", kExplicitLittle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteFile f;
    f.syntax = c.syntax;
    f.signedPixels = c.signedPixels;
    f.descriptor[2] = {2, 0xFFF0, 8};  // a first value of -16 when signed
    std::array<uint32_t, 3> pos{};
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenBytes(f.Bytes(&pos)), media::noErr);
    const uint32_t order = std::string(c.syntax) == kExplicitBig ? 1 : 0;
    // In the order of Words: length, count, first value, bits, byte order, position, kind,
    // reserved. The first value stays 0xFFF0 for signed descriptors too; it is not sign-extended
    // to 0xFFFFFFF0.
    const std::vector<uint32_t> expected[3] = {{8, 4, 10, 16, order, pos[0], 1, 0},
                                               {6, 65536, 10, 16, order, pos[1], 1, 0},
                                               {2, 2, 0xFFF0, 8, order, pos[2], 1, 0}};
    // Both modes are read from the same open parser, so the first read must leave it usable for
    // the second.
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(mode);
      media::Handle luts = nullptr;
      ASSERT_EQ(dicom::ReadPaletteLuts(parser.ci(), mode, &luts), media::noErr);
      ASSERT_NE(luts, nullptr);
      const auto header = HeaderOf(luts);
      EXPECT_EQ(header.byteOrder, order);
      EXPECT_EQ(header.tableCount, 3u);
      EXPECT_EQ(header.dataInline, static_cast<uint32_t>(mode));
      if (mode == 1) {
        // The data follows the 108-byte header with no gaps or padding between channels: 8 + 6 + 2
        // bytes make a block of 124. The 108 is three 4-byte words and three records of eight such
        // words, 12 + 96.
        ASSERT_EQ(media::GetHandleSize(luts), 108 + 8 + 6 + 2);
        const auto* inlineData = reinterpret_cast<const uint8_t*>(*luts) + 108;
        EXPECT_EQ(std::vector<uint8_t>(inlineData, inlineData + 16),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
      }
      dicom::PaletteChannel channels[3];
      ASSERT_EQ(dicom::GetPaletteChannels(luts, channels), media::noErr);
      // The channels must be checked before the block is disposed of, because each holds a bare
      // pointer to data that nothing here frees separately.
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Words(header.records[k]), expected[k]) << "table " << k;
        EXPECT_EQ(Words(channels[k].record), expected[k]) << "table " << k;
        EXPECT_EQ(std::vector<uint8_t>(channels[k].data,
                                       channels[k].data + channels[k].record.dataLength),
                  f.data[k])
            << "table " << k;
      }
      EXPECT_EQ(dicom::DisposePaletteLuts(luts), media::noErr);
    }
  }
}

TEST(DicomPaletteLutsTest, SegmentedDataIsCarriedAsItIs) {
  PaletteFile f;
  f.segmented = true;
  f.descriptor = {{{256, 0, 16}, {256, 0, 16}, {256, 0, 16}}};
  // As little-endian words, red is 0, 1, 0, 1, 255, 0xFF00: a discrete segment of one entry, then
  // a linear one of 255. Green and blue describe only two entries and one, far from the 256 of
  // their descriptors, yet the read succeeds: segments are not expanded or counted at this stage.
  f.data = {std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 1, 0, 0xFF, 0, 0, 0xFF},
            std::vector<uint8_t>{0, 0, 2, 0, 1, 0, 2, 0}, std::vector<uint8_t>{0, 0, 1, 0, 7, 0}};
  std::array<uint32_t, 3> pos{};
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenBytes(f.Bytes(&pos)), media::noErr);
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    media::Handle luts = nullptr;
    ASSERT_EQ(dicom::ReadPaletteLuts(parser.ci(), mode, &luts), media::noErr);
    dicom::PaletteChannel channels[3];
    ASSERT_EQ(dicom::GetPaletteChannels(luts, channels), media::noErr);
    for (int k = 0; k < 3; ++k) {
      // The length is that of the segmented bytes, 12, 8 and 6, while the entry count comes from
      // the descriptor. The two cannot be derived from each other as they could for a plain table.
      EXPECT_EQ(channels[k].record.dataLength, f.data[k].size());
      EXPECT_EQ(channels[k].record.entryCount, 256u);
      EXPECT_EQ(channels[k].record.dataPosition, pos[k]);
      EXPECT_EQ(
          std::vector<uint8_t>(channels[k].data, channels[k].data + channels[k].record.dataLength),
          f.data[k]);
    }
    // A mode 0 block is laid out as PaletteLutSeparate, which carries the segmented flag, so the
    // flag is looked at in this mode alone.
    if (mode == 0) {
      dicom::PaletteLutSeparate separate;
      std::memcpy(&separate, *luts, sizeof separate);
      EXPECT_EQ(separate.segmented, 1u);
    }
    (void)dicom::DisposePaletteLuts(luts);
  }
}

TEST(DicomPaletteLutsTest, MissingElementsAndBadModes) {
  struct Case {
    const char* name;
    bool descriptors;
    int missingData;
    int32_t mode;
    media::OSErr expected;
  };
  // One channel without data is enough to fail the whole read, in mode 0 as in mode 1. Modes just
  // outside 0 and 1 are tried on both sides with a complete file, so that the mode alone can cause
  // the refusal. A missingData of -1 matches no channel.
  const Case cases[] = {
      {"no descriptor", false, -1, 1, -40008}, {"no green data", true, 1, 1, -40008},
      {"no red data", true, 0, 0, -40008},     {"mode 2", true, -1, 2, -8962},
      {"mode -1", true, -1, -1, -8962},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteFile f;
    f.descriptors = c.descriptors;
    f.missingData = c.missingData;
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenBytes(f.Bytes()), media::noErr);
    media::Handle luts = reinterpret_cast<media::Handle>(&f);  // must be replaced by null
    EXPECT_EQ(dicom::ReadPaletteLuts(parser.ci(), c.mode, &luts), c.expected);
    EXPECT_EQ(luts, nullptr);
  }
}

TEST(DicomPaletteLutsTest, DisposeRefusesBlocksOfOtherModes) {
  EXPECT_EQ(dicom::DisposePaletteLuts(nullptr), media::noErr);
  dicom::PaletteLutHeader header;
  // Modes 0 and 1 are the ones ReadPaletteLuts makes; 5 is neither.
  header.dataInline = 5;
  media::Handle block = nullptr;
  ASSERT_EQ(media::PtrToHand(&header, &block, sizeof header), media::noErr);
  EXPECT_EQ(dicom::DisposePaletteLuts(block), -8972);  // the leak checker sees it freed
  // Copies just the first 12 bytes of the header, so the block ends before it could hold three
  // records.
  ASSERT_EQ(media::PtrToHand(&header, &block, 12), media::noErr);
  EXPECT_EQ(dicom::DisposePaletteLuts(block), -8972);
}

TEST(DicomPaletteLutsTest, ChannelsOfAMalformedBlockAreRefused) {
  PaletteFile f;
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenBytes(f.Bytes()), media::noErr);
  media::Handle luts = nullptr;
  ASSERT_EQ(dicom::ReadPaletteLuts(parser.ci(), 1, &luts), media::noErr);
  dicom::PaletteChannel channels[3];
  // The damage is done on a copy and written back over the start of the block, so the inline data
  // behind the header stays as it was read.
  auto header = HeaderOf(luts);
  header.records[2].dataLength = 3;  // one byte past the block
  std::memcpy(*luts, &header, sizeof header);
  EXPECT_EQ(dicom::GetPaletteChannels(luts, channels), media::paramErr);
  // The true length is restored first, so that the table count is the one thing wrong in the
  // second attempt.
  header.records[2].dataLength = 2;
  header.tableCount = 2;
  std::memcpy(*luts, &header, sizeof header);
  EXPECT_EQ(dicom::GetPaletteChannels(luts, channels), media::paramErr);
  (void)dicom::DisposePaletteLuts(luts);
  // A null block is an error here, whereas DisposePaletteLuts accepts null and returns noErr.
  EXPECT_EQ(dicom::GetPaletteChannels(nullptr, channels), media::paramErr);
}

// Builds a channel without a file or block. The channel borrows the vector's bytes, so the vector
// must outlive it and must not be resized while the channel is in use.
dicom::PaletteChannel Channel(const std::vector<uint8_t>& data, uint32_t bits,
                              uint32_t byteOrder = 0) {
  dicom::PaletteChannel c;
  c.record.dataLength = static_cast<uint32_t>(data.size());
  // Counts whole entries, rounding down: five bytes at 16 bits give 40 / 16 = 2, and one byte at
  // 16 bits gives 0. The test for 0 bits only keeps the division defined.
  c.record.entryCount = static_cast<uint32_t>(data.size() * 8 / (bits == 0 ? 8 : bits));
  c.record.bitsPerEntry = bits;
  c.record.byteOrder = byteOrder;
  // Null is set explicitly because data() of an empty vector may or may not be null.
  c.data = data.empty() ? nullptr : data.data();
  return c;
}

// One call of BuildPaletteColorTable: the bytes of three channels, their widths and byte orders in
// the order red, green, blue, and the number n of entries asked for.
struct ColourTableCase {
  const char* name;
  std::vector<uint8_t> red, green, blue;
  uint32_t bits[3];
  uint32_t order[3];
  int32_t n;
  // Expected bytes per entry (replicated into both bytes of the component).
  std::vector<std::array<uint8_t, 3>> colours;
};

TEST(DicomPaletteLutsTest, ColourTableEntries) {
  // A 16-bit entry contributes its high byte: 34 12 read little-endian is 0x1234 and gives 0x12.
  // Where the orders differ, red's 0 applies to all, so green's CD AB gives 0xAB although its own
  // record says big-endian. In the last case blue's five bytes hold two whole entries, 0x4400 and
  // 0x5500; the odd 0x7F is ignored and 0x55 fills entries 2 and 3, just as green's single 0x33
  // fills all four.
  const ColourTableCase cases[] = {
      {"8-bit entries",
       {0x10, 0x20, 0x30},
       {0x01, 0x02, 0x03},
       {0xFF, 0x00, 0x80},
       {8, 8, 8},
       {0, 0, 0},
       3,
       {{0x10, 0x01, 0xFF}, {0x20, 0x02, 0x00}, {0x30, 0x03, 0x80}}},
      {"16-bit little-endian",
       {0x34, 0x12, 0x78, 0x56},
       {0xCD, 0xAB, 0x01, 0xEF},
       {0x00, 0x00, 0xFF, 0xFF},
       {16, 16, 16},
       {0, 0, 0},
       2,
       {{0x12, 0xAB, 0x00}, {0x56, 0xEF, 0xFF}}},
      {"16-bit big-endian",
       {0x12, 0x34, 0x56, 0x78},
       {0xAB, 0xCD, 0xEF, 0x01},
       {0x00, 0x00, 0xFF, 0xFF},
       {16, 16, 16},
       {1, 1, 1},
       2,
       {{0x12, 0xAB, 0x00}, {0x56, 0xEF, 0xFF}}},
      {"red's byte order decides",
       {0x34, 0x12},
       {0xCD, 0xAB},
       {0x02, 0x01},
       {16, 16, 16},
       {0, 1, 1},
       1,
       {{0x12, 0xAB, 0x01}}},
      {"mixed widths",
       {0x34, 0x12, 0x78, 0x56},
       {0x07, 0x08},
       {0x00, 0x09, 0x00, 0x0A},
       {16, 8, 16},
       {0, 0, 0},
       2,
       {{0x12, 0x07, 0x09}, {0x56, 0x08, 0x0A}}},
      {"short tables repeat their last entry",
       {0x11, 0x22},
       {0x33},
       {0x00, 0x44, 0x00, 0x55, 0x7F},
       {8, 8, 16},
       {0, 0, 0},
       4,
       {{0x11, 0x33, 0x44}, {0x22, 0x33, 0x55}, {0x22, 0x33, 0x55}, {0x22, 0x33, 0x55}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact-size copies, so that a read past a table's end is caught by the address checker.
    const std::vector<uint8_t> r(c.red), g(c.green), b(c.blue);
    const dicom::PaletteChannel channels[3] = {Channel(r, c.bits[0], c.order[0]),
                                               Channel(g, c.bits[1], c.order[1]),
                                               Channel(b, c.bits[2], c.order[2])};
    media::CTabHandle table = nullptr;
    ASSERT_EQ(dicom::BuildPaletteColorTable(channels, c.n, &table), media::noErr);
    ASSERT_NE(table, nullptr);
    // ctSize is the index of the last entry, not the count: three entries give 2.
    EXPECT_EQ(table->ctSize(), c.n - 1);
    EXPECT_EQ(table->ctFlags, 0);
    EXPECT_NE(table->ctSeed, 0);
    for (int32_t i = 0; i < c.n; ++i) {
      const auto& e = table->ctTable[static_cast<size_t>(i)];
      const auto& want = c.colours[static_cast<size_t>(i)];
      EXPECT_EQ(e.value, i);
      // Multiplying by 257 puts the byte in both halves: 0x12 becomes 0x1212 and 0xFF becomes
      // 0xFFFF. The low byte of a 16-bit entry is therefore lost; 0x1234 also ends as 0x1212.
      EXPECT_EQ(e.rgb.red, want[0] * 257) << "entry " << i;
      EXPECT_EQ(e.rgb.green, want[1] * 257) << "entry " << i;
      EXPECT_EQ(e.rgb.blue, want[2] * 257) << "entry " << i;
    }
    media::DisposeCTab(table);
  }
}

TEST(DicomPaletteLutsTest, ColourTableRefusals) {
  const std::vector<uint8_t> two = {1, 2}, one = {1}, none;
  struct Case {
    const char* name;
    dicom::PaletteChannel red;
    int32_t n;
    media::OSErr expected;
  };
  // Green and blue are valid 8-bit tables in each case, so the refusal comes from red or from n.
  // An unsupported width has its own code, -8962; the other cases are parameter errors. One byte
  // at 16 bits is not empty but holds no whole entry, so there is no last entry to repeat.
  const Case cases[] = {
      {"12 bits per entry", Channel(two, 12), 1, -8962},
      {"no data", Channel(none, 8), 1, -50},
      {"16-bit table of one byte", Channel(one, 16), 1, -50},
      {"no entries asked", Channel(two, 8), 0, -50},
      {"more than 256 entries", Channel(two, 8), 257, -50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dicom::PaletteChannel channels[3] = {c.red, Channel(two, 8), Channel(two, 8)};
    media::CTabHandle table = nullptr;
    EXPECT_EQ(dicom::BuildPaletteColorTable(channels, c.n, &table), c.expected);
    // A refusal must leave no table behind, as the caller would have no reason to dispose of one.
    EXPECT_EQ(table, nullptr);
  }
}

// Writes 16-bit words in the file's byte order, 0x1234 as 12 34 when big and 34 12 otherwise.
// DicomBytes.Raw receives finished bytes, so the swapping has to happen here.
std::vector<uint8_t> WordBytes(const std::vector<uint16_t>& words, bool big) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    const uint8_t hi = static_cast<uint8_t>(w >> 8), lo = static_cast<uint8_t>(w);
    out.push_back(big ? hi : lo);
    out.push_back(big ? lo : hi);
  }
  return out;
}

// Segmented data read for a colour table is expanded first: red a ramp 0..0xFF00, green the
// ramp down from 0xFFFF, blue constant 0x8000 (hand-computed: entry i is 256 i, 65535 - 257 i
// and 0x8000, whose high bytes are i, 255 - i and 0x80).
TEST(DicomPaletteLutsTest, ColourTableFromSegmentedPalette) {
  for (const char* syntax : {kExplicitLittle, kExplicitBig}) {
    SCOPED_TRACE(syntax);
    const bool big = std::string(syntax) == kExplicitBig;
    PaletteFile f;
    f.syntax = syntax;
    f.segmented = true;
    f.descriptor = {{{256, 0, 16}, {256, 0, 16}, {256, 0, 16}}};
    // One discrete segment: opcode 0, a count of 256, then the 256 values themselves.
    std::vector<uint16_t> blue = {0, 256};
    blue.insert(blue.end(), 256, 0x8000);
    // Red and green each start with a discrete segment of one entry, which gives the linear
    // segment its starting point. Its 255 further entries end exactly on the last word: red climbs
    // by 0xFF00 / 255 = 256 each time, green falls by 65535 / 255 = 257.
    f.data = {WordBytes({0, 1, 0, 1, 255, 0xFF00}, big), WordBytes({0, 1, 0xFFFF, 1, 255, 0}, big),
              WordBytes(blue, big)};
    parsertest::Parser parser;
    ASSERT_EQ(parser.OpenBytes(f.Bytes()), media::noErr);
    media::Handle luts = nullptr;
    ASSERT_EQ(dicom::ReadPaletteLuts(parser.ci(), 0, &luts), media::noErr);
    media::CTabHandle table = nullptr;
    // Takes the block itself rather than channels: the segments have to be expanded into entries
    // before the high bytes can be picked.
    ASSERT_EQ(dicom::BuildPaletteColorTableFromLuts(luts, 256, &table), media::noErr);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->ctTable.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      const auto& rgb = table->ctTable[static_cast<size_t>(i)].rgb;
      EXPECT_EQ(rgb.red, i * 257) << i;
      EXPECT_EQ(rgb.green, (255 - i) * 257) << i;
      EXPECT_EQ(rgb.blue, 0x80 * 257) << i;
    }
    media::DisposeCTab(table);
    (void)dicom::DisposePaletteLuts(luts);
  }
  // An opcode that is not one gives no table.
  PaletteFile f;
  f.segmented = true;
  f.descriptor = {{{4, 0, 16}, {4, 0, 16}, {4, 0, 16}}};
  // Red begins with opcode 7, while green and blue are sound discrete segments of four entries, so
  // red alone can cause the refusal.
  f.data = {WordBytes({7, 4, 0, 0}, false), WordBytes({0, 4, 1, 2, 3, 4}, false),
            WordBytes({0, 4, 1, 2, 3, 4}, false)};
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenBytes(f.Bytes()), media::noErr);
  media::Handle luts = nullptr;
  // The read still succeeds, since it carries segments unexamined; the bad opcode comes to light
  // when the table is built.
  ASSERT_EQ(dicom::ReadPaletteLuts(parser.ci(), 0, &luts), media::noErr);
  media::CTabHandle table = nullptr;
  EXPECT_EQ(dicom::BuildPaletteColorTableFromLuts(luts, 4, &table), -8962);
  EXPECT_EQ(table, nullptr);
  (void)dicom::DisposePaletteLuts(luts);
}

// A table whose data is shorter than its descriptor's count, read from a file: the colour table
// repeats the last entry there is, and nothing past the data is read.
TEST(DicomPaletteLutsTest, ShortTableFromAFile) {
  PaletteFile f;
  f.descriptor = {{{8, 0, 16}, {8, 0, 16}, {8, 0, 16}}};
  // Against a count of 8, red has two entries, green one and blue all eight. Only blue can be read
  // to its full count.
  f.data = {WordBytes({0x1000, 0x2000}, false), WordBytes({0x3000}, false),
            WordBytes({0x4000, 0x5000, 0x6000, 0x7000, 0x8000, 0x9000, 0xA000, 0xB000}, false)};
  parsertest::Parser parser;
  ASSERT_EQ(parser.OpenBytes(f.Bytes()), media::noErr);
  media::Handle luts = nullptr;
  ASSERT_EQ(dicom::ReadPaletteLuts(parser.ci(), 0, &luts), media::noErr);
  media::CTabHandle table = nullptr;
  ASSERT_EQ(dicom::BuildPaletteColorTableFromLuts(luts, 8, &table), media::noErr);
  (void)dicom::DisposePaletteLuts(luts);
  // The block is already gone at this point, so the checks below also show that the colour table
  // keeps no pointer into it.
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 8; ++i) {
    const auto& rgb = table->ctTable[static_cast<size_t>(i)].rgb;
    EXPECT_EQ(rgb.red, (i == 0 ? 0x10 : 0x20) * 257) << i;
    EXPECT_EQ(rgb.green, 0x30 * 257) << i;
    // Blue, being complete, must not repeat anything: it runs from 0x40 at entry 0 to 0x40 + 0x10
    // * 7 = 0xB0 at entry 7.
    EXPECT_EQ(rgb.blue, (0x40 + 0x10 * i) * 257) << i;
  }
  media::DisposeCTab(table);
}

}  // namespace
