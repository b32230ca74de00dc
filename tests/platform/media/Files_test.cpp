/*
 * Checks the file calls that work on specifications and on numbered open files. A path becomes an
 * FSSpec, FSpCreate makes the file, and FSpOpenDF gives the reference number that reading,
 * writing, positioning and sizing use until FSClose. Transfer counts go both ways: the caller
 * stores the number of bytes wanted and the call replaces it with the number moved, so it has to
 * be set again before the next transfer. Each test works in a temporary directory of its own.
 */
#include "media/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace media {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "media_files_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Reads through the standard library and not through the calls under test. A file that cannot be
  // opened also gives an empty string, so an empty result does not prove that the file exists.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(FilesTest, SpecificationsFromPaths) {
  FSSpec spec;
  EXPECT_TRUE(spec.IsEmpty());
  EXPECT_EQ(NativePathNameToFSSpec(dir_, &spec), noErr);
  EXPECT_EQ(spec.path, dir_);
  EXPECT_EQ(NativePathNameToFSSpec(dir_ + "/", &spec), noErr);
  EXPECT_EQ(spec.path, dir_);
  // Not there yet, but creatable: filled, fnfErr.
  EXPECT_EQ(NativePathNameToFSSpec(Path("new.bin"), &spec), fnfErr);
  EXPECT_EQ(spec.path, Path("new.bin"));
  EXPECT_FALSE(FSpExists(spec));
  // Missing folder above, empty path, embedded NUL.
  EXPECT_EQ(NativePathNameToFSSpec(Path("nope/new.bin"), &spec), dirNFErr);
  // With the folder missing the file could not be created either, so the specification is emptied,
  // unlike the fnfErr case above, which leaves it usable for FSpCreate.
  EXPECT_TRUE(spec.IsEmpty());
  EXPECT_EQ(NativePathNameToFSSpec("", &spec), paramErr);
  EXPECT_EQ(NativePathNameToFSSpec(std::string("a\0b", 3), &spec), paramErr);
  std::string back = "stale";
  EXPECT_EQ(FSSpecToNativePathName(FSSpec{}, &back), paramErr);
  EXPECT_EQ(back, "");
  EXPECT_EQ(FSSpecToNativePathName(FSSpec{Path("x")}, &back), noErr);
  EXPECT_EQ(back, Path("x"));
}

