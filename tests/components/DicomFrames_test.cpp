// Frame tables of native and encapsulated pixel data, checked against the fragments that DCMTK
// reads back and against positions found in the file bytes.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using namespace dicom;
using parsertest::DicomBytes;
using parsertest::Parser;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The value position of the top-level pixel data in explicit little endian, found in the bytes.
size_t NativePixelValuePosition(const std::vector<uint8_t>& bytes) {
  const uint8_t tag[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0};
  auto it = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
  return it == bytes.end() ? 0 : static_cast<size_t>(it - bytes.begin()) + 12;
}

// Empties the basic offset table of an encapsulated file with DCMTK.
std::string EmptyOffsetTable(const std::string& in, const std::string& out) {
  DcmFileFormat ff;
  if (ff.loadFile(in.c_str()).bad()) return "load";
  DcmElement* elem = nullptr;
  if (ff.getDataset()->findAndGetElement(DCM_PixelData, elem).bad()) return "no pixel data";
  DcmPixelSequence* seq = nullptr;
  E_TransferSyntax xfer = ff.getDataset()->getOriginalXfer();
  if (static_cast<DcmPixelData*>(elem)->getEncapsulatedRepresentation(xfer, nullptr, seq).bad() ||
      !seq)
    return "not encapsulated";
  DcmPixelItem* table = nullptr;
  if (seq->getItem(table, 0).bad()) return "no table";
  table->putUint8Array(nullptr, 0);
  if (ff.saveFile(out.c_str(), xfer).bad()) return "save";
  return "";
}

struct ExpectedFrame {
  size_t fragments = 0;
  uint64_t size = 0;
  std::vector<uint8_t> firstFragment;
};

// Frames as the fragments make them: a fragment that begins with `marker` starts a frame.
std::vector<ExpectedFrame> FramesFromFragments(const testdata::EncapsulatedPixelData& px,
                                               uint8_t marker) {
  std::vector<ExpectedFrame> frames;
  for (const auto& f : px.fragments) {
    const bool starts = frames.empty() || (f.size() >= 2 && f[0] == 0xFF && f[1] == marker);
    if (starts) {
      frames.push_back({1, f.size(), f});
    } else {
      frames.back().fragments++;
      frames.back().size += 8 + f.size();
    }
  }
  return frames;
}

void ExpectTableMatches(const std::vector<FrameTableEntry>& table,
                        const std::vector<ExpectedFrame>& expected,
                        const std::vector<uint8_t>& fileBytes) {
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].fragments, expected[i].fragments);
    EXPECT_EQ(table[i].size, expected[i].size);
    EXPECT_EQ(table[i].firstFragmentSize, expected[i].firstFragment.size());
    ASSERT_LE(table[i].position + uint64_t{table[i].firstFragmentSize}, fileBytes.size());
    EXPECT_TRUE(std::equal(expected[i].firstFragment.begin(), expected[i].firstFragment.end(),
                           fileBytes.begin() + table[i].position));
  }
}

TEST(DicomFrames, NativeMultiFrameTableIsExact) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = 5;
  spec.columns = 7;
  spec.frames = 4;
  const std::string path = dir.file("native.dcm");
  ASSERT_EQ(testdata::WriteDicom(path, spec), "");
  const std::vector<uint8_t> bytes = ReadAll(path);
  const size_t value = NativePixelValuePosition(bytes);
  ASSERT_NE(value, 0u);
  Parser p;
  ASSERT_EQ(p.OpenFile(path), 0);
  uint32_t declared = 0, present = 0;
  EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 1, &declared), 0);
  EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 0, &present), 0);
  EXPECT_EQ(declared, 4u);
  EXPECT_EQ(present, 4u);
  const auto table = p.FrameTable();
  ASSERT_EQ(table.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i].position, value + i * 70);
    EXPECT_EQ(table[i].size, 70u);
    EXPECT_EQ(table[i].fragments, 1u);
    EXPECT_EQ(table[i].firstFragmentSize, 70u);
  }
}

