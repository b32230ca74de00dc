// The elements after the pixel data: a private group, a Digital Signatures Sequence and the
// trailing padding are read after native and encapsulated pixel data in every encoding, without
// reading the pixel data itself; whatever lies there that is no whole element, or that claims
// more bytes than the data holds, ends the walk and leaves the image as it is.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/DicomReader.h"
#include "tests/components/parser_test_support.h"

namespace {

using namespace dicom;
using parsertest::DicomBytes;
using parsertest::Parser;

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
constexpr const char* kRle = "1.2.840.10008.1.2.5";

constexpr uint32_t kPrivateCreator = 0x7FE10010;
constexpr uint32_t kPrivateValue = 0x7FE11001;
constexpr uint32_t kSignatures = 0xFFFAFFFA;
constexpr uint32_t kPadding = 0xFFFCFFFC;

// A source that counts the bytes asked of it.
class CountingSource : public DicomByteSource {
 public:
  explicit CountingSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return media::eofErr;
    std::memcpy(buffer, bytes_.data() + offset, n);
    read += n;
    return media::noErr;
  }
  uint64_t read = 0;

 private:
  const std::vector<uint8_t>& bytes_;
};

enum class Pixels { Native, TableOfOffsets, NoTableFramesDeclared, NoTableNoCount };

struct Layout {
  const char* name;
  const char* syntax;
  Pixels pixels;
};

constexpr uint32_t kFrames = 4;
constexpr uint16_t kSide = 512;
constexpr uint32_t kFrameBytes = uint32_t{kSide} * kSide * 2;  // 512 KiB each

// The image's attributes and its pixel data: four frames of 512 x 512 16-bit samples, native,
// or encapsulated with one fragment of that size per frame.
void WriteImage(DicomBytes& d, const Layout& l) {
  d.Preamble().Meta(l.syntax);
  d.Str(0x0008, 0x0060, "CS", "OT").Str(0x0010, 0x0010, "PN", "After^Pixels");
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  if (l.pixels != Pixels::NoTableNoCount) d.Str(0x0028, 0x0008, "IS", std::to_string(kFrames));
  d.US(0x0028, 0x0010, kSide).US(0x0028, 0x0011, kSide);
  d.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16).US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0);
  if (l.pixels == Pixels::Native) {
    d.Header(0x7FE0, 0x0010, "OW", kFrames * kFrameBytes);
    d.bytes.resize(d.bytes.size() + size_t{kFrames} * kFrameBytes, 0x5A);
    return;
  }
  d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  if (l.pixels == Pixels::TableOfOffsets) {
    d.Item(4 * kFrames);
    for (uint32_t k = 0; k < kFrames; ++k) d.U32(k * (8 + kFrameBytes));
  } else {
    d.Item(0);
  }
  for (uint32_t k = 0; k < kFrames; ++k) {
    d.Item(kFrameBytes);
    d.bytes.resize(d.bytes.size() + kFrameBytes, static_cast<uint8_t>(k + 1));
  }
  d.SeqEnd();
}

// The elements a scanner and a signing archive leave after the pixels: a private block, a
// Digital Signatures Sequence of one item and the trailing padding.
void WriteTrailer(DicomBytes& d) {
  d.Str(0x7FE1, 0x0010, "LO", "OSTREL TRAILER");
  d.Elem(0x7FE1, 0x1001, "OB", {1, 2, 3, 4});
  d.Header(0xFFFA, 0xFFFA, "SQ", 0xFFFFFFFF).Item();
  d.US(0x0400, 0x0005, 7).Str(0x0400, 0x0015, "CS", "RIPEMD160");
  d.ItemEnd().SeqEnd();
  d.Elem(0xFFFC, 0xFFFC, "OB", std::vector<uint8_t>(64, 0));
}

const Layout kLayouts[] = {
    {"native explicit LE", kExplicitLE, Pixels::Native},
    {"native implicit LE", kImplicitLE, Pixels::Native},
    {"native explicit BE", kExplicitBE, Pixels::Native},
    {"fragments with a table of offsets", kRle, Pixels::TableOfOffsets},
    {"fragments without a table, frames declared", kRle, Pixels::NoTableFramesDeclared},
    {"fragments without a table or a frame count", kRle, Pixels::NoTableNoCount},
};

std::vector<uint32_t> TopLevelTags(Parser& p) {
  std::vector<uint32_t> tags;
  for (DicomElementRef e : p.List(nullptr)) {
    DicomTag tag{};
    EXPECT_EQ(DicomParserGetElementTag(p.ci(), e, &tag), media::noErr);
    tags.push_back(TagKey(tag));
  }
  return tags;
}

