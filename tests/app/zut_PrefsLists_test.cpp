// Recent items and exporter settings kept by the preferences.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include "app/dk_Preferences.h"
#include "prefs_test_support.h"

using namespace prefs_test;

namespace {

// Each test gets a temporary folder and a preferences object whose items are added through Add and
// read back through Text. Dropping prefs_ and opening it again shows what was really stored.
class RecentItems : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    prefs_ = Open();
  }
  std::string MakeFile(const std::string& name) {
    const std::string path = dir_.path().toStdString() + "/" + name;
    WriteFile(path, "x");
    return path;
  }
  // Passes the path both as the file's location and as the item's text, so Text gives back the
  // plain path for files added with kind 0.
  media::OSErr Add(media::FourCC type, const std::string& path, int32_t kind = 0) {
    return prefs_->AddRecentItem(type, media::FSSpec{path}, kind, path);
  }
  // Uses EXPECT because an ASSERT only compiles in a function that returns void. Number 1 is the
  // newest item.
  std::string Text(int32_t n, media::FourCC type = kRecentFileType) {
    std::string text;
    EXPECT_EQ(prefs_->GetRecentItemText(n, type, &text), media::noErr);
    return text;
  }

  QTemporaryDir dir_;
  std::unique_ptr<zut_Prefs> prefs_;
};

}  // namespace

// Adding a, b and c lists them as c, b, a. Adding a again gives a, c, b, with the count still 3.
TEST_F(RecentItems, ReAddingMovesAnItemToTheTop) {
  const std::string a = MakeFile("a.dcm"), b = MakeFile("b.dcm"), c = MakeFile("c.dcm");
  ASSERT_EQ(Add(kRecentFileType, a), media::noErr);
  ASSERT_EQ(Add(kRecentFileType, b), media::noErr);
  ASSERT_EQ(Add(kRecentFileType, c), media::noErr);
  EXPECT_EQ(Text(1), c);
  ASSERT_EQ(Add(kRecentFileType, a), media::noErr);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 3);
  EXPECT_EQ(Text(1), a);
  EXPECT_EQ(Text(2), c);
  EXPECT_EQ(Text(3), b);
  // Kept across runs.
  prefs_.reset();
  // The old object is gone before the new one opens, so the list must come from storage, though
  // the test never calls Save.
  prefs_ = Open();
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 3);
  EXPECT_EQ(Text(1), a);
}

// Path and kind together identify an item: one folder added with two kinds makes two entries, each
// with its kind appended to the text.
TEST_F(RecentItems, SamePathWithAnotherKindIsAnotherItemAndShowsItsKind) {
  const std::string d = dir_.path().toStdString();
  ASSERT_EQ(Add(kRecentFolderType, d, kRecentKindSubFolders), media::noErr);
  ASSERT_EQ(Add(kRecentFolderType, d, kRecentKindDicomDir), media::noErr);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFolderType), 2);
  EXPECT_EQ(Text(1, kRecentFolderType), d + " (DICOMDIR)");
  EXPECT_EQ(Text(2, kRecentFolderType), d + " (sub-folders)");
  int32_t kind = 0;
  EXPECT_EQ(prefs_->GetRecentFolder(2, &kind), media::noErr);
  EXPECT_EQ(kind, kRecentKindSubFolders);
  // Only two folders are listed, so number 3 is refused.
  EXPECT_EQ(prefs_->GetRecentFolder(3, &kind), media::paramErr);
}

// The limit in force at first is 16: of f1 to f17, f1 is dropped and f2 is left in last place.
TEST_F(RecentItems, TheOldestDropsPastTheLimit) {
  for (int i = 1; i <= 17; ++i) {
    ASSERT_EQ(Add(kRecentFileType, MakeFile("f" + std::to_string(i))), media::noErr);
  }
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 16);
  EXPECT_EQ(Text(1), dir_.path().toStdString() + "/f17");
  EXPECT_EQ(Text(16), dir_.path().toStdString() + "/f2");
  // A lowered limit is applied at the next addition, which cuts the list from 16 to 3 rather than
  // dropping a single item.
  prefs_->Record().recentFileMax = 3;
  ASSERT_EQ(Add(kRecentFileType, MakeFile("g")), media::noErr);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 3);
}

TEST_F(RecentItems, ADeletedFileAnswersFnfAndLeavesTheList) {
  const std::string a = MakeFile("a"), b = MakeFile("b");
  ASSERT_EQ(Add(kRecentFileType, a), media::noErr);
  ASSERT_EQ(Add(kRecentFileType, b), media::noErr);
  media::FSSpec spec;
  // b was added last and is number 1, so a is number 2.
  ASSERT_EQ(prefs_->ResolveRecentItem(kRecentFileType, 2, &spec), media::noErr);
  EXPECT_EQ(spec.path, a);
  ASSERT_TRUE(QFile::remove(QString::fromStdString(a)));
  // -43 is the classic Mac OS file-not-found code, fnfErr. Resolving a missing file also removes
  // its entry, so numbers a caller held from before may no longer fit.
  EXPECT_EQ(prefs_->ResolveRecentItem(kRecentFileType, 2, &spec), -43);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 1);
  EXPECT_EQ(Text(1), b);
  // The removal was saved.
  prefs_.reset();
  prefs_ = Open();
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 1);
}

