#include "app/dk_FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app_test_support.h"
#include "kit/CP_Exceptions.h"
#include "sys/TerminationSignals.h"

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every test gets its own system temporary folder and a fixed number for the folder's name.
class RunTempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent.isValid());
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder(parent.path().toStdString());
    SetRunTempNumberSource([] { return 4242u; });
  }
  void TearDown() override {
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    SetRunTempNumberSource({});
  }
  std::string Expected(uint32_t n) const {
    return parent.path().toStdString() + "/Varnelbox Temp_" + std::to_string(n);
  }
  QTemporaryDir parent;
};

TEST_F(RunTempFolderTest, IsMadeOnFirstUsePrivateWithItsLockFile) {
  EXPECT_FALSE(IsRunTempFolderMade());
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  EXPECT_EQ(folder.GetPath(), Expected(4242));
  EXPECT_TRUE(folder.GetFolderFlag());
  EXPECT_EQ(ModeOf(folder.GetPath()), 0700u);
  EXPECT_TRUE(Exists(folder.GetPath() + "/ZUT_LockFile.txt"));
  EXPECT_EQ(fs::file_size(folder.GetPath() + "/ZUT_LockFile.txt"), 0u);
  // Made once per run.
  dk_FileSpec again;
  ASSERT_EQ(CreateRunTempFolder(again), media::noErr);
  EXPECT_EQ(again.GetPath(), folder.GetPath());
}

TEST_F(RunTempFolderTest, KeepsItsModeUnderAWideUmask) {
  mode_t old = umask(0);
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  umask(old);
  EXPECT_EQ(ModeOf(folder.GetPath()), 0700u);
}

TEST_F(RunTempFolderTest, NeverReusesAnExistingFolderOrLink) {
  // Someone else made the folder the run would take, with content and open to everyone.
  fs::create_directory(Expected(4242));
  fs::permissions(Expected(4242), fs::perms::all);
  std::ofstream(Expected(4242) + "/planted") << "x";
  // And a link under the next name.
  fs::create_directory_symlink(parent.path().toStdString(), Expected(4243));
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  EXPECT_EQ(folder.GetPath(), Expected(4244));
  EXPECT_EQ(ModeOf(folder.GetPath()), 0700u);
  DisposeRunTemporaryFolder();
  // What belonged to others is left alone.
  EXPECT_TRUE(Exists(Expected(4242) + "/planted"));
  EXPECT_TRUE(Exists(Expected(4243)));
  EXPECT_FALSE(Exists(Expected(4244)));
}

TEST_F(RunTempFolderTest, FailsRatherThanReuseWhenEveryNameIsTaken) {
  for (uint32_t n = 4242; n < 4242 + 64; ++n) fs::create_directory(Expected(n));
  dk_FileSpec folder;
  EXPECT_EQ(CreateRunTempFolder(folder), media::fnfErr);
  EXPECT_FALSE(IsRunTempFolderMade());
  dk_FileSpec file;
  EXPECT_EQ(MakeTempFileSpec(file, "img"), media::fnfErr);
  EXPECT_FALSE(Exists(Expected(4242) + "/ZUT_LockFile.txt"));
}