// The tags of the top level from the pixel data on.
std::vector<uint32_t> FromPixelData(const std::vector<uint32_t>& tags) {
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i] == 0x7FE00010) return {tags.begin() + static_cast<std::ptrdiff_t>(i), tags.end()};
  return {};
}

TEST(DicomAfterPixelData, TheElementsAfterThePixelsAreListedAndRead) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    DicomBytes d;
    WriteImage(d, l);
    WriteTrailer(d);
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), media::noErr);
    EXPECT_EQ(
        FromPixelData(TopLevelTags(p)),
        (std::vector<uint32_t>{0x7FE00010, kPrivateCreator, kPrivateValue, kSignatures, kPadding}));
    char creator[14] = {};
    ASSERT_EQ(DicomParserGetElementBytes(p.ci(), p.Find(0x7FE1, 0x0010), 14, creator), 0);
    EXPECT_EQ(std::string(creator, 14), "OSTREL TRAILER");
    uint8_t value[4] = {};
    ASSERT_EQ(DicomParserGetElementBytes(p.ci(), p.Find(0x7FE1, 0x1001), 4, value), 0);
    EXPECT_EQ(std::vector<uint8_t>(value, value + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    const auto items = p.List(p.Find(0xFFFA, 0xFFFA));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(p.Text(p.Find(0x0400, 0x0005, items[0])), "7");
    EXPECT_EQ(p.Text(p.Find(0x0400, 0x0015, items[0])), "RIPEMD160 ");  // padded as written
    EXPECT_EQ(p.Info(p.Find(0xFFFC, 0xFFFC)).valueLength, 64u);
    // The image is what it was: its frames, laid out where they are.
    const auto frames = p.FrameTable();
    ASSERT_EQ(frames.size(), kFrames);
    for (const auto& f : frames) EXPECT_EQ(f.size, kFrameBytes);
    uint32_t declared = 0;
    ASSERT_EQ(DicomParserGetFrameCount(p.ci(), 1, &declared), 0);
    EXPECT_EQ(declared, kFrames);
  }
}

// Stepping over the pixel data reads its length, or the headers of its fragments (of the last
// frame's alone, when a table of offsets leads there), never the frames themselves.
TEST(DicomAfterPixelData, ThePixelDataIsSteppedOverUnread) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    DicomBytes d;
    WriteImage(d, l);
    WriteTrailer(d);
    ASSERT_GT(d.size(), size_t{kFrames} * kFrameBytes);
    CountingSource source(d.bytes);
    DicomDataSetReader reader(&source);
    ASSERT_EQ(reader.Parse(kModeHeaders, 0), media::noErr);
    std::vector<uint32_t> tags;
    for (RecIndex r = reader.FirstTopLevel(); r != kNoRecord; r = reader.Rec(r).next)
      tags.push_back(reader.Rec(r).Tag());
    EXPECT_EQ(FromPixelData(tags), (std::vector<uint32_t>{0x7FE00010, kPrivateCreator,
                                                          kPrivateValue, kSignatures, kPadding}));
    EXPECT_EQ(reader.Header().trailerError, 0);
    EXPECT_EQ(reader.Header().parsedEnd, d.size());
    // Four pages of reads at most, for 2 MiB of pixels.
    EXPECT_LE(source.read, 16u * 1024) << "bytes read";
  }
}

