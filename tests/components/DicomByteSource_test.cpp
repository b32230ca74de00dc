#include "components/DicomByteSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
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

// Threads reading batches at once, each from a file of its own and from one they share (each
// thread through a ring of its own): every batch comes whole and right.
TEST(DicomByteSource, ThreadsReadBatchesAtOnce) {
  testdata::TempDir dir;
  constexpr int kThreads = 4;
  std::vector<std::vector<uint8_t>> contents;
  std::vector<std::string> paths;
  for (int t = 0; t <= kThreads; ++t) {
    std::vector<uint8_t> bytes(70000 + 1000 * t);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>((i + 977 * t) * 2654435761u >> 13);
    paths.push_back(dir.file("bytes" + std::to_string(t)));
    std::ofstream out(paths.back(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    contents.push_back(std::move(bytes));
  }
  std::unique_ptr<DicomByteSource> shared;
  ASSERT_EQ(OpenFileByteSource(paths[kThreads], &shared), media::noErr);
  std::atomic<int> wrong{0};
  auto reader = [&](int t) {
    std::unique_ptr<DicomByteSource> own;
    if (OpenFileByteSource(paths[t], &own) != media::noErr) {
      ++wrong;
      return;
    }
    for (int round = 0; round < 300; ++round) {
      const bool mine = round % 2 == 0;
      DicomByteSource* source = mine ? own.get() : shared.get();
      const std::vector<uint8_t>& bytes = contents[mine ? t : kThreads];
      const size_t count = 2 + size_t(round + t) % 70;
      std::vector<uint8_t> buffers(count * 16);
      std::vector<ByteRange> ranges(count);
      for (size_t i = 0; i < count; ++i)
        ranges[i] = ByteRange{(i * 7919 + round * 131) % (bytes.size() - 16), 1 + (i + t) % 16,
                              buffers.data() + 16 * i, false};
      source->ReadRanges(ranges.data(), count);
      for (const ByteRange& r : ranges)
        if (!r.read || std::memcmp(r.buffer, bytes.data() + r.offset, r.size) != 0) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(reader, t);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// What is no regular file is refused at once: a folder, and a named pipe, whose open would
// otherwise wait for a writer.
TEST(DicomByteSource, OnlyRegularFilesOpen) {
  testdata::TempDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, dir.file("")}) {
    SCOPED_TRACE(path);
    auto opened = std::async(std::launch::async, [&] {
      std::unique_ptr<DicomByteSource> source;
      return OpenFileByteSource(path, &source);
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits";
      // A writer lets the waiting open go on, so that the test ends.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(opened.get(), media::fnfErr);
  }
}

}  // namespace
