#include "components/DicomByteSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "tests/support/dicom_fixtures.h"

namespace {

using namespace dicom;

// Batches of reads answer as ReadAt does, range by range: from a file (in batches of the
// kernel's ring, more ranges than one batch holds) and from memory.
TEST(DicomByteSource, RangesReadInABatchMatchReadAt) {
  std::vector<uint8_t> bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  testdata::TempDir dir;
  const std::string path = dir.file("bytes.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::unique_ptr<DicomByteSource> file;
  ASSERT_EQ(OpenFileByteSource(path, &file), media::noErr);
  std::unique_ptr<DicomByteSource> memory = MakeMemoryByteSource(bytes.data(), bytes.size());
  for (DicomByteSource* source : {file.get(), memory.get()}) {
    SCOPED_TRACE(source == file.get() ? "file" : "memory");
    for (size_t count : {size_t{1}, size_t{2}, size_t{64}, size_t{150}}) {
      SCOPED_TRACE(count);
      std::vector<std::vector<uint8_t>> buffers(count, std::vector<uint8_t>(32, 0xEE));
      std::vector<ByteRange> ranges(count);
      for (size_t i = 0; i < count; ++i)
        ranges[i] = ByteRange{(i * 1993) % bytes.size(), 8 + i % 17, buffers[i].data(), false};
      ranges.back().offset = bytes.size() - ranges.back().size;  // ends at the end of the file
      source->ReadRanges(ranges.data(), count);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(ranges[i].read) << i;
        EXPECT_EQ(std::memcmp(buffers[i].data(), bytes.data() + ranges[i].offset, ranges[i].size),
                  0)
            << i;
        EXPECT_EQ(buffers[i][ranges[i].size], 0xEE) << "written past range " << i;
      }
    }
    // A range past the end is not read, and the others still are.
    std::vector<uint8_t> a(8), b(8), c(8);
    ByteRange mixed[] = {{0, 8, a.data(), false},
                         {bytes.size() - 4, 8, b.data(), true},
                         {uint64_t{1} << 40, 8, c.data(), true},
                         {100, 8, c.data(), false}};
    source->ReadRanges(mixed, 4);
    EXPECT_TRUE(mixed[0].read);
    EXPECT_FALSE(mixed[1].read);
    EXPECT_FALSE(mixed[2].read);
    EXPECT_TRUE(mixed[3].read);
    EXPECT_EQ(std::memcmp(a.data(), bytes.data(), 8), 0);
    EXPECT_EQ(std::memcmp(c.data(), bytes.data() + 100, 8), 0);
  }
}

}  // namespace
