/*
 * Checks the file specification, a path paired with a folder flag, and the helpers around it. Type
 * code, file name and parent are tested on paths the tests never create, while existence, hidden
 * state, link resolution and setting from a path run against a temporary folder made for each
 * test. The stored flag and the real state of the disk can disagree, and several tests pin down
 * which of the two a method goes by.
 */
#include "app/dk_FileSpec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/zut_SystemInfo.h"

namespace {

namespace fs = std::filesystem;

class FileSpecTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // root, which would turn its paths into ones at the top of the file system.
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
  }
  // Makes a one-byte file directly below root and returns its full path.
  std::string Touch(const std::string& name) {
    std::string path = root + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }
  QTemporaryDir dir;
  std::string root;
};

// The code is the dot and three letters in upper case, packed into four characters, so ".Tif"
// gives '.TIF'. ".jpeg" has too many letters and gives 0, as does a name without a dot; the dot in
// the folder "a.b" does not count for README.
TEST(FileSpecTypeCode, FoldersExtensionsAndOthers) {
  struct {
    const char* path;
    bool folder;
    media::FourCC expected;
  } cases[] = {
      {"/data/study", true, 'DIR '},    {"/data/scan.dcm", false, '.DCM'},
      {"/data/x.jpg", false, '.JPG'},   {"/data/scan.jpeg", false, 0},
      {"/data/README", false, 0},       {"/data/a.b/README", false, 0},
      {".dcm", false, '.DCM'},          {"dcm", false, 0},
      {"/data/IMG.Tif", false, '.TIF'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dk_FileSpec(c.path, c.folder).GetTypeCode(), c.expected) << c.path;
  }
}

TEST(FileSpecNames, FileNameAndParent) {
  dk_FileSpec spec("/data/study/scan.dcm", false);
  EXPECT_EQ(spec.GetFileName(), "scan.dcm");
  dk_FileSpec parent = spec.GetParent();
  EXPECT_EQ(parent.GetPath(), "/data/study");
  EXPECT_TRUE(parent.GetFolderFlag());
  dk_FileSpec bare("scan.dcm", false);
  EXPECT_EQ(bare.GetFileName(), "scan.dcm");
  // A name without a slash has an empty parent with the folder flag off, unlike "/scan.dcm", whose
  // parent is the root folder "/".
  EXPECT_TRUE(bare.GetParent().IsEmpty());
  EXPECT_FALSE(bare.GetParent().GetFolderFlag());
  EXPECT_EQ(dk_FileSpec("/scan.dcm", false).GetParent().GetPath(), "/");
  // '~' is an ordinary character.
  EXPECT_EQ(dk_FileSpec("/data/~old~/a~1.dcm", false).GetFileName(), "a~1.dcm");
  EXPECT_EQ(dk_FileSpec("/data/study/", true).GetTitleText(), "study");
}

TEST_F(FileSpecTest, SetFromPathTakesTheFolderFlagFromTheFileSystem) {
  std::string file = Touch("a.dcm");
  // Starts with a path and the folder flag set, so the checks can show that an empty input leaves
  // the target alone and that a file clears the flag.
  dk_FileSpec target("/keep", true);
  EXPECT_EQ(dk_FileSpec::SetFromPath("", target), media::paramErr);
  EXPECT_EQ(target.GetPath(), "/keep");
  EXPECT_EQ(dk_FileSpec::SetFromPath(root, target), media::noErr);
  EXPECT_TRUE(target.GetFolderFlag());
  EXPECT_EQ(dk_FileSpec::SetFromPath(file, target), media::noErr);
  EXPECT_FALSE(target.GetFolderFlag());
  // A path where nothing is yet is taken as given.
  EXPECT_EQ(dk_FileSpec::SetFromPath(root + "/new", target), media::noErr);
  EXPECT_EQ(target.GetPath(), root + "/new");
  EXPECT_FALSE(target.GetFolderFlag());

  // The member form is stricter than the static one: a path where nothing exists gives fnfErr and
  // leaves the spec empty.
  dk_FileSpec existing;
  EXPECT_EQ(existing.SetFromPath(root + "/missing"), media::fnfErr);
  EXPECT_TRUE(existing.IsEmpty());
  EXPECT_EQ(existing.SetFromPath(root), media::noErr);
  EXPECT_TRUE(existing.IsFolder());
}

TEST_F(FileSpecTest, ExistenceHiddenAndFolderTests) {
  std::string file = Touch("plain");
  std::string hidden = Touch(".hidden");
  EXPECT_EQ(dk_FileSpec(file, false).CheckExists(), media::noErr);
  EXPECT_EQ(dk_FileSpec(root + "/none", false).CheckExists(), media::fnfErr);
  // An empty spec is a bad argument, not a missing file, so its error differs from that of an
  // absent path.
  EXPECT_EQ(dk_FileSpec().CheckExists(), media::paramErr);
  EXPECT_TRUE(dk_FileSpec(hidden, false).IsHidden());
  EXPECT_FALSE(dk_FileSpec(file, false).IsHidden());
  // A leading dot is not enough: the entry must also exist to count as hidden.
  EXPECT_FALSE(dk_FileSpec(root + "/.absent", false).IsHidden());
  EXPECT_TRUE(dk_FileSpec(root, false).IsFolder());  // asks the file system, not the flag
  EXPECT_FALSE(dk_FileSpec(file, true).IsFolder());
  EXPECT_FALSE(dk_FileSpec().IsFolder());
}

TEST_F(FileSpecTest, LongPathResolvesLinksAndDots) {
  fs::create_directory(root + "/real");
  fs::create_directory_symlink(root + "/real", root + "/link");
  // The temporary folder may itself lie behind a link, so the expected text is the canonical path,
  // not root plus a name.
  std::string expected = fs::canonical(root + "/real").string();
  EXPECT_EQ(dk_FileSpec(root + "/link/../link", true).GetLongPathText(), expected);
  std::string absent = root + "/none/x";
  // A path that cannot be resolved comes back unchanged.
  EXPECT_EQ(dk_FileSpec(absent, false).GetLongPathText(), absent);
}

TEST_F(FileSpecTest, ExpandShortPathChecksEveryComponent) {
  fs::create_directories(root + "/A/B");
  std::string out;
  EXPECT_EQ(ExpandShortPath(out, root + "/A/B"), 0);
  EXPECT_EQ(out, root + "/A/B");
  EXPECT_EQ(ExpandShortPath(out, root + "/A/C/D"), -1);
  // On failure the output keeps the part that was found, with its slash: A exists and C does not,
  // so the walk stops at "/A/" and never reaches D.
  EXPECT_EQ(out, root + "/A/");
}

TEST(FileSpecVolume, ShortPathsHaveNoVolume) {
  EXPECT_EQ(dk_FileSpec("/", true).NewVolume(), nullptr);
  EXPECT_EQ(dk_FileSpec("", false).NewVolume(), nullptr);
  EXPECT_FALSE(dk_FileSpec("x", false).IsOnCDROM());
  auto volume = dk_FileSpec("/usr/bin", true).NewVolume();
  ASSERT_NE(volume, nullptr);
  // Which volume holds /usr/bin depends on the machine, so the test checks just that the root path
  // ends in a slash.
  EXPECT_EQ(volume->GetRootPath().back(), '/');
}

}  // namespace
