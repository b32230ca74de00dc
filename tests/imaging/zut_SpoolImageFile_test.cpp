/*
 * Checks the spool image file both as bytes on disk and as a store for rows of pixels. One test
 * builds the expected file by hand and compares it with what creating, writing and closing
 * produced; others check sizes, round trips and refusals. Rows can be transferred only while the
 * file is open, so the round trip closes the file and opens it again on the same record before
 * reading. Each record is held by a unique_ptr, with a SpoolCloser beside it that disposes of the
 * file at the end of the scope.
 */
#include "imaging/zut_SpoolImageFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging_test_support.h"
#include "tests/support/dicom_fixtures.h"

using namespace media;
using namespace imaging_test;

namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, which the size checks then catch.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's numbers are big-endian, so the high byte goes first: 0x1234 is stored as 0x12, 0x34.
// Bits above the low 16 are dropped, which lets callers pass wider values.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
// Copies exactly four characters and no terminator, so the code must have at least four.
void PutCode(std::vector<uint8_t>& b, const char* code) { b.insert(b.end(), code, code + 4); }

// Holds a reference to the pointer, so it can be declared before the spool is created and does
// nothing if creation failed. It must be declared after the unique_ptr: locals are destroyed in
// reverse order, and the record has to be alive when it is disposed of.
struct SpoolCloser {
  std::unique_ptr<SpoolImageFile>& spool;
  ~SpoolCloser() {
    if (spool) (void)DisposeSpoolImageFile(spool.get());
  }
};

class SpoolImageFileTest : public MediaTest {
 protected:
  std::string Path(const char* name) { return dir_.file(name); }
  testdata::TempDir dir_;
};

