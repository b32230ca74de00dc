// The preferences dialog and its three tables: what a cell accepts, the administrator's nodes
// that stay as they are, the tab the dialog opens on, and what OK and Cancel do to the record,
// the file and every open window.

#include "windows/zut_PrefsDialog.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "app/zut_PacsNodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_Annotations.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_SelectColorButton.h"
#include "kit/CP_TabbedView.h"
#include "kit/CP_TextField.h"
#include "media/GWorld.h"
#include "media/Resources.h"
#include "tables/zut_PrefsTables.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

// --- The tables

class MessageLog : public CP_M_Listener {
 public:
  std::vector<int32_t> codes;
  void ListenToMessage(const CP_Message& m) override {
    if (m.family == kPrefsTableMessageFamily) codes.push_back(m.code);
  }
};

class PrefsTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    SetAlertPresenter([this](const AlertContent& content) {
      messages.push_back(content.message);
      return int16_t{0};
    });
  }
  void TearDown() override { SetAlertPresenter({}); }
  // Types a text into a cell through its editor, as a user would.
  static void Type(zut_PrefsTableBase& table, int32_t row, int32_t column, const std::string& t) {
    ASSERT_TRUE(table.BeginEditing(CP_TableCell{row, column}));
    table.GetEditor()->SetText(t);
    table.EndEditing();
  }
  std::vector<std::string> messages;
};

TEST_F(PrefsTablesTest, APortOutsideOneTo65535IsRefusedWithAMessage) {
  zut_PacsPrefsTable table(CP_Frame{0, 0, 500, 200}, 200);
  PacsEntry node = MakeDefaultPacsEntry();
  table.AddNode(node);
  struct Case {
    const char* typed;
    int32_t stored;
    bool refused;
  } cases[] = {{"104", 104, false},    {"123456", 104, true}, {"0", 104, true},
               {"-5", 104, true},      {"abc", 104, true},    {"65535", 65535, false},
               {"65536", 65535, true}, {"", 65535, true},     {"11112", 11112, false}};
  for (const Case& c : cases) {
    messages.clear();
    Type(table, 1, 6, c.typed);
    EXPECT_EQ(table.GetNode(1)->port, c.stored) << c.typed;
    EXPECT_EQ(messages.size(), c.refused ? 1u : 0u) << c.typed;
    if (c.refused && !messages.empty()) {
      EXPECT_NE(messages[0].find("1 to 65535"), std::string::npos) << messages[0];
    }
  }
}