TEST(DicomFrames, NativeDataShorterThanDeclaredFramesAndBitsStoredEight) {
  auto image = [](uint16_t bitsStored, const char* frames, size_t dataBytes) {
    DicomBytes d;
    d.Preamble().Meta("1.2.840.10008.1.2.1");
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100")
        .US(0x0028, 0x0002, 1)
        .Str(0x0028, 0x0008, "IS", frames)
        .US(0x0028, 0x0010, 2)
        .US(0x0028, 0x0011, 2)
        .US(0x0028, 0x0100, 16)
        .US(0x0028, 0x0101, bitsStored);
    d.Elem(0x7FE0, 0x0010, "OW", std::vector<uint8_t>(dataBytes, 1));
    return d.bytes;
  };
  struct Case {
    uint16_t bitsStored;
    const char* frames;
    size_t dataBytes;
    uint32_t expectFrames, expectSize;
  } cases[] = {
      {12, "5", 16, 2, 8},  // room for 2 of 5 frames
      {8, "1", 8, 1, 8},    // Bits Stored 8, one 16-bit frame: 16 bits
      {8, "4", 16, 4, 4},   // more than one 16-bit frame of data: 8 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitsStored << " " << c.frames << " " << c.dataBytes);
    Parser p;
    ASSERT_EQ(p.OpenBytes(image(c.bitsStored, c.frames, c.dataBytes)), 0);
    const auto table = p.FrameTable();
    ASSERT_EQ(table.size(), c.expectFrames);
    EXPECT_EQ(table[0].size, c.expectSize);
    uint32_t present = 0;
    EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 0, &present), 0);
    EXPECT_EQ(present, c.expectFrames);
  }
}

class EncapsulatedFrames : public testing::Test {
 protected:
  void Make(testdata::Syntax syntax, int fragmentKB) {
    testdata::ImageSpec spec;
    spec.rows = 96;
    spec.columns = 96;
    spec.bitsAllocated = 8;
    spec.bitsStored = 8;
    spec.highBit = 7;
    spec.frames = 3;
    // Noise, so that every JPEG frame is several kilobytes long.
    uint32_t seed = 12345;
    for (size_t i = 0; i < spec.SampleCount(); ++i) {
      seed = seed * 1103515245u + 12345u;
      spec.samples.push_back(static_cast<int32_t>((seed >> 16) & 0xFF));
    }
    const std::string native = dir_.file("native.dcm");
    ASSERT_EQ(testdata::WriteDicom(native, spec), "");
    path_ = dir_.file("encapsulated.dcm");
    testdata::ConvertOptions options;
    options.fragmentSizeKB = fragmentKB;
    ASSERT_EQ(testdata::ConvertTransferSyntax(native, path_, syntax, options), "");
  }
  testdata::TempDir dir_;
  std::string path_;
};

TEST_F(EncapsulatedFrames, JpegWithSeveralFragmentsPerFrameAndEmptyOffsetTable) {
  Make(testdata::Syntax::JpegBaseline, 1);
  testdata::EncapsulatedPixelData px;
  ASSERT_EQ(testdata::ReadEncapsulated(path_, px), "");
  const auto expected = FramesFromFragments(px, 0xD8);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_GT(px.fragments.size(), 3u) << "the frames must be split into several fragments";
  {  // With DCMTK's offset table.
    Parser p;
    ASSERT_EQ(p.OpenFile(path_), 0);
    ExpectTableMatches(p.FrameTable(), expected, ReadAll(path_));
  }
  const std::string empty = dir_.file("empty-table.dcm");
  ASSERT_EQ(EmptyOffsetTable(path_, empty), "");
  testdata::EncapsulatedPixelData px2;
  ASSERT_EQ(testdata::ReadEncapsulated(empty, px2), "");
  EXPECT_TRUE(px2.offsetTable.empty());
  Parser p;
  ASSERT_EQ(p.OpenFile(empty), 0);
  uint32_t present = 0;
  EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 0, &present), 0);
  EXPECT_EQ(present, 3u);
  ExpectTableMatches(p.FrameTable(), expected, ReadAll(empty));
  EXPECT_EQ(p.FileInfo('S_TS'), 4);
}

TEST_F(EncapsulatedFrames, RleHasOneFragmentPerFrame) {
  Make(testdata::Syntax::Rle, 0);
  testdata::EncapsulatedPixelData px;
  ASSERT_EQ(testdata::ReadEncapsulated(path_, px), "");
  ASSERT_EQ(px.fragments.size(), 3u);
  std::vector<ExpectedFrame> expected;
  for (const auto& f : px.fragments) expected.push_back({1, f.size(), f});
  for (const std::string& file : {path_, dir_.file("rle-empty.dcm")}) {
    if (file != path_) {
      ASSERT_EQ(EmptyOffsetTable(path_, file), "");
    }
    SCOPED_TRACE(file);
    Parser p;
    ASSERT_EQ(p.OpenFile(file), 0);
    ExpectTableMatches(p.FrameTable(), expected, ReadAll(file));
    uint32_t declared = 0;
    EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 1, &declared), 0);
    EXPECT_EQ(declared, 3u);
  }
}