// Unlike a file, an address added twice is listed twice. Asking for its text is an error even
// though number 1 exists.
TEST_F(RecentItems, AddressesKeepDuplicatesAndHaveNoText) {
  ASSERT_EQ(prefs_->AddRecentItem(kRecentAddressType, media::FSSpec{"/h"}, 0, "host"),
            media::noErr);
  ASSERT_EQ(prefs_->AddRecentItem(kRecentAddressType, media::FSSpec{"/h"}, 0, "host"),
            media::noErr);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentAddressType), 2);
  std::string text;
  EXPECT_EQ(prefs_->GetRecentItemText(1, kRecentAddressType, &text), media::paramErr);
}

TEST_F(RecentItems, BadNumbersAndMissingLocatorsAreRefused) {
  std::string text;
  media::FSSpec spec;
  // The list is still empty, so 1 is out of range just as 0 is.
  EXPECT_EQ(prefs_->GetRecentItemText(0, kRecentFileType, &text), media::paramErr);
  EXPECT_EQ(prefs_->GetRecentItemText(1, kRecentFileType, &text), media::paramErr);
  EXPECT_EQ(prefs_->ResolveRecentItem(kRecentFileType, 1, &spec), media::paramErr);
  EXPECT_EQ(prefs_->RemoveRecentItem(kRecentFileType, 1), media::paramErr);
  EXPECT_EQ(prefs_->AddRecentItem(kRecentFileType, media::FSSpec{}, 0, "p"), media::paramErr);
  // Hostile item data: no terminating zero, or no kind.
  ASSERT_EQ(
      media::QTInsertChild(prefs_->RecentItems(), 0, kRecentFileType, 0, 1, 3, "abc", nullptr),
      media::noErr);
  // The size of 3 leaves out the literal's own zero, so the item holds just the bytes abc. It
  // still has a place in the list, but neither its text nor its file can be read.
  EXPECT_EQ(prefs_->GetRecentItemText(1, kRecentFileType, &text), media::paramErr);
  EXPECT_EQ(prefs_->ResolveRecentItem(kRecentFileType, 1, &spec), media::paramErr);
}

// Lists are separate by type, so clearing the files leaves the folder entry alone.
TEST_F(RecentItems, ClearEmptiesOneList) {
  ASSERT_EQ(Add(kRecentFileType, MakeFile("a")), media::noErr);
  ASSERT_EQ(Add(kRecentFolderType, dir_.path().toStdString()), media::noErr);
  prefs_->ClearRecentList(kRecentFileType);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFileType), 0);
  EXPECT_EQ(prefs_->CountRecentItems(kRecentFolderType), 1);
}

TEST(ExporterSettings, ImageAndMovieSettingsSurviveARun) {
  media::QTAtomContainer settings = nullptr;
  ASSERT_EQ(media::QTNewAtomContainer(&settings), media::noErr);
  // The length is passed as 4 because the data contains zero bytes and cannot be measured as a C
  // string.
  ASSERT_EQ(
      media::QTInsertChild(settings, 0, media::MakeFourCC("qual"), 1, 0, 4, "\0\0\2\0", nullptr),
      media::noErr);
  {
    auto p = Open();
    EXPECT_EQ(p->GetImageExportSettings(), nullptr);
    // The two setters take the type and the settings in opposite orders. The test still owns the
    // container: it passes it to both, flattens it later and disposes of it at the end.
    ASSERT_EQ(p->SetImageExportSettings(media::MakeFourCC("PNGf"), settings), media::noErr);
    ASSERT_EQ(p->SetMovieExportSettings(settings, media::MakeFourCC("MooV")), media::noErr);
  }
  auto p = Open();
  EXPECT_EQ(p->Record().imageExporterType, media::MakeFourCC("PNGf"));
  // The container returned here is the caller's to dispose of.
  media::QTAtomContainer image = p->GetImageExportSettings();
  ASSERT_NE(image, nullptr);
  EXPECT_NE(media::QTFindChildByIndex(image, 0, media::MakeFourCC("qual"), 1, nullptr), 0);
  (void)media::QTDisposeAtomContainer(image);
  media::Handle movie = p->GetMovieExportSettings(media::MakeFourCC("MooV"));
  ASSERT_NE(movie, nullptr);
  std::string expected;
  // Movie settings come back as a handle of flattened bytes, so the original is flattened for the
  // comparison. The length comes from the handle's size, since the bytes are not a terminated
  // string.
  ASSERT_EQ(media::QTFlattenAtomContainer(settings, &expected), media::noErr);
  EXPECT_EQ(std::string(*movie, static_cast<size_t>(media::GetHandleSize(movie))), expected);
  media::DisposeHandle(movie);
  // Movie settings belong to the type they were set with; another type gets null.
  EXPECT_EQ(p->GetMovieExportSettings(media::MakeFourCC("othr")), nullptr);
  (void)media::QTDisposeAtomContainer(settings);
}
