/*
 * Checks that streams over memory blocks, handles, data handlers and files keep the same rules: a
 * read stops at the stream's size, and a write moves that size on where the target can grow.
 * Growing targets reserve capacity in steps, so their length is right only after DataStreamClose
 * cuts them back. The tests set the position field directly to place the next read or write.
 */
#include "imaging/zut_DataStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "imaging_test_support.h"

using namespace media;
using namespace imaging_test;

namespace {

class DataStreams : public MediaTest {};

// Drops the result of closing. Tests that check that result hold a raw pointer and close it
// themselves.
struct StreamCloser {
  void operator()(DataStream* s) const { (void)DataStreamClose(s); }
};
using Stream = std::unique_ptr<DataStream, StreamCloser>;

// The stream works on the vector's own memory, hence the reference: the vector must outlive the
// stream and must not be resized meanwhile.
Stream PtrStream(std::vector<uint8_t>& bytes, int32_t mode) {
  Handle ref = nullptr;
  EXPECT_EQ(NewPointerDataRef(bytes.data(), static_cast<int64_t>(bytes.size()), &ref), noErr);
  DataStream* s = nullptr;
  EXPECT_EQ(DataStreamNewPtr(ref, &s, mode), noErr);
  DisposeDataRef(ref);  // the stream keeps its own copy
  return Stream(s);
}

TEST_F(DataStreams, MemoryStreamReadsToTheEndThenAnswersEndOfFile) {
  std::vector<uint8_t> bytes(100);
  std::iota(bytes.begin(), bytes.end(), 0);
  Stream s = PtrStream(bytes, kDataStreamRead);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 100);
  // Five of the ten bytes asked for remain, so the read succeeds with count cut to 5. Only a read
  // that starts at the end answers eofErr.
  s->position = 95;
  uint8_t buffer[10] = {};
  int64_t count = 10;
  ASSERT_EQ(DataStreamRead(s.get(), &count, buffer), noErr);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(buffer[0], 95);
  EXPECT_EQ(buffer[4], 99);
  count = 10;
  EXPECT_EQ(DataStreamReadPtr(s.get(), &count, buffer), eofErr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s->lastError, eofErr);
  count = 1;
  EXPECT_EQ(DataStreamReadHandle(s.get(), &count, buffer), paramErr);  // another kind
  count = -1;
  EXPECT_EQ(DataStreamRead(s.get(), &count, buffer), paramErr);
  EXPECT_EQ(DataStreamRead(nullptr, &count, buffer), paramErr);
}

TEST_F(DataStreams, MemoryStreamWritesOnlyInsideItsBlock) {
  std::vector<uint8_t> bytes(100, 0);
  Stream s = PtrStream(bytes, kDataStreamWrite);
  s->position = 98;
  const uint8_t four[4] = {1, 2, 3, 4};
  // 98 + 4 passes the end at 100, so the whole write is refused: no byte is stored and the
  // position stays. Two bytes fit exactly.
  EXPECT_EQ(DataStreamWrite(s.get(), 4, four), wrPermErr);
  EXPECT_EQ(s->position, 98);
  EXPECT_EQ(bytes[98], 0);
  EXPECT_EQ(DataStreamWrite(s.get(), 2, four), noErr);
  EXPECT_EQ(bytes[99], 2);
  EXPECT_EQ(s->size, 100);
  EXPECT_EQ(DataStreamWrite(s.get(), 1, nullptr), paramErr);
}