// Sets environment variables for a scope and puts back what they were.
class ScopedEnvironment {
 public:
  void Set(const char* name, const std::string& value) {
    Save(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_)
      value.first ? setenv(name.c_str(), value.second.c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  void Save(const char* name) {
    if (saved_.count(name) != 0) return;
    const char* old = getenv(name);
    saved_[name] = {old != nullptr, old != nullptr ? old : ""};
  }
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// The spool and the run's other files go to the user's cache folder (a disk), in a folder of the
// program's that only the user may enter, whatever its mode was; the system's temporary folder
// (often in memory) is used only when no cache folder can be had, and leftovers of runs that
// died are looked for in both.
TEST_F(RunTempFolderTest, LiesInAPrivateFolderOfTheUsersCacheFolder) {
  SetRunTempParentFolder("");
  const std::string root = parent.path().toStdString();
  fs::create_directory(root + "/tmp");
  fs::create_directory(root + "/home");
  ScopedEnvironment env;
  env.Set("TMPDIR", root + "/tmp");
  env.Set("HOME", root + "/home");
  env.Set("XDG_CACHE_HOME", root + "/cache");  // not made yet: a fresh account
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  EXPECT_EQ(folder.GetPath(), root + "/cache/OstrelOE/Varnelbox Temp_4242");
  EXPECT_EQ(ModeOf(root + "/cache"), 0700u);
  EXPECT_EQ(ModeOf(root + "/cache/OstrelOE"), 0700u);
  EXPECT_EQ(ModeOf(folder.GetPath()), 0700u);
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
  DisposeRunTemporaryFolder();
  EXPECT_FALSE(Exists(folder.GetPath()));

  // Without XDG_CACHE_HOME, ~/.cache; a folder of the program's opened to others is closed.
  env.Unset("XDG_CACHE_HOME");
  fs::create_directories(root + "/home/.cache/OstrelOE");
  ASSERT_EQ(chmod((root + "/home/.cache/OstrelOE").c_str(), 0755), 0);
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  EXPECT_EQ(folder.GetPath(), root + "/home/.cache/OstrelOE/Varnelbox Temp_4242");
  EXPECT_EQ(ModeOf(root + "/home/.cache/OstrelOE"), 0700u);
  DisposeRunTemporaryFolder();

  // A link under the program's name is never followed: the system's temporary folder instead.
  fs::create_directories(root + "/elsewhere");
  fs::create_directories(root + "/linked");
  fs::create_directory_symlink(root + "/elsewhere", root + "/linked/OstrelOE");
  env.Set("XDG_CACHE_HOME", root + "/linked");
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  EXPECT_EQ(folder.GetPath(), root + "/tmp/Varnelbox Temp_4242");
  EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
  DisposeRunTemporaryFolder();

  // A dead run's folder in either place goes at the next start.
  env.Set("XDG_CACHE_HOME", root + "/cache");
  for (const std::string& dead :
       {root + "/cache/OstrelOE/Varnelbox Temp_7", root + "/tmp/Varnelbox Temp_8"}) {
    fs::create_directories(dead);
    std::ofstream(dead + "/ZUT_LockFile.txt");
  }
  EXPECT_EQ(RemoveLeftoverRunFolders(), 2);
  EXPECT_FALSE(Exists(root + "/cache/OstrelOE/Varnelbox Temp_7"));
  EXPECT_FALSE(Exists(root + "/tmp/Varnelbox Temp_8"));
}

// The parent folder gone (a temporary folder cleaned away, a wrong $TMPDIR, and no cache
// folder to be had) is an error: the run's files never land in the working folder instead.
TEST_F(RunTempFolderTest, AMissingParentIsAnErrorAndTheWorkingFolderStaysEmpty) {
  const std::string gone = parent.path().toStdString() + "/gone";
  const std::string work = parent.path().toStdString() + "/work";
  fs::create_directory(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  const char* oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  const char* oldCache = getenv("XDG_CACHE_HOME");
  const std::string savedCache = oldCache ? oldCache : "";
  for (bool throughEnvironment : {false, true}) {
    SCOPED_TRACE(throughEnvironment ? "TMPDIR" : "parent set");
    SetRunTempParentFolder(throughEnvironment ? "" : gone);
    if (throughEnvironment) setenv("TMPDIR", gone.c_str(), 1);
    if (throughEnvironment) setenv("XDG_CACHE_HOME", (gone + "/cache").c_str(), 1);
    dk_FileSpec folder;
    EXPECT_EQ(CreateRunTempFolder(folder), media::fnfErr);
    EXPECT_FALSE(IsRunTempFolderMade());
    dk_FileSpec file;
    EXPECT_EQ(MakeTempFileSpec(file, "img"), media::fnfErr);
  }
  oldTmp ? setenv("TMPDIR", savedTmp.c_str(), 1) : unsetenv("TMPDIR");
  oldCache ? setenv("XDG_CACHE_HOME", savedCache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_FALSE(Exists(gone));
}

// Standing in a sibling whose name only starts like the run's folder is not standing in it.
TEST_F(RunTempFolderTest, DisposeLeavesTheWorkingFolderOnlyWhenItIsInside) {
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  const std::string sibling = Expected(4242) + "0";
  fs::create_directory(sibling);
  const fs::path before = fs::current_path();
  fs::current_path(sibling);
  DisposeRunTemporaryFolder();
  EXPECT_EQ(fs::current_path(), fs::canonical(sibling));
  fs::current_path(before);
}

TEST_F(RunTempFolderTest, MakeTempFileSpecCountsAndSkipsNamesThatExist) {
  dk_FileSpec file;
  ASSERT_EQ(MakeTempFileSpec(file, "img"), media::noErr);
  std::string folder = Expected(4242);
  EXPECT_EQ(file.GetPath(), folder + "/img_00000001");
  EXPECT_FALSE(Exists(file.GetPath()));  // only named, not made
  std::ofstream(folder + "/img_00000002") << "x";
  fs::create_symlink("/nonexistent", folder + "/img_00000003");  // a dangling link exists too
  ASSERT_EQ(MakeTempFileSpec(file, "img"), media::noErr);
  EXPECT_EQ(file.GetPath(), folder + "/img_00000004");
  ASSERT_EQ(MakeTempFileSpec(file, "q"), media::noErr);  // one counter for every prefix
  EXPECT_EQ(file.GetPath(), folder + "/q_00000005");
}

TEST_F(RunTempFolderTest, MakeTempFileSpecRefusesPrefixesThatLeaveTheFolder) {
  dk_FileSpec file;
  EXPECT_EQ(MakeTempFileSpec(file, "../x"), media::paramErr);
  EXPECT_EQ(MakeTempFileSpec(file, std::string(300, 'p')), media::paramErr);
}

TEST_F(RunTempFolderTest, SubFoldersAreMadeOnDemandAndEntered) {
  dk_FileSpec query, retrieved;
  ASSERT_EQ(GetQueryResultsFolder(query), media::noErr);
  ASSERT_EQ(GetRetrievedFilesFolder(retrieved), media::noErr);
  EXPECT_EQ(query.GetPath(), Expected(4242) + "/Query_Results");
  EXPECT_EQ(retrieved.GetPath(), Expected(4242) + "/Retrieved_Files");
  EXPECT_TRUE(IsExistingFolder(query.GetPath()));
  EXPECT_TRUE(IsExistingFolder(retrieved.GetPath()));
  std::string before = fs::current_path().string();
  ASSERT_TRUE(SetCurrentDirToRetrievedFiles());
  EXPECT_EQ(fs::current_path(), fs::canonical(retrieved.GetPath()));
  // Removing the folder while the run stands in it still removes it.
  std::ofstream(retrieved.GetPath() + "/file.dcm") << "x";
  DisposeRunTemporaryFolder();
  EXPECT_FALSE(Exists(Expected(4242)));
  fs::current_path(before);
}

TEST_F(RunTempFolderTest, DisposeRemovesEverythingAndTheNextDemandMakesANewFolder) {
  dk_FileSpec file, query;
  ASSERT_EQ(MakeTempFileSpec(file, "img"), media::noErr);
  std::ofstream(file.GetPath()) << "data";
  ASSERT_EQ(GetQueryResultsFolder(query), media::noErr);
  std::ofstream(query.GetPath() + "/r.dcm") << "x";
  // A link inside points outside; removal must not follow it.
  std::string outside = parent.path().toStdString() + "/outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, Expected(4242) + "/link");
  DisposeRunTemporaryFolder();
  EXPECT_FALSE(Exists(Expected(4242)));
  EXPECT_TRUE(Exists(outside));
  EXPECT_FALSE(IsRunTempFolderMade());
  ASSERT_EQ(MakeTempFileSpec(file, "img"), media::noErr);
  EXPECT_EQ(file.GetPath(), Expected(4242) + "/img_00000001");
}

TEST(FileUtils, FolderTestsAndCreation) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  EXPECT_TRUE(IsExistingFolder(root));
  EXPECT_FALSE(IsExistingFolder(""));
  std::ofstream(root + "/file") << "x";
  EXPECT_FALSE(IsExistingFolder(root + "/file"));
  EXPECT_TRUE(EnsureFolderExists(root + "/", "made"));
  EXPECT_TRUE(EnsureFolderExists(root, "made"));
  EXPECT_TRUE(IsExistingFolder(root + "/made"));
  EXPECT_THROW(EnsureFolderExists(root + "/file", "below"), CP_PlatformException);
  dk_FileSpec spec(root + "/other", true);
  EXPECT_EQ(CreateDirectoryForSpec(&spec), media::noErr);
  EXPECT_EQ(CreateDirectoryForSpec(&spec), media::noErr);
  EXPECT_EQ(CreateDirectoryForSpec(nullptr), media::paramErr);
  dk_FileSpec empty;
  EXPECT_EQ(CreateDirectoryForSpec(&empty), media::paramErr);
  dk_FileSpec bad(root + "/file/below", true);
  EXPECT_EQ(CreateDirectoryForSpec(&bad), kCreateFolderErr);
}

TEST(FileUtils, TextAfterLastColon) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {{"C:", ""}, {"a:b:c", "c"}, {":abc", ""}, {"abc", ""},
               {"", ""},   {"ab:", ""},    {"x:y", "y"}};
  for (const auto& c : cases) EXPECT_EQ(TextAfterLastColon(c.text), c.expected) << c.text;
}

TEST(FileUtils, CountAndListFolderEntries) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  dk_FileSpec folder(root, true);
  int32_t count = -1;
  ASSERT_EQ(CountFolderEntries(folder, count), media::noErr);
  EXPECT_EQ(count, 2);  // "." and ".."
  for (int i = 0; i < 70; ++i) std::ofstream(root + "/f" + std::to_string(i) + ".dcm") << "x";
  for (int i = 0; i < 3; ++i) fs::create_directory(root + "/d" + std::to_string(i));
  std::ofstream(root + "/.hidden") << "x";
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(ListFolderFiles(folder, names, count), media::noErr);
  EXPECT_EQ(count, 70);
  EXPECT_EQ(names.size(), 70u);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".hidden"), 0);
  ASSERT_EQ(CountFolderEntries(folder, count), media::noErr);
  EXPECT_EQ(count, 2 + 70 + 3 + 1);
  dk_FileSpec missing(root + "/none", true);
  EXPECT_EQ(CountFolderEntries(missing, count), media::paramErr);
  EXPECT_EQ(ListFolderFiles(missing, names, count), media::paramErr);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(names.empty());
}

