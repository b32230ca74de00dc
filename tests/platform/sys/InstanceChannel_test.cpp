/*
 * Checks the parts by which a second start of the program reaches the running one: the bytes of a
 * request, the test for whether both are the same program, the joined command line and the folder
 * that holds the socket. The first three are tested as plain functions on data in memory, with no
 * socket opened. The folder tests work on the real file system and steer the code through
 * environment variables, which their fixture saves and puts back. A folder is accepted only when
 * it is private to the user, and the tests follow the choice from the runtime folder to the cache
 * folder to none at all.
 */
#include "sys/InstanceChannel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Adds no zero byte at the end, which the NoZeroExactLength case below relies on.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------------------------------------
// Wire format

struct WireCase {
  const char* name;
  uint32_t code;
  std::vector<uint8_t> data;
  std::vector<uint8_t> wire;  // written out by hand
};

// Built once and shared by the tests for encoding, decoding, truncation and streams, so a new case
// is run through all of them.
const std::vector<WireCase>& WireCases() {
  // A request is the code in four bytes, the data length in four bytes, then the data, with the
  // low byte first in both numbers. 31000 is 0x7918 and so starts with 18 79. Zero bytes and
  // quotes in the data pass through unchanged.
  static const std::vector<WireCase> cases = {
      {"RaiseNoData", 31000, {}, {0x18, 0x79, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"OpenPaths",
       31001,
       {'a', ' ', '"', 'b', '\0'},
       {0x19, 0x79, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'a', ' ', '"', 'b', 0x00}},
      {"SameProgramByteOrder",
       31002,
       {0x00, 0xFF},
       {0x1A, 0x79, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {"HighCode", 0xA1B2C3D4u, {0x7F}, {0xD4, 0xC3, 0xB2, 0xA1, 0x01, 0x00, 0x00, 0x00, 0x7F}},
  };
  return cases;
}

TEST(InstanceWireFormat, EncodesExactBytes) {
  for (const WireCase& c : WireCases()) {
    EXPECT_EQ(sys::EncodeRequest(sys::Request{c.code, c.data}), c.wire) << c.name;
  }
}

TEST(InstanceWireFormat, DecodesWholeRequestAndLeavesTheRest) {
  for (const WireCase& c : WireCases()) {
    std::vector<uint8_t> stream = c.wire;
    stream.push_back(0xEE);  // first byte of a following request
    sys::Request out;
    size_t consumed = 0;
    ASSERT_EQ(sys::DecodeRequest(stream.data(), stream.size(), out, consumed),
              sys::DecodeStatus::Ok)
        << c.name;
    // The extra byte must not be counted, since a reader uses this number to find the start of the
    // next request.
    EXPECT_EQ(consumed, c.wire.size()) << c.name;
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.data, c.data) << c.name;
  }
}

TEST(InstanceWireFormat, EveryTruncationNeedsMoreAndLeavesOutputAlone) {
  for (const WireCase& c : WireCases()) {
    // Stops one byte short of the whole request. Cuts below 8 fall in the header, later ones in
    // the data, and both must ask for more.
    for (size_t n = 0; n < c.wire.size(); ++n) {
      // Recognizable values that have to survive, so a reader can call again with the same
      // variables once more bytes have come.
      sys::Request out{77, {1, 2, 3}};
      size_t consumed = 99;
      EXPECT_EQ(sys::DecodeRequest(c.wire.data(), n, out, consumed), sys::DecodeStatus::NeedMore)
          << c.name << " cut at " << n;
      EXPECT_EQ(out.code, 77u);
      EXPECT_EQ(out.data, (std::vector<uint8_t>{1, 2, 3}));
      EXPECT_EQ(consumed, 99u);
    }
  }
  sys::Request out;
  size_t consumed = 0;
  // An empty buffer may come with a null pointer, and that too just means that more bytes are
  // needed.
  EXPECT_EQ(sys::DecodeRequest(nullptr, 0, out, consumed), sys::DecodeStatus::NeedMore);
}

TEST(InstanceWireFormat, LengthLimit) {
  struct Case {
    uint32_t length;
    sys::DecodeStatus headerOnly;
  };
  const Case cases[] = {
      {0x00100000u, sys::DecodeStatus::NeedMore},   // exactly 1 MiB: allowed
      {0x00100001u, sys::DecodeStatus::Malformed},  // one byte more
      {0x7FFFFFFFu, sys::DecodeStatus::Malformed},
      {0xFFFFFFFFu, sys::DecodeStatus::Malformed},  // would wrap 8 + length in 32 bits
  };
  for (const Case& c : cases) {
    // Only a header, with code 31001 and no data. A length above the limit must be refused from
    // these eight bytes alone, or a receiver would wait for, and store, data that it can never
    // accept.
    const std::vector<uint8_t> header = {0x19,
                                         0x79,
                                         0x00,
                                         0x00,
                                         static_cast<uint8_t>(c.length),
                                         static_cast<uint8_t>(c.length >> 8),
                                         static_cast<uint8_t>(c.length >> 16),
                                         static_cast<uint8_t>(c.length >> 24)};
    sys::Request out;
    size_t consumed = 0;
    EXPECT_EQ(sys::DecodeRequest(header.data(), header.size(), out, consumed), c.headerOnly)
        << std::hex << c.length;
  }

  // The limit counts the data only, so a request of the largest size takes eight bytes more on the
  // wire.
  sys::Request largest{31001, std::vector<uint8_t>(sys::kMaxRequestBytes, 'x')};
  const std::vector<uint8_t> wire = sys::EncodeRequest(largest);
  sys::Request out;
  size_t consumed = 0;
  EXPECT_EQ(sys::DecodeRequest(wire.data(), wire.size(), out, consumed), sys::DecodeStatus::Ok);
  EXPECT_EQ(consumed, sys::kMaxRequestBytes + 8);
  EXPECT_EQ(out.data.size(), sys::kMaxRequestBytes);
}

TEST(InstanceWireFormat, DecodesRequestsOneAfterAnother) {
  std::vector<uint8_t> stream;
  for (const WireCase& c : WireCases()) stream.insert(stream.end(), c.wire.begin(), c.wire.end());
  size_t offset = 0;
  for (const WireCase& c : WireCases()) {
    sys::Request out;
    size_t consumed = 0;
    ASSERT_EQ(sys::DecodeRequest(stream.data() + offset, stream.size() - offset, out, consumed),
              sys::DecodeStatus::Ok);
    EXPECT_EQ(out.code, c.code);
    // Each request starts where the one before it ended. One wrong count would shift all that
    // follow, and the sum must come out at the end of the stream.
    offset += consumed;
  }
  EXPECT_EQ(offset, stream.size());
}

// ---------------------------------------------------------------------------------------------
// Same-program buffer

TEST(InstanceSameProgram, BufferIsPathZeroFilledTo260Bytes) {
  // The path has 22 characters, so the zeros run from offset 22 to 259.
  const std::vector<uint8_t> data = sys::MakeSameProgramData("/usr/bin/ostrel-viewer");
  ASSERT_EQ(data.size(), 260u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 22), "/usr/bin/ostrel-viewer");
  for (size_t i = 22; i < data.size(); ++i) ASSERT_EQ(data[i], 0) << i;

  // 259 characters still fit with their terminator; 260 do not and grow the buffer.
  EXPECT_EQ(sys::MakeSameProgramData(std::string(259, 'p')).size(), 260u);
  // A path too long for 260 bytes is not cut: the buffer grows to hold it and one zero, 300 + 1 =
  // 301.
  const std::vector<uint8_t> longer = sys::MakeSameProgramData(std::string(300, 'p'));
  ASSERT_EQ(longer.size(), 301u);
  EXPECT_EQ(longer.back(), 0);
}

TEST(InstanceSameProgram, ComparesUpToFirstZeroExactly) {
  const std::string self = "/opt/ostrel/bin/ostrel-viewer";
  // Bytes after the first zero must not matter, so this buffer still matches although it ends in a
  // letter and is shorter than 260 bytes.
  std::vector<uint8_t> trailingGarbage = Bytes(self);
  trailingGarbage.push_back(0);
  trailingGarbage.push_back('x');
  std::vector<uint8_t> noZero(260, 'a');
  std::vector<uint8_t> allZero(260, 0);
  const std::string longPath = "/" + std::string(400, 'd') + "/ostrel-viewer";

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string modulePath;
    bool same;
  };
  // The path ends at the first zero byte, and without one there is no match, even if the letters
  // agree. The two prefix cases make sure that the lengths are compared as well. Two empty paths
  // do not match either, so an unknown path on both sides is not taken for the same program.
  const Case cases[] = {
      {"OwnPath", sys::MakeSameProgramData(self), self, true},
      {"ShortBufferWithZero", trailingGarbage, self, true},
      {"OtherCopy", sys::MakeSameProgramData("/home/u/ostrel/bin/ostrel-viewer"), self, false},
      {"CaseDiffers", sys::MakeSameProgramData("/opt/Ostrel/bin/ostrel-viewer"), self, false},
      {"SenderIsPrefix", sys::MakeSameProgramData("/opt/ostrel/bin/ostrel"), self, false},
      {"ReceiverIsPrefix", sys::MakeSameProgramData(self + "2"), self, false},
      {"NoZeroByte", noZero, std::string(260, 'a'), false},
      {"NoZeroExactLength", Bytes(self), self, false},
      {"Empty", {}, self, false},
      {"EmptyPathBothSides", allZero, "", false},
      {"LongPath", sys::MakeSameProgramData(longPath), longPath, true},
      {"LongPathOther", sys::MakeSameProgramData(longPath + "x"), longPath, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::IsSameProgramData(c.data, c.modulePath), c.same) << c.name;
  }
}