// A title the network tools would refuse is refused as it is typed, with a message, and the
// old title stays: too long, a backslash, only blanks, a control character.
TEST_F(PrefsTablesTest, AnAETitleTheToolsWouldRefuseIsRefusedWhenTyped) {
  zut_PacsPrefsTable table(CP_Frame{0, 0, 500, 200}, 200);
  table.AddNode(MakeDefaultPacsEntry());
  Type(table, 1, 4, "ARCHIVE");
  ASSERT_STREQ(table.GetNode(1)->aeTitle, "ARCHIVE");
  for (const char* typed : {"ABCDEFGHIJKLMNOPQRSTUV", "AE\\TITLE", "    ", "AE\tX"}) {
    messages.clear();
    Type(table, 1, 4, typed);
    EXPECT_STREQ(table.GetNode(1)->aeTitle, "ARCHIVE") << typed;
    ASSERT_EQ(messages.size(), 1u) << typed;
    EXPECT_NE(messages[0].find("1 to 16"), std::string::npos) << messages[0];
  }
  EXPECT_EQ(table.refusedTitles, 4);
  messages.clear();
  Type(table, 1, 4, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(table.GetNode(1)->aeTitle, "ABCDEFGHIJKLMNOP");
  EXPECT_TRUE(messages.empty());
}

TEST_F(PrefsTablesTest, GroupsAndElementsAreReadAsHexadecimal) {
  zut_FieldPrefsTable table(CP_Frame{0, 0, 500, 200}, 200);
  table.AddField(SummaryField{});
  Type(table, 1, 2, "0x7FE0");
  Type(table, 1, 3, "10");
  EXPECT_EQ(table.GetField(1)->group, 0x7FE0);
  EXPECT_EQ(table.GetField(1)->element, 0x0010);
  EXPECT_EQ(table.GetCellText(CP_TableCell{1, 2}), "7FE0");
  EXPECT_EQ(table.GetCellText(CP_TableCell{1, 3}), "0010");
  EXPECT_EQ(table.GetCellText(CP_TableCell{1, 4}), " Pixel Data");
  // No hexadecimal digit at the end: 0.
  Type(table, 1, 3, "x1F-");
  EXPECT_EQ(table.GetField(1)->element, 0);
  // Names the dictionary does not hold.
  EXPECT_EQ(zut_FieldPrefsTable::StandardName(0x0009, 0x0010), " --");
  EXPECT_EQ(zut_FieldPrefsTable::StandardName(0x0010, 0x0010), " Patient's Name");
  // The standard name column is never edited.
  EXPECT_FALSE(table.CanEditCell(CP_TableCell{1, 4}));
  EXPECT_TRUE(table.CanEditCell(CP_TableCell{1, 1}));
}

TEST_F(PrefsTablesTest, TheAdministratorsNodesCannotBeChanged) {
  zut_PacsPrefsTable table(CP_Frame{0, 0, 500, 200}, 200);
  PacsEntry admin = MakeDefaultPacsEntry();
  std::strcpy(admin.mnemonic, "Main archive");
  admin.port = 104;
  table.AddNode(admin);
  table.SetRegistryRowCount(1);
  PacsEntry mine = MakeDefaultPacsEntry();
  std::strcpy(mine.mnemonic, "Mine");
  table.AddNode(mine);
  table.AddNode(mine);
  // Not edited.
  for (int32_t column = 1; column <= 6; ++column)
    EXPECT_FALSE(table.CanEditCell(CP_TableCell{1, column})) << column;
  EXPECT_FALSE(table.BeginEditing(CP_TableCell{1, 3}));
  // Not ticked: a click on its check boxes changes nothing; the user's row does change.
  const CP_Frame sendCell = table.GetCellRect(CP_TableCell{1, 1});
  table.HandleMouseDown(CP_Point{sendCell.top + 5, sendCell.left + 5}, 0);
  EXPECT_EQ(table.GetNode(1)->hasSend, 1);
  const CP_Frame mineCell = table.GetCellRect(CP_TableCell{2, 1});
  table.HandleMouseDown(CP_Point{mineCell.top + 5, mineCell.left + 5}, 0);
  EXPECT_EQ(table.GetNode(2)->hasSend, 0);
  // Not deleted, not moved.
  table.DeleteRow(1);
  EXPECT_EQ(table.CountRows(), 3);
  EXPECT_STREQ(table.GetNode(1)->mnemonic, "Main archive");
  table.SwapUserRows(1, 2);
  EXPECT_STREQ(table.GetNode(1)->mnemonic, "Main archive");
  std::strcpy(const_cast<PacsEntry*>(table.GetNode(3))->mnemonic, "Third");
  table.SwapUserRows(2, 3);
  EXPECT_STREQ(table.GetNode(2)->mnemonic, "Third");
  // A new row never goes above the administrator's.
  table.AddNode(MakeDefaultPacsEntry(), 1);
  EXPECT_STREQ(table.GetNode(1)->mnemonic, "Main archive");
  EXPECT_EQ(table.GetNode(2)->port, 11112);
  table.DeleteRow(2);
  EXPECT_EQ(table.CountRows(), 3);
}

TEST_F(PrefsTablesTest, EditsTellTheListenersWhenTheyBeginAndEnd) {
  zut_LevelPrefsTable table(CP_Frame{0, 0, 400, 200}, 200);
  LevelPreset p;
  std::strcpy(p.name, "Lung");
  p.width = 1500;
  p.centre = -600;
  table.AddPreset(p);
  table.AddPreset(LevelPreset{});
  MessageLog log;
  table.AddListener(&log);
  Type(table, 2, 2, "  400xyz");
  Type(table, 2, 3, "-40");
  EXPECT_EQ(table.GetPreset(2)->width, 400);
  EXPECT_EQ(table.GetPreset(2)->centre, -40);
  EXPECT_EQ(log.codes, (std::vector<int32_t>{'LBEG', 'LEND', 'LBEG', 'LEND'}));
  EXPECT_EQ(table.GetCurrentCell(), (CP_TableCell{2, 3}));
  // Changing rows while an edit is open ends it first.
  ASSERT_TRUE(table.BeginEditing(CP_TableCell{1, 1}));
  table.SwapRows(1, 2, true);
  EXPECT_FALSE(table.IsEditing());
  EXPECT_STREQ(table.GetPreset(2)->name, "Lung");
  table.SwapRows(2, 2, true);
  table.SwapRows(2, 9, true);
  EXPECT_STREQ(table.GetPreset(2)->name, "Lung");
  EXPECT_EQ(table.GetColumnTitle(2), "Width");
}

// --- The dialog

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.45";

class PrefsDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    fileName_ =
        "prefs-dialog-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    gPrefs = new zut_Prefs("ostrel-test", fileName_);
    gPrefs->SetDefaults();
    gPrefs->Record().stationAETitleSource = 0;
    ASSERT_EQ(gPrefs->Save(), media::noErr);
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    zut_AppServices::Get().runPreferencesDialog = [](const std::string& t, int32_t w, int32_t h) {
      (void)RunPreferencesDialog(t, w, h);
    };
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
  }
  void TearDown() override {
    SetPrefsDialogHook({});
    CP_SelectColorButton::SetChooser({});
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    std::remove(gPrefs->GetFilePath().c_str());
    DisposePrefs();
  }
  std::string FileBytes() const {
    std::ifstream in(gPrefs->GetFilePath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void OpenTwoWindows() {
    for (const char* name : {"a", "b"}) {
      const std::string folder = dir_.file(name);
      std::filesystem::create_directories(folder);
      for (int s = 0; s < 3; ++s) {
        testdata::ImageSpec spec;
        spec.rows = spec.columns = 16;
        spec.modality = "CT";
        spec.extra = {{{0x0020, 0x000D}, kStudy},
                      {{0x0020, 0x000E}, std::string(kStudy) + "." + name},
                      {{0x0020, 0x0013}, std::to_string(s + 1)}};
        ASSERT_EQ("", testdata::WriteDicom(folder + "/s" + std::to_string(s), spec));
      }
      const dk_FileSpec spec(folder, true);
      OpenDocument(&spec, kOpenFolder);
    }
    ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 2u);
  }
  template <typename T>
  static T* Find(CP_Dialog& d, int32_t tag) {
    return dynamic_cast<T*>(d.GetRootPane()->FindPaneByNumber(tag));
  }

  testdata::TempDir dir_;
  std::string fileName_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_F(PrefsDialogTest, OpensOnTheTabAskedForAndCancelChangesNothing) {
  const std::string before = FileBytes();
  const PrefsRecord record = gPrefs->Record();
  int32_t shownTab = 0;
  SetPrefsDialogHook([&](CP_Dialog& d) {
    auto* tabs = Find<CP_TabbedView>(d, 'TABS');
    ASSERT_NE(tabs, nullptr);
    shownTab = tabs->GetCurrentTab();
    // Edit every tab, then cancel.
    Find<CP_CheckBox>(d, 'TIPS')->SetValue(CP_CheckBox::kOff);
    Find<CP_PopupMenu>(d, 'THPS')->SetValue(2);
    Find<CP_SelectColorButton>(d, 'ANNC')->SetColor(CP_RGBColor{1, 2, 3});
    Find<CP_TextField_SingleLine>(d, 'SAET')->SetText("CHANGED");
    auto* presets = Find<zut_LevelPrefsTable>(d, 'LVLT');
    ASSERT_NE(presets, nullptr);
    presets->DeleteRow(1);
    QTimer::singleShot(0, [&d] { d.GetCancelButton()->Click(); });
  });
  OpenPreferencesOnTab(kPrefsTabPresets);
  EXPECT_EQ(shownTab, 4);
  EXPECT_EQ(gPrefsDialogPage, 1);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(gPrefs->Record().showTips, record.showTips);
  EXPECT_EQ(gPrefs->Record().demographicsColor, record.demographicsColor);
  EXPECT_EQ(gPrefs->Record().levelPresetCount, 11);
}

TEST_F(PrefsDialogTest, OKAppliesToEveryWindowAndTheFileReloadsTheSame) {
  OpenTwoWindows();
  for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows())
    ASSERT_EQ(w->GetController().GetStripSide(), 2);  // the default, at the left
  CP_SelectColorButton::SetChooser([](const CP_RGBColor&, CP_RGBColor* chosen) {
    *chosen = CP_RGBColor{0x1111, 0x2222, 0x3333};
    return true;
  });
  SetPrefsDialogHook([&](CP_Dialog& d) {
    Find<CP_PopupMenu>(d, 'THPS')->SetValue(2);  // "At Top"
    Find<CP_SelectColorButton>(d, 'ANNC')->Choose();
    Find<CP_PopupMenu>(d, 'LANG')->SetValue(4);  // Español
    Find<CP_CheckBox>(d, 'CNFR')->SetValue(CP_CheckBox::kOn);
    Find<CP_TextField_SingleLine>(d, 'CNSP')->SetText("12.5");
    Find<CP_TextField_SingleLine>(d, 'SAET')->SetText("STATION_TITLE_16");
    // A summary row without a label, a preset without a name, a node without names.
    auto* fields = Find<zut_FieldPrefsTable>(d, 'DCMT');
    SummaryField f;
    f.group = 0x0010;
    f.element = 0x0020;
    fields->AddField(f);
    auto* presets = Find<zut_LevelPrefsTable>(d, 'LVLT');
    LevelPreset p;
    p.width = 400;
    p.centre = 40;
    presets->AddPreset(p);
    auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
    PacsEntry n = MakeDefaultPacsEntry();
    std::strcpy(n.address, "10.0.0.5");
    n.port = 104;
    nodes->AddNode(n);
    nodes->AddNode(MakeDefaultPacsEntry());
    QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
  });
  OpenPreferencesOnTab(kPrefsTabGeneral);
  const PrefsRecord& r = gPrefs->Record();
  EXPECT_EQ(r.thumbnailStripSide, 1);
  EXPECT_EQ(r.demographicsColor, (PrefsColor{0x1111, 0x2222, 0x3333}));
  EXPECT_EQ(r.nextLanguage, 6);
  EXPECT_NE(r.language, 6);
  EXPECT_EQ(r.useFixedFrameRate, 1);
  EXPECT_FLOAT_EQ(r.fixedFrameRate, 12.5f);
  EXPECT_STREQ(r.stationAETitle, "STATION_TITLE_16");
  ASSERT_EQ(gPrefs->SummaryFields().size(), 13u);
  EXPECT_STREQ(gPrefs->SummaryFields().back().name, "Untitled 0010,0020");
  ASSERT_EQ(gPrefs->LevelPresets().size(), 12u);
  EXPECT_STREQ(gPrefs->LevelPresets().back().name, "W: 400, C: 40");
  ASSERT_EQ(gPrefs->StoredNodes().size(), 2u);
  EXPECT_STREQ(gPrefs->StoredNodes()[0].mnemonic, "10.0.0.5 : 104");
  EXPECT_STREQ(gPrefs->StoredNodes()[1].mnemonic, "---- : 11112");
  EXPECT_STREQ(gPrefs->StoredNodes()[1].aeTitle, "----");
  EXPECT_STREQ(gPrefs->StoredNodes()[1].address, "----");
  // Every open window took the new side and the new colour.
  for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
    EXPECT_EQ(w->GetController().GetStripSide(), 1);
    EXPECT_FALSE(w->GetController().AreThumbnailsHidden());
    dk_SequenceBase* sequence = w->GetController().GetFirstSequence();
    ASSERT_NE(sequence, nullptr);
    SequenceViewState* view = sequence->GetViewState();
    ASSERT_TRUE(view != nullptr && view->annotations != nullptr);
    EXPECT_EQ(view->annotations->GetColor().green, 0x2222);
  }
  // The file holds what the dialog set.
  const PrefsRecord saved = r;
  const size_t fields = gPrefs->SummaryFields().size();
  const size_t presets = gPrefs->LevelPresets().size();
  delete gPrefs;
  gPrefs = new zut_Prefs("ostrel-test", fileName_);
  const PrefsRecord& reloaded = gPrefs->Record();
  EXPECT_EQ(reloaded.thumbnailStripSide, saved.thumbnailStripSide);
  EXPECT_EQ(reloaded.demographicsColor, saved.demographicsColor);
  EXPECT_EQ(reloaded.language, 6);  // the language chosen is the next start's
  EXPECT_EQ(reloaded.useFixedFrameRate, 1);
  EXPECT_FLOAT_EQ(reloaded.fixedFrameRate, 12.5f);
  EXPECT_STREQ(reloaded.stationAETitle, "STATION_TITLE_16");
  EXPECT_EQ(gPrefs->SummaryFields().size(), fields);
  EXPECT_EQ(gPrefs->LevelPresets().size(), presets);
  ASSERT_EQ(gPrefs->StoredNodes().size(), 2u);
  EXPECT_STREQ(gPrefs->StoredNodes()[0].mnemonic, "10.0.0.5 : 104");
}

