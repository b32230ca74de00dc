/*
 * Checks that writing or copying a file either puts the complete new content in place or leaves
 * the old file as it was. Each test works in a temporary folder of its own and looks at both the
 * content and the folder's entries, since a leftover temporary file would show in the listing.
 * Errors are brought about with a file-size limit, a failing producer, and paths that name a
 * folder, a link or nothing.
 */
#include "media/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/dicom_fixtures.h"
#include "tests/support/file_limits.h"

namespace media {
namespace {

using testdata::FileSizeLimit;
using testdata::FolderEntries;
using testdata::ModeOf;
using testdata::ReadWholeFile;
using testdata::WriteWholeFile;

TEST(AtomicFileTest, ReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
  testdata::TempDir dir;
  const std::string path = dir.file("prefs");
  // The old content is much longer than the new, so a tail left over from it would show.
  WriteWholeFile(path, std::string(5000, 'o'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(WriteFileAtomically(path, "new", 3), noErr);
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"prefs"});
}

TEST(AtomicFileTest, CopiesAFileWholeOverAnOlderOneAndRefusesWhatIsNoFile) {
  testdata::TempDir dir;
  std::string content;
  // 7 has no factor in common with 256, so the content runs through all byte values, zeros and
  // line ends included; a copy that treats it as text would differ.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7);
  WriteWholeFile(dir.file("source"), content);
  WriteWholeFile(dir.file("copy"), "older and different");
  ASSERT_EQ(CopyFileAtomically(dir.file("source"), dir.file("copy")), noErr);
  EXPECT_EQ(ReadWholeFile(dir.file("copy")), content);
  ASSERT_EQ(CopyFileAtomically(dir.file("source"), dir.file("fresh")), noErr);
  EXPECT_EQ(ReadWholeFile(dir.file("fresh")), content);

  ASSERT_EQ(symlink("source", dir.file("link").c_str()), 0);
  // A link as the source is refused and not followed, unlike a link as the target of a write.
  EXPECT_EQ(CopyFileAtomically(dir.file("link"), dir.file("other")), ioErr);
  EXPECT_EQ(CopyFileAtomically(dir.file("missing"), dir.file("other")), fnfErr);
  EXPECT_EQ(CopyFileAtomically(dir.path(), dir.file("other")), paramErr);
  std::vector<std::string> names = FolderEntries(dir.path());
  // Sorted so that the order in which the folder lists its files does not matter. "other" is not
  // among them: a refused copy creates nothing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy", "fresh", "link", "source"}));
}

TEST(AtomicFileTest, NewFileFollowsTheUmask) {
  testdata::TempDir dir;
  const mode_t saved = umask(027);
  // The umask belongs to the whole process, so the result is kept and the old mask put back before
  // an ASSERT can leave the test.
  const OSErr err = WriteFileAtomically(dir.file("fresh"), "", 0);
  umask(saved);
  ASSERT_EQ(err, noErr);
  // 0666 without the bits of 027 gives 0640. A temporary file's private mode such as 0600 must not
  // remain on the finished file.
  EXPECT_EQ(ModeOf(dir.file("fresh")), 0640u);
  EXPECT_EQ(ReadWholeFile(dir.file("fresh")), "");
}

TEST(AtomicFileTest, LinkKeepsPointingAtTheReplacedTarget) {
  testdata::TempDir dir;
  WriteWholeFile(dir.file("target"), "old");
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(WriteFileAtomically(dir.file("link"), "new", 3), noErr);
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it; renaming the new file over the
  // link's own name would have left a regular file here.
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadWholeFile(dir.file("target")), "new");
}

// A write that does not fit (the disk full, here a file-size limit) is an error, and the old
// file is byte-identical afterwards, whether the write fails at the first byte or part-way.
TEST(AtomicFileTest, FailedWriteReportsAnErrorAndKeepsTheOldFileWhole) {
  // One size is a single byte over the limit of 4096, the other 256 times the limit. The old 3000
  // bytes are written before the limit is set.
  for (size_t newSize : {size_t(4097), size_t(1) << 20}) {
    SCOPED_TRACE(newSize);
    testdata::TempDir dir;
    const std::string path = dir.file("image.png");
    const std::string old(3000, 'x');
    WriteWholeFile(path, old);
    const std::string content(newSize, 'n');
    OSErr err;
    {
      // The inner block ends the limit's lifetime right after the write, before the checks run.
      FileSizeLimit limit(4096);
      err = WriteFileAtomically(path, content.data(), content.size());
    }
    EXPECT_EQ(err, dskFulErr);
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"image.png"});
  }
}

TEST(AtomicFileTest, ContentWrittenPieceByPieceReplacesTheFileOnlyWhenComplete) {
  testdata::TempDir dir;
  const std::string path = dir.file("copy.dcm");
  WriteWholeFile(path, "old");
  ASSERT_EQ(WriteFileAtomicallyWith(path,
                                    [](const AtomicFileSink& sink) {
                                      OSErr err = sink("ab", 2);
                                      // The second piece is written only if the first went
                                      // through, and the producer's return value decides whether
                                      // the file is replaced.
                                      if (err == noErr) err = sink("cd", 2);
                                      return err;
                                    }),
            noErr);
  EXPECT_EQ(ReadWholeFile(path), "abcd");
  // A failure of the producer half-way keeps the old file and leaves nothing else.
  EXPECT_EQ(WriteFileAtomicallyWith(path,
                                    [](const AtomicFileSink& sink) {
                                      (void)sink("xy", 2);
                                      return ioErr;
                                    }),
            ioErr);
  // "xy" had been handed to the sink before the producer failed, and still none of it reaches the
  // file.
  EXPECT_EQ(ReadWholeFile(path), "abcd");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"copy.dcm"});
}

TEST(AtomicFileTest, RefusesWhatIsNotAFileAndAMissingFolder) {
  testdata::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  EXPECT_EQ(WriteFileAtomically(dir.file("sub"), "x", 1), paramErr);
  EXPECT_EQ(WriteFileAtomically("", "x", 1), paramErr);
  // The exact error is left open here; what counts is that the missing folder is not passed over.
  EXPECT_NE(WriteFileAtomically(dir.file("missing/file"), "x", 1), noErr);
  // The refused write to the folder's own name left nothing inside it.
  EXPECT_EQ(FolderEntries(dir.file("sub")), std::vector<std::string>{});
}

}  // namespace
}  // namespace media