TEST(FileUtils, CountFilesWithSuffixRecursesWithoutFollowingLinks) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  fs::create_directories(root + "/a/b");
  std::ofstream(root + "/1.dcm") << "x";
  std::ofstream(root + "/a/2.dcm") << "x";
  std::ofstream(root + "/a/b/3.dcm") << "x";
  std::ofstream(root + "/a/b/4.DCM") << "x";  // byte-for-byte
  std::ofstream(root + "/a/.5.dcm") << "x";   // hidden
  fs::create_directory_symlink(root, root + "/a/loop");
  EXPECT_EQ(CountFilesWithSuffix(dk_FileSpec(root, true), ".dcm"), 3);
}

TEST(FileUtils, FindDicomdirPrefersTheExactName) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  dk_FileSpec out;
  EXPECT_EQ(FindDicomdirInFolder(out, dk_FileSpec(root, true)), media::fnfErr);
  std::ofstream(root + "/dicomdir") << "x";
  ASSERT_EQ(FindDicomdirInFolder(out, dk_FileSpec(root, true)), media::noErr);
  EXPECT_EQ(out.GetPath(), root + "/dicomdir");
  std::ofstream(root + "/DICOMDIR") << "x";
  ASSERT_EQ(FindDicomdirInFolder(out, dk_FileSpec(root, true)), media::noErr);
  EXPECT_EQ(out.GetPath(), root + "/DICOMDIR");
}