TEST_F(PrefsDialogTest, TheServerButtonsFollowTheCurrentRow) {
  SetPrefsDialogHook([&](CP_Dialog& d) {
    auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
    auto* remove = Find<CP_PushButton>(d, 'PDEL');
    auto* up = Find<CP_PushButton>(d, 'PMVU');
    auto* down = Find<CP_PushButton>(d, 'PMVD');
    ASSERT_TRUE(nodes && remove && up && down);
    Find<CP_PushButton>(d, 'PADD')->Click();
    Find<CP_PushButton>(d, 'PADD')->Click();
    EXPECT_EQ(nodes->CountRows(), 2);
    // The second row went in above the one being edited.
    EXPECT_EQ(nodes->GetCurrentCell().row, 1);
    EXPECT_TRUE(remove->IsEnabled());
    EXPECT_FALSE(up->IsEnabled());
    EXPECT_TRUE(down->IsEnabled());
    down->Click();
    EXPECT_EQ(nodes->GetCurrentCell().row, 2);
    EXPECT_TRUE(up->IsEnabled());
    EXPECT_FALSE(down->IsEnabled());
    Find<CP_PushButton>(d, 'PDEL')->Click();
    EXPECT_EQ(nodes->CountRows(), 1);
    // Thumbnail side follows the "Show thumbnails" box.
    auto* thumbs = Find<CP_CheckBox>(d, 'THON');
    thumbs->SetValue(CP_CheckBox::kOff);
    EXPECT_FALSE(Find<CP_PopupMenu>(d, 'THPS')->IsEnabled());
    thumbs->SetValue(CP_CheckBox::kOn);
    EXPECT_TRUE(Find<CP_PopupMenu>(d, 'THPS')->IsEnabled());
    QTimer::singleShot(0, [&d] { d.GetCancelButton()->Click(); });
  });
  OpenPreferencesOnTab(kPrefsTabServers);
  EXPECT_TRUE(gPrefs->StoredNodes().empty());
}

