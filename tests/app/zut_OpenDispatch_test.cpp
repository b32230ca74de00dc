// Opening through the dispatcher: which kind a request resolves to, reuse of a window that
// shows the same source, what is reported, the recent lists and the Open dialog's choices.

#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/zut_BrowserWindows.h"
#include "app/zut_Commands.h"
#include "app/zut_DiscWatch.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_OpenTarget.h"
#include "app/zut_RecentMenu.h"
#include "app_test_support.h"
#include "kit/CP_Menu.h"

namespace {

// Records each request and, when the open succeeds, adds a matching entry to what List returns.
// That entry is how the dispatcher recognises on a later call that a source already has its
// window.
class FakeWindows : public zut_BrowserWindows {
 public:
  std::vector<zut_BrowserWindowInfo> open;
  std::vector<zut_BrowserOpenRequest> requests;
  std::vector<int32_t> broughtForward;
  // Any value but noErr makes Open fail with it: the request is still recorded, but no window is
  // added.
  media::OSErr answer = media::noErr;
  // Checked before answer. Open then reports the empty list itself through ReportNothingToShow and
  // passes that function's result on.
  bool listEmpty = false;
  bool dicomdirIsDicom = true;

  std::vector<zut_BrowserWindowInfo> List() override { return open; }
  void BringToFront(int32_t id) override { broughtForward.push_back(id); }
  media::OSErr ProbeDicomdir(const dk_FileSpec&, bool* isDicom) override {
    *isDicom = dicomdirIsDicom;
    return media::noErr;
  }
  media::OSErr Open(const zut_BrowserOpenRequest& request, std::string* title) override {
    requests.push_back(request);
    if (listEmpty) return ReportNothingToShow(request.list == zut_BrowserList::SingleFile);
    if (answer != media::noErr) return answer;
    zut_BrowserWindowInfo info;
    // The request was pushed above, so ids count from 1 in step with requests. A failed open uses
    // up a number too, and clearing requests starts the numbering again.
    info.id = static_cast<int32_t>(requests.size());
    // The window's path, not the source's: for a DICOMDIR this is the folder that holds it, which
    // lets a later plain open of that folder find the window.
    info.sourcePath = request.window.GetPath();
    info.singleFile = request.list == zut_BrowserList::SingleFile;
    info.recursive = request.recursive;
    open.insert(open.begin(), info);
    *title = request.window.GetTitleText();
    return media::noErr;
  }
  void AttemptClose(int32_t id) override { closed.push_back(id); }
  std::vector<int32_t> closed;
};

// Writes the 128-byte preamble and the "DICM" mark that begin a DICOM file. The 16 bytes after
// them are filler and no data set, so the file suits code that looks only at the start.
void WriteDicomLike(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(128, '\0') << "DICM" << std::string(16, 'x');
}

void WritePlain(const std::string& path) { std::ofstream(path) << "not an image"; }

// Runs the real dispatcher between fake windows and a scripted Open dialog. A test sets the dialog
// fields before it calls OpenDocument with a null spec, then reads requests, broughtForward and
// alerts to see what came of it.
class OpenTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    zut_AppServices::Get().openDocument = nullptr;  // the real dispatcher
    zut_AppServices::Get().browserWindows = windows;
    // The hook captures the fixture's address, so it must not be called after the test has ended.
    // The title is noted even when the dialog fails, and on failure the choice is left untouched.
    zut_AppServices::Get().runOpenDialog = [this](OpenDialogChoice& choice) {
      dialogTitles.push_back(choice.title);
      if (dialogAnswer != media::noErr) return dialogAnswer;
      choice.path = dialogPath;
      choice.folderChosen = dialogFolder;
      choice.ignoreDicomdir = dialogIgnore;
      choice.scanRecursively = dialogRecursive;
      return media::noErr;
    };
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
    ASSERT_TRUE(GetOrCreatePrefs());
  }

  std::string MakeFolder(const std::string& name) {
    const std::string path = root + "/" + name;
    // Creates missing parents as well, so a name such as "a/study" works, and an existing folder
    // is no error.
    std::filesystem::create_directories(path);
    return path;
  }

  std::vector<int32_t> AlertNumbers() const {
    std::vector<int32_t> n;
    for (const AlertContent& a : alerts) n.push_back(a.number);
    return n;
  }

  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  QTemporaryDir dir;
  std::string root;
  std::vector<std::string> dialogTitles;
  media::OSErr dialogAnswer = media::noErr;
  std::string dialogPath;
  bool dialogFolder = false;
  bool dialogIgnore = false;
  bool dialogRecursive = false;
};

}  // namespace