// An 8-bit image three pixels wide with a 256-entry table of its own, laid out by hand from the
// file format: 'idat' with rows padded to 4 bytes, 'idsc' with the 86-byte description, then
// the table.
TEST_F(SpoolImageFileTest, IndexedFrameWithItsOwnTableMatchesTheFileLayoutByteForByte) {
  OwnedCTab table(NewColorTable(256));
  // Every entry gets a different colour, so entries written in the wrong order would show. Red
  // runs from 0 to 255 * 257 = 65535, green stays fixed and blue falls from 765 to 0.
  for (int i = 0; i < 256; ++i)
    table->ctTable[i].rgb = RGBColor{static_cast<uint16_t>(i * 257), static_cast<uint16_t>(0x1234),
                                     static_cast<uint16_t>((255 - i) * 3)};
  // The entries were edited directly, so the library is told before the table is used for the
  // world and the file. The seed expected further down is read from the table after this call.
  CTabChanged(table.get());
  World src = MakeWorld(k8IndexedPixelFormat, 3, 2, table.get());
  const uint8_t pixels[2][3] = {{1, 2, 250}, {7, 0, 128}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_TRUE(SetPixelValue(src->portPixMap, x, y, pixels[y][x]));

  std::unique_ptr<SpoolImageFile> spool;
  SpoolCloser closer{spool};
  const FSSpec file{Path("frame")};
  ASSERT_EQ(CreateSpoolImageFile(&spool, file, k8IndexedPixelFormat, 3, 2, table.get()), noErr);
  const Rect whole = MakeRect(0, 0, 2, 3);
  ASSERT_EQ(WriteSpoolRows(spool.get(), &whole, src->portPixMap->baseAddr,
                           src->portPixMap->rowBytesFull, nullptr, 0),
            noErr);
  ASSERT_EQ(CloseSpoolImageFile(spool.get()), noErr);

  // D is the pixel data: two rows of 3 bytes, each padded to 4, make 8. S is the description with
  // its table: 86 bytes, 8 of table header and 256 entries of 8 bytes, written here as 16 + 8 *
  // 255, make 2142.
  const uint32_t D = 4 * 2;
  const uint32_t S = 86 + 16 + 8 * 255;
  std::vector<uint8_t> want;
  // An atom's size counts its own 8-byte header, so this one is 16 for 8 bytes of data.
  Put32(want, D + 8);
  PutCode(want, "idat");
  for (auto& row : pixels) {
    want.insert(want.end(), row, row + 3);
    want.push_back(0);  // padding, not compared
  }
  Put32(want, S + 8);
  PutCode(want, "idsc");
  Put32(want, S);
  PutCode(want, "raw ");
  Put32(want, 0);
  Put16(want, 0);
  Put16(want, 1);  // data reference index
  Put16(want, 0);
  Put16(want, 0);
  PutCode(want, "appl");
  Put32(want, 0);
  Put32(want, 0);
  Put16(want, 3);
  Put16(want, 2);
  Put32(want, 0x00480000);
  Put32(want, 0x00480000);
  Put32(want, D);
  Put16(want, 1);
  const char name[] = "None";
  // The name is a length byte and its characters in a fixed field of 32 bytes: 1 + 4 + 27 zeros.
  want.push_back(4);
  want.insert(want.end(), name, name + 4);
  want.insert(want.end(), 32 - 5, 0);
  Put16(want, 8);  // depth
  Put16(want, 0);  // colour-table id: the table follows
  Put32(want, static_cast<uint32_t>(table->ctSeed));
  Put16(want, static_cast<uint16_t>(table->ctFlags));
  // The table stores the index of its last entry, not the count: 255 for 256 entries.
  Put16(want, 255);
  for (int i = 0; i < 256; ++i) {
    Put16(want, static_cast<uint16_t>(table->ctTable[i].value));
    Put16(want, table->ctTable[i].rgb.red);
    Put16(want, table->ctTable[i].rgb.green);
    Put16(want, table->ctTable[i].rgb.blue);
  }
  ASSERT_EQ(want.size(), 16u + D + S);

  std::vector<uint8_t> got = ReadFile(file.path);
  ASSERT_EQ(got.size(), want.size());
  // The padding byte of each row, at offsets 11 and 15, may hold anything, so it is copied from
  // the expected bytes before the comparison.
  got[8 + 3] = want[8 + 3];
  got[8 + 7] = want[8 + 7];
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
  // Both offsets point past the atom headers. The description's body begins after two 8-byte
  // headers and the 8 data bytes, at 24, and the table follows its 86 bytes, at 110.
  EXPECT_EQ(spool->colorTableOffset, 16 + D + 86);
  EXPECT_EQ(spool->descriptionOffset, 16 + D);
}

// The expected row lengths are the packed pixels rounded up to an even number of bytes. Seventeen
// 1-bit pixels need 3 bytes and get 4, while five 16-bit pixels need 10 and stay at 10.
TEST_F(SpoolImageFileTest, RowLengthsAndFileSizesFollowTheFormat) {
  struct Case {
    OSType format;
    int width, height;
    int64_t rowBytes;
    int16_t clutID;
  } cases[] = {
      {k8IndexedGrayPixelFormat, 3, 5, 4, -1}, {k1MonochromePixelFormat, 17, 2, 4, -1},
      {k32ARGBPixelFormat, 512, 3, 2048, -1},  {k16GrayPixelFormat, 5, 4, 10, -1},
      {k4IndexedPixelFormat, 5, 1, 4, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::unique_ptr<SpoolImageFile> spool;
    SpoolCloser closer{spool};
    // Each case needs a name of its own, because creation refuses a path that already exists.
    const FSSpec file{Path(("f" + std::to_string(n++)).c_str())};
    ASSERT_EQ(CreateSpoolImageFile(&spool, file, c.format, c.width, c.height, nullptr), noErr);
    EXPECT_EQ(spool->rowBytes, c.rowBytes);
    EXPECT_EQ(spool->dataSize, c.rowBytes * c.height);
    // Read straight after creation, with no rows written: the file already has its full length and
    // its description. No table was passed, so the description is just 86 bytes.
    const std::vector<uint8_t> got = ReadFile(file.path);
    ASSERT_EQ(got.size(), static_cast<size_t>(16 + c.rowBytes * c.height + 86));
    const size_t idsc = 8 + c.rowBytes * c.height;
    EXPECT_EQ(std::string(got.begin() + idsc + 4, got.begin() + idsc + 8), "idsc");
    EXPECT_EQ(std::string(got.begin() + 4, got.begin() + 8), "idat");
    // The last two bytes of the description hold the colour-table id, high byte first. Here it is
    // -1, where the file carrying its own table has 0.
    const int16_t clut = static_cast<int16_t>(got[idsc + 8 + 84] << 8 | got[idsc + 8 + 85]);
    EXPECT_EQ(clut, c.clutID);
  }
}

// Whole images through the staging buffer in chunks, in one transfer, and row by row, with
// memory rows that are and are not laid out as the file's.
TEST_F(SpoolImageFileTest, RowsRoundTripThroughEveryTransferPath) {
  const int width = 33, height = 41;
  World src = MakeWorld(k16GrayPixelFormat, width, height);
  FillRandom(src.get(), 7);
  const int64_t stride = src->portPixMap->rowBytesFull;
  struct Case {
    int64_t staging;
    // A staging size of 0 is passed on as a null buffer. Five strides hold only part of the 41
    // rows, and 4 MiB holds the whole image. A memory row of 66 bytes is 33 pixels of 2 bytes with
    // no gap; the other cases use the world's own stride.
    int64_t memoryRowBytes;
  } cases[] = {{0, stride}, {stride * 5, stride}, {stride * 5, 66}, {4 << 20, 66}, {0, 66}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::unique_ptr<SpoolImageFile> spool;
    SpoolCloser closer{spool};
    ASSERT_EQ(CreateSpoolImageFile(&spool, FSSpec{Path(("r" + std::to_string(n++)).c_str())},
                                   k16GrayPixelFormat, width, height, nullptr),
              noErr);
    std::vector<uint8_t> memory(static_cast<size_t>(c.memoryRowBytes * height));
    // Rows are copied one at a time because the two strides can differ; only the 66 pixel bytes of
    // each are taken.
    for (int y = 0; y < height; ++y)
      std::memcpy(memory.data() + y * c.memoryRowBytes, src->portPixMap->baseAddr + y * stride,
                  width * 2);
    std::vector<uint8_t> staging(static_cast<size_t>(c.staging));
    const Rect whole = MakeRect(0, 0, height, width);
    ASSERT_EQ(WriteSpoolRows(spool.get(), &whole, memory.data(), c.memoryRowBytes,
                             staging.empty() ? nullptr : staging.data(), c.staging),
              noErr);
    ASSERT_EQ(CloseSpoolImageFile(spool.get()), noErr);
    ASSERT_EQ(OpenSpoolImageFile(spool.get()), noErr);
    // Filled with a value other than zero, so that rows the read never reached do not pass for
    // data. Only pixel bytes are compared afterwards, since what lies between rows in memory is
    // not part of the image.
    std::vector<uint8_t> back(memory.size(), 0xEE);
    ASSERT_EQ(ReadSpoolRows(spool.get(), &whole, back.data(), c.memoryRowBytes,
                            staging.empty() ? nullptr : staging.data(), c.staging),
              noErr);
    for (int y = 0; y < height; ++y)
      ASSERT_EQ(std::memcmp(back.data() + y * c.memoryRowBytes,
                            memory.data() + y * c.memoryRowBytes, width * 2),
                0)
          << "row " << y;
  }
}

TEST_F(SpoolImageFileTest, RefusesRectanglesOutsideTheImageOrOffByteAndClosedFiles) {
  std::unique_ptr<SpoolImageFile> spool;
  SpoolCloser closer{spool};
  ASSERT_EQ(
      CreateSpoolImageFile(&spool, FSSpec{Path("one")}, k1MonochromePixelFormat, 16, 4, nullptr),
      noErr);
  uint8_t memory[64] = {};
  // For an image 16 wide and 4 high, these are in turn: a row too many, a column too many, a
  // negative top, a left edge inside a byte (column 3 of 1-bit pixels), and a rectangle whose
  // bottom and right come before its top and left.
  const Rect bad[] = {MakeRect(0, 0, 5, 16), MakeRect(0, 0, 4, 17), MakeRect(-1, 0, 4, 16),
                      MakeRect(0, 3, 4, 16), MakeRect(3, 9, 1, 2)};
  for (const Rect& r : bad) {
    EXPECT_EQ(WriteSpoolRows(spool.get(), &r, memory, 2, nullptr, 0), paramErr);
    EXPECT_EQ(ReadSpoolRows(spool.get(), &r, memory, 2, nullptr, 0), paramErr);
  }
  // Columns 8 to 15 are exactly the second byte of a row, so this part can be transferred without
  // touching neighbouring bits.
  const Rect aligned = MakeRect(1, 8, 3, 16);
  EXPECT_EQ(WriteSpoolRows(spool.get(), &aligned, memory, 2, nullptr, 0), noErr);
  EXPECT_EQ(WriteSpoolRows(spool.get(), &aligned, nullptr, 2, nullptr, 0), paramErr);
  EXPECT_EQ(WriteSpoolRows(spool.get(), &aligned, memory, 0, nullptr, 0), paramErr);
  ASSERT_EQ(CloseSpoolImageFile(spool.get()), noErr);
  // The rectangle and memory are as good as in the write that succeeded; only the closed file
  // makes the call fail.
  EXPECT_EQ(ReadSpoolRows(spool.get(), &aligned, memory, 2, nullptr, 0), paramErr);
  EXPECT_EQ(SetSpoolFileLength(spool.get()), paramErr);
}

TEST_F(SpoolImageFileTest, AFailedCreationLeavesNoRecordAndAnExistingFileUntouched) {
  const std::string path = Path("taken");
  { std::ofstream(path) << "someone else's"; }
  std::unique_ptr<SpoolImageFile> spool;
  EXPECT_EQ(CreateSpoolImageFile(&spool, FSSpec{path}, k8IndexedGrayPixelFormat, 4, 4, nullptr),
            dupFNErr);
  EXPECT_EQ(spool, nullptr);
  // The 14 bytes are the text written above, so the refused creation neither truncated nor
  // extended the file.
  EXPECT_EQ(ReadFile(path).size(), 14u);
  // An unknown format fails before anything is made.
  EXPECT_NE(CreateSpoolImageFile(&spool, FSSpec{Path("odd")}, MakeFourCC("zzzz"), 4, 4, nullptr),
            noErr);
  EXPECT_FALSE(std::filesystem::exists(Path("odd")));
}

}  // namespace