// The station's title, the retrieve port, the tools folder and the update address are values of
// the network page: a value the tools or the check would refuse keeps the dialog open with a
// message naming it (or the alert that names the missing tool); good ones reach the file.
TEST_F(PrefsDialogTest, TheNetworkValuesAreCheckedAtOKAndKept) {
  const std::string tools = dir_.file("tools");
  std::filesystem::create_directories(tools);
  auto makeTool = [&](const char* name) {
    const std::string path = tools + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  makeTool("dcmsend");
  makeTool("echoscu");
  std::vector<std::string> messages;
  std::vector<int32_t> numbers;
  SetAlertPresenter([&](const AlertContent& c) {
    numbers.push_back(c.number);
    messages.push_back(c.message);
    return int16_t{0};
  });
  struct Step {
    int32_t tag;
    std::string value;
    std::string refusedWith;  // empty: accepted
    int32_t alert = 0;
  };
  const std::vector<Step> steps = {
      {'SAET', "STATION\\ONE", "1 to 16"},
      {'SAET', "A_STATION_TITLE_OF_20", "1 to 16"},
      {'SAET', "STATION_ONE", ""},
      {'INPT', "104", "1025 to 65535"},
      {'INPT', "70000", "1025 to 65535"},
      {'INPT', "11113", ""},
      {'UPDU', "http://updates.example.org/version.xml", "https://"},
      {'UPDU', "https://updates.example.org/version.xml", ""},
      {'TOOL', dir_.file("nowhere"), "", kAlertNoNetTools},
      {'TOOL', tools, "", kAlertNoFindTool},
  };
  size_t step = 0;
  bool closed = false;
  CP_Dialog* dialog = nullptr;
  std::function<void()> next;
  SetPrefsDialogHook([&](CP_Dialog& shown) {
    dialog = &shown;
    QTimer::singleShot(0, next);
  });
  {
    next = [&] {
      CP_Dialog& d = *dialog;
      Find<CP_TabbedView>(d, 'TABS')->SetCurrentTab(1, false);
      messages.clear();
      numbers.clear();
      if (step == steps.size()) {
        // The missing tools arrive: the folder is taken now.
        makeTool("findscu");
        makeTool("movescu");
        closed = true;
        d.GetDefaultButton()->Click();
        EXPECT_TRUE(messages.empty());
        return;
      }
      const Step& s = steps[step++];
      Find<CP_TextField_SingleLine>(d, s.tag)->SetText(s.value);
      d.GetDefaultButton()->Click();
      const bool refused = !s.refusedWith.empty() || s.alert != 0;
      EXPECT_EQ(messages.size(), refused ? 1u : 0u) << s.value;
      // An accepted value closed the dialog; the next opening goes on.
      if (!refused) return;
      if (!s.refusedWith.empty() && !messages.empty()) {
        EXPECT_NE(messages[0].find(s.refusedWith), std::string::npos) << messages[0];
      }
      if (s.alert != 0 && !numbers.empty()) {
        EXPECT_EQ(numbers[0], s.alert) << s.value;
      }
      EXPECT_EQ(Find<CP_TabbedView>(d, 'TABS')->GetCurrentTab(), 5) << s.value;
      QTimer::singleShot(0, next);
    };
  }
  for (int run = 0; run < 10 && !closed; ++run) OpenPreferencesOnTab(kPrefsTabGeneral);
  EXPECT_TRUE(closed);
  EXPECT_EQ(step, steps.size());
  const PrefsRecord& r = gPrefs->Record();
  EXPECT_STREQ(r.stationAETitle, "STATION_ONE");
  EXPECT_EQ(r.incomingPort, 11113);
  EXPECT_EQ(r.networkToolsFolder.path, tools);
  EXPECT_EQ(r.updateCheckAddress, "https://updates.example.org/version.xml");
  delete gPrefs;
  gPrefs = new zut_Prefs("ostrel-test", fileName_);
  EXPECT_EQ(gPrefs->Record().incomingPort, 11113);
  EXPECT_EQ(gPrefs->Record().networkToolsFolder.path, tools);
  EXPECT_EQ(gPrefs->Record().updateCheckAddress, "https://updates.example.org/version.xml");
}

// The send destination is the node the user chose, not its row: a node added above it, typed
// in without Enter and moved through with Tab, leaves "Send to" on the same node.
TEST_F(PrefsDialogTest, TheChosenDestinationFollowsItsNodeWhenANodeIsAddedAboveIt) {
  for (const char* name : {"Archive", "Orthanc"}) {
    PacsEntry e = MakeDefaultPacsEntry();
    std::snprintf(e.mnemonic, sizeof e.mnemonic, "%s", name);
    std::snprintf(e.aeTitle, sizeof e.aeTitle, "%s", name);
    std::snprintf(e.address, sizeof e.address, "127.0.0.1");
    e.hasSend = e.hasQR = 1;
    gPrefs->StoredNodes().push_back(e);
  }
  gPrefs->Record().storedNodeCount = 2;
  gPrefs->Record().defaultSendNode = 2;  // Orthanc
  gPrefs->Record().queryNode = 2;
  ASSERT_STREQ(gPrefs->GetSendPacsEntry(2)->mnemonic, "Orthanc");
  SetPrefsDialogHook([&](CP_Dialog& d) {
    auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
    ASSERT_NE(nodes, nullptr);
    // On Orthanc's row, Add puts the new node above it and opens its name.
    ASSERT_TRUE(nodes->BeginEditing(CP_TableCell{2, 3}));
    Find<CP_PushButton>(d, 'PADD')->Click();
    ASSERT_EQ(nodes->CountRows(), 3);
    ASSERT_TRUE(nodes->IsEditing());
    EXPECT_EQ(nodes->GetEditedCell(), (CP_TableCell{2, 3}));
    // Name, then Tab to the title, Tab to the address, Tab to the port.
    const char* typed[] = {"Modality", "MODALITY", "127.0.0.2", "4242"};
    for (int column = 3; column <= 6; ++column) {
      ASSERT_EQ(nodes->GetEditedCell(), (CP_TableCell{2, column}));
      nodes->GetEditor()->SetText(typed[column - 3]);
      if (column == 6) break;
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(nodes->GetEditor()->GetWidget(), &tab);
      QApplication::processEvents();
    }
    // The port, typed without Enter, is kept when Add is clicked (the new node goes above).
    Find<CP_PushButton>(d, 'PADD')->Click();
    ASSERT_EQ(nodes->CountRows(), 4);
    EXPECT_EQ(nodes->GetNode(3)->port, 4242);
    Find<CP_PushButton>(d, 'PDEL')->Click();  // the empty node goes again
    ASSERT_EQ(nodes->CountRows(), 3);
    EXPECT_EQ(nodes->GetNode(2)->port, 4242);
    QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
  });
  OpenPreferencesOnTab(kPrefsTabServers);
  ASSERT_EQ(gPrefs->StoredNodes().size(), 3u);
  EXPECT_STREQ(gPrefs->StoredNodes()[1].mnemonic, "Modality");
  EXPECT_STREQ(gPrefs->StoredNodes()[1].aeTitle, "MODALITY");
  EXPECT_STREQ(gPrefs->StoredNodes()[1].address, "127.0.0.2");
  EXPECT_EQ(gPrefs->StoredNodes()[1].port, 4242);
  EXPECT_STREQ(gPrefs->GetSendPacsEntry(gPrefs->Record().defaultSendNode)->mnemonic, "Orthanc");
  EXPECT_STREQ(gPrefs->GetQueryPacsEntry(gPrefs->Record().queryNode)->mnemonic, "Orthanc");
  // And after a reload from the file.
  delete gPrefs;
  gPrefs = new zut_Prefs("ostrel-test", fileName_);
  EXPECT_STREQ(gPrefs->GetSendPacsEntry(gPrefs->Record().defaultSendNode)->mnemonic, "Orthanc");
}

// Types `text` into a field's widget key by key, as a keyboard would.
void TypeKeys(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    const int key = c.isLetter() && c.unicode() < 0x80 ? c.toUpper().unicode()
                    : c == QChar(0xC4)                 ? int{Qt::Key_Adiaeresis}
                                                       : c.unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// Escape as the keyboard sends it to the widget with the focus: first offered to shortcuts,
// then pressed; a key the widget does not take goes up to its dialog.
void PressEscape(QWidget* widget) {
  QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(widget, &shortcut);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::processEvents();
}

// Escape while a server's cell is edited drops that cell's edit alone: the dialog stays with
// everything else typed. Escape in the dialog then asks before the changes go; kept, OK stores
// them.
TEST_F(PrefsDialogTest, EscapeInAServerCellEndsItsEditAndTheDialogAsksBeforeDroppingChanges) {
  std::vector<int32_t> alerts;
  int16_t answer = 1;  // Cancel: go on editing
  SetAlertPresenter([&](const AlertContent& c) {
    alerts.push_back(c.number);
    return answer;
  });
  bool stillOpen = false, closedByEscape = false;
  SetPrefsDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
      ASSERT_NE(nodes, nullptr);
      Find<CP_PushButton>(d, 'PADD')->Click();
      ASSERT_TRUE(nodes->IsEditing());
      const int32_t row = nodes->CountRows();
      TypeKeys(nodes->GetEditor()->GetWidget(), "Orthanc");
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(nodes->GetEditor()->GetWidget(), &tab);
      QApplication::processEvents();
      ASSERT_EQ(nodes->GetEditedCell(), (CP_TableCell{row, 4}));
      TypeKeys(nodes->GetEditor()->GetWidget(), "WRONG");
      PressEscape(nodes->GetEditor()->GetWidget());
      QApplication::processEvents();
      stillOpen = d.IsRunningModal();
      EXPECT_FALSE(nodes->IsEditing());
      EXPECT_STREQ(nodes->GetNode(row)->mnemonic, "Orthanc");
      EXPECT_STREQ(nodes->GetNode(row)->aeTitle, "");
      EXPECT_TRUE(alerts.empty());
      // Escape in the dialog itself: the changes are there, so it asks; Cancel keeps them.
      PressEscape(Find<CP_TextField_SingleLine>(d, 'SAET')->GetWidget());
      EXPECT_EQ(alerts, std::vector<int32_t>{kAlertDiscardPrefsChanges});
      EXPECT_TRUE(d.IsRunningModal());
      closedByEscape = !d.IsRunningModal();
      d.GetDefaultButton()->Click();
    });
  });
  OpenPreferencesOnTab(kPrefsTabServers);
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(closedByEscape);
  ASSERT_EQ(gPrefs->StoredNodes().size(), 1u);
  EXPECT_STREQ(gPrefs->StoredNodes()[0].mnemonic, "Orthanc");

  // Without a change Escape closes at once; with one, Discard drops it.
  for (const bool change : {false, true}) {
    alerts.clear();
    answer = 0;  // Discard
    SetPrefsDialogHook([&](CP_Dialog& d) {
      QTimer::singleShot(0, [&] {
        if (change) Find<CP_TextField_SingleLine>(d, 'SAET')->SetText("DROPPED");
        PressEscape(Find<CP_TextField_SingleLine>(d, 'SAET')->GetWidget());
        if (alerts.empty() && d.IsRunningModal()) d.GetCancelButton()->Click();
      });
    });
    OpenPreferencesOnTab(kPrefsTabServers);
    EXPECT_EQ(alerts.size(), change ? 1u : 0u);
    EXPECT_STRNE(gPrefs->Record().stationAETitle, "DROPPED");
    EXPECT_EQ(gPrefs->StoredNodes().size(), 1u);
  }
}