// Hand-made encapsulated data: JPEG 2000 code streams start with SOC (FF 4F).
TEST(DicomFrames, Jpeg2000FramesStartAtEachCodeStream) {
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.4.90");
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
  d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
  const size_t firstFragment = d.size();
  d.Item(6).Raw({0xFF, 0x4F, 0xFF, 0x51, 1, 2});
  d.Item(4).Raw({9, 9, 9, 9});  // continues frame 1
  const size_t secondFrame = d.size();
  d.Item(4).Raw({0xFF, 0x4F, 0xFF, 0x51});
  d.SeqEnd();
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  const auto table = p.FrameTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].position, firstFragment + 8);
  EXPECT_EQ(table[0].fragments, 2u);
  EXPECT_EQ(table[0].size, 6u + 8u + 4u);
  EXPECT_EQ(table[0].firstFragmentSize, 6u);
  EXPECT_EQ(table[1].position, secondFrame + 8);
  EXPECT_EQ(table[1].fragments, 1u);
  // The pixel data's children: the offset table record, then the frames.
  const auto frames = p.List(p.Find(dicom::tag::PixelData));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(p.List(frames[1]).size(), 1u);  // the second fragment of frame 1
}

// JPEG fragments without an offset table: a fragment starting FF D8 starts a frame, any other
// continues the current one, and an item delimitation ends the fragments. Large fragments are
// skipped over, short ones read together.
TEST(DicomFrames, JpegFragmentsWithoutOffsetTableGroupByTheirFirstBytes) {
  enum Kind { kFragment, kItemEnd };
  struct Piece {
    Kind kind;
    size_t size;  // of a fragment
    bool starts;  // the fragment begins FF D8
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::pair<size_t, uint32_t>> frames;  // {first piece, fragments}
  };
  const Case cases[] = {
      {"large and small fragments",
       {{kFragment, 3000, true},
        {kFragment, 2, false},
        {kFragment, 1500, true},
        {kFragment, 2048, false},
        {kFragment, 1024, false},
        {kFragment, 6, true}},
       {{0, 2}, {2, 3}, {5, 1}}},
      {"a one-byte fragment continues its frame",
       {{kFragment, 10, true}, {kFragment, 1, false}, {kFragment, 4, true}},
       {{0, 2}, {2, 1}}},
      {"an item delimitation ends the fragments",
       {{kFragment, 4, true}, {kItemEnd, 0, false}, {kFragment, 4, true}},
       {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DicomBytes d;
    d.Preamble().Meta("1.2.840.10008.1.2.4.50");
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
    d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
    std::vector<size_t> valueAt;
    for (const Piece& piece : c.pieces) {
      if (piece.kind == kItemEnd) {
        d.ItemEnd();
        valueAt.push_back(0);
        continue;
      }
      d.Item(static_cast<uint32_t>(piece.size));
      valueAt.push_back(d.size());
      std::vector<uint8_t> value(piece.size, 0x11);
      if (piece.starts) value[0] = 0xFF, value[1] = 0xD8;
      if (!piece.starts && piece.size >= 2) value[0] = 0xFF, value[1] = 0xD9;
      d.Raw(value);
    }
    d.SeqEnd();
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    uint32_t present = 0;
    EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 0, &present), 0);
    EXPECT_EQ(present, c.frames.size());
    const auto table = p.FrameTable();
    ASSERT_EQ(table.size(), c.frames.size());
    for (size_t f = 0; f < table.size(); ++f) {
      SCOPED_TRACE(f);
      const auto [first, fragments] = c.frames[f];
      uint64_t size = c.pieces[first].size;
      for (uint32_t k = 1; k < fragments; ++k) size += 8 + c.pieces[first + k].size;
      EXPECT_EQ(table[f].position, valueAt[first]);
      EXPECT_EQ(table[f].fragments, fragments);
      EXPECT_EQ(table[f].size, size);
      EXPECT_EQ(table[f].firstFragmentSize, c.pieces[first].size);
    }
  }
}