TEST_F(DataStreams, EmptyStreamsAnswerZeroByteReads) {
  std::vector<uint8_t> none;
  Stream s = PtrStream(none, kDataStreamRead);
  int64_t count = 0;
  uint8_t b = 0;
  EXPECT_EQ(DataStreamRead(s.get(), &count, &b), noErr);
  count = 1;
  EXPECT_EQ(DataStreamRead(s.get(), &count, &b), eofErr);
  EXPECT_EQ(count, 0);

  Handle data = NewHandle(0);
  Handle ref = nullptr;
  ASSERT_EQ(NewHandleDataRef(data, &ref), noErr);
  DataStream* raw = nullptr;
  ASSERT_EQ(DataStreamNewDataHandler(ref, HandleDataHandlerSubType, &raw, kDataStreamRead), noErr);
  Stream handler(raw);
  count = 0;
  // Unlike the memory stream above, the data handler stream refuses a read of zero bytes.
  EXPECT_EQ(DataStreamReadDataHandler(handler.get(), &count, &b), codecConditionErr);
  // The stream is closed before the reference and the handle under it are disposed of.
  handler.reset();
  DisposeDataRef(ref);
  DisposeHandle(data);
}

TEST_F(DataStreams, HandleAndHandlerStreamsGrowAndAreCutBackOnClose) {
  Handle data = NewHandle(0);
  Handle ref = nullptr;
  ASSERT_EQ(NewHandleDataRef(data, &ref), noErr);
  const std::vector<uint8_t> chunk(1000, 7);
  for (bool viaHandler : {false, true}) {
    // Empties the handle again, so that the second kind of stream starts as the first did.
    SetHandleSize(data, 0);
    DataStream* s = nullptr;
    if (viaHandler)
      ASSERT_EQ(DataStreamNewDataHandler(ref, HandleDataHandlerSubType, &s,
                                         kDataStreamRead | kDataStreamWrite),
                noErr);
    else
      ASSERT_EQ(DataStreamNewHandle(ref, &s, kDataStreamWrite), noErr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DataStreamWrite(s, 1000, chunk.data()), noErr);
    EXPECT_EQ(s->size, 3000);
    EXPECT_EQ(s->capacity, kDataStreamGrowStep);
    // Ten bytes lie between 2990 and the size of 3000, so a read of 20 gives 10 although the
    // capacity runs further. The handle stream was opened with the write mode alone and is read
    // all the same.
    s->position = 2990;
    uint8_t back[20] = {};
    int64_t count = 20;
    ASSERT_EQ(DataStreamRead(s, &count, back), noErr);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(back[9], 7);
    ASSERT_EQ(DataStreamClose(s), noErr);
    EXPECT_EQ(GetHandleSize(data), 3000) << viaHandler;
  }
  DisposeDataRef(ref);
  DisposeHandle(data);
}

TEST_F(DataStreams, FileStreamGrowsInStepsAndIsCutToWhatWasWritten) {
  // The process id keeps test runs at the same time from sharing a file.
  const std::string path =
      testing::TempDir() + "/ostrel_stream_test_" + std::to_string(::getpid()) + ".bin";
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  FSSpec spec;
  ASSERT_EQ(NativePathNameToFSSpec(path, &spec), noErr);
  Handle ref = nullptr;
  FourCC kind = 0;
  ASSERT_EQ(NewFileDataRef(spec, &ref, &kind), noErr);
  DataStream* s = nullptr;
  ASSERT_EQ(DataStreamNewFile(ref, &s, kDataStreamRead | kDataStreamWrite), noErr);
  const std::vector<uint8_t> chunk(1 << 20, 0x5A);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(DataStreamWrite(s, static_cast<int64_t>(chunk.size()), chunk.data()), noErr);
    // Two chunks of 1 MiB fit into one grow step and the third needs a second step. The file on
    // disk has the full capacity each time, not just the bytes written.
    EXPECT_EQ(s->capacity, i < 2 ? kDataStreamGrowStep : 2 * kDataStreamGrowStep);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), s->capacity);
  }
  s->position = 3 * (1 << 20) - 2;
  uint8_t tail[8] = {};
  int64_t count = 8;
  // The file runs on past the data, but only what was written is read.
  EXPECT_EQ(DataStreamReadFile(s, &count, tail), noErr);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(DataStreamClose(s), noErr);
  // Closing cuts the file from two grow steps to the 3 MiB written.
  EXPECT_EQ(std::filesystem::file_size(path), 3u << 20);
  DisposeDataRef(ref);
  std::filesystem::remove(path);
}

}  // namespace