TEST(FileUtils, ShortcutsAreSymbolicLinks) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  std::ofstream(root + "/target.dcm") << "x";
  fs::create_symlink(root + "/target.dcm", root + "/shortcut");
  std::string target = "stale";
  ASSERT_TRUE(ResolveShortcut(nullptr, root + "/shortcut", target));
  EXPECT_EQ(target, fs::canonical(root + "/target.dcm").string());
  EXPECT_FALSE(ResolveShortcut(nullptr, root + "/target.dcm", target));
  EXPECT_TRUE(target.empty());
  fs::create_symlink(root + "/none", root + "/dangling");
  EXPECT_FALSE(ResolveShortcut(nullptr, root + "/dangling", target));
}

TEST(FileUtils, SaveTextReplacesTheWholeFileAndHonoursCancel) {
  QTemporaryDir dir;
  std::string path = dir.path().toStdString() + "/report.txt";
  std::ofstream(path) << std::string(1000, 'o');
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);  // a private report stays private
  SetSaveFileChooser([&](const std::string& name, const std::string& title, std::string& out) {
    EXPECT_EQ(name, "System Report.txt");
    EXPECT_EQ(title, "Save");
    out = path;
    return true;
  });
  EXPECT_EQ(RunSaveTextFileDialog("short\r\n", "System Report.txt", "Save"), media::noErr);
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "short\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir.path().toStdString()), fs::directory_iterator()), 1);
  SetSaveFileChooser([](const std::string&, const std::string&, std::string&) { return false; });
  EXPECT_EQ(RunSaveTextFileDialog("x", "a.txt", "Save"), media::userCanceledErr);
  SetSaveFileChooser({});
  // Without a Save dialog to ask, nothing is written.
  EXPECT_EQ(RunSaveTextFileDialog("x", "a.txt", "Save"), media::userCanceledErr);
  EXPECT_EQ(WriteTextFile(dir.path().toStdString() + "/none/x.txt", "x"), media::ioErr);
}