// The program's own temporary files hold patients' pictures: their owner alone may read them,
// however wide the umask; the name is taken exclusively as for any new file.
TEST_F(FilesTest, PrivateFilesAreTheOwnersAlone) {
  const FSSpec spec{Path("spool")};
  // A umask of 0 removes no permission bits, so the mode found below is the one the call itself
  // asked for. The umask belongs to the whole process and is put back before an assertion can
  // leave the test.
  const mode_t umaskBefore = umask(0);
  const OSErr made = FSpCreatePrivate(spec);
  umask(umaskBefore);
  ASSERT_EQ(made, noErr);
  struct stat st {};
  ASSERT_EQ(stat(spec.path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(FSpCreatePrivate(spec), dupFNErr);
  EXPECT_EQ(FSpCreatePrivate(FSSpec{}), paramErr);
}

TEST_F(FilesTest, CreateWriteReadPositionSizeClose) {
  const FSSpec spec{Path("data.bin")};
  ASSERT_EQ(FSpCreate(spec, 'OSTR', 'BINA', 0), noErr);
  EXPECT_EQ(FSpCreate(spec, 'OSTR', 'BINA', 0), dupFNErr);
  int16_t ref = 0;
  ASSERT_EQ(FSpOpenDF(spec, fsRdWrPerm, &ref), noErr);
  EXPECT_GT(ref, 0);

  int64_t count = 10;
  ASSERT_EQ(FSWrite(ref, &count, "0123456789"), noErr);
  EXPECT_EQ(count, 10);
  int64_t pos = -1;
  EXPECT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 10);

  ASSERT_EQ(SetFPos(ref, fsFromStart, 4), noErr);
  char buf[16] = {};
  count = 3;
  EXPECT_EQ(FSRead(ref, &count, buf), noErr);
  EXPECT_EQ(std::string(buf, 3), "456");
  // Short read at the end: the bytes there and eofErr.
  count = 8;
  // The mark stood at 4 + 3 = 7, so of the eight bytes asked for only 10 - 7 = 3 are left.
  EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  count = 1;
  EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
  EXPECT_EQ(count, 0);
  // A read at an offset leaves the mark after what it read, as a move and a read would.
  count = 3;
  EXPECT_EQ(FSReadAt(ref, 2, &count, buf), noErr);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 5);
  count = 4;
  // Ten bytes less the offset of 8 leaves two of the four asked for.
  EXPECT_EQ(FSReadAt(ref, 8, &count, buf), eofErr);
  EXPECT_EQ(count, 2);
  count = 1;
  EXPECT_EQ(FSReadAt(ref, -1, &count, buf), posErr);
  EXPECT_EQ(count, 0);

  struct PosCase {
    int16_t mode;
    int64_t offset;
    OSErr result;
    int64_t mark;
  };
  ASSERT_EQ(SetFPos(ref, fsFromStart, 5), noErr);
  // The rows depend on their order, as each starts from the mark the one before left: 5 + 2 = 7,
  // then 10 - 1 = 9 from the end. A refused move leaves the mark alone. Moving by INT64_MAX from
  // 10 would overflow and is posErr, a place past the end is eofErr, and fsAtMark ignores its
  // offset.
  const PosCase moves[] = {
      {fsFromMark, 2, noErr, 7},
      {fsFromLEOF, -1, noErr, 9},
      {fsFromLEOF, 0, noErr, 10},
      {fsFromStart, -1, posErr, 10},
      {fsFromStart, 11, eofErr, 10},
      {fsAtMark, 99, noErr, 10},
      {fsFromMark, INT64_MAX, posErr, 10},
      {fsFromStart, 0, noErr, 0},
      {7, 0, paramErr, 0},
  };
  for (const PosCase& m : moves) {
    EXPECT_EQ(SetFPos(ref, m.mode, m.offset), m.result) << m.mode << " " << m.offset;
    EXPECT_EQ(GetFPos(ref, &pos), noErr);
    EXPECT_EQ(pos, m.mark) << m.mode << " " << m.offset;
  }

  int64_t eof = -1;
  EXPECT_EQ(GetEOF(ref, &eof), noErr);
  EXPECT_EQ(eof, 10);
  ASSERT_EQ(SetFPos(ref, fsFromStart, 8), noErr);
  // The mark at 8 would lie beyond the new end, so it is pulled back to 6.
  ASSERT_EQ(SetEOF(ref, 6), noErr);
  EXPECT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 6);  // kept inside the file
  // Growing from 6 to 12 adds six zero bytes; the old digits 6 to 9 must not come back, as the
  // final comparison checks.
  ASSERT_EQ(SetEOF(ref, 12), noErr);
  EXPECT_EQ(SetEOF(ref, -1), paramErr);
  EXPECT_EQ(FSClose(ref), noErr);
  // The number dies with the close, so a second close is an error.
  EXPECT_EQ(FSClose(ref), rfNumErr);
  EXPECT_EQ(Contents(spec.path), std::string("012345") + std::string(6, '\0'));
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWriting) {
  const FSSpec spec{Path("ro.bin")};
  ASSERT_EQ(FSpCreate(spec, 0, 0, 0), noErr);
  int16_t ref = 0;
  ASSERT_EQ(FSpOpenDF(spec, fsRdPerm, &ref), noErr);
  int64_t count = 1;
  EXPECT_EQ(FSWrite(ref, &count, "x"), wrPermErr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SetEOF(ref, 4), wrPermErr);
  EXPECT_EQ(FSClose(ref), noErr);

  // A file the user may not write opens read-only under the current permission.
  if (geteuid() != 0) {
    // Root may write whatever the mode bits say, so these expectations hold only for an ordinary
    // user.
    ASSERT_EQ(chmod(spec.path.c_str(), 0444), 0);
    EXPECT_EQ(FSpOpenDF(spec, fsRdWrPerm, &ref), permErr);
    ASSERT_EQ(FSpOpenDF(spec, fsCurPerm, &ref), noErr);
    // The count is still 0 from the refused write above, so permission is checked even when there
    // is nothing to write.
    EXPECT_EQ(FSWrite(ref, &count, "x"), wrPermErr);
    EXPECT_EQ(FSClose(ref), noErr);
  }
}

