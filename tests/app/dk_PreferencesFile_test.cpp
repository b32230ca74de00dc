// The preferences file: damaged, short, foreign and hostile files, and failed saves.

#include "app/dk_PreferencesFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <functional>
#include <random>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "prefs_test_support.h"
#include "tests/support/file_limits.h"

using namespace prefs_test;

namespace {

void ExpectDefaultsAndAWorkingSave(zut_Prefs& p) {
  EXPECT_EQ(p.Record().recordSize, 1096);
  EXPECT_EQ(p.Record().levelPresetCount, 11);
  EXPECT_EQ(p.LevelPresets().size(), 11u);
  EXPECT_EQ(p.SummaryFields().size(), 12u);
  p.Record().thumbnailSize = 77;
  ASSERT_EQ(p.Save(), media::noErr);
  auto again = Open();
  EXPECT_EQ(again->Record().thumbnailSize, 77);
}

std::string Put32(uint32_t v) { return BigEndian(static_cast<int32_t>(v)); }

// The stored file with `count` atoms of `tag` added after the last child of its root, written
// byte by byte from the layout (size, type, id, reserved, child count, reserved, data), each
// holding `data`: an edit no call of the atom layer makes, however long the list.
std::string WithAtomsAppended(std::string file, media::FourCC tag, int32_t firstId, int32_t count,
                              const std::string& data) {
  std::string atoms;
  atoms.reserve(static_cast<size_t>(count) * (20 + data.size()));
  for (int32_t i = 0; i < count; ++i) {
    atoms += Put32(static_cast<uint32_t>(20 + data.size())) + Put32(tag) +
             Put32(static_cast<uint32_t>(firstId + i)) + std::string(8, '\0') + data;
  }
  file += atoms;
  file.replace(12, 4, Put32(static_cast<uint32_t>(file.size() - 12)));
  const auto children = static_cast<uint32_t>((static_cast<uint8_t>(file[26]) << 8) |
                                              static_cast<uint8_t>(file[27])) +
                        static_cast<uint32_t>(count);
  file[26] = static_cast<char>(children >> 8);
  file[27] = static_cast<char>(children);
  return file;
}

// A level preset as stored: a name of 64 bytes, then width and centre, little-endian.
std::string StoredPreset(const std::string& name, int32_t width, int32_t centre) {
  std::string b(72, '\0');
  b.replace(0, name.size(), name);
  for (int i = 0; i < 4; ++i) {
    b[64 + i] = static_cast<char>(static_cast<uint32_t>(width) >> (8 * i));
    b[68 + i] = static_cast<char>(static_cast<uint32_t>(centre) >> (8 * i));
  }
  return b;
}

// The stored file with `extra` presets after the eleven default ones, its count saying so.
std::string FileWithPresets(int32_t extra) {
  { auto p = Open(); }
  media::QTAtomContainer c = LoadStored();
  SetTagData(c, media::MakeFourCC("LVPO"), BigEndian(11 + extra));
  std::string bytes;
  EXPECT_EQ(media::QTFlattenAtomContainer(c, &bytes), media::noErr);
  (void)media::QTDisposeAtomContainer(c);
  return WithAtomsAppended(bytes, media::MakeFourCC("LVMI"), 12, extra,
                           StoredPreset("Preset", 400, 40));
}

}  // namespace

TEST(PrefsFile, DamagedFilesLoadTheDefaults) {
  std::mt19937 random(12345);
  std::string noise(4000, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  std::string valid;
  {
    auto p = Open();
    valid = ReadFile(FilePath());
  }
  ASSERT_GT(valid.size(), 1096u);
  std::string truncatedAtom = valid.substr(0, valid.size() - 30);
  // A root that claims more than the file holds.
  std::string overlong = valid;
  overlong[12] = '\x7f';
  // An inner atom whose size runs past its parent.
  std::string badChild = valid;
  badChild.replace(32, 4, Put32(0x7FFFFFF0u));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"random bytes", noise},
      {"empty", ""},
      {"short container", valid.substr(0, 1000)},
      {"truncated atom", truncatedAtom},
      {"root larger than the file", overlong},
      {"child larger than its parent", badChild},
      {"zeros", std::string(5000, '\0')},
  };
  int messages = 0;
  SetAlertPresenter([&](const AlertContent&) {
    ++messages;
    return int16_t(0);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(FilePath(), c.bytes);
    auto p = Open();
    ExpectDefaultsAndAWorkingSave(*p);
  }
  SetAlertPresenter({});
  // Every damaged file but the empty one was worth a copy and a word.
  EXPECT_EQ(messages, 6);
}