TEST(FileUtils, ProgramFolderHoldsTheRunningProgram) {
  dk_FileSpec folder;
  FromProgramFolder(folder);
  EXPECT_TRUE(folder.GetFolderFlag());
  EXPECT_TRUE(IsExistingFolder(folder.GetPath()));
}

// The application's normal end removes the run temporary folder.
class RunTempFolderAppTest : public AppTest {};

TEST_F(RunTempFolderAppTest, IsGoneAfterTheApplicationEnds) {
  QTemporaryDir parent;
  DisposeRunTemporaryFolder();
  SetRunTempParentFolder(parent.path().toStdString());
  SetRunTempNumberSource([] { return 77u; });
  std::string folder;
  {
    TestApp app;
    app.onTurn = [&](TestApp& a) {
      if (a.turnCount == 4) {
        dk_FileSpec file;
        ASSERT_EQ(MakeTempFileSpec(file, "img"), media::noErr);
        std::ofstream(file.GetPath()) << "x";
        dk_FileSpec query;
        (void)GetQueryResultsFolder(query);
        folder = file.GetParent().GetPath();
      }
    };
    app.Run();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(Exists(folder + "/ZUT_LockFile.txt"));
  }
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(IsRunTempFolderMade());
  SetRunTempParentFolder("");
  SetRunTempNumberSource({});
}

// A run that was killed or crashed leaves its temporary folder, query responses and images
// inside. The next start removes it; a live run's folder (its lock file held), one a start is
// readying at this moment, a link under the name and a folder of another name stay.
TEST_F(RunTempFolderAppTest, TheNextStartRemovesTheFoldersOfRunsThatDied) {
  QTemporaryDir parent;
  DisposeRunTemporaryFolder();
  const std::string p = parent.path().toStdString();
  SetRunTempParentFolder(p);
  SetRunTempNumberSource([] { return 77u; });
  const auto makeRun = [&](const std::string& name, bool aged) {
    const std::string folder = p + "/" + name;
    fs::create_directories(folder + "/Query_Results");
    std::ofstream(folder + "/Query_Results/QR_00000001") << "DOE^JANE";
    std::ofstream(folder + "/ZUT_LockFile.txt");
    if (aged) {
      const timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/ZUT_LockFile.txt").c_str(), twoMinutesAgo, 0), 0);
    }
    return folder;
  };
  const std::string dead = makeRun("Varnelbox Temp_100", true);
  const std::string live = makeRun("Varnelbox Temp_101", true);
  const std::string young = makeRun(".ostrel-making Varnelbox Temp_102.Ab3xYz", false);
  const std::string other = makeRun("Varnelbox Temp_103 notes", true);
  const std::string target = makeRun("elsewhere", true);
  fs::create_directory_symlink(target, p + "/Varnelbox Temp_104");
  // The live run holds its lock as long as it lasts.
  const int held = open((live + "/ZUT_LockFile.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  {
    TestApp app;
    app.quitAtTurn = 3;
    app.Run();
  }
  close(held);
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(live + "/Query_Results/QR_00000001"));
  EXPECT_TRUE(Exists(young + "/Query_Results/QR_00000001"));
  EXPECT_TRUE(Exists(other + "/Query_Results/QR_00000001"));
  EXPECT_TRUE(Exists(p + "/Varnelbox Temp_104"));
  EXPECT_TRUE(Exists(target + "/Query_Results/QR_00000001"));
  SetRunTempParentFolder("");
  SetRunTempNumberSource({});
}