// A letter outside ASCII in an AE title is refused with the field's message, which says why,
// as it is typed in a server's cell and at OK for the station's title; nothing is dropped from
// what was typed.
TEST_F(PrefsDialogTest, AnAETitleWithALetterOutsideAsciiIsRefusedWithItsMessage) {
  std::vector<std::string> messages;
  SetAlertPresenter([&](const AlertContent& c) {
    messages.push_back(c.message + " " + c.explanation);
    return int16_t{0};
  });
  PacsEntry e = MakeDefaultPacsEntry();
  std::snprintf(e.mnemonic, sizeof e.mnemonic, "Archive");
  std::snprintf(e.aeTitle, sizeof e.aeTitle, "ARCHIVE");
  std::snprintf(e.address, sizeof e.address, "127.0.0.1");
  gPrefs->StoredNodes().push_back(e);
  gPrefs->Record().storedNodeCount = 1;
  const QString typed = QString::fromUtf8("ORTH\xC3\x84NC");
  std::string inStationField;
  SetPrefsDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
      ASSERT_NE(nodes, nullptr);
      ASSERT_TRUE(nodes->BeginEditing(CP_TableCell{1, 4}));
      TypeKeys(nodes->GetEditor()->GetWidget(), typed);
      EXPECT_EQ(nodes->GetEditor()->GetText(), typed.toStdString());
      nodes->EndEditing();
      EXPECT_STREQ(nodes->GetNode(1)->aeTitle, "ARCHIVE");
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("ASCII"), std::string::npos) << messages[0];
      messages.clear();
      auto* station = Find<CP_TextField_SingleLine>(d, 'SAET');
      station->SelectAll();
      TypeKeys(station->GetWidget(), typed);
      inStationField = station->GetText();
      d.GetDefaultButton()->Click();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("ASCII"), std::string::npos) << messages[0];
      EXPECT_TRUE(d.IsRunningModal());
      station->SetText("ORTHANC");
      d.GetDefaultButton()->Click();
    });
  });
  OpenPreferencesOnTab(kPrefsTabServers);
  EXPECT_EQ(inStationField, typed.toStdString());
  EXPECT_STREQ(gPrefs->StoredNodes()[0].aeTitle, "ARCHIVE");
  EXPECT_STREQ(gPrefs->Record().stationAETitle, "ORTHANC");
}