TEST(PrefsFile, ADamagedFileIsKeptBesideTheNewOneByteForByte) {
  QDir(QString::fromStdString(PreferencesFolder())).removeRecursively();
  std::string valid;
  {
    auto p = Open();
    ASSERT_EQ(p->AddRecentItem(kRecentAddressType, media::FSSpec{"/studies/a"}, 0, "host"),
              media::noErr);
    ASSERT_EQ(p->AddLevelPreset("Temporal bone", 4000, 700), media::noErr);
    ASSERT_EQ(p->Save(), media::noErr);
    valid = ReadFile(FilePath());
  }
  std::string flipped = valid;
  flipped[9] = static_cast<char>(flipped[9] ^ 0x40);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut in half", valid.substr(0, valid.size() / 2)},
      {"a flipped byte in the header", flipped},
      {"junk after the first bytes", valid.substr(0, 16) + std::string(4000, '\x5a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(QString::fromStdString(PreferencesFolder())).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(PreferencesFolder())));
    WriteFile(FilePath(), c.bytes);
    std::vector<std::string> messages;
    SetAlertPresenter([&](const AlertContent& content) {
      messages.push_back(content.message);
      return int16_t(0);
    });
    {
      auto p = Open();
      EXPECT_EQ(p->LevelPresets().size(), 11u);
      ASSERT_EQ(p->Save(), media::noErr);
    }
    { auto again = Open(); }  // a clean file now: no second copy, no second word
    SetAlertPresenter({});
    std::vector<std::string> entries = testdata::FolderEntries(PreferencesFolder());
    ASSERT_EQ(entries.size(), 2u);
    const std::string copy = entries[0] == PreferencesFileName() ? entries[1] : entries[0];
    EXPECT_EQ(copy.rfind(PreferencesFileName() + " damaged ", 0), 0u) << copy;
    const std::string copyPath = PreferencesFolder() + "/" + copy;
    EXPECT_EQ(ReadFile(copyPath), c.bytes);
    struct stat st {};
    ASSERT_EQ(lstat(copyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(copyPath), std::string::npos);
  }
}

TEST(PrefsFile, AnOlderLongerFilesTailIsIgnored) {
  std::string valid;
  {
    auto p = Open();
    p->Record().thumbnailSize = 90;
    ASSERT_EQ(p->Save(), media::noErr);
    valid = ReadFile(FilePath());
  }
  WriteFile(FilePath(), valid + std::string(3000, '\x55'));
  auto p = Open();
  EXPECT_EQ(p->Record().thumbnailSize, 90);
}

TEST(PrefsFile, HugeListCountsAreBoundedByTheEntriesPresent) {
  { auto p = Open(); }
  media::QTAtomContainer c = LoadStored();
  SetTagData(c, media::MakeFourCC("LVPO"), BigEndian(0x7FFFFFFF));
  SetTagData(c, media::MakeFourCC("SFPO"), BigEndian(2));
  SetTagData(c, media::MakeFourCC("PCPO"), BigEndian(-5));
  StoreAndDispose(c);
  auto p = Open();
  EXPECT_EQ(p->Record().levelPresetCount, 11);
  EXPECT_EQ(p->LevelPresets().size(), 11u);
  EXPECT_EQ(p->Record().summaryFieldCount, 2);
  EXPECT_EQ(p->SummaryFields().size(), 2u);
  EXPECT_EQ(p->Record().storedNodeCount, 0);
  EXPECT_EQ(p->GetPacsCount(), 0);
  float w = 0, ctr = 0;
  p->GetLevelPreset(11, &w, &ctr);
  EXPECT_EQ(w, 120.0f);
  ASSERT_EQ(p->Save(), media::noErr);
}

TEST(PrefsFile, ShortEntriesAndUnterminatedNamesStayInsideTheirFields) {
  { auto p = Open(); }
  media::QTAtomContainer c = LoadStored();
  RemoveTag(c, media::MakeFourCC("LVMI"));
  SetTagData(c, media::MakeFourCC("LVPO"), BigEndian(2));
  ASSERT_EQ(media::QTInsertChild(c, 0, media::MakeFourCC("LVMI"), 0, 0, 72,
                                 std::string(72, 'Z').data(), nullptr),
            media::noErr);
  ASSERT_EQ(media::QTInsertChild(c, 0, media::MakeFourCC("LVMI"), 0, 0, 3, "abc", nullptr),
            media::noErr);
  SetTagData(c, media::MakeFourCC("STAE"), std::string(40, 'Q'));
  StoreAndDispose(c);
  auto p = Open();
  ASSERT_EQ(p->LevelPresets().size(), 2u);
  EXPECT_EQ(std::string(p->LevelPresets()[0].name), std::string(63, 'Z'));
  EXPECT_STREQ(p->LevelPresets()[1].name, "abc");
  EXPECT_EQ(std::string(p->Record().stationAETitle), std::string(31, 'Q'));
}

TEST(PrefsFile, FileWithoutSdslKeepsSettingsButNotTheContainers) {
  {
    auto p = Open();
    p->Record().thumbnailSize = 91;
    ASSERT_EQ(p->AddRecentItem(kRecentAddressType, media::FSSpec{"/x"}, 0, "host"), media::noErr);
  }
  media::QTAtomContainer c = LoadStored();
  ASSERT_NE(media::QTFindChildByIndex(c, 0, media::MakeFourCC("RSNT"), 1, nullptr), 0);
  RemoveTag(c, media::MakeFourCC("SDSL"));
  StoreAndDispose(c);
  auto p = Open();
  EXPECT_EQ(p->Record().thumbnailSize, 91);
  EXPECT_EQ(p->CountRecentItems(kRecentAddressType), 0);
  EXPECT_NE(p->RecentItems(), nullptr);
}

TEST(PrefsFile, AFailedSaveIsReportedAndLeavesTheOldFileWhole) {
  std::string before;
  {
    auto p = Open();
    before = ReadFile(FilePath());
  }
  ASSERT_GT(before.size(), 512u);
  auto p = Open();
  p->Record().thumbnailSize = 55;
  media::OSErr err;
  {
    // As a full disk would: the write stops part-way.
    testdata::FileSizeLimit limit(512);
    err = p->Save();
  }
  EXPECT_NE(err, media::noErr);
  EXPECT_EQ(ReadFile(FilePath()), before);
  EXPECT_EQ(testdata::FolderEntries(PreferencesFolder()),
            std::vector<std::string>{PreferencesFileName()});
}

// A file that is there but cannot be read may still be the user's good settings: it is left as
// it is, the run uses the defaults, does not save over it, and says so once.
TEST(PrefsFile, AFileThatCannotBeReadIsLeftUntouched) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  std::vector<Case> cases = {
      {"larger than the size cap",
       [](const std::string& path) {
         WriteFile(path, "ZUTW");
         ASSERT_EQ(truncate(path.c_str(), off_t(kMaxPreferencesFileSize) + 1), 0);
       }},
      {"a folder in its place",
       [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  if (geteuid() != 0) {
    cases.push_back({"without read permission", [](const std::string& path) {
                       WriteFile(path, "settings");
                       ASSERT_EQ(chmod(path.c_str(), 0200), 0);
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(QString::fromStdString(PreferencesFolder())).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(PreferencesFolder())));
    c.make(FilePath());
    struct stat before {};
    ASSERT_EQ(lstat(FilePath().c_str(), &before), 0);
    std::vector<std::string> messages;
    SetAlertPresenter([&](const AlertContent& content) {
      messages.push_back(content.message);
      return int16_t(0);
    });
    {
      auto p = Open();
      EXPECT_EQ(p->Record().recordSize, 1096);
      EXPECT_EQ(p->LevelPresets().size(), 11u);
      p->Record().thumbnailSize = 66;
      EXPECT_EQ(p->Save(), media::noErr);
    }
    SetAlertPresenter({});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(FilePath()), std::string::npos);
    struct stat after {};
    ASSERT_EQ(lstat(FilePath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(testdata::FolderEntries(PreferencesFolder()),
              std::vector<std::string>{PreferencesFileName()});
  }
}

namespace {
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

// The folder holds the paths of the folders the user opened: it is the user's alone however
// wide the umask, with the configuration folder made on the way to it, and a folder found open
// to others is closed.
TEST(PrefsFile, TheFolderIsTheUsersAlone) {
  const std::string base = PreferencesFolder();
  const std::string folder = base + "/xdg/OstrelOE";
  SetPreferencesFolder(folder);
  const mode_t umaskBefore = umask(0);
  {
    auto p = Open();
    EXPECT_EQ(p->Save(), media::noErr);
  }
  umask(umaskBefore);
  EXPECT_EQ(ModeOf(base + "/xdg"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/" + PreferencesFileName()), 0600u);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  {
    auto p = Open();
    EXPECT_EQ(p->Save(), media::noErr);
  }
  EXPECT_EQ(ModeOf(folder), 0700u);
  SetPreferencesFolder(base);
}

TEST(PrefsFile, ASaveIntoAFolderThatCannotExistIsReported) {
  QDir().mkpath(QString::fromStdString(PreferencesFolder()));
  auto p = Open();
  const std::string blocker = PreferencesFolder() + "/blocker";
  WriteFile(blocker, "a file, not a folder");
  SetPreferencesFolder(blocker + "/sub");
  EXPECT_NE(p->Save(), media::noErr);
}

// A file of more presets than anyone keeps (30,000, 2.2 MB) was read for minutes before the
// first window: it is refused at once, kept aside as a damaged file is, and the user is told.
TEST(PrefsFile, AFileWithAListOfTensOfThousandsOfEntriesIsKeptAsideWithAWord) {
  QDir(QString::fromStdString(PreferencesFolder())).removeRecursively();
  const std::string huge = FileWithPresets(30000);
  ASSERT_GT(huge.size(), 2000000u);
  WriteFile(FilePath(), huge);
  std::vector<std::string> messages;
  SetAlertPresenter([&](const AlertContent& content) {
    messages.push_back(content.message);
    return int16_t(0);
  });
  {
    auto p = Open();
    EXPECT_EQ(p->LevelPresets().size(), 11u);
    EXPECT_EQ(p->Record().levelPresetCount, 11);
  }
  SetAlertPresenter({});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("more than 4096"), std::string::npos) << messages[0];
  std::vector<std::string> entries = testdata::FolderEntries(PreferencesFolder());
  ASSERT_EQ(entries.size(), 2u);
  const std::string copy = entries[0] == PreferencesFileName() ? entries[1] : entries[0];
  EXPECT_NE(messages[0].find(copy), std::string::npos) << messages[0];
  EXPECT_EQ(ReadFile(PreferencesFolder() + "/" + copy), huge);
  // The file in its place holds the defaults and reads without a word.
  messages.clear();
  SetAlertPresenter([&](const AlertContent& content) {
    messages.push_back(content.message);
    return int16_t(0);
  });
  { auto again = Open(); }
  SetAlertPresenter({});
  EXPECT_TRUE(messages.empty());
}

// The longest lists a file may hold are read whole and written back whole.
TEST(PrefsFile, TheLongestListsAllowedAreReadAndSavedWhole) {
  const int32_t extra = kMaxPrefsListEntries - 11;
  WriteFile(FilePath(), FileWithPresets(extra));
  int messages = 0;
  SetAlertPresenter([&](const AlertContent&) {
    ++messages;
    return int16_t(0);
  });
  {
    auto p = Open();
    ASSERT_EQ(p->LevelPresets().size(), static_cast<size_t>(kMaxPrefsListEntries));
    EXPECT_STREQ(p->LevelPresets()[0].name, "CT: Abdomen");
    EXPECT_STREQ(p->LevelPresets().back().name, "Preset");
    EXPECT_EQ(p->LevelPresets().back().width, 400);
    EXPECT_EQ(p->LevelPresets().back().centre, 40);
    p->Record().thumbnailSize = 88;
    ASSERT_EQ(p->Save(), media::noErr);
  }
  auto again = Open();
  SetAlertPresenter({});
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(again->Record().thumbnailSize, 88);
  ASSERT_EQ(again->LevelPresets().size(), static_cast<size_t>(kMaxPrefsListEntries));
  EXPECT_EQ(again->LevelPresets()[kMaxPrefsListEntries - 1].width, 400);
}

// The file holds the folders the user opened: only its owner may read it, however it was made
// before and whatever the umask.
TEST(PrefsFile, TheFileIsReadableByItsOwnerOnly) {
  QDir(QString::fromStdString(PreferencesFolder())).removeRecursively();
  const mode_t umaskBefore = umask(022);
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  {
    auto p = Open();
    EXPECT_EQ(modeOf(FilePath()), 0600u);
    ASSERT_EQ(chmod(FilePath().c_str(), 0644), 0);
    ASSERT_EQ(p->AddRecentItem(kRecentFolderType, media::FSSpec{"/studies/b"}, 0, "/studies/b"),
              media::noErr);
    EXPECT_EQ(modeOf(FilePath()), 0600u);
  }
  umask(umaskBefore);
}