TEST_F(FilesTest, ErrorsOfOpenAndDelete) {
  // A non-zero start shows that a failed open resets the number to 0, which the loop at the end of
  // this test shows to be invalid.
  int16_t ref = 7;
  EXPECT_EQ(FSpOpenDF(FSSpec{Path("missing")}, fsRdPerm, &ref), fnfErr);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(FSpOpenDF(FSSpec{dir_}, fsRdPerm, &ref), notAFileErr);
  EXPECT_EQ(FSpOpenDF(FSSpec{}, fsRdPerm, &ref), paramErr);
  // The file is missing as well, so paramErr here means that the permission is checked before the
  // file is looked for.
  EXPECT_EQ(FSpOpenDF(FSSpec{Path("missing")}, 9, &ref), paramErr);
  EXPECT_EQ(FSpDelete(FSSpec{Path("missing")}), fnfErr);

  const FSSpec spec{Path("busy.bin")};
  ASSERT_EQ(FSpCreate(spec, 0, 0, 0), noErr);
  ASSERT_EQ(FSpOpenDF(spec, fsRdPerm, &ref), noErr);
  // POSIX itself would let an open file be unlinked, so the refusal has to come from the file
  // layer knowing what it has open.
  EXPECT_EQ(FSpDelete(spec), fBsyErr);
  EXPECT_EQ(FSClose(ref), noErr);
  EXPECT_EQ(FSpDelete(spec), noErr);
  EXPECT_FALSE(FSpExists(spec));

  ASSERT_TRUE(std::filesystem::create_directory(Path("sub")));
  ASSERT_EQ(FSpCreate(FSSpec{Path("sub/f")}, 0, 0, 0), noErr);
  // A folder that still holds something counts as busy; its contents must go first.
  EXPECT_EQ(FSpDelete(FSSpec{Path("sub")}), fBsyErr);
  EXPECT_EQ(FSpDelete(FSSpec{Path("sub/f")}), noErr);
  EXPECT_EQ(FSpDelete(FSSpec{Path("sub")}), noErr);

  // Zero, a negative number and the largest int16_t cover both ends of the range, so the number
  // has to be checked before it is used to find an open file.
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{32767}}) {
    int64_t count = 1;
    char c;
    EXPECT_EQ(FSRead(bad, &count, &c), rfNumErr);
    EXPECT_EQ(SetFPos(bad, fsFromStart, 0), rfNumErr);
    int64_t v;
    EXPECT_EQ(GetEOF(bad, &v), rfNumErr);
  }
}

TEST_F(FilesTest, EachOpenHasItsOwnMark) {
  const FSSpec spec{Path("two.bin")};
  ASSERT_EQ(FSpCreate(spec, 0, 0, 0), noErr);
  int16_t a = 0, b = 0;
  ASSERT_EQ(FSpOpenDF(spec, fsRdWrPerm, &a), noErr);
  ASSERT_EQ(FSpOpenDF(spec, fsRdPerm, &b), noErr);
  EXPECT_NE(a, b);
  int64_t count = 4;
  ASSERT_EQ(FSWrite(a, &count, "abcd"), noErr);
  char buf[4];
  count = 2;
  // The write moved the mark of a to 4, but b still reads from 0. It also sees the bytes while a
  // is open, so writes cannot wait for the close.
  ASSERT_EQ(FSRead(b, &count, buf), noErr);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(FSClose(a), noErr);
  EXPECT_EQ(FSClose(b), noErr);
}

}  // namespace
}  // namespace media