// A server's address reaches the network tools as an argument: one that is not a host name or
// an IP address (a leading dash, a blank, shell signs) is refused as it is typed, with a message
// that says what an address is, and the old address stays. Only good ones reach the file.
TEST_F(PrefsDialogTest, AnAddressThatNamesNoHostIsRefusedAsItIsTyped) {
  std::vector<std::string> messages;
  SetAlertPresenter([&](const AlertContent& c) {
    messages.push_back(c.message + " " + c.explanation);
    return int16_t{0};
  });
  PacsEntry e = MakeDefaultPacsEntry();
  std::snprintf(e.mnemonic, sizeof e.mnemonic, "Archive");
  std::snprintf(e.aeTitle, sizeof e.aeTitle, "ARCHIVE");
  std::snprintf(e.address, sizeof e.address, "127.0.0.1");
  gPrefs->StoredNodes().push_back(e);
  gPrefs->Record().storedNodeCount = 1;
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"-h $(id);x", "127.0.0.1"},        {"-pacs", "127.0.0.1"},
      {"pacs host", "127.0.0.1"},         {"pacs_1.example.org", "127.0.0.1"},
      {"pacs-.example.org", "127.0.0.1"}, {"pacs..example.org", "127.0.0.1"},
      {"pacs;rm", "127.0.0.1"},           {"pacs-1.example.org", "pacs-1.example.org"},
      {"192.168.1.20", "192.168.1.20"},   {"fe80::1", "fe80::1"},
  };
  SetPrefsDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
      ASSERT_NE(nodes, nullptr);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        if (!nodes->BeginEditing(CP_TableCell{1, 5})) {
          ADD_FAILURE() << "the address cannot be edited";
          break;
        }
        TypeKeys(nodes->GetEditor()->GetWidget(), QString::fromUtf8(c.typed));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(nodes->GetEditor()->GetWidget(), &enter);
        QApplication::processEvents();
        EXPECT_FALSE(nodes->IsEditing());
        EXPECT_STREQ(nodes->GetNode(1)->address, c.stored);
        const bool refused = std::strcmp(c.typed, c.stored) != 0;
        EXPECT_EQ(messages.size(), refused ? 1u : 0u);
        if (refused && !messages.empty()) {
          EXPECT_NE(messages[0].find("host name"), std::string::npos) << messages[0];
        }
      }
      EXPECT_EQ(nodes->refusedAddresses, 7);
      d.GetDefaultButton()->Click();
    });
  });
  OpenPreferencesOnTab(kPrefsTabServers);
  EXPECT_STREQ(gPrefs->StoredNodes()[0].address, "fe80::1");
  EXPECT_EQ(FileBytes().find("$(id)"), std::string::npos);
  delete gPrefs;
  gPrefs = new zut_Prefs("ostrel-test", fileName_);
  EXPECT_STREQ(gPrefs->StoredNodes()[0].address, "fe80::1");
}

// Red pixels of a table cell as the table draws it.
int RedPixels(zut_PacsPrefsTable& table, const CP_TableCell& cell) {
  const QImage image = table.GetWidget()->grab().toImage();
  const CP_Frame r = table.GetCellRect(cell);
  const qreal scale = image.devicePixelRatio();
  int red = 0;
  for (int y = r.top; y < r.top + r.height; ++y) {
    for (int x = r.left; x < r.left + r.width; ++x) {
      const QColor c = image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
    }
  }
  return red;
}