// The last path component, without its last extension and regardless of case, has to be the whole
// name. "dicomdir.dat" leaves "dicomdir" and matches; "DICOMDIR.a.b" leaves "DICOMDIR.a" and
// "x.DICOMDIR" leaves "x", so neither does. A folder of that name further up the path does not
// count.
TEST(IsDicomdirName, WholeNameWithoutItsLastExtension) {
  const struct {
    const char* path;
    bool dicomdir;
  } cases[] = {
      {"/a/DICOMDIR", true},          {"/a/dicomdir.dat", true},  {"DicomDir", true},
      {"/a/.DICOMDIR", false},        {"/a/DICOMDIR.a.b", false}, {"/a/DICOMDIRS", false},
      {"/DICOMDIR/image.dcm", false}, {"/a/x.DICOMDIR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsDicomdirName(c.path), c.dicomdir);
  }
}

TEST_F(OpenTest, ClassifiesFilesAndFoldersByWhatTheyHold) {
  const std::string withDir = MakeFolder("cd");
  WriteDicomLike(withDir + "/DICOMDIR");
  const std::string withFiles = MakeFolder("series");
  WritePlain(withFiles + "/notes.txt");
  WriteDicomLike(withFiles + "/IM1");
  const std::string hiddenOnly = MakeFolder("hidden");
  WriteDicomLike(hiddenOnly + "/.IM1");
  std::filesystem::create_directories(hiddenOnly + "/sub");
  WriteDicomLike(hiddenOnly + "/sub/IM2");  // below the top level
  const std::string fakeDir = MakeFolder("fake");
  WritePlain(fakeDir + "/DICOMDIR");
  // The rows show the bits one by one: 0x01 for an item that exists, 0x02 for a folder, 0x20 for a
  // folder with a visible DICOM file at its top level and 0x04 for one with a DICOMDIR, together
  // 0x27. Content decides, not the name: the text file called DICOMDIR adds nothing to 0x03. A
  // DICOM file given by itself gets 0x01 alone.
  const struct {
    std::string path;
    uint32_t flags;
  } cases[] = {
      {withDir, 0x27},  // the DICOMDIR is itself a DICOM file at the top level
      {withFiles, 0x23},
      {hiddenOnly, 0x03},
      {fakeDir, 0x03},
      {withFiles + "/IM1", 0x01},
      {root + "/nothing-here", 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts with bits set so that a call which leaves the flags unwritten, or only adds to them,
    // fails. The missing path must give 0 and still return noErr.
    uint32_t flags = 0xFF;
    ASSERT_EQ(ClassifyOpenTarget(dk_FileSpec(c.path, false), &flags), media::noErr);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(OpenTest, RequestsResolveToTheKindThatOpensThem) {
  const std::string cd = MakeFolder("cd");
  WriteDicomLike(cd + "/DICOMDIR");
  const std::string plain = MakeFolder("plain");
  // The kind asked for is only a starting point. Nothing exists under /x, so there the name alone
  // separates a DICOMDIR from an image file. A recursive request keeps its folder even when that
  // holds a DICOMDIR, and an unknown kind such as 4711 resolves to 0 with the spec unchanged and
  // no error.
  const struct {
    std::string path;
    int32_t asked;
    int32_t resolved;
    std::string spec;
  } cases[] = {
      {root + "/x/dicomdir.dat", kOpenAsFile, kOpenDicomdir, root + "/x/dicomdir.dat"},
      {root + "/x/.DICOMDIR", kOpenAsFile, kOpenImageFile, root + "/x/.DICOMDIR"},
      {root + "/x/CT1.dcm", kOpenImageFile, kOpenImageFile, root + "/x/CT1.dcm"},
      {cd + "/DICOMDIR", kOpenDicomdirDisc, kOpenDicomdir, cd + "/DICOMDIR"},
      // A folder given by path opens the DICOMDIR it holds.
      {cd, kOpenFolder, kOpenDicomdir, cd + "/DICOMDIR"},
      {plain, kOpenFolder, kOpenFolder, plain},
      {cd, kOpenFolderRecursive, kOpenFolderRecursive, cd},
      {plain, 4711, 0, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " asked " + std::to_string(c.asked));
    dk_FileSpec spec(c.path, false);
    ResolvedOpen r = ResolveOpenRequest(&spec, c.asked);
    EXPECT_EQ(r.kind, c.resolved);
    EXPECT_EQ(r.spec.GetPath(), c.spec);
    EXPECT_EQ(r.error, media::noErr);
  }
}

TEST_F(OpenTest, TheSameSourceBringsItsWindowForwardAndOthersGetTheirOwn) {
  const std::string a = MakeFolder("a/study");
  const std::string b = MakeFolder("b/study");  // same name, elsewhere
  WriteDicomLike(a + "/IM1");
  dk_FileSpec folderA(a, true), folderB(b, true);
  // Spells a/study as a/study/../study/ with a trailing slash, so a plain comparison of the path
  // strings would miss the open window.
  dk_FileSpec viaDots(a + "/../study/", true);
  dk_FileSpec file(a + "/IM1", false);

  OpenDocument(&folderA, kOpenFolder);
  OpenDocument(&viaDots, kOpenFolder);           // the same folder: brought forward
  OpenDocument(&folderA, kOpenFolderRecursive);  // recursively: a second window
  OpenDocument(&folderB, kOpenFolder);           // a folder of the same name: its own window
  OpenDocument(&file, kOpenAsFile);
  OpenDocument(&file, kOpenAsFile);  // brought forward

  // Six opens make four requests, because the second and the sixth find a window. The recursive
  // flag is part of the match, which is why folderA gets a second window.
  ASSERT_EQ(windows->requests.size(), 4u);
  EXPECT_FALSE(windows->requests[0].recursive);
  EXPECT_TRUE(windows->requests[1].recursive);
  EXPECT_EQ(windows->requests[2].window.GetPath(), b);
  EXPECT_EQ(windows->requests[3].list, zut_BrowserList::SingleFile);
  // Id 1 is folderA's plain window and id 4 the single file's, the fourth request made.
  EXPECT_EQ(windows->broughtForward, (std::vector<int32_t>{1, 4}));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(OpenTest, FailuresAreReportedOnceAndNothingToShowIsSilent) {
  const std::string folder = MakeFolder("empty");
  const std::string file = root + "/broken.dcm";
  WritePlain(file);
  // Running out of memory is reported under its own code, while ioErr becomes an alert that
  // depends on the kind asked for: 20018 for a plain folder, 20012 for a recursive scan or a file.
  // kNothingToShowErr stays silent because whoever returns it through ReportNothingToShow has
  // already raised the alert.
  const struct {
    media::OSErr answer;
    int32_t asked;
    std::string path;
    std::vector<int32_t> alerts;
  } cases[] = {
      {kNothingToShowErr, kOpenFolder, folder, {}},
      {kNothingToShowErr, kOpenAsFile, file, {}},
      {media::userCanceledErr, kOpenFolder, folder, {}},
      {media::memFullErr, kOpenFolder, folder, {media::memFullErr}},
      {media::ioErr, kOpenFolder, folder, {20018}},
      {media::ioErr, kOpenFolderRecursive, folder, {20012}},
      {media::ioErr, kOpenAsFile, file, {20012}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " asked " + std::to_string(c.asked) + " answer " +
                 std::to_string(c.answer));
    alerts.clear();
    windows->open.clear();
    windows->answer = c.answer;
    dk_FileSpec spec(c.path, c.asked != kOpenAsFile);
    OpenDocument(&spec, c.asked);
    EXPECT_EQ(AlertNumbers(), c.alerts);
  }
  // A failed open is not remembered.
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 0);
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFileType), 0);
}

TEST_F(OpenTest, ADicomdirOpensItsFolderAndAPictureSoNamedOpensNothing) {
  const std::string cd = MakeFolder("cd");
  WriteDicomLike(cd + "/DICOMDIR");
  dk_FileSpec dicomdir(cd + "/DICOMDIR", false);
  OpenDocument(&dicomdir, kOpenDicomdirDisc);
  ASSERT_EQ(windows->requests.size(), 1u);
  EXPECT_EQ(windows->requests[0].list, zut_BrowserList::Dicomdir);
  EXPECT_EQ(windows->requests[0].source.GetPath(), cd + "/DICOMDIR");
  EXPECT_EQ(windows->requests[0].window.GetPath(), cd);
  // The request resolves to the ordinary DICOMDIR kind, so the disc origin has to travel
  // separately; it also decides the kind stored in the recent list below.
  EXPECT_TRUE(windows->requests[0].disc);
  int32_t kind = 0;
  // A DICOMDIR is remembered among the folders, not the files. Recent items are numbered from 1.
  ASSERT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 1);
  ASSERT_EQ(gPrefs->GetRecentFolder(1, &kind), media::noErr);
  EXPECT_EQ(kind, kRecentKindCdRom);

  // Its folder, opened plainly, is the window already open.
  dk_FileSpec folder(cd, true);
  OpenDocument(&folder, kOpenFolder);
  EXPECT_EQ(windows->requests.size(), 1u);
  EXPECT_EQ(windows->broughtForward, (std::vector<int32_t>{1}));

  // Without this the open window would be brought forward and the probe's answer would not be what
  // keeps the request count at 1.
  windows->open.clear();
  windows->dicomdirIsDicom = false;
  OpenDocument(&dicomdir, kOpenDicomdir);
  EXPECT_EQ(windows->requests.size(), 1u);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(OpenTest, TheOpenDialogsChoiceDecidesWhatOpens) {
  const std::string cd = MakeFolder("cd");
  WriteDicomLike(cd + "/DICOMDIR");
  WriteDicomLike(cd + "/IM1");
  const std::string file = cd + "/IM1";
  // Unless it is ignored, the DICOMDIR wins over the recursive choice: the second row asks for
  // both and gets a list that is not recursive. The recursive flag takes effect only in the fourth
  // row, where the DICOMDIR is ignored.
  const struct {
    std::string path;
    bool folder, ignore, recursive;
    zut_BrowserList list;
    bool recursiveList;
    std::string source;
  } cases[] = {
      {cd, true, false, false, zut_BrowserList::Dicomdir, false, cd + "/DICOMDIR"},
      {cd, true, false, true, zut_BrowserList::Dicomdir, false, cd + "/DICOMDIR"},
      {cd, true, true, false, zut_BrowserList::Folder, false, cd},
      {cd, true, true, true, zut_BrowserList::Folder, true, cd},
      {file, false, false, false, zut_BrowserList::SingleFile, false, file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.ignore ? " ignore" : "") + (c.recursive ? " recursive" : ""));
    // The rows share their sources, so a window left from the row before would be brought forward
    // and no request would be made.
    windows->open.clear();
    windows->requests.clear();
    dialogPath = c.path;
    dialogFolder = c.folder;
    dialogIgnore = c.ignore;
    dialogRecursive = c.recursive;
    // A null spec is what brings up the dialog. Asking for a file does not limit the answer, since
    // four of the rows choose a folder.
    OpenDocument(nullptr, kOpenAsFile);
    ASSERT_EQ(windows->requests.size(), 1u);
    EXPECT_EQ(windows->requests[0].list, c.list);
    EXPECT_EQ(windows->requests[0].recursive, c.recursiveList);
    EXPECT_EQ(windows->requests[0].source.GetPath(), c.source);
  }
  EXPECT_EQ(dialogTitles.back(), "Open");
  // The path chosen last is stored as it is, even when it is a file's.
  EXPECT_EQ(gPrefs->Record().openDialogFolder.path, file);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(OpenTest, CancellingTheOpenDialogReportsNothing) {
  dialogAnswer = media::userCanceledErr;
  // Asking by way of the recent menu also ends in the dialog when there is no spec.
  OpenDocument(nullptr, kOpenRecentMenu);
  EXPECT_EQ(dialogTitles.size(), 1u);
  EXPECT_TRUE(windows->requests.empty());
  EXPECT_TRUE(alerts.empty());
}

TEST_F(OpenTest, TheDialogsControlsFollowTheSelection) {
  const std::string cd = MakeFolder("cd");
  WriteDicomLike(cd + "/DICOMDIR");
  const std::string plain = MakeFolder("plain");
  // The recursive scan is offered only while the button would open a plain folder, so ticking the
  // ignore box for cd changes the button's text and enables the scan together, while the info text
  // stays the same. A folder without DICOM files can still be chosen; a selected file or an empty
  // selection turns the button off.
  const struct {
    std::string path;
    bool ignore;
    bool chooseEnabled;
    const char* chooseText;
    bool ignoreEnabled, recursiveEnabled;
    const char* info;
  } cases[] = {
      {cd, false, true, "Open DICOMDIR", true, false,
       "Folder 'cd' contains DICOMDIR.\nOpening this DICOMDIR file will create a patient list."},
      {cd, true, true, "Choose Folder", true, true,
       "Folder 'cd' contains DICOMDIR.\nOpening this DICOMDIR file will create a patient list."},
      {plain, false, true, "Choose Folder", false, true,
       "Folder 'plain' does not contain any DICOM files."},
      {cd + "/DICOMDIR", false, false, "Choose Folder", false, false,
       "Opening a DICOMDIR file will create a patient list."},
      {"", false, false, "Choose Folder", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.ignore ? " ignore" : ""));
    const OpenDialogControls got = DescribeOpenDialogSelection(c.path, c.ignore);
    EXPECT_EQ(got.chooseFolderEnabled, c.chooseEnabled);
    EXPECT_EQ(got.chooseFolderText, c.chooseText);
    EXPECT_EQ(got.ignoreDicomdirEnabled, c.ignoreEnabled);
    EXPECT_EQ(got.scanRecursivelyEnabled, c.recursiveEnabled);
    EXPECT_EQ(got.info, c.info);
  }
}

TEST_F(OpenTest, RecentItemsFillTheMenuAndReopenWithTheirKind) {
  CP_Menu menu(kOpenRecentMenuId, "Open Recent");
  BuildOpenRecentMenu(&menu);
  // Both groups are empty, so each shows one disabled placeholder, at positions 1 and 3, and the
  // clear command at 5 is disabled too. GetItem counts from 1.
  ASSERT_EQ(menu.CountItems(), 5);
  EXPECT_EQ(menu.GetItem(1)->text, "No recent folders");
  EXPECT_FALSE(menu.GetItem(1)->enabled);
  EXPECT_EQ(menu.GetItem(3)->text, "No recent files");
  EXPECT_EQ(menu.GetItem(5)->command, cmd::ClearRecent);
  EXPECT_FALSE(menu.GetItem(5)->enabled);

  const std::string one = MakeFolder("one");
  const std::string two = MakeFolder("two");
  const std::string file = root + "/IM1";
  WriteDicomLike(file);
  dk_FileSpec a(one, true), b(two, true), f(file, false);
  OpenDocument(&a, kOpenFolder);
  OpenDocument(&b, kOpenFolderRecursive);
  OpenDocument(&f, kOpenAsFile);
  BuildOpenRecentMenu(&menu);
  std::vector<std::pair<CommandT, std::string>> items;
  for (const CP_MenuItem& item : menu.Items()) items.push_back({item.command, item.text});
  // The newest comes first: two was opened after one and gets 10000. Folder commands count up from
  // 10000 and file commands from 10100. Folders show their full path, files just their name. The
  // exact match also shows that a rebuild replaces the earlier items.
  const std::vector<std::pair<CommandT, std::string>> expected = {
      {cmd::RecentHeading, "Folders"},
      {10000, "   " + two + " (sub-folders)"},
      {10001, "   " + one},
      {0, ""},
      {cmd::RecentHeading, "Files"},
      {10100, "   IM1"},
      {0, ""},
      {cmd::ClearRecent, "Clear Menu"},
  };
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(menu.GetItem(8)->enabled);

  // Reopening the recursive folder asks for a recursive scan again; its window is found.
  windows->open.clear();
  OpenRecentItem(10000);
  ASSERT_EQ(windows->requests.size(), 4u);
  EXPECT_TRUE(windows->requests[3].recursive);
  EXPECT_EQ(windows->requests[3].window.GetPath(), two);

  // A folder that is gone is reported by its text and leaves the list.
  std::filesystem::remove_all(one);
  // Reopening two kept it at the head of the list without a second entry, so 10001 still means
  // one, and a single folder is left once that is dropped.
  OpenRecentItem(10001);
  EXPECT_EQ(AlertNumbers(), (std::vector<int32_t>{20007}));
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 1);

  ClearRecentItems();
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 0);
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFileType), 0);
}

