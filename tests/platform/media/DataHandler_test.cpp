/*
 * Exercises the data handler calls over three kinds of reference: a fixed block of memory, a
 * growable handle and a file on disk. A typical test builds a reference, opens a handler on it
 * with OpenADataHandler, and then checks result codes together with the bytes moved. The instance
 * lives in a HandlerOwner, so an ASSERT that leaves the test early still closes it. Later tests
 * cover opens that must fail, an instance that has no reference, and the component registration
 * that the lookup rests on.
 */
#include "media/DataHandler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace media {
namespace {

std::string Bytes(const char* p, int64_t n) { return std::string(p, static_cast<size_t>(n)); }

// Owns one component instance for the length of a scope. Keep one owner per instance: an implicit
// copy would make two destructors close the same one.
class HandlerOwner {
 public:
  explicit HandlerOwner(ComponentInstance ci = nullptr) : ci_(ci) {}
  ~HandlerOwner() {
    if (ci_) (void)CloseComponent(ci_);
  }
  ComponentInstance get() const { return ci_; }
  // Gives out the slot itself without closing what it holds, so an open through it must start from
  // an empty owner, and a test that closes by hand must null the slot afterwards.
  ComponentInstance* out() { return &ci_; }

 private:
  ComponentInstance ci_;
};

TEST(DataHandler, PointerReferenceReadsAtOffsets) {
  const char block[] = "abcdefghijklmnopqrst";  // 20 bytes
  Handle ref = nullptr;
  // The array has 21 bytes with its terminating NUL; passing 20 leaves the NUL outside the
  // reference, which is why a read at offset 20 below finds nothing.
  ASSERT_EQ(NewPointerDataRef(block, 20, &ref), noErr);
  HandlerOwner dh;
  ASSERT_EQ(OpenADataHandler(ref, PointerDataHandlerSubType, kDataHCanRead, dh.out()), noErr);
  DisposeHandle(ref);  // the handler keeps its own copy

  int64_t size = 0;
  EXPECT_EQ(DataHGetFileSize64(dh.get(), &size), noErr);
  EXPECT_EQ(size, 20);

  char buf[32] = {};
  // With no completion procedure given, the buffer is checked straight after the call, so the read
  // must be finished when it returns. Offset 4 is 'e', and ten bytes from there end at 'n'.
  EXPECT_EQ(DataHScheduleData64(dh.get(), buf, 4, 10, 0, nullptr, nullptr), noErr);
  EXPECT_EQ(Bytes(buf, 10), "efghijklmn");

  struct Case {
    int64_t offset;
    int64_t size;
    OSErr result;
    int64_t read;
    std::string bytes;
  };
  // A read of 10 at offset 15 gets 20 - 15 = 5 bytes. INT64_MAX with size 1 would overflow if
  // offset and size were simply added, so the end must be tested another way. Reading nothing at
  // the very end succeeds, while a negative offset or size is paramErr.
  const Case cases[] = {
      {4, 10, noErr, 10, "efghijklmn"}, {0, 20, noErr, 20, "abcdefghijklmnopqrst"},
      {15, 10, eofErr, 5, "pqrst"},  // short read: what is there, and eofErr
      {20, 1, eofErr, 0, ""},           {21, 10, eofErr, 0, ""},
      {INT64_MAX, 1, eofErr, 0, ""},    {20, 0, noErr, 0, ""},
      {-1, 4, paramErr, 0, ""},         {0, -4, paramErr, 0, ""},
  };
  for (const Case& k : cases) {
    // Starts at a value that no row expects, so a call that leaves the count unset fails the test,
    // on paramErr too. The guard on the Bytes call below keeps a leftover -1 from becoming a huge
    // length.
    int64_t read = -1;
    std::fill(std::begin(buf), std::end(buf), 0);
    EXPECT_EQ(DataHReadAt(dh.get(), buf, k.offset, k.size, &read), k.result) << k.offset;
    EXPECT_EQ(read, k.read) << k.offset;
    EXPECT_EQ(Bytes(buf, read < 0 ? 0 : read), k.bytes) << k.offset;
  }
  EXPECT_EQ(DataHScheduleData64(dh.get(), buf, 21, 1, 0, nullptr, nullptr), eofErr);
  EXPECT_EQ(DataHScheduleData64(dh.get(), nullptr, 0, 1, 0, nullptr, nullptr), paramErr);
  // Opened for reading only.
  EXPECT_EQ(DataHWrite64(dh.get(), "x", 0, 1, nullptr, 0), dataNotOpenForWrite);
}

// Records what a completion procedure was given. The members are static because a plain function
// pointer carries no object, so they outlive a test and calls must be reset before use. lastErr
// starts at 1 so that an untouched value cannot pass for noErr.
struct Completion {
  static inline int calls = 0;
  static inline OSErr lastErr = 1;
  static inline intptr_t lastRefCon = 0;
  static void Proc(Ptr, intptr_t refCon, OSErr err) {
    ++calls;
    lastErr = err;
    lastRefCon = refCon;
  }
};

TEST(DataHandler, CompletionRunsBeforeReturn) {
  const char block[] = "0123";
  Handle ref = nullptr;
  ASSERT_EQ(NewPointerDataRef(block, 4, &ref), noErr);
  HandlerOwner dh;
  ASSERT_EQ(OpenADataHandler(ref, PointerDataHandlerSubType, kDataHCanRead, dh.out()), noErr);
  DisposeHandle(ref);
  char buf[4];
  Completion::calls = 0;
  // Four bytes asked at offset 2 of a four-byte block leave only two to read. The procedure must
  // still run, exactly once, with the same eofErr that the call returns and the refCon 77 passed
  // in.
  EXPECT_EQ(DataHScheduleData64(dh.get(), buf, 2, 4, 77, nullptr, &Completion::Proc), eofErr);
  EXPECT_EQ(Completion::calls, 1);
  EXPECT_EQ(Completion::lastErr, eofErr);
  EXPECT_EQ(Completion::lastRefCon, 77);
}

TEST(DataHandler, PointerReferenceWritesInsideItsBlock) {
  char block[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  Handle ref = nullptr;
  ASSERT_EQ(NewPointerDataRef(block, 8, &ref), noErr);
  HandlerOwner dh;
  ASSERT_EQ(
      OpenADataHandler(ref, PointerDataHandlerSubType, kDataHCanRead | kDataHCanWrite, dh.out()),
      noErr);
  DisposeHandle(ref);
  // The block cannot grow: two bytes at 6 end at 8 and fit, three would end at 9 and give
  // dskFulErr. An offset whose end cannot be represented is paramErr instead.
  EXPECT_EQ(DataHWrite64(dh.get(), "ab", 6, 2, nullptr, 0), noErr);
  EXPECT_EQ(DataHWrite64(dh.get(), "abc", 6, 3, nullptr, 0), dskFulErr);
  EXPECT_EQ(DataHWrite64(dh.get(), "a", INT64_MAX, 1, nullptr, 0), paramErr);
  EXPECT_EQ(std::string(block, 8), "......ab");
  // Setting the size cannot stretch the block either: 8, its present length, is accepted and 9 is
  // refused.
  EXPECT_EQ(DataHSetFileSize64(dh.get(), 8), noErr);
  EXPECT_EQ(DataHSetFileSize64(dh.get(), 9), paramErr);
}

TEST(DataHandler, HandleReferenceGrowsWhenWritten) {
  // The handler works on this very handle and not on a copy, so the test can watch its size and
  // bytes directly. It must stay alive until the handler is closed.
  Handle data = NewHandle(0);
  ASSERT_EQ(PtrAndHand("abc", data, 3), noErr);
  Handle ref = nullptr;
  ASSERT_EQ(NewHandleDataRef(data, &ref), noErr);
  HandlerOwner dh;
  ASSERT_EQ(
      OpenADataHandler(ref, HandleDataHandlerSubType, kDataHCanRead | kDataHCanWrite, dh.out()),
      noErr);
  DisposeHandle(ref);
  // Past the end: the gap is zero-filled.
  ASSERT_EQ(DataHWrite64(dh.get(), "XY", 5, 2, nullptr, 0), noErr);
  // Three old bytes, zeros at 3 and 4, then two new bytes: 5 + 2 = 7. The handle is dereferenced
  // afresh for each check because growing it may move its block.
  ASSERT_EQ(GetHandleSize(data), 7);
  EXPECT_EQ(std::string(*data, 7), std::string("abc\0\0XY", 7));
  // From the handle's own bytes.
  ASSERT_EQ(DataHWrite64(dh.get(), *data, 7, 7, nullptr, 0), noErr);
  // The source pointer lay inside the block that the write had to grow from 7 to 14 bytes, so the
  // source has to stay readable even if the block moves.
  EXPECT_EQ(std::string(*data, 14), std::string("abc\0\0XYabc\0\0XY", 14));
  int64_t size = 0;
  EXPECT_EQ(DataHGetFileSize64(dh.get(), &size), noErr);
  EXPECT_EQ(size, 14);
  char buf[4];
  int64_t read = 0;
  EXPECT_EQ(DataHReadAt(dh.get(), buf, 12, 4, &read), eofErr);
  EXPECT_EQ(Bytes(buf, read), "XY");
  EXPECT_EQ(DataHSetFileSize64(dh.get(), 2), noErr);
  EXPECT_EQ(GetHandleSize(data), 2);
  // The caller gets a reference of its own to dispose, yet it leads to the same data handle.
  Handle copy = nullptr;
  EXPECT_EQ(DataHGetDataRef(dh.get(), &copy), noErr);
  Handle inner = nullptr;
  EXPECT_EQ(GetHandleDataRefHandle(copy, &inner), noErr);
  EXPECT_EQ(inner, data);
  DisposeHandle(copy);
  (void)CloseComponent(*dh.out());
  *dh.out() = nullptr;
  // The handler was closed by hand and its slot nulled, so the owner will not close it again and
  // nothing uses data once it is disposed.
  DisposeHandle(data);
}

// Gives each test a directory of its own with a 16-byte file, so one test may truncate or delete
// it without touching another. mkdtemp fills in the name in place, hence dir_ is copied only after
// it.
class AliasHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "media_dh_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/data.bin";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a handler opens it.
    std::ofstream(file_, std::ios::binary) << "0123456789ABCDEF";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
  std::string file_;
};

TEST_F(AliasHandlerTest, ReadsAndWritesARealFile) {
  Handle ref = nullptr;
  FourCC type = 0;
  ASSERT_EQ(NewFileDataRef(FSSpec{file_}, &ref, &type), noErr);
  HandlerOwner reader;
  ASSERT_EQ(OpenADataHandler(ref, type, kDataHCanRead, reader.out()), noErr);
  int64_t size = 0;
  EXPECT_EQ(DataHGetFileSize64(reader.get(), &size), noErr);
  EXPECT_EQ(size, 16);
  char buf[16] = {};
  int64_t read = 0;
  EXPECT_EQ(DataHReadAt(reader.get(), buf, 4, 10, &read), noErr);
  EXPECT_EQ(Bytes(buf, read), "456789ABCD");
  EXPECT_EQ(DataHReadAt(reader.get(), buf, 12, 10, &read), eofErr);
  EXPECT_EQ(Bytes(buf, read), "CDEF");
  EXPECT_EQ(DataHReadAt(reader.get(), buf, 16, 1, &read), eofErr);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(DataHWrite64(reader.get(), "x", 0, 1, nullptr, 0), dataNotOpenForWrite);

  HandlerOwner writer;
  ASSERT_EQ(OpenADataHandler(ref, type, kDataHCanWrite, writer.out()), noErr);
  ASSERT_EQ(DataHWrite64(writer.get(), "zz", 18, 2, nullptr, 0), noErr);
  // The reader was opened when the file had 16 bytes and must now report 18 + 2 = 20, so a size
  // remembered from the open would be wrong. Bytes 16 and 17 were never written and read as zeros.
  EXPECT_EQ(DataHGetFileSize64(reader.get(), &size), noErr);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(DataHReadAt(reader.get(), buf, 14, 6, &read), noErr);
  EXPECT_EQ(Bytes(buf, read), std::string("EF\0\0zz", 6));
  EXPECT_EQ(DataHSetFileSize64(writer.get(), 3), noErr);
  EXPECT_EQ(DataHFlushData(writer.get()), noErr);
  EXPECT_EQ(DataHCloseForWrite(writer.get()), noErr);
  EXPECT_EQ(std::filesystem::file_size(file_), 3u);
  EXPECT_EQ(DataHCloseForRead(reader.get()), noErr);
  // Closing for reading ends access but not the instance, so the call still reaches the handler
  // and is refused there.
  EXPECT_EQ(DataHReadAt(reader.get(), buf, 0, 1, &read), dataNotOpenForRead);
  DisposeHandle(ref);
}

TEST_F(AliasHandlerTest, MissingFileAndBadReferences) {
  Handle ref = nullptr;
  FourCC type = 0;
  ASSERT_EQ(NewFileDataRef(FSSpec{file_}, &ref, &type), noErr);
  // The reference is made while the file exists, so it is the open that has to find the file gone.
  std::filesystem::remove(file_);
  HandlerOwner dh;
  EXPECT_EQ(OpenADataHandler(ref, type, kDataHCanRead, dh.out()), fnfErr);
  EXPECT_EQ(dh.get(), nullptr);
  // An alias given to the pointer handler is not a pointer reference.
  EXPECT_EQ(OpenADataHandler(ref, PointerDataHandlerSubType, kDataHCanRead, dh.out()), paramErr);
  EXPECT_EQ(OpenADataHandler(ref, MakeFourCC("url "), kDataHCanRead, dh.out()), noDataHandler);
  EXPECT_EQ(GetDataHandler(ref, MakeFourCC("url "), 0), nullptr);
  EXPECT_EQ(OpenADataHandler(nullptr, type, kDataHCanRead, dh.out()), dataNoDataRef);
  DisposeHandle(ref);

  // A handler without a reference.
  Component c = GetDataHandler(nullptr, AliasDataHandlerSubType, 0);
  ASSERT_NE(c, nullptr);
  // Opening the component directly skips the step that attaches a reference. Calls that need one
  // answer dataNoDataRef, while the read is refused because nothing was opened for reading.
  HandlerOwner bare(OpenComponent(c));
  ASSERT_NE(bare.get(), nullptr);
  int64_t size = -1;
  EXPECT_EQ(DataHGetFileSize64(bare.get(), &size), dataNoDataRef);
  EXPECT_EQ(DataHOpenForRead(bare.get()), dataNoDataRef);
  // A non-null start value shows that the call clears its output even when it fails.
  Handle none = reinterpret_cast<Handle>(1);
  EXPECT_EQ(DataHGetDataRef(bare.get(), &none), dataNoDataRef);
  EXPECT_EQ(none, nullptr);
  char buf[1];
  int64_t read = 0;
  EXPECT_EQ(DataHReadAt(bare.get(), buf, 0, 1, &read), dataNotOpenForRead);
}

TEST(DataHandlerComponent, RegisteredAndDescribed) {
  ASSERT_EQ(RegisterDataHandlerComponents(), noErr);
  for (FourCC kind :
       {AliasDataHandlerSubType, HandleDataHandlerSubType, PointerDataHandlerSubType}) {
    Component c = GetDataHandler(nullptr, kind, 0);
    ASSERT_NE(c, nullptr);
    ComponentDescription cd;
    EXPECT_EQ(GetComponentInfo(c, &cd, nullptr, nullptr), noErr);
    EXPECT_EQ(cd.componentType, DataHandlerType);
    EXPECT_EQ(cd.componentSubType, kind);
    HandlerOwner dh(OpenComponent(c));
    EXPECT_TRUE(ComponentFunctionImplemented(dh.get(), kDataHScheduleDataSelect));
    EXPECT_TRUE(ComponentFunctionImplemented(dh.get(), kDataHReadAtSelect));
    EXPECT_FALSE(ComponentFunctionImplemented(dh.get(), 99));
    int32_t flags = -1;
    EXPECT_EQ(DataHCanUseDataRef(dh.get(), nullptr, &flags), noErr);
    EXPECT_EQ(flags, 0);
  }
  // Registering again changes nothing; an unregistered handler comes back on next use.
  Component before = GetDataHandler(nullptr, HandleDataHandlerSubType, 0);
  ASSERT_EQ(RegisterDataHandlerComponents(), noErr);
  EXPECT_EQ(GetDataHandler(nullptr, HandleDataHandlerSubType, 0), before);
  ASSERT_EQ(UnregisterComponent(before), noErr);
  // Only a non-null result is asked for, since the component registered anew need not equal the
  // one removed.
  EXPECT_NE(GetDataHandler(nullptr, HandleDataHandlerSubType, 0), nullptr);
}

}  // namespace
}  // namespace media