TEST(DicomFrames, BrokenEncapsulatedDataKeepsWhatItCan) {
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.5");
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Str(0x0028, 0x0008, "IS", "3");
  d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(12);
  d.U32(0), d.U32(10), d.U32(0xFFFFFF00);  // the third offset points far beyond the data
  d.Item(2).Raw({1, 2});
  d.Item(2).Raw({3, 4});
  d.SeqEnd();
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  const auto table = p.FrameTable();
  EXPECT_EQ(table.size(), 2u);
  // Fragments that run past the data.
  DicomBytes t;
  t.Preamble().Meta("1.2.840.10008.1.2.5");
  t.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  t.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(2).Raw({1, 2}).Item(1000).Raw({5});
  Parser q;
  ASSERT_EQ(q.OpenBytes(t.bytes), 0);
  const auto qt = q.FrameTable();
  EXPECT_EQ(qt.size(), 1u) << t.size() << " " << (qt.size() > 1 ? qt[1].position : 0) << " "
                           << (qt.size() > 1 ? qt[1].size : 0);
}

// RLE data whose frames are each larger than the parser's read window, so that their item
// headers lie outside it: `frames` fragments of `fragmentBytes` after an offset table, with the
// edits `damage` makes. Returns the file bytes; `starts` gets each frame's value position.
std::vector<uint8_t> FarFrames(
    uint32_t frames, uint32_t fragmentBytes,
    const std::function<void(DicomBytes&, size_t table, const std::vector<size_t>& items)>& damage,
    std::vector<size_t>* starts) {
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.5");
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Str(0x0028, 0x0008, "IS", std::to_string(frames));
  d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(4 * frames);
  const size_t table = d.size();
  for (uint32_t i = 0; i < frames; ++i) d.U32(i * (8 + fragmentBytes));
  std::vector<size_t> items;
  for (uint32_t i = 0; i < frames; ++i) {
    items.push_back(d.size());
    d.Item(fragmentBytes).Raw(std::vector<uint8_t>(fragmentBytes, static_cast<uint8_t>(i)));
    starts->push_back(items.back() + 8);
  }
  d.SeqEnd();
  if (damage) damage(d, table, items);
  return d.bytes;
}

TEST(DicomFrames, FramesFarApartAreLaidOutAlikeFromAFileAndFromMemory) {
  // More frames than one batch of header reads, whole and damaged in the ways a walk must stop
  // at: the frames before the damage stay, the same whether the file or its bytes are parsed.
  struct Case {
    const char* name;
    uint32_t frames;
    std::function<void(DicomBytes&, size_t, const std::vector<size_t>&)> damage;
    size_t expectFrames;
  };
  auto putU32 = [](DicomBytes& d, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) d.bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  const Case cases[] = {
      {"whole", 70, nullptr, 70},
      {"an item tag changed at frame 40", 70,
       [](DicomBytes& d, size_t, const std::vector<size_t>& items) { d.bytes[items[40]] = 0x12; },
       40},
      {"a fragment length beyond the data at frame 66", 70,
       [&](DicomBytes& d, size_t, const std::vector<size_t>& items) {
         putU32(d, items[66] + 4, 0x7FFFFFF0);
       },
       66},
      {"an offset pointing past the data at frame 3", 10,
       [&](DicomBytes& d, size_t table, const std::vector<size_t>&) {
         putU32(d, table + 4 * 3, 0xFFFFFF00);
       },
       3},
      {"offsets going back at frame 5", 10,
       [&](DicomBytes& d, size_t table, const std::vector<size_t>&) {
         putU32(d, table + 4 * 5, 8);
       },
       4},
      {"cut inside the header of frame 30", 70,
       [](DicomBytes& d, size_t, const std::vector<size_t>& items) {
         d.bytes.resize(items[30] + 5);
       },
       30},
  };
  testdata::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> starts;
    const std::vector<uint8_t> bytes = FarFrames(c.frames, 5000, c.damage, &starts);
    const std::string path = dir.file("far.dcm");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Parser fromFile, fromBytes;
    ASSERT_EQ(fromFile.OpenFile(path), 0);
    ASSERT_EQ(fromBytes.OpenBytes(bytes), 0);
    uint32_t present = 0;
    EXPECT_EQ(DicomParserGetFrameCount(fromFile.ci(), 0, &present), 0);
    EXPECT_EQ(present, c.expectFrames);
    const auto fileTable = fromFile.FrameTable();
    const auto bytesTable = fromBytes.FrameTable();
    ASSERT_EQ(fileTable.size(), c.expectFrames);
    ASSERT_EQ(bytesTable.size(), c.expectFrames);
    for (size_t i = 0; i < c.expectFrames; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(fileTable[i].position, starts[i]);
      EXPECT_EQ(fileTable[i].position, bytesTable[i].position);
      EXPECT_EQ(fileTable[i].size, bytesTable[i].size);
      EXPECT_EQ(fileTable[i].fragments, bytesTable[i].fragments);
    }
  }
}