// What can lie after the pixel data. Each case ends the walk where it says, keeps what came
// before and the image whole, and reads nothing outside the data.
TEST(DicomAfterPixelData, WhatIsNoElementEndsTheWalk) {
  struct Case {
    const char* what;
    void (*write)(DicomBytes&);
    std::vector<uint32_t> kept;  // after the pixel data
    media::OSErr error;          // the walk's reason to end
  };
  const Case cases[] = {
      {"a length beyond the data",
       [](DicomBytes& d) {
         d.Str(0x7FE1, 0x0010, "LO", "OSTREL TRAILER");
         d.Header(0x7FE1, 0x1001, "OB", 0xFFFFFFF0).Raw({1, 2, 3, 4});
       },
       {kPrivateCreator},
       media::codecBadDataErr},
      {"padding cut short by the end of the data",
       [](DicomBytes& d) { d.Header(0xFFFC, 0xFFFC, "OB", 4096).Raw(std::vector<uint8_t>(64)); },
       {},
       media::eofErr},
      {"a sequence that never ends",
       [](DicomBytes& d) {
         d.Header(0xFFFA, 0xFFFA, "SQ", 0xFFFFFFFF).Item().US(0x0400, 0x0005, 7);
       },
       {},
       media::eofErr},
      {"an item inside the sequence longer than the data",
       [](DicomBytes& d) {
         d.Str(0x7FE1, 0x0010, "LO", "OSTREL TRAILER");
         d.Header(0xFFFA, 0xFFFA, "SQ", 0xFFFFFFFF).Item(0x7FFFFFF0).US(0x0400, 0x0005, 7);
       },
       {kPrivateCreator},
       media::codecBadDataErr},
      {"zeros", [](DicomBytes& d) { d.bytes.resize(d.bytes.size() + 4096, 0); }, {}, 0},
      {"elements out of order",
       [](DicomBytes& d) {
         d.Str(0x7FE1, 0x0010, "LO", "OSTREL TRAILER");
         d.Str(0x7FE1, 0x0010, "LO", "AGAIN");
       },
       {kPrivateCreator},
       0},
      {"another pixel data element",
       [](DicomBytes& d) { d.Elem(0x7FE0, 0x0010, "OB", std::vector<uint8_t>(16, 9)); },
       {},
       0},
      {"nothing after the padding",
       [](DicomBytes& d) {
         d.Elem(0xFFFC, 0xFFFC, "OB", std::vector<uint8_t>(8));
         d.Str(0xFFFD, 0x0010, "LO", "NOT OF THE SET");
       },
       {kPadding},
       0},
      {"image attributes written again",
       [](DicomBytes& d) { d.US(0x0028, 0x0010, 4).US(0x0028, 0x0011, 4); },
       {0x00280010, 0x00280011},
       0},
  };
  for (const Layout& l : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(l.name) + ": " + c.what);
      DicomBytes d;
      WriteImage(d, l);
      c.write(d);
      CountingSource source(d.bytes);
      DicomDataSetReader reader(&source);
      ASSERT_EQ(reader.Parse(kModeHeaders, 0), media::noErr);
      std::vector<uint32_t> tags;
      for (RecIndex r = reader.FirstTopLevel(); r != kNoRecord; r = reader.Rec(r).next)
        tags.push_back(reader.Rec(r).Tag());
      std::vector<uint32_t> expected{0x7FE00010};
      expected.insert(expected.end(), c.kept.begin(), c.kept.end());
      EXPECT_EQ(FromPixelData(tags), expected);
      EXPECT_EQ(reader.Header().trailerError, c.error);
      EXPECT_LE(reader.Header().parsedEnd, d.size());
      EXPECT_EQ(reader.Header().rows, kSide);
      EXPECT_EQ(reader.Header().declaredFrames, kFrames);

      Parser p;
      ASSERT_EQ(p.OpenBytes(d.bytes), media::noErr);
      EXPECT_EQ(p.FrameTable().size(), kFrames);
      // The image's own attributes, not what follows its pixels.
      EXPECT_EQ(p.Text(0x0028, 0x0010), "512");
      // Every element kept reads whole, the nested ones too.
      for (DicomElementRef e : p.List(nullptr)) {
        media::OSErr err = media::noErr;
        (void)p.Info(e, &err);
        EXPECT_EQ(err, media::noErr);
        for (DicomElementRef item : p.List(e)) (void)p.List(item);
      }
    }
  }
}

// Reading every value of the file (the full parse) reads the elements after the pixels too;
// the probe and the filtered parse, which keep nothing there, stop at the pixel data.
TEST(DicomAfterPixelData, EachParseModeAsItKeepsElements) {
  DicomBytes d;
  WriteImage(d, kLayouts[0]);
  WriteTrailer(d);
  for (const int32_t mode : {kModeFull, kModeHeaders, kModeFiltered}) {
    SCOPED_TRACE(mode);
    CountingSource source(d.bytes);
    DicomDataSetReader reader(&source);
    ASSERT_EQ(reader.Parse(mode, 0), media::noErr);
    RecIndex last = reader.FirstTopLevel();
    while (last != kNoRecord && reader.Rec(last).next != kNoRecord) last = reader.Rec(last).next;
    ASSERT_NE(last, kNoRecord);
    EXPECT_EQ(reader.Rec(last).Tag(), mode == kModeFiltered ? 0x7FE00010u : kPadding);
  }
}

}  // namespace