TEST_F(OpenTest, AnInsertedDiscOpensItsDicomdirOnlyWhenAskedAndItsRemovalClosesItsWindow) {
  const std::string disc = MakeFolder("media/CT STUDY");
  WriteDicomLike(disc + "/DICOMDIR");
  const std::string stick = MakeFolder("media/stick");  // no DICOMDIR at its root
  WriteDicomLike(stick + "/IM1");

  gPrefs->Record().openDicomCDAutomatically = 0;
  // The first list holds the folders newly mounted, the second those that went away.
  HandleMountChanges({{disc, stick}, {}});
  EXPECT_TRUE(windows->requests.empty());

  gPrefs->Record().openDicomCDAutomatically = 1;
  // Just one request for two mounts: the stick has a DICOM file but no DICOMDIR, so it is passed
  // over without an alert.
  HandleMountChanges({{disc, stick}, {}});
  ASSERT_EQ(windows->requests.size(), 1u);
  EXPECT_EQ(windows->requests[0].source.GetPath(), disc + "/DICOMDIR");
  EXPECT_TRUE(windows->requests[0].disc);

  // Only the window whose path is the removed root itself may close. Window 7 merely begins with
  // the same characters and window 9 lies below the disc, and both stay open.
  windows->open = {{7, root + "/media/CT STUDY2", false, false},
                   {8, disc, false, false},
                   {9, disc + "/sub", false, true}};
  HandleMountChanges({{}, {disc}});
  EXPECT_EQ(windows->closed, (std::vector<int32_t>{8}));
  // Each window's path lies below "/", yet the count stays at the one close made before.
  HandleMountChanges({{}, {"/"}});
  EXPECT_EQ(windows->closed.size(), 1u);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(OpenTest, NothingToShowNamesTheItemOnceAndOpensNoWindow) {
  const std::string folder = MakeFolder("no images");
  const std::string file = root + "/scan.txt";
  WritePlain(file);
  windows->listEmpty = true;
  dk_FileSpec f(folder, true), s(file, false);
  OpenDocument(&f, kOpenFolder);
  OpenDocument(&s, kOpenAsFile);
  // The windows raise these alerts from inside Open, 20017 for a folder and 20016 for a single
  // file. The dispatcher must not add its own when the error comes back, or there would be more
  // than two.
  ASSERT_EQ(AlertNumbers(), (std::vector<int32_t>{20017, 20016}));
  EXPECT_EQ(alerts[0].message,
            "Folder 'no images' does not contain any image files and cannot be opened.");
  EXPECT_EQ(alerts[1].message, "File 'scan.txt' cannot be opened.");
  EXPECT_TRUE(windows->open.empty());
  EXPECT_EQ(gPrefs->CountRecentItems(kRecentFolderType), 0);
}

TEST_F(OpenTest, AnItemGoneBeforeTheDialogEndsIsReportedAndNotOpened) {
  // Nothing is ever created at this path, yet the dialog answers noErr with it. The dispatcher
  // therefore has to find out that the item is missing before it asks for a window.
  dialogPath = root + "/removed.dcm";
  OpenDocument(nullptr, kOpenAsFile);
  EXPECT_TRUE(windows->requests.empty());
  EXPECT_EQ(AlertNumbers(), (std::vector<int32_t>{20012}));
}
