// Frames and elements that lie past 4 GiB: a sparse file holds a small header, a few marked bytes
// far out and holes between them, so no 4 GiB are ever written. Their 64-bit locations must come
// back exactly, the bytes there must be readable through the parser, and the 32-bit frame table
// and element positions must refuse rather than cut the positions.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "components/DicomFrameTable.h"
#include "components/DicomPixelInfo.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using parsertest::DicomBytes;
using parsertest::Parser;

// Four tests share one path: DicomBytes builds the head of a data set in memory, its size at
// chosen moments gives the expected positions, WriteSparse puts the far pieces on disk, and Parser
// opens the result. The expected positions are therefore worked out from the bytes laid down, not
// taken from the parser. Size must be noted before the element in question is appended, since it
// is the offset of whatever comes next. The cases cover native frames, plain elements,
// encapsulated fragments, and an image whose whole description lies far out.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// Writes `head` at 0 and each {offset, bytes} piece where it belongs, then sets the file's size;
// the rest stays a hole. False when the file system cannot do it.
bool WriteSparse(const std::string& path, const std::vector<uint8_t>& head,
                 const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& pieces,
                 uint64_t fileSize) {
  // O_TRUNC drops earlier content, so whatever is not written below reads back as zeros.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure too, because the byte count must match exactly.
  bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  for (const auto& [offset, bytes] : pieces)
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(bytes.size());
  // Extends the file over a trailing hole when the last piece ends before fileSize. In the native
  // test 64 marked bytes are written, and the rest of the last frame comes from here.
  ok = ok && ::ftruncate(fd, static_cast<off_t>(fileSize)) == 0;
  // close stands first so that the descriptor is released even when an earlier step has failed.
  return ::close(fd) == 0 && ok;
}