TEST(InstanceSameProgram, ModulePathIsThisExecutable) {
  const std::string path = sys::ModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  struct stat a, b;
  ASSERT_EQ(stat(path.c_str(), &a), 0);
  ASSERT_EQ(stat("/proc/self/exe", &b), 0);
  // Inode and device together identify a file, so the check holds however the path is spelled.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_dev, b.st_dev);
}

// ---------------------------------------------------------------------------------------------
// Command line

TEST(InstanceCommandLine, JoinsLikeWindows) {
  struct Case {
    std::vector<std::string> args;  // without the program name
    std::string line;
  };
  // An argument is put in quotes only when it is empty or contains a blank. Without the quotes an
  // empty argument would vanish from the line, and a path with a blank would be read as two.
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b c"}, "a \"b c\""},
      {{"/data/x y/study", "/data/one.dcm"}, "\"/data/x y/study\" /data/one.dcm"},
      {{""}, "\"\""},
      {{"", "x"}, "\"\" x"},
      {{" "}, "\" \""},
      {{"a\tb"}, "a\tb"},  // only a blank separates paths for the receiver
      {{"a", "", "b"}, "a \"\" b"},
  };
  for (const Case& c : cases) {
    // The first element stands for the program name, which must not appear in the joined line.
    std::vector<std::string> storage = {"ostrel-viewer"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings' own buffers, so they are taken only after the list is
    // complete; adding a string later could move them.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(sys::JoinCommandLine(static_cast<int>(storage.size()), argv.data()), c.line)
        << "first argument: " << (c.args.empty() ? "(none)" : c.args[0]);
  }
  // With a count of 0 the argument array must not be read, as it is null here.
  EXPECT_EQ(sys::JoinCommandLine(0, nullptr), "");
}