// A title, an address or a port in the preferences file (written by an older version, or by
// hand) that a run would refuse is shown in red in its cell, where the user fixes it by typing;
// the values a run takes are drawn as ever.
TEST_F(PrefsDialogTest, ValuesFromTheFileThatARunWouldRefuseShowInRedUntilFixed) {
  PacsEntry bad = MakeDefaultPacsEntry();
  std::snprintf(bad.mnemonic, sizeof bad.mnemonic, "Old archive");
  std::snprintf(bad.aeTitle, sizeof bad.aeTitle, "ARCHIVE_MAIN_1234");
  std::snprintf(bad.address, sizeof bad.address, "-h $(id);x");
  bad.port = 0;
  PacsEntry good = MakeDefaultPacsEntry();
  std::snprintf(good.mnemonic, sizeof good.mnemonic, "Archive");
  std::snprintf(good.aeTitle, sizeof good.aeTitle, "ARCHIVE");
  std::snprintf(good.address, sizeof good.address, "pacs.example.org");
  gPrefs->StoredNodes() = {bad, good};
  gPrefs->Record().storedNodeCount = 2;
  ASSERT_EQ(gPrefs->Save(), media::noErr);
  delete gPrefs;
  gPrefs = new zut_Prefs("ostrel-test", fileName_);
  ASSERT_EQ(gPrefs->StoredNodes().size(), 2u);
  ASSERT_STREQ(gPrefs->StoredNodes()[0].aeTitle, "ARCHIVE_MAIN_1234");
  SetPrefsDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      auto* nodes = Find<zut_PacsPrefsTable>(d, 'PVLT');
      ASSERT_NE(nodes, nullptr);
      for (int32_t column = 3; column <= 6; ++column) {
        SCOPED_TRACE(column);
        if (column == 3) {
          EXPECT_EQ(RedPixels(*nodes, CP_TableCell{1, column}), 0);
        } else {
          EXPECT_GT(RedPixels(*nodes, CP_TableCell{1, column}), 0);
        }
        EXPECT_EQ(RedPixels(*nodes, CP_TableCell{2, column}), 0);
      }
      const char* typed[] = {"ARCHIVE_MAIN", "pacs.example.org", "104"};
      for (int32_t column = 4; column <= 6; ++column) {
        if (!nodes->BeginEditing(CP_TableCell{1, column})) {
          ADD_FAILURE() << column << " cannot be edited";
          continue;
        }
        TypeKeys(nodes->GetEditor()->GetWidget(), typed[column - 4]);
        nodes->EndEditing();
      }
      QApplication::processEvents();
      for (int32_t column = 3; column <= 6; ++column) {
        EXPECT_EQ(RedPixels(*nodes, CP_TableCell{1, column}), 0) << column;
      }
      d.GetDefaultButton()->Click();
    });
  });
  OpenPreferencesOnTab(kPrefsTabServers);
  EXPECT_STREQ(gPrefs->StoredNodes()[0].aeTitle, "ARCHIVE_MAIN");
  EXPECT_STREQ(gPrefs->StoredNodes()[0].address, "pacs.example.org");
  EXPECT_EQ(gPrefs->StoredNodes()[0].port, 104);
}

// The fixed frame rate is one the cine can play, 1 to 120 frames a second: 0, a negative rate
// or one beyond 120 is refused at OK with the field's message, and the rate stored stays.
TEST_F(PrefsDialogTest, AFixedFrameRateOutsideOneTo120IsRefused) {
  std::vector<std::string> messages;
  SetAlertPresenter([&](const AlertContent& c) {
    messages.push_back(c.message + " " + c.explanation);
    return int16_t{0};
  });
  gPrefs->Record().useFixedFrameRate = 1;
  gPrefs->Record().fixedFrameRate = 15;
  struct Case {
    const char* typed;
    float stored;  // 0: refused
  } cases[] = {{"0", 0},        {"-10", 0},    {"121", 0},   {"abc", 0}, {"", 0},
               {"12.5", 12.5f}, {"7,5", 7.5f}, {"120", 120}, {"1", 1}};
  for (const Case& c : cases) {
    messages.clear();
    bool refused = false;
    SetPrefsDialogHook([&](CP_Dialog& d) {
      QTimer::singleShot(0, [&] {
        if (Find<CP_CheckBox>(d, 'CNFR')->GetValue() != CP_CheckBox::kOn)
          Find<CP_CheckBox>(d, 'CNFR')->ClickSelf();
        Find<CP_TextField_SingleLine>(d, 'CNSP')->SetText(c.typed);
        d.GetDefaultButton()->Click();
        // A refusal says so, and the dialog stays.
        refused = !messages.empty();
        if (refused) {
          EXPECT_EQ(Find<CP_TabbedView>(d, 'TABS')->GetCurrentTab(), kPrefsTabGeneral);
          // Discard what was typed.
          d.GetCancelButton()->Click();
        }
      });
    });
    const float before = gPrefs->Record().fixedFrameRate;
    OpenPreferencesOnTab(kPrefsTabServers);
    EXPECT_EQ(refused, c.stored == 0) << c.typed;
    if (c.stored == 0) {
      EXPECT_EQ(gPrefs->Record().fixedFrameRate, before) << c.typed;
      ASSERT_GE(messages.size(), 1u) << c.typed;
      EXPECT_NE(messages[0].find("1 to 120"), std::string::npos) << messages[0];
    } else {
      EXPECT_EQ(gPrefs->Record().fixedFrameRate, c.stored) << c.typed;
      EXPECT_TRUE(messages.empty()) << c.typed << ": " << (messages.empty() ? "" : messages[0]);
    }
  }
}

// The presets menu of a window's tool panel: "Edit Presets..." is enabled and opens the dialog
// on its presets tab; the window's presets menu then lists what the dialog applied.
TEST_F(PrefsDialogTest, EditPresetsInAWindowOpensThePresetsTab) {
  OpenTwoWindows();
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  ASSERT_NE(win->GetToolPanel(), nullptr);
  zut_ImageButton* presets = win->GetToolPanel()->PresetsButton();
  ASSERT_NE(presets, nullptr);
  CP_Menu& menu = *presets->GetPopupMenu();
  win->FillPresetsMenu(menu);
  int32_t edit = 0;
  for (int32_t i = 1; i <= menu.CountItems(); ++i)
    if (menu.GetItem(i)->text == "Edit Presets...") edit = i;
  ASSERT_GT(edit, 0);
  EXPECT_TRUE(menu.GetItem(edit)->enabled);
  int32_t shownTab = 0;
  SetPrefsDialogHook([&](CP_Dialog& d) {
    shownTab = Find<CP_TabbedView>(d, 'TABS')->GetCurrentTab();
    auto* table = Find<zut_LevelPrefsTable>(d, 'LVLT');
    LevelPreset p;
    std::strcpy(p.name, "Dialog preset");
    p.width = 80;
    p.centre = 35;
    table->AddPreset(p, 1);
    QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
  });
  EXPECT_EQ(win->HandleColorsButton(edit, static_cast<CP_Control*>(presets)), media::noErr);
  EXPECT_EQ(shownTab, kPrefsTabPresets);
  EXPECT_EQ(gPrefsDialogPage, 1);
  win->FillPresetsMenu(menu);
  bool listed = false;
  for (int32_t i = 1; i <= menu.CountItems(); ++i)
    if (menu.GetItem(i)->text == "Dialog preset") listed = true;
  EXPECT_TRUE(listed);
}

