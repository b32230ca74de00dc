/*
 * Checks the references that tell a data handler where its bytes are: aliases that hold a file
 * path, references to a handle, and records of a pointer and a length. Aliases are created,
 * resolved, updated after a move and compared for normal form, while the other kinds are created
 * and read back. Malformed references are put together by hand, because the creating calls refuse
 * to make them. The tests share a fixture with a temporary directory and one small file.
 */
#include "media/DataRef.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace media {
namespace {

class DataRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "media_dataref_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/target.bin";
    std::ofstream(file_) << "hello";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
  std::string file_;
};

TEST_F(DataRefTest, AliasResolvesToTheFile) {
  AliasHandle alias = nullptr;
  ASSERT_EQ(NewAliasMinimal(FSSpec{file_}, &alias), noErr);
  FSSpec resolved;
  // Starts true so that the false expected below must have been written by the call.
  bool changed = true;
  EXPECT_EQ(ResolveAlias(nullptr, alias, &resolved, &changed), noErr);
  EXPECT_EQ(resolved.path, file_);
  EXPECT_FALSE(changed);

  // Moved away: fnfErr; updated to the new place: resolves again.
  const std::string moved = dir_ + "/moved.bin";
  std::filesystem::rename(file_, moved);
  EXPECT_EQ(ResolveAlias(nullptr, alias, &resolved, &changed), fnfErr);
  // The specification still held the path from the first resolve; a failure must empty it so that
  // a caller cannot go on with the old place.
  EXPECT_TRUE(resolved.IsEmpty());
  EXPECT_EQ(UpdateAlias(nullptr, FSSpec{moved}, alias, &changed), noErr);
  EXPECT_TRUE(changed);
  EXPECT_EQ(ResolveAlias(nullptr, alias, &resolved, &changed), noErr);
  EXPECT_EQ(resolved.path, moved);
  DisposeHandle(alias);
}

TEST_F(DataRefTest, AliasKeepsAnAbsolutePath) {
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);
  AliasHandle alias = nullptr;
  // The relative path means this file only while the working directory is dir_. That setting
  // belongs to the whole process, so the result is kept and the old directory restored before the
  // assertion can leave the test.
  const OSErr err = NewAlias(nullptr, FSSpec{"./target.bin"}, &alias);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(err, noErr);
  std::string path;
  EXPECT_EQ(GetAliasPath(alias, &path), noErr);
  EXPECT_EQ(path, file_);
  DisposeHandle(alias);
}

TEST_F(DataRefTest, AliasOfAFileStillToBeWritten) {
  const std::string later = dir_ + "/not-yet.mov";
  AliasHandle alias = nullptr;
  // This call does not need the file to exist, unlike NewAlias, which gives fnfErr for a missing
  // target. It does need a full path: an empty or relative one is paramErr and leaves the output
  // null.
  ASSERT_EQ(NewAliasMinimalFromFullPath(later, &alias), noErr);
  std::string path;
  EXPECT_EQ(GetAliasPath(alias, &path), noErr);
  EXPECT_EQ(path, later);
  DisposeHandle(alias);
  for (const char* bad : {"", "relative/out.mov"}) {
    EXPECT_EQ(NewAliasMinimalFromFullPath(bad, &alias), paramErr) << bad;
    EXPECT_EQ(alias, nullptr);
  }
}

// Whatever way the path is written, the alias holds the file's one normal path.
TEST_F(DataRefTest, AliasPathsAreNormal) {
  // The directory has to exist for the spellings through sub/.. to name a real path on disk. For
  // example, sub/./.././target.bin enters sub, steps back to dir_ and ends at the file.
  std::filesystem::create_directory(dir_ + "/sub");
  const std::string cases[] = {file_, dir_ + "//target.bin", dir_ + "/./target.bin",
                               dir_ + "/sub/../target.bin", dir_ + "/sub/./.././target.bin"};
  for (const std::string& written : cases) {
    AliasHandle alias = nullptr;
    ASSERT_EQ(NewAlias(nullptr, FSSpec{written}, &alias), noErr) << written;
    std::string path;
    EXPECT_EQ(GetAliasPath(alias, &path), noErr);
    EXPECT_EQ(path, file_) << written;
    DisposeHandle(alias);
  }
  AliasHandle alias = nullptr;
  // A directory can be the target too, and its trailing slash is dropped.
  ASSERT_EQ(NewAlias(nullptr, FSSpec{dir_ + "/sub/"}, &alias), noErr);
  std::string path;
  EXPECT_EQ(GetAliasPath(alias, &path), noErr);
  EXPECT_EQ(path, dir_ + "/sub");
  DisposeHandle(alias);
}