// A start removes the leftovers on a thread of its own at a lower priority than the program's
// (its first image does not wait for hundreds of megabytes to be deleted); waiting for its end
// finds them gone and the rest in place.
TEST_F(RunTempFolderTest, LeftoversGoOnAThreadOfTheirOwnBehindTheProgramsWork) {
  const std::string p = parent.path().toStdString();
  const auto makeRun = [&](const std::string& name, bool aged) {
    const std::string folder = p + "/" + name;
    fs::create_directories(folder + "/Retrieved_Files");
    for (int i = 0; i < 50; ++i)
      std::ofstream(folder + "/Retrieved_Files/IM" + std::to_string(i)) << "DOE^JANE";
    std::ofstream(folder + "/ZUT_LockFile.txt");
    if (aged) {
      const timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/ZUT_LockFile.txt").c_str(), twoMinutesAgo, 0), 0);
    }
    return folder;
  };
  const std::string dead = makeRun("Varnelbox Temp_200", true);
  const std::string young = makeRun("Varnelbox Temp_201", false);
  // A run started a moment ago, alive.
  const int held = open((young + "/ZUT_LockFile.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  errno = 0;
  const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  std::thread::id removedOn;
  int removalNice = -100;
  SetLeftoverRemovalObserver([&] {
    removedOn = std::this_thread::get_id();
    removalNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  });
  StartLeftoverRemoval();
  FinishLeftoverRemoval();
  SetLeftoverRemovalObserver(nullptr);
  EXPECT_NE(removedOn, std::thread::id());
  EXPECT_NE(removedOn, std::this_thread::get_id());
  EXPECT_GE(removalNice, std::min(19, mainNice + 1));
  // The program's own thread keeps its priority.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mainNice);
  close(held);
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(young + "/Retrieved_Files/IM49"));
}

// The folder of a run killed two minutes ago: spooled frames and a lock file nobody holds.
std::string MakeDeadRun(const std::string& folder) {
  fs::create_directories(folder + "/Retrieved_Files");
  for (int i = 0; i < 50; ++i)
    std::ofstream(folder + "/Retrieved_Files/IM" + std::to_string(i)) << "DOE^JANE";
  std::ofstream(folder + "/ZUT_LockFile.txt");
  const timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/ZUT_LockFile.txt").c_str(), twoMinutesAgo, 0), 0);
  return folder;
}

// Deleting a killed run's frames competes with the start's own disk reads, whatever the
// thread's priority: the removal waits until the start has settled. A run that ends before
// then does not wait the delay out, and still leaves nothing behind.
TEST_F(RunTempFolderTest, LeftoverRemovalWaitsForTheStartToSettleButNotForTheQuit) {
  const std::chrono::milliseconds delay = SetLeftoverRemovalDelay(std::chrono::hours(1));
  const std::string dead = MakeDeadRun(parent.path().toStdString() + "/Varnelbox Temp_300");
  StartLeftoverRemoval();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Exists(dead + "/Retrieved_Files/IM49"));
  EXPECT_TRUE(Exists(dead + "/ZUT_LockFile.txt"));
  // Would hang here for the hour if the quit waited the delay out.
  FinishLeftoverRemoval();
  EXPECT_FALSE(Exists(dead));
  EXPECT_EQ(SetLeftoverRemovalDelay(delay), std::chrono::hours(1));
}

// Once the delay has passed the removal goes ahead on its own, with no quit to wake it.
TEST_F(RunTempFolderTest, LeftoverRemovalGoesAheadOnItsOwnOnceTheDelayHasPassed) {
  const std::chrono::milliseconds delay = SetLeftoverRemovalDelay(std::chrono::milliseconds(50));
  const std::string dead = MakeDeadRun(parent.path().toStdString() + "/Varnelbox Temp_301");
  StartLeftoverRemoval();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Exists(dead) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Exists(dead));
  FinishLeftoverRemoval();
  EXPECT_EQ(SetLeftoverRemovalDelay(delay), std::chrono::milliseconds(50));
}