// The memory the image caches may keep is the machine's share until the user picks a size. The
// size picked holds at once for the windows already open (what their caches keep in memory
// beyond it is given back, least recently read first) and at the next start (the file keeps it);
// Automatic goes back to the machine's share.
TEST_F(PrefsDialogTest, MemoryForImagesHoldsForTheOpenWindowsAtOnce) {
  OpenTwoWindows();
  std::vector<zut_ImageBuffer*> caches;
  for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) {
    zut_FrameGridDoc* doc = w->GetFrameGrid()->GetFrameDoc();
    ASSERT_EQ(doc->EnsureItemPictureCache(), media::noErr);
    caches.push_back(doc->GetItemCache());
  }
  // The windows' own records of their frames count against the same budget.
  const int64_t records = ImageMemoryInUse();
  // Three pictures of 32 MB in each window's cache, each read twice: kept in memory.
  const media::Rect bounds = media::MakeRect(0, 0, 2048, 4096);
  media::GWorldPtr picture = nullptr, back = nullptr;
  ASSERT_EQ(media::QTNewGWorld(&picture, media::k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0),
            media::noErr);
  ASSERT_EQ(media::QTNewGWorld(&back, media::k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0),
            media::noErr);
  const int64_t bytes = int64_t{2048} * 4096 * 4;
  for (zut_ImageBuffer* cache : caches)
    for (int32_t frame = 1; frame <= 3; ++frame) {
      std::memset(picture->portPixMap->baseAddr, frame * 40,
                  size_t(picture->portPixMap->rowBytesFull) * 2048);
      FrameStoreRequest r;
      r.world = picture;
      r.frameKey = frame;
      r.ownerKey = 999;
      ASSERT_EQ(cache->StoreFrame(&r), media::noErr);
      for (int read = 0; read < 2; ++read)
        ASSERT_EQ(cache->GetFrame(frame, 999, back, nullptr), media::noErr);
    }
  EXPECT_EQ(ImageMemoryInUse(),
            records + std::min(6 * bytes, (DefaultImageMemoryBudget() - records) / bytes * bytes));

  const std::string automatic =
      "Automatic (" + std::to_string(DefaultImageMemoryBudget() >> 20) + " MB)";
  auto choose = [&](const std::string& text) {
    SetPrefsDialogHook([&, text](CP_Dialog& d) {
      auto* popup = Find<CP_PopupMenu>(d, 'IMEM');
      ASSERT_NE(popup, nullptr);
      EXPECT_EQ(popup->GetMenu()->GetItem(1)->text, automatic);
      for (int32_t i = 1; i <= popup->GetMenu()->CountItems(); ++i)
        if (popup->GetMenu()->GetItem(i)->text == text) popup->SetValue(i);
      EXPECT_EQ(popup->GetMenu()->GetItem(popup->GetValue())->text, text);
      QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
    });
    OpenPreferencesOnTab(kPrefsTabGeneral);
  };
  choose("128 MB");
  EXPECT_EQ(gPrefs->Record().imageMemoryMB, 128);
  EXPECT_EQ(ImageMemoryBudget(), int64_t{128} << 20);
  EXPECT_LE(ImageMemoryInUse(), int64_t{128} << 20);
  // The second window's, read last, then the last the first window read, as far as the room
  // beside the records goes.
  const int64_t kept = ((int64_t{128} << 20) - records) / bytes;
  EXPECT_EQ(caches[1]->mappedBytes(), std::min<int64_t>(kept, 3) * bytes);
  EXPECT_EQ(caches[0]->mappedBytes(), std::max<int64_t>(kept - 3, 0) * bytes);
  EXPECT_EQ(caches[0]->FindEntry(1, 999)->spool->rowsView, nullptr);
  for (zut_ImageBuffer* cache : caches)
    for (int32_t frame = 1; frame <= 3; ++frame) {
      ASSERT_EQ(cache->GetFrame(frame, 999, back, nullptr), media::noErr);
      EXPECT_EQ(static_cast<uint8_t*>(static_cast<void*>(back->portPixMap->baseAddr))[7],
                frame * 40);
    }
  {
    const zut_Prefs reloaded("ostrel-test", fileName_);
    EXPECT_EQ(reloaded.Record().imageMemoryMB, 128);
  }

  choose(automatic);
  EXPECT_EQ(gPrefs->Record().imageMemoryMB, 0);
  EXPECT_EQ(ImageMemoryBudget(), DefaultImageMemoryBudget());
  media::DisposeGWorld(picture);
  media::DisposeGWorld(back);
  SetImageMemoryBudget(0);
}

// Not a check: photographs every tab for scripts/screenshot_prefs (which sets the folder and
// the language) and does nothing otherwise.
TEST_F(PrefsDialogTest, PhotographsEveryTab) {
  const char* folder = std::getenv("PREFS_SCREENSHOT_DIR");
  if (folder == nullptr) GTEST_SKIP() << "only for scripts/screenshot_prefs";
  const char* language = std::getenv("PREFS_SCREENSHOT_LANGUAGE");
  const int16_t saved = gInterfaceLanguage;
  gInterfaceLanguage = static_cast<int16_t>(language ? std::atoi(language) : 0);
  // The lists named as a first start in the language names them.
  gPrefs->SetDefaults();
  PacsEntry node = MakeDefaultPacsEntry();
  std::strcpy(node.mnemonic, "Main archive");
  std::strcpy(node.aeTitle, "ARCHIVE");
  std::strcpy(node.address, "pacs.hospital.example");
  node.port = 104;
  gPrefs->StoredNodes().push_back(node);
  for (int32_t tab = 1; tab <= 5; ++tab) {
    SetPrefsDialogHook([&](CP_Dialog& d) {
      QTimer::singleShot(700, [&d, folder, tab, language] {
        const std::string path = std::string(folder) + "/prefs-tab" + std::to_string(tab) + "-" +
                                 (language ? language : "0") + ".png";
        EXPECT_TRUE(d.GetWidget()->grab().save(QString::fromStdString(path)));
        d.GetCancelButton()->Click();
      });
    });
    OpenPreferencesOnTab(tab);
  }
  gInterfaceLanguage = saved;
}

}  // namespace