// ---------------------------------------------------------------------------------------------
// Socket folder

class InstanceSocketDirectoryTest : public testing::Test {
 protected:
  // Points both variables into a temporary folder, so that the tests do not touch the user's real
  // runtime and cache folders. The old values are read before they are overwritten.
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    if (const char* old = std::getenv("XDG_CACHE_HOME")) savedCache_ = old;
    setenv("XDG_RUNTIME_DIR", Root().c_str(), 1);
    setenv("XDG_CACHE_HOME", (Root() + "/cache").c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_RUNTIME_DIR", saved_);
    Restore("XDG_CACHE_HOME", savedCache_);
  }
  // An empty optional means that the variable was not set. It is then removed, not set to an empty
  // string, which is a different state for code that reads it.
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::string Root() const { return temp_.path().toStdString(); }
  std::string Expected() const { return Root() + "/ostrel-viewer"; }
  // Where the socket folder goes when the one in the runtime folder cannot be used.
  std::string Fallback() const { return Root() + "/cache/ostrel-viewer-socket"; }

  QTemporaryDir temp_;
  std::optional<std::string> saved_, savedCache_;
};

TEST_F(InstanceSocketDirectoryTest, CreatesPrivateFolder) {
  const mode_t old = umask(0);  // the folder must not depend on the caller's umask
  const std::string dir = sys::InstanceSocketDirectory();
  // Put back before the first assertion, because a failed ASSERT leaves the test at once and the
  // open umask would stay for later tests.
  umask(old);
  ASSERT_EQ(dir, Expected());
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask includes the set-id and sticky bits, so the mode has to be exactly 0700 with none of
  // them.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(sys::InstanceSocketPath(), Expected() + "/instance");
}