// A run killed a moment after its start left a folder a few seconds old: its lock is free, so
// the next start removes it however soon that start comes. A folder that a start was readying
// when it died (no run ever had it) goes once it is a minute old; a younger one may be a start's
// at work and stays. A run that lives keeps its folder whatever its age.
TEST_F(RunTempFolderTest, ADeadRunsFolderGoesWhateverItsAge) {
  const std::string p = parent.path().toStdString();
  const auto makeFolder = [&](const std::string& name, int ageSeconds) {
    const std::string folder = p + "/" + name;
    fs::create_directories(folder + "/Retrieved_Files");
    std::ofstream(folder + "/Retrieved_Files/IM1") << "DOE^JANE";
    std::ofstream(folder + "/ZUT_LockFile.txt");
    const timespec made[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/ZUT_LockFile.txt").c_str(), made, 0), 0);
    return folder;
  };
  const std::string deadNow = makeFolder("Varnelbox Temp_500", 0);
  const std::string deadSecondsAgo = makeFolder("Varnelbox Temp_501", 5);
  const std::string liveNow = makeFolder("Varnelbox Temp_502", 0);
  const std::string readying = makeFolder(".ostrel-making Varnelbox Temp_503.Qw7rT2", 5);
  const std::string readyingDied = makeFolder(".ostrel-making Varnelbox Temp_504.Hk9pL1", 120);
  const std::string notOurs = makeFolder(".ostrel-making notes", 120);
  const int held = open((liveNow + "/ZUT_LockFile.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(RemoveLeftoverRunFolders(), 3);
  close(held);
  EXPECT_FALSE(Exists(deadNow));
  EXPECT_FALSE(Exists(deadSecondsAgo));
  EXPECT_TRUE(Exists(liveNow + "/Retrieved_Files/IM1"));
  EXPECT_TRUE(Exists(readying + "/Retrieved_Files/IM1"));
  EXPECT_FALSE(Exists(readyingDied));
  EXPECT_TRUE(Exists(notOurs + "/Retrieved_Files/IM1"));
}

// From the moment the run's folder has its name, its lock is held: a start that looks at it
// then finds it alive, and the folder being readied is gone.
TEST_F(RunTempFolderTest, TheFolderHasItsNameOnlyWithItsLockHeld) {
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  const int fd = open((folder.GetPath() + "/ZUT_LockFile.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_EQ(RemoveLeftoverRunFolders(), 0);
  EXPECT_TRUE(Exists(folder.GetPath()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent.path().toStdString()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Varnelbox Temp_4242"});
}

// A signal that the run does not answer in time ends the process through its last resort, which
// removes the run's folder while the run's own thread may be deleting in it (a quit's clean-up
// half done): an entry the other thread took first is no reason to stop, and the folder, its
// spooled frames and its sub-folder are gone when the process is.
int EndBySignalWhileAnotherThreadDeletes(const std::string& parentFolder) {
  SetRunTempParentFolder(parentFolder);
  dk_FileSpec folder;
  if (CreateRunTempFolder(folder) != media::noErr) return 2;
  dk_FileSpec query;
  if (GetQueryResultsFolder(query) != media::noErr) return 2;
  for (int i = 0; i < 3000; ++i) {
    dk_FileSpec file;
    if (MakeTempFileSpec(file, "Temp") != media::noErr) return 2;
    std::ofstream(file.GetPath()) << "frame";
    if (i % 10 == 0) std::ofstream(query.GetPath() + "/QR_" + std::to_string(i)) << "DOE^JANE";
  }
  const sys::TerminationSignals watcher([](int) {}, [] { RemoveRunFoldersNow(); },
                                        std::chrono::milliseconds(0));
  if (!watcher.IsWatching()) return 3;
  std::atomic<int> deleted{0};
  // The other thread deletes the folder's entries in the order a listing gives them, as the
  // last resort does, over and over: the two meet on the same names.
  std::thread other([&deleted, path = folder.GetPath()] {
    for (;;) {
      DIR* dir = opendir(path.c_str());
      if (dir == nullptr) return;
      while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "Temp_", 5) != 0) continue;
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++deleted;
      }
      closedir(dir);
    }
  });
  while (deleted.load() < 10) std::this_thread::yield();
  (void)raise(SIGTERM);
  // The run is held up: only the last resort ends the process.
  other.join();
  for (;;) pause();
}

TEST(RunTempFolderLastResort, RemovesTheRunFolderWhileAnotherThreadDeletesInIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's process runs this body again: it works in the folder this one made.
  constexpr char kParentVariable[] = "OSTREL_TEST_LAST_RESORT_PARENT";
  std::unique_ptr<QTemporaryDir> made;
  if (std::getenv(kParentVariable) == nullptr) {
    made = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(made->isValid());
    setenv(kParentVariable, made->path().toLocal8Bit().constData(), 1);
  }
  const std::string p = std::getenv(kParentVariable);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(std::_Exit(EndBySignalWhileAnotherThreadDeletes(p)), testing::ExitedWithCode(0),
                "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(p)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
  unsetenv(kParentVariable);
}

}  // namespace