TEST_F(DataRefTest, BadAliasesAndTargets) {
  AliasHandle alias = reinterpret_cast<AliasHandle>(1);
  EXPECT_EQ(NewAlias(nullptr, FSSpec{}, &alias), paramErr);
  EXPECT_EQ(alias, nullptr);
  EXPECT_EQ(NewAlias(nullptr, FSSpec{dir_ + "/missing"}, &alias), fnfErr);

  struct Case {
    const char* what;
    std::string bytes;
  };
  // The lengths are given explicitly because a string built from a plain literal would stop at its
  // first NUL. The last row is four bytes of path, a NUL and two more bytes: 7.
  const Case cases[] = {
      {"empty", ""},
      {"only NULs", std::string("\0\0", 2)},
      {"NUL inside the path", std::string("/tmp\0/x", 7)},
  };
  for (const Case& k : cases) {
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(k.bytes.data(), &h, static_cast<Size>(k.bytes.size())), noErr);
    FSSpec spec{"stale"};
    EXPECT_EQ(ResolveAlias(nullptr, h, &spec, nullptr), paramErr) << k.what;
    EXPECT_TRUE(spec.IsEmpty()) << k.what;
    EXPECT_EQ(CheckDataRef(h, AliasDataHandlerSubType), paramErr) << k.what;
    DisposeHandle(h);
  }
  FSSpec spec;
  EXPECT_EQ(ResolveAlias(nullptr, nullptr, &spec, nullptr), paramErr);
}

TEST_F(DataRefTest, HandleAndPointerReferences) {
  // The reference names this handle without taking it over, so data outlives the disposal of ref
  // and is disposed separately at the end.
  Handle data = NewHandle(3);
  Handle ref = nullptr;
  ASSERT_EQ(NewHandleDataRef(data, &ref), noErr);
  Handle back = nullptr;
  EXPECT_EQ(GetHandleDataRefHandle(ref, &back), noErr);
  EXPECT_EQ(back, data);
  EXPECT_EQ(CheckDataRef(ref, HandleDataHandlerSubType), noErr);
  // A handle reference is not a pointer reference.
  EXPECT_EQ(CheckDataRef(ref, PointerDataHandlerSubType), paramErr);
  DisposeHandle(ref);
  EXPECT_EQ(NewHandleDataRef(nullptr, &ref), paramErr);

  const char block[] = "0123456789";
  ASSERT_EQ(NewPointerDataRef(block, 10, &ref), noErr);
  PointerDataRefRecord r;
  EXPECT_EQ(GetPointerDataRefRecord(ref, &r), noErr);
  // Addresses are compared here, not text: the record holds the caller's own pointer, so the block
  // must outlive the reference.
  EXPECT_EQ(r.data, block);
  EXPECT_EQ(r.dataLength, 10);
  EXPECT_EQ(CheckDataRef(ref, PointerDataHandlerSubType), noErr);
  // A record with a negative length, or a null block of some length, is refused.
  PointerDataRefRecord bad{nullptr, 4};
  // The reference's bytes are the record itself, so copying over them makes states that
  // NewPointerDataRef would refuse to create, and shows that reading a record back checks it
  // again.
  std::memcpy(*ref, &bad, sizeof bad);
  EXPECT_EQ(GetPointerDataRefRecord(ref, &r), paramErr);
  bad = PointerDataRefRecord{const_cast<char*>(block), -1};
  std::memcpy(*ref, &bad, sizeof bad);
  EXPECT_EQ(GetPointerDataRefRecord(ref, &r), paramErr);
  DisposeHandle(ref);
  EXPECT_EQ(NewPointerDataRef(nullptr, 4, &ref), paramErr);
  EXPECT_EQ(NewPointerDataRef(block, -1, &ref), paramErr);
  // An absent reference has its own code, distinct from the paramErr of a malformed one.
  EXPECT_EQ(CheckDataRef(nullptr, PointerDataHandlerSubType), dataNoDataRef);
  DisposeHandle(data);
}

TEST_F(DataRefTest, AliasIsTheHandleOfAPath) {
  AliasHandle alias = nullptr;
  ASSERT_EQ(NewAlias(nullptr, FSSpec{file_}, &alias), noErr);
  // No terminating NUL is stored, so the length must come from the handle's size.
  EXPECT_EQ(std::string(*alias, static_cast<size_t>(GetHandleSize(alias))), file_);
  DisposeHandle(alias);
  // A path written by a C caller with its terminating NUL.
  const std::string withNul = file_ + std::string(1, '\0');
  ASSERT_EQ(PtrToHand(withNul.data(), &alias, static_cast<Size>(withNul.size())), noErr);
  FSSpec spec;
  // A NUL at the end is tolerated and left out of the resolved path, whereas one inside the path
  // is refused, as the bad aliases above show.
  EXPECT_EQ(ResolveAlias(nullptr, alias, &spec, nullptr), noErr);
  EXPECT_EQ(spec.path, file_);
  DisposeHandle(alias);
}

TEST_F(DataRefTest, FileDataRefIsAnAlias) {
  Handle ref = nullptr;
  FourCC type = 0;
  ASSERT_EQ(NewFileDataRef(FSSpec{file_}, &ref, &type), noErr);
  // The type comes back beside the reference because the reference alone does not say which kind
  // of handler reads it.
  EXPECT_EQ(type, AliasDataHandlerSubType);
  EXPECT_EQ(CheckDataRef(ref, type), noErr);
  DisposeDataRef(ref);
}

}  // namespace
}  // namespace media