TEST_F(InstanceSocketDirectoryTest, UsesExistingPrivateFolder) {
  ASSERT_EQ(mkdir(Expected().c_str(), 0700), 0);
  EXPECT_EQ(sys::InstanceSocketDirectory(), Expected());
}

// An unusable per-user folder is never used, and the program still runs as a single instance:
// through a private folder in the user's cache folder.
TEST_F(InstanceSocketDirectoryTest, UnsafeFoldersAreReplacedByAPrivateOneInTheCache) {
  // A folder that would be acceptable by itself. It shows that a symlink is refused for being a
  // link, not for what it points to.
  const std::string target = Root() + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);

  struct Case {
    const char* name;
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"Mode0755",
       [&] {
         // The mode is set by chmod because the one given to mkdir is reduced by the umask.
         return mkdir(Expected().c_str(), 0700) == 0 && chmod(Expected().c_str(), 0755) == 0;
       }},
      {"GroupWritable",
       [&] {
         return mkdir(Expected().c_str(), 0700) == 0 && chmod(Expected().c_str(), 0770) == 0;
       }},
      {"SymlinkToPrivateFolder", [&] { return symlink(target.c_str(), Expected().c_str()) == 0; }},
      {"DanglingSymlink",
       [&] { return symlink((Root() + "/missing").c_str(), Expected().c_str()) == 0; }},
      {"RegularFile",
       [&] {
         FILE* f = std::fopen(Expected().c_str(), "w");
         return f != nullptr && std::fclose(f) == 0;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.make()) << c.name;
    // The first case creates this folder and the later ones find it there, so both making and
    // reusing it are covered.
    EXPECT_EQ(sys::InstanceSocketDirectory(), Fallback()) << c.name;
    EXPECT_EQ(sys::InstanceSocketPath(), Fallback() + "/instance") << c.name;
    struct stat st;
    ASSERT_EQ(lstat(Fallback().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Clears the place for the next case. unlink removes a link or a file but fails on a folder,
    // which rmdir then takes away.
    if (unlink(Expected().c_str()) != 0) rmdir(Expected().c_str());
  }
  // When the cache folder's one is unusable too, there is no socket folder at all.
  ASSERT_EQ(symlink(target.c_str(), Expected().c_str()), 0);
  // Opens the fallback folder to others, so neither candidate is private any more.
  ASSERT_EQ(chmod(Fallback().c_str(), 0755), 0);
  EXPECT_EQ(sys::InstanceSocketDirectory(), "");
  // The target of the symlink was not touched.
  struct stat st;
  // Its mode is still 0700, so the code did not follow the link to change the folder behind it.
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(InstanceSocketDirectoryTest, FolderOfAnotherUserGivesAPrivateOneInTheCache) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_EQ(mkdir(Expected().c_str(), 0700), 0);
  // Gives the folder to another user while its mode stays 0700, so only the owner can be the
  // reason for refusing it.
  ASSERT_EQ(chown(Expected().c_str(), 65534, 65534), 0);
  EXPECT_EQ(sys::InstanceSocketDirectory(), Fallback());
  struct stat st;
  ASSERT_EQ(lstat(Expected().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);  // the other user's folder is left alone
}

TEST_F(InstanceSocketDirectoryTest, FallsBackToTmpWithoutAbsoluteRuntimeDir) {
  const std::string fallback = "/tmp/ostrel-viewer-" + std::to_string(geteuid());
  // Empty, relative and unset all count as having no runtime folder. The choice then is a folder
  // in /tmp, not the one in the cache, and the user id in its name keeps users apart.
  for (const char* value : {"", "relative/run", static_cast<const char*>(nullptr)}) {
    if (value != nullptr) {
      setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(sys::InstanceSocketDirectory(), fallback) << (value ? value : "(unset)");
  }
}

}  // namespace