// Neighbouring bytes differ by 7 modulo 256, so a read that is off by a byte, or that lands in a
// zero-filled hole, does not compare equal. Marker(3, 64) begins 3, 10, 17.
std::vector<uint8_t> Marker(uint8_t seed, size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(seed + 7 * i);
  return m;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed read
// the buffer is still returned, and the caller's comparison runs as well.
std::vector<uint8_t> ReadThroughParser(Parser& p, uint64_t position, size_t n) {
  std::vector<uint8_t> out(n);
  EXPECT_EQ(dicom::DicomParserReadSource(p.ci(), out.data(), position, n), media::noErr);
  return out;
}

TEST(DicomFrameLocation, NativeFramesPastFourGiBKeepTheirPositions) {
  // 9000 frames of 512 x 512 16-bit samples: 4.7 GB of pixel data.
  constexpr uint64_t kFrame = 512 * 512 * 2;
  // A frame is 524288 bytes (2^19), so 8192 frames make exactly 2^32 bytes and the remaining 808
  // begin beyond 4 GiB.
  constexpr uint32_t kFrames = 9000;
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.US(0x0028, 0x0002, 1)
      .Str(0x0028, 0x0004, "CS", "MONOCHROME2")
      .Str(0x0028, 0x0008, "IS", std::to_string(kFrames))
      .US(0x0028, 0x0010, 512)
      .US(0x0028, 0x0011, 512)
      .US(0x0028, 0x0100, 16)
      .US(0x0028, 0x0101, 16)
      .US(0x0028, 0x0102, 15)
      .US(0x0028, 0x0103, 0);
  // The element's 32-bit length cannot say 4.7 GB; the declared frame count decides.
  d.Header(0x7FE0, 0x0010, "OW", 0xFFFFFFFE);
  const uint64_t value = d.size();
  const uint64_t last = value + uint64_t{kFrames - 1} * kFrame;
  ASSERT_GT(last, k4GiB);
  const std::vector<uint8_t> mark = Marker(3, 64);
  testdata::TempDir dir;
  const std::string path = dir.file("wide.dcm");
  ASSERT_TRUE(WriteSparse(path, d.bytes, {{last, mark}}, value + uint64_t{kFrames} * kFrame));

  Parser p;
  ASSERT_EQ(p.OpenFile(path), media::noErr);
  struct Case {
    int32_t frame;
    uint64_t position;
  };
  // Frame numbers start at 1. Frame 8193 begins at value + 2^32, so a position cut to 32 bits
  // would give the position of frame 1 again.
  const Case cases[] = {{1, value}, {8193, value + 8192 * kFrame}, {int32_t(kFrames), last}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    dicom::FrameLocation where;
    uint32_t count = 0;
    ASSERT_EQ(dicom::DicomParserGetFrameLocation(p.ci(), c.frame, &where, &count), media::noErr);
    EXPECT_EQ(count, kFrames);
    EXPECT_EQ(where.position, c.position);
    EXPECT_EQ(where.size, kFrame);
    EXPECT_EQ(where.fragments, 1u);
  }
  dicom::FrameLocation where;
  // One past the last frame is an error, not a location beyond the end of the data.
  EXPECT_EQ(dicom::ReadFrameLocation(p.ci(), int32_t(kFrames) + 1, &where),
            media::codecConditionErr);
  EXPECT_EQ(ReadThroughParser(p, last, mark.size()), mark);
  media::OSErr err = media::noErr;
  // The first 8192 frames would fit 32-bit positions, yet no partial table is handed out: it is
  // empty and the error tells why.
  EXPECT_TRUE(p.FrameTable(&err).empty());
  EXPECT_EQ(err, dicom::kFrameTableTooNarrow);
  // The frames listed as the pixel data's children carry the same positions.
  const auto frames = p.List(p.Find(dicom::tag::PixelData));
  // Native pixel data has no offset table record among its children, so their count equals the
  // frame count.
  ASSERT_EQ(frames.size(), kFrames);
  dicom::DicomElementPosition at;
  ASSERT_EQ(dicom::DicomParserGetElementPosition(p.ci(), frames.back(), &at), media::noErr);
  EXPECT_EQ(at.value, last);
  uint32_t narrow = 0;
  EXPECT_EQ(dicom::DicomParserGetElementOffset(p.ci(), frames.back(), &narrow),
            dicom::kElementPositionTooNarrow);
}

TEST(DicomFrameLocation, ElementsAfterAFourGiBValueKeepTheirPositions) {
  // A private OB value of almost 4 GiB pushes the elements after it past 4 GiB.
  constexpr uint32_t kHuge = 0xFFFFFFF0;
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  const uint64_t modalityPos = d.size();
  d.Str(0x0008, 0x0060, "CS", "OT");
  const uint64_t privatePos = d.size();
  d.Header(0x0009, 0x1001, "OB", kHuge);
  // The value itself is never written; the next element starts where its declared length ends.
  const uint64_t nameAt = d.size() + kHuge;
  ASSERT_GT(nameAt, k4GiB);
  DicomBytes tail;
  tail.Str(0x0010, 0x0010, "PN", "Far^Away").US(0x0028, 0x0010, 7);
  testdata::TempDir dir;
  const std::string path = dir.file("far_elements.dcm");
  ASSERT_TRUE(WriteSparse(path, d.bytes, {{nameAt, tail.bytes}}, nameAt + tail.bytes.size()));

  Parser p;
  ASSERT_EQ(p.OpenFile(path), media::noErr);
  struct Case {
    uint16_t group, element;
    uint64_t position;  // of the element's header
    uint64_t value;
  };
  // In explicit little endian, CS, PN and US have 8-byte headers, while OB has 12 with its
  // reserved bytes and 32-bit length. The name takes 8 + 8 bytes, which puts Rows at nameAt + 16
  // and its value at nameAt + 24.
  const Case cases[] = {{0x0008, 0x0060, modalityPos, modalityPos + 8},
                        {0x0009, 0x1001, privatePos, privatePos + 12},
                        {0x0010, 0x0010, nameAt, nameAt + 8},
                        {0x0028, 0x0010, nameAt + 16, nameAt + 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group * 0x10000 + c.element);
    const dicom::DicomElementRef ref = p.Find(c.group, c.element);
    ASSERT_NE(ref, nullptr);
    dicom::DicomElementPosition at;
    ASSERT_EQ(dicom::DicomParserGetElementPosition(p.ci(), ref, &at), media::noErr);
    EXPECT_EQ(at.element, c.position);
    EXPECT_EQ(at.value, c.value);
    uint32_t narrow = 0;
    media::OSErr err = media::noErr;
    // The description loads the value first: not the 4 GiB one.
    const bool describe = c.group != 0x0009;
    const dicom::DicomElementInfo info = describe ? p.Info(ref, &err) : dicom::DicomElementInfo{};
    if (!describe) {
      // Only the header's position has to fit: this element starts near the beginning of the file,
      // though its value ends past 4 GiB.
      EXPECT_EQ(dicom::DicomParserGetElementOffset(p.ci(), ref, &narrow), media::noErr);
      EXPECT_EQ(narrow, c.position);
    } else if (c.position > UINT32_MAX) {
      // The 32-bit answers refuse; the rest of the description is still given.
      EXPECT_EQ(dicom::DicomParserGetElementOffset(p.ci(), ref, &narrow),
                dicom::kElementPositionTooNarrow);
      EXPECT_EQ(err, dicom::kElementPositionTooNarrow);
    } else {
      EXPECT_EQ(dicom::DicomParserGetElementOffset(p.ci(), ref, &narrow), media::noErr);
      EXPECT_EQ(narrow, c.position);
      EXPECT_EQ(err, media::noErr);
      EXPECT_EQ(info.valuePosition, c.value);
    }
  }
  // Values past 4 GiB are read from where they are.
  EXPECT_EQ(p.Text(dicom::tag::PatientName), "Far^Away");
  EXPECT_EQ(p.Text(dicom::tag::Rows), "7");
  EXPECT_EQ(p.Info(p.Find(dicom::tag::PatientName)).valueLength, 8u);
  // The name is fetched once more with this option set, and must give the same bytes as the text
  // above.
  ASSERT_EQ(dicom::DicomParserSetOptions(p.ci(), dicom::kOptionBytesFromSource), media::noErr);
  char name[8] = {};
  ASSERT_EQ(dicom::DicomParserGetElementBytes(p.ci(), p.Find(dicom::tag::PatientName), 8, name),
            media::noErr);
  // The eight characters fill the buffer with no terminator, hence the explicit length.
  EXPECT_EQ(std::string(name, 8), "Far^Away");
}

TEST(DicomFrameLocation, EncapsulatedFrameAfterAFourGiBFragment) {
  // RLE with an offset table: frame 1 is one fragment of almost 4 GiB, frame 2 starts after it.
  constexpr uint32_t kHuge = 0xFFFFFFF0;
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.5");
  d.US(0x0028, 0x0002, 1)
      .Str(0x0028, 0x0004, "CS", "MONOCHROME2")
      .Str(0x0028, 0x0008, "IS", "2")
      .US(0x0028, 0x0010, 4)
      .US(0x0028, 0x0011, 4)
      .US(0x0028, 0x0100, 8)
      .US(0x0028, 0x0101, 8)
      .US(0x0028, 0x0102, 7)
      .US(0x0028, 0x0103, 0);
  d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  d.Item(8);
  d.U32(0);
  // Offsets count from the first fragment's item header, so frame 2 is at 8 + 0xFFFFFFF0 =
  // 0xFFFFFFF8. That still fits the 32-bit entry, while the absolute file position does not.
  d.U32(8 + kHuge);
  const uint64_t firstItem = d.size();
  d.Item(kHuge);
  const uint64_t firstValue = d.size();
  // Equals firstItem + 0xFFFFFFF8, the table's second entry, so table and fragments agree.
  const uint64_t secondItem = firstValue + kHuge;
  ASSERT_GT(secondItem, k4GiB);
  const std::vector<uint8_t> second = Marker(11, 16);
  DicomBytes tail;
  tail.Item(static_cast<uint32_t>(second.size())).Raw(second).SeqEnd();
  testdata::TempDir dir;
  const std::string path = dir.file("wide_rle.dcm");
  ASSERT_TRUE(
      WriteSparse(path, d.bytes, {{secondItem, tail.bytes}}, secondItem + tail.bytes.size()));

  Parser p;
  ASSERT_EQ(p.OpenFile(path), media::noErr);
  dicom::FrameLocation one, two;
  uint32_t count = 0;
  ASSERT_EQ(dicom::DicomParserGetFrameLocation(p.ci(), 1, &one, &count), media::noErr);
  ASSERT_EQ(count, 2u);
  // A frame's position is that of its first fragment's value, past the 8-byte item header.
  EXPECT_EQ(one.position, firstItem + 8);
  EXPECT_EQ(one.size, kHuge);
  // Equal to the frame's size only because there is a single fragment; with more, the size also
  // takes in the later fragments and their item headers.
  EXPECT_EQ(one.firstFragmentSize, kHuge);
  ASSERT_EQ(dicom::ReadFrameLocation(p.ci(), 2, &two), media::noErr);
  EXPECT_EQ(two.position, secondItem + 8);
  EXPECT_EQ(two.size, second.size());
  EXPECT_EQ(two.fragments, 1u);
  EXPECT_EQ(ReadThroughParser(p, two.position, second.size()), second);
  media::OSErr err = media::noErr;
  // Frame 2 alone lies too far, and that is enough to refuse the whole table.
  EXPECT_TRUE(p.FrameTable(&err).empty());
  EXPECT_EQ(err, dicom::kFrameTableTooNarrow);
}

TEST(DicomFrameLocation, AnImageAfterAFourGiBValueIsDescribedAndRead) {
  constexpr uint32_t kHuge = 0xFFFFFFF0;
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.Str(0x0008, 0x0060, "CS", "OT");
  d.Header(0x0009, 0x1001, "OB", kHuge);
  const uint64_t imageAt = d.size() + kHuge;
  const std::vector<uint8_t> pixels = Marker(40, 16);
  DicomBytes image;
  image.US(0x0028, 0x0002, 1)
      .Str(0x0028, 0x0004, "CS", "MONOCHROME2")
      .US(0x0028, 0x0010, 4)
      .US(0x0028, 0x0011, 4)
      .US(0x0028, 0x0100, 8)
      .US(0x0028, 0x0101, 8)
      .US(0x0028, 0x0102, 7)
      .US(0x0028, 0x0103, 0);
  // Must be computed before the pixel element is appended: image.size() is then the offset of its
  // header, and 12 bytes of OB header precede the value.
  const uint64_t pixelsAt = imageAt + image.size() + 12;
  image.Elem(0x7FE0, 0x0010, "OB", pixels);
  testdata::TempDir dir;
  const std::string path = dir.file("far_image.dcm");
  ASSERT_TRUE(WriteSparse(path, d.bytes, {{imageAt, image.bytes}}, imageAt + image.size()));

  Parser p;
  ASSERT_EQ(p.OpenFile(path), media::noErr);
  dicom::DicomPixelInfo info;
  ASSERT_EQ(dicom::BuildDicomPixelInfo(0, nullptr, 2, p.ci(), &info), media::noErr);
  EXPECT_EQ(info.rows, 4);
  EXPECT_EQ(info.columns, 4);
  // No Number of Frames element was written, so a single frame is expected.
  EXPECT_EQ(info.frameCount, 1);
  // 4 rows x 4 columns x 1 byte, the same 16 bytes that Marker supplied.
  EXPECT_EQ(info.frameSize, 16);
  EXPECT_NE(info.hasPixelData, 0);
  dicom::FrameLocation where;
  ASSERT_EQ(dicom::ReadFrameLocation(p.ci(), 1, &where), media::noErr);
  EXPECT_EQ(where.position, pixelsAt);
  EXPECT_EQ(ReadThroughParser(p, where.position, pixels.size()), pixels);
}

}  // namespace
