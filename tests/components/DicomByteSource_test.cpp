#include "components/DicomByteSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/dicom_fixtures.h"
#include "tests/support/open_files.h"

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

// Whether this kernel lets the process make a ring (a sandbox may refuse it): without one, a
// file is never given back.
bool RingsWork() {
  io_uring ring{};
  if (io_uring_queue_init(2, &ring, 0) != 0) return false;
  io_uring_queue_exit(&ring);
  return true;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i + seed) * 2654435761u >> 11);
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Ranges far apart across `bytes`, each with a buffer of its own.
struct Ranges {
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<ByteRange> ranges;
  Ranges(size_t count, size_t fileSize) : buffers(count, std::vector<uint8_t>(8)), ranges(count) {
    for (size_t i = 0; i < count; ++i)
      ranges[i] = ByteRange{(i * 104729) % (fileSize - 8), 8, buffers[i].data(), false};
  }
  bool Match(const std::vector<uint8_t>& bytes) const {
    for (const ByteRange& r : ranges)
      if (!r.read || std::memcmp(r.buffer, bytes.data() + r.offset, r.size) != 0) return false;
    return true;
  }
};

// The last reads of a parse give the file's descriptor back with them; a read after that opens
// the file again and reads it right, and the source's end leaves nothing open.
TEST(DicomByteSource, LastReadsGiveTheFileBackAndLaterReadsOpenItAgain) {
  if (!RingsWork()) GTEST_SKIP() << "no rings here: files are kept open";
  testdata::TempDir dir;
  const std::string path = dir.file("bytes.bin");
  const std::vector<uint8_t> bytes = Pattern(500000, 0);
  WriteFile(path, bytes);
  // The thread's ring is made before anything is counted.
  {
    std::unique_ptr<DicomByteSource> file;
    ASSERT_EQ(OpenFileByteSource(path, &file), media::noErr);
    Ranges r(4, bytes.size());
    file->ReadRanges(r.ranges.data(), r.ranges.size());
  }
  const size_t before = testdata::OpenFileCount();
  std::unique_ptr<DicomByteSource> source;
  ASSERT_EQ(OpenFileByteSource(path, &source), media::noErr);
  EXPECT_EQ(testdata::OpenFileCount(), before + 1);
  for (size_t count : {size_t{2}, size_t{9}, size_t{63}, size_t{64}, size_t{150}}) {
    SCOPED_TRACE(count);
    Ranges last(count, bytes.size());
    source->ReadLastRanges(last.ranges.data(), count);
    EXPECT_TRUE(last.Match(bytes));
    EXPECT_EQ(testdata::OpenFileCount(), before);
    // Opened again by the next read, through ReadAt and through a batch alike.
    uint8_t b[16];
    ASSERT_EQ(source->ReadAt(bytes.size() - 16, 16, b), media::noErr);
    EXPECT_EQ(std::memcmp(b, bytes.data() + bytes.size() - 16, 16), 0);
    EXPECT_EQ(testdata::OpenFileCount(), before + 1);
    Ranges again(count, bytes.size());
    source->ReadLastRanges(again.ranges.data(), count);
    Ranges batch(5, bytes.size());
    source->ReadRanges(batch.ranges.data(), 5);
    EXPECT_TRUE(again.Match(bytes));
    EXPECT_TRUE(batch.Match(bytes));
    EXPECT_EQ(testdata::OpenFileCount(), before + 1);
  }
  source.reset();
  EXPECT_EQ(testdata::OpenFileCount(), before);
}

// A file given back is opened again only as the file first read: one replaced, removed,
// rewritten or changed in length since is not read (rather than its successor), and nothing is
// left open.
TEST(DicomByteSource, FileChangedAfterItWasGivenBackIsNotRead) {
  if (!RingsWork()) GTEST_SKIP() << "no rings here: files are kept open";
  const std::vector<uint8_t> bytes = Pattern(200000, 0);
  const std::vector<uint8_t> other = Pattern(200000, 7);
  struct Change {
    const char* name;
    std::function<void(const std::string& path, const std::string& spare)> apply;
  };
  const Change changes[] = {
      {"replaced by another file",
       [&](const std::string& path, const std::string& spare) {
         WriteFile(spare, other);
         ASSERT_EQ(std::rename(spare.c_str(), path.c_str()), 0);
       }},
      {"removed", [](const std::string& path, const std::string&) { std::remove(path.c_str()); }},
      {"cut short", [](const std::string& path,
                       const std::string&) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); }},
      {"rewritten in place at its length",
       [&](const std::string& path, const std::string&) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), ssize_t(other.size()));
         // A modification time of its own, whatever the clock's grain.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         EXPECT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    testdata::TempDir dir;
    const std::string path = dir.file("bytes.bin");
    WriteFile(path, bytes);
    std::unique_ptr<DicomByteSource> source;
    ASSERT_EQ(OpenFileByteSource(path, &source), media::noErr);
    Ranges last(9, bytes.size());
    source->ReadLastRanges(last.ranges.data(), 9);
    EXPECT_TRUE(last.Match(bytes));
    const size_t given = testdata::OpenFileCount();
    change.apply(path, dir.file("spare.bin"));
    uint8_t b[8];
    EXPECT_NE(source->ReadAt(100, 8, b), media::noErr);
    Ranges later(9, bytes.size());
    source->ReadRanges(later.ranges.data(), 9);
    for (const ByteRange& r : later.ranges) EXPECT_FALSE(r.read);
    EXPECT_EQ(testdata::OpenFileCount(), given);
    source.reset();
    EXPECT_EQ(testdata::OpenFileCount(), given);
  }
}

// A kernel that refuses to close through its ring: the file stays open (and is still the file
// first opened, whatever happens at its path), and closes with the source.
TEST(DicomByteSource, RefusedCloseKeepsTheFileOpen) {
  if (!RingsWork()) GTEST_SKIP() << "no rings here";
  testdata::TempDir dir;
  const std::string path = dir.file("bytes.bin");
  const std::vector<uint8_t> bytes = Pattern(200000, 0);
  WriteFile(path, bytes);
  std::unique_ptr<DicomByteSource> source;
  ASSERT_EQ(OpenFileByteSource(path, &source), media::noErr);
  Ranges warm(3, bytes.size());
  source->ReadRanges(warm.ranges.data(), 3);
  const size_t open = testdata::OpenFileCount();
  RefuseRingClosesForTesting(true);
  Ranges last(9, bytes.size());
  source->ReadLastRanges(last.ranges.data(), 9);
  RefuseRingClosesForTesting(false);
  EXPECT_TRUE(last.Match(bytes));
  EXPECT_EQ(testdata::OpenFileCount(), open);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  uint8_t b[8];
  ASSERT_EQ(source->ReadAt(100, 8, b), media::noErr);
  EXPECT_EQ(std::memcmp(b, bytes.data() + 100, 8), 0);
  source.reset();
  EXPECT_EQ(testdata::OpenFileCount(), open - 1);
}

}  // namespace