// A frame count no file could hold: each encapsulated frame takes at least an item header and
// its codec's smallest stream, a native one its bytes. A claim beyond that is counted against
// the frames the file holds, also when the count is asked for without laying out the frames (as
// the patient list and the image source ask); when none is there, one frame stays to say why.
TEST(DicomFrames, AFrameCountBeyondWhatTheFileCanHoldIsTheFramesItHolds) {
  const std::vector<uint8_t> rle(80, 0);  // a 64-byte segment table and a little data
  struct Case {
    const char* name;
    std::function<void(DicomBytes&)> make;
    uint32_t frames;  // what the file holds
  };
  const Case cases[] = {
      {"RLE, no offset table",
       [&](DicomBytes& d) {
         d.Preamble().Meta("1.2.840.10008.1.2.5");
         d.Str(0x0028, 0x0008, "IS", "2000000000").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
         d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
         d.Item(80).Raw(rle).Item(80).Raw(rle).SeqEnd();
       },
       2},
      {"RLE, an offset table of two entries beside the claim",
       [&](DicomBytes& d) {
         d.Preamble().Meta("1.2.840.10008.1.2.5");
         d.Str(0x0028, 0x0008, "IS", "2000000000").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
         d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(8);
         d.U32(0), d.U32(88);
         d.Item(80).Raw(rle).Item(80).Raw(rle).SeqEnd();
       },
       2},
      {"RLE, an offset table longer than the data",
       [&](DicomBytes& d) {
         d.Preamble().Meta("1.2.840.10008.1.2.5");
         d.US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
         d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0x7FFFFFF0);
         d.U32(0), d.U32(88);
         d.Item(80).Raw(rle).SeqEnd();
       },
       0},
      {"JPEG baseline, one stream",
       [&](DicomBytes& d) {
         d.Preamble().Meta("1.2.840.10008.1.2.4.50");
         d.Str(0x0028, 0x0008, "IS", "2000000000").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
         d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
         d.Item(8).Raw({0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9}).SeqEnd();
       },
       1},
      {"native frames of no rows",
       [&](DicomBytes& d) {
         d.Preamble().Meta("1.2.840.10008.1.2.1");
         d.Str(0x0028, 0x0008, "IS", "2000000000").US(0x0028, 0x0010, 0).US(0x0028, 0x0011, 8);
         d.US(0x0028, 0x0100, 16);
         d.Header(0x7FE0, 0x0010, "OW", 16).Raw(std::vector<uint8_t>(16, 7));
       },
       0},
      {"native frames, fewer than claimed",
       [&](DicomBytes& d) {
         d.Preamble().Meta("1.2.840.10008.1.2.1");
         d.Str(0x0028, 0x0008, "IS", "2000000000").US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
         d.US(0x0028, 0x0100, 16);
         d.Header(0x7FE0, 0x0010, "OW", 24).Raw(std::vector<uint8_t>(24, 7));
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DicomBytes d;
    c.make(d);
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    uint32_t declared = 0;
    EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 1, &declared), 0);
    EXPECT_EQ(declared, std::max<uint32_t>(c.frames, 1));
    // Laying the frames out afterwards finds the same frames.
    EXPECT_EQ(p.FrameTable().size(), c.frames);
  }

  // A file one mutation away from pydicom's RLE image: it holds one frame and claims two
  // billion.
  Parser p;
  ASSERT_EQ(p.OpenFile(std::string(OSTREL_TEST_DATA_DIR) + "/rle_claims_two_billion_frames.dcm"),
            0);
  uint32_t declared = 0;
  EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 1, &declared), 0);
  EXPECT_EQ(declared, 1u);
  EXPECT_EQ(p.FrameTable().size(), 1u);
}

// A count the file can hold is believed without laying the frames out, as before.
TEST(DicomFrames, AFrameCountTheFileCanHoldIsTakenAsSaid) {
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.5");
  d.Str(0x0028, 0x0008, "IS", "2").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
  d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
  d.Item(80).Raw(std::vector<uint8_t>(80, 0)).Item(80).Raw(std::vector<uint8_t>(80, 0)).SeqEnd();
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  uint32_t declared = 0;
  EXPECT_EQ(DicomParserGetFrameCount(p.ci(), 1, &declared), 0);
  EXPECT_EQ(declared, 2u);
}

}  // namespace
