// The tool panel's cine rate controls, its sequence popup, showing the current item, the
// browser window's list pane and its largest size.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "image_win_fixture.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_TextField.h"
#include "support/test_config.h"
#include "tables/zut_SplitterView.h"
#include "tables/zut_StaticEditText.h"
#include "tables/zut_StaticEditWithArrows.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWinSizing.h"
#include "windows/zut_ToolPanel.h"

namespace {

using imagewintest::FakeApp;
using imagewintest::FakeGrid;

// A window with preferences, a tool panel and the small patient list; the grey clip current.
struct CineFixture {
  CineFixture()
      : prefs("ostrel-test", "unused-prefs"),
        win(nullptr, "US", 1100, 700, (prefs.SetDefaults(), &prefs)),
        list(win.GetController().GetPatientRoot()),
        content(CP_Frame{0, 0, 1300, 700}),
        gridPane(content.MakeSubPane<CP_Pane>(CP_Frame{32, 0, 900, 600})),
        pane(content.MakeSubPane<CP_Pane>(CP_Frame{32, 900, 200, 600})),
        panel(content, *gridPane, *pane, &win) {
    win.SetGridPort(&grid);
    win.SetAppPort(&app);
    win.SetToolPanel(&panel);
    win.SetHasToolPanel(true);
    win.SetHasCineControls(true);
    win.GetController().SelectSequence(list.usGrey);
  }
  ~CineFixture() { win.SetToolPanel(nullptr); }

  zut_Prefs prefs;
  FakeGrid grid;
  FakeApp app;
  zut_ImageWin win;
  controllertest::PatientList list;
  CP_Pane content;
  CP_Pane* gridPane;
  CP_Pane* pane;
  zut_ToolPanel panel;
};

TEST(CineRate, ArrowsMarkAndTextFollowTheFixedRateAndTheReadiness) {
  struct Case {
    bool fixed, ready, masking;
    bool arrowsShown, markShown, textEnabled;
    std::string text;
  } cases[] = {
      {false, true, false, true, false, true, " 15 fps"},
      {false, false, false, true, false, false, "Loading..."},
      {false, false, true, true, false, false, "Masking..."},
      {true, true, false, false, true, false, " 15 fps"},
  };
  for (const Case& c : cases) {
    CineFixture f;
    f.prefs.Record().useFixedFrameRate = c.fixed ? 1 : 0;
    f.grid.ready = c.ready;
    if (c.masking) f.win.GetController().GetCurrentViewState()->subtractionOn = 1;
    f.panel.UpdateCinePanel(f.win);
    const std::string at =
        std::to_string(c.fixed) + std::to_string(c.ready) + std::to_string(c.masking);
    EXPECT_EQ(f.panel.RateArrows()->IsShownSelf(), c.arrowsShown) << at;
    EXPECT_EQ(f.panel.FixedRateMark()->IsShownSelf(), c.markShown) << at;
    EXPECT_EQ(f.panel.RateText()->IsEnabled(), c.textEnabled) << at;
    EXPECT_EQ(f.panel.RateText()->GetText(), c.text) << at;
  }
}

TEST(CineRate, TheArrowsSetTheSequencesRateAndShowItRounded) {
  CineFixture f;
  dk_SequenceBase* s = f.list.usGrey;
  f.panel.RateArrows()->SetValue(24);
  EXPECT_NEAR(s->GetPlaybackRate(&f.prefs), 24.0f, 0.01f);
  EXPECT_EQ(f.panel.RateText()->GetText(), " 24 fps");

  // A rate of 12.7 shows as 13 and stays 12.7 in the sequence.
  s->SetPlaybackRate(12.7f);
  f.win.UpdateCineRate();
  EXPECT_EQ(f.panel.RateArrows()->GetValue(), 13);
  EXPECT_EQ(f.panel.RateText()->GetText(), " 13 fps");
  EXPECT_NEAR(s->GetPlaybackRate(&f.prefs), 12.7f, 0.01f);

  // With the rate fixed by the preferences the arrows change nothing.
  f.prefs.Record().useFixedFrameRate = 1;
  const float ownRate = s->GetPlaybackRate(nullptr);
  f.panel.RateArrows()->SetValue(40);
  EXPECT_FLOAT_EQ(s->GetPlaybackRate(nullptr), ownRate);
  EXPECT_FLOAT_EQ(s->GetPlaybackRate(&f.prefs), f.prefs.Record().fixedFrameRate);
}

TEST(SequencePopup, OneItemPerRowAndTheCurrentSequencesRowShown) {
  CineFixture f;
  f.win.UpdateSequencePopup();
  CP_PopupMenu* popup = f.panel.Popup(7067);
  ASSERT_NE(popup, nullptr);
  DOController& c = f.win.GetController();
  // Each item's number is the row the controller goes to: a sequence's row holds its title.
  for (dk_SequenceBase* s :
       {static_cast<dk_SequenceBase*>(f.list.ct), static_cast<dk_SequenceBase*>(f.list.usGrey),
        static_cast<dk_SequenceBase*>(f.list.usColour)}) {
    const int32_t row = c.GetRowOfSequence(s);
    ASSERT_GT(row, 0);
    ASSERT_LE(row, popup->GetMenu()->CountItems());
    char title[1024] = {};
    s->GetTitle(title);
    EXPECT_EQ(popup->GetMenu()->GetItem(row)->text, title);
  }
  EXPECT_EQ(c.GetSequenceAtRow(popup->GetValue()), f.list.usGrey);
  // Patients, studies, the US series with a row of its own and three sequences.
  EXPECT_EQ(popup->GetMenu()->CountItems(), 8);

  // Indented, the levels show; choosing an item goes to that row's sequence.
  f.panel.FillSequencePopup(f.win, true);
  EXPECT_EQ(
      popup->GetMenu()->GetItem(c.GetRowOfSequence(f.list.usColour))->text.rfind("         ", 0),
      0u);
  popup->SetValue(c.GetRowOfSequence(f.list.ct));
  EXPECT_EQ(c.GetCurrentSequence(), f.list.ct);
}

TEST(ShowCurrentItem, TheGridShowsItOrThePanelIsRefreshed) {
  CineFixture f;
  f.panel.SetFrameFieldText("x");
  f.grid.showsCurrent = true;
  f.win.ShowCurrentItem();
  EXPECT_EQ(f.grid.showCurrent, std::vector<bool>{false});
  EXPECT_EQ(f.panel.GetFrameFieldText(), "x");
  f.grid.showsCurrent = false;
  f.win.ShowCurrentItem();
  EXPECT_EQ(f.panel.GetFrameFieldText(), "1 of 5");
  // Not in the DICOM data view.
  f.win.GetController().SetContentMode(kContentDicomData);
  f.grid.showCurrent.clear();
  f.win.ShowCurrentItem();
  EXPECT_TRUE(f.grid.showCurrent.empty());
}

TEST(ListPane, CollapsesAndExpandsUnlessTheSplitterIsHeld) {
  EXPECT_FALSE(ToggleListPane(nullptr));
  EXPECT_FALSE(ShowListPane(nullptr, true));
  CP_Pane host(CP_Frame{0, 0, 800, 600});
  auto* splitter = host.MakeSubPane<zut_SplitterView>(250, CP_Frame{0, 0, 800, 600}, 0, 0);
  splitter->SetPanes(splitter->MakeSubPane<CP_Pane>(CP_Frame{0, 0, 250, 600}),
                     splitter->MakeSubPane<CP_Pane>(CP_Frame{0, 260, 540, 600}));
  splitter->SetAdorner(std::make_unique<zut_SplitterAdorner>(true));
  EXPECT_FALSE(ShowListPane(splitter, true));  // already shown
  EXPECT_TRUE(ToggleListPane(splitter));
  EXPECT_TRUE(splitter->IsCollapsed());
  splitter->Lock();  // a series cine runs
  EXPECT_FALSE(ToggleListPane(splitter));
  EXPECT_FALSE(ShowListPane(splitter, true));
  EXPECT_TRUE(splitter->IsCollapsed());
  splitter->Unlock();
  EXPECT_TRUE(ShowListPane(splitter, true));
  EXPECT_FALSE(splitter->IsCollapsed());
}

TEST(WindowSize, LargestContentThatFitsTheMainFrame) {
  struct Case {
    int32_t width, height, side, top;
    int16_t maxWidth, maxHeight;
  } cases[] = {
      {1920, 1040, 8, 31, 1904, 993},
      {800, 600, 0, 0, 800, 600},
      {100, 50, 60, 0, 0, 0},              // frames larger than the area
      {70000, 70000, 0, 0, 32767, 32767},  // beyond 16 bits
  };
  for (const Case& c : cases) {
    const WindowContentSize size = ComputeMaxWindowSize(c.width, c.height, c.side, c.top);
    EXPECT_EQ(size.width, c.maxWidth) << c.width;
    EXPECT_EQ(size.height, c.maxHeight) << c.height;
  }
}

}  // namespace

namespace {

// The texts of a menu, separators as "-".
std::vector<std::string> Texts(const CP_Menu& menu) {
  std::vector<std::string> out;
  for (int i = 1; i <= menu.CountItems(); ++i)
    out.push_back(menu.GetItem(i)->separator ? "-" : menu.GetItem(i)->text);
  return out;
}

TEST(PanelMenus, PopupsReadTheirMenusInTheInterfaceLanguage) {
  const int16_t saved = gInterfaceLanguage;
  struct Case {
    int16_t language;
    std::vector<std::string> layout, orientation;
    std::string fit, reset5, none, handTip, sequenceScopeTip;
  } cases[] = {
      {0,
       {"1 x 1", "1 x 2", "2 x 2", "2 x 3", "3 x 3", "3 x 4", "4 x 4", "-", "Other..."},
       {"Flip Horizontal", "Flip Vertical", "-", "Rotate Left", "Rotate Right"},
       "Fit in Window",
       "Reset Measurements",
       "None",
       "Hand tool",
       "Tool scope: Sequence"},
      {1,
       {"1 x 1", "1 x 2", "2 x 2", "2 x 3", "3 x 3", "3 x 4", "4 x 4", "-", "Autre..."},
       {"Retourner horizontalement", "Retourner verticalement", "-", "Pivoter à gauche",
        "Pivoter à droite"},
       "Ajuster à la fenêtre",
       "Réinitialiser les mesures",
       "Aucune",
       "Outil main",
       "Portée de l’outil\u00a0: pile"},
  };
  for (const Case& c : cases) {
    gInterfaceLanguage = c.language;
    CineFixture f;
    EXPECT_EQ(Texts(*f.panel.Popup(7070)->GetMenu()), c.layout);
    EXPECT_EQ(Texts(*f.panel.Button(7073)->GetPopupMenu()), c.orientation);
    // Zoom: thirteen levels, a separator, then fitting, where the zoom handler expects them.
    std::shared_ptr<CP_Menu> zoom;
    for (zut_ImageButton* b : f.panel.ButtonsWithId(1301))
      if (b->GetPopupMenu()) zoom = b->GetPopupMenu();
    ASSERT_TRUE(zoom);
    ASSERT_EQ(zoom->CountItems(), 15);
    EXPECT_TRUE(zoom->GetItem(14)->separator);
    EXPECT_EQ(zoom->GetItem(15)->text, c.fit);
    EXPECT_EQ(Texts(*f.panel.Button(1009)->GetPopupMenu())[5], c.reset5);
    // The colour tables: "None", a separator, then ten tables under their own names.
    const std::vector<std::string> tables = Texts(*f.panel.Popup(7071)->GetMenu());
    ASSERT_EQ(tables.size(), 12u);
    EXPECT_EQ(tables[0], c.none);
    EXPECT_EQ(tables[9], "Hot Iron");
    // Tool tips in the same language.
    EXPECT_EQ(f.panel.Button(7040)->GetToolTip(), c.handTip);
    f.panel.UpdateScopeButtons(f.win);
    EXPECT_EQ(f.panel.Button(7066)->GetToolTip(), c.sequenceScopeTip);
    // The marquee's menu: entire image, user selection, a separator, the regions' place.
    EXPECT_EQ(f.panel.Button(7041)->GetPopupMenu()->CountItems(), 4);
  }
  gInterfaceLanguage = saved;
}

}  // namespace

namespace {

struct Status : CP_CommandStatus {
  std::map<int32_t, bool> on;
  void EnableCommand(CommandT c) override { on[c] = true; }
  void DisableCommand(CommandT c) override { on[c] = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
};

// A one-frame image with a manufacturer and a private group.
dk_ImageFile* MakeTaggedFile(const testdata::TempDir& dir) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 4;
  spec.bitsAllocated = spec.bitsStored = 8;
  spec.highBit = 7;
  spec.modality = "CT";
  spec.extra = {{{0x0008, 0x0070}, "ACME Scanners"}, {{0x0009, 0x0010}, "ACME 1.0"}};
  const std::string path = dir.file("tagged");
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  auto file = std::make_unique<dk_ImageFile>();
  EXPECT_EQ(media::noErr, file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)));
  return file.release();
}

// The labels of the table's shown rows.
std::vector<std::string> Labels(zut_DicomElemTable& table) {
  std::vector<std::string> out;
  for (const CP_TreeTableItem* row : table.GetShownItems()) out.push_back(row->GetLabel());
  return out;
}

int32_t RowStartingWith(zut_DicomElemTable& table, const std::string& start) {
  const std::vector<std::string> labels = Labels(table);
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i].rfind(start, 0) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

TEST(DicomDataView, SwitchingShowsTheFilesElementsAndTheChosenOnesValues) {
  CineFixture f;
  CP_Pane* dataPane = f.content.MakeSubPane<CP_Pane>(CP_Frame{32, 0, 900, 600});
  f.panel.BuildDicomDataView(f.win, *dataPane);
  EXPECT_FALSE(dataPane->IsShownSelf());
  auto* sequence = new dk_Sequence;
  dk_DicomBaseElem::AppendChild(f.list.ctSeries, std::unique_ptr<dk_DicomBaseElem>(sequence));
  dk_DicomBaseElem::AppendChild(sequence,
                                std::unique_ptr<dk_DicomBaseElem>(MakeTaggedFile(f.list.dir)));
  f.win.GetController().SelectSequence(sequence);

  (void)f.win.ObeyCommand(1514);  // DICOM data view
  EXPECT_TRUE(dataPane->IsShownSelf());
  EXPECT_FALSE(f.gridPane->IsShownSelf());
  zut_DicomElemTable& table = *f.panel.DataTable();
  // Nothing chosen yet: the two places say what they will show.
  EXPECT_EQ(table.GetDescriptionText(), "Group/Element description text");
  EXPECT_EQ(table.GetContentsText(), "Element contents");
  // The groups come first; their elements when they are opened.
  EXPECT_EQ(RowStartingWith(table, "0x0070: Manufacturer"), 0);
  f.panel.Button(7107)->Click();
  const int32_t manufacturer = RowStartingWith(table, "0x0070: Manufacturer");
  ASSERT_GT(manufacturer, 0);
  // Private elements follow the controller's switch, which the preferences set.
  const bool privateShown = f.win.GetController().ShowsPrivateElements();
  EXPECT_EQ(RowStartingWith(table, "Group 0x0009") > 0, privateShown);

  // The chosen element: its description and value; it can become a summary field.
  table.SelectRow(manufacturer);
  EXPECT_EQ(table.GetDescriptionText(),
            "Manufacturer\nElem. 0008, 0070 : Long string\n1 item, 14 bytes");
  EXPECT_EQ(table.GetContentsText(), "ACME Scanners");
  Status s;
  EXPECT_TRUE(f.win.FindCommandStatus(1542, s));
  EXPECT_TRUE(s.on[1542]);
  // The table's context menu holds the command.
  ASSERT_TRUE(table.GetContextMenu());
  ASSERT_GT(table.GetContextMenu()->CountItems(), 0);
  EXPECT_EQ(table.GetContextMenu()->GetItem(1)->command, 1542);
  (void)f.win.ObeyCommand(1542);
  EXPECT_TRUE(f.prefs.IsSummaryField(0x0008, 0x0070));
  // A group row is no element.
  table.SelectRow(RowStartingWith(table, "Group 0x0008"));
  EXPECT_TRUE(f.win.FindCommandStatus(1542, s));
  EXPECT_FALSE(s.on[1542]);

  // The private-elements switch lists them or leaves them out; collapsing leaves the groups.
  EXPECT_EQ(f.panel.PrivateElementsBox()->GetValue(),
            privateShown ? CP_CheckBox::kOn : CP_CheckBox::kOff);
  f.panel.PrivateElementsBox()->SetValue(privateShown ? CP_CheckBox::kOff : CP_CheckBox::kOn);
  EXPECT_EQ(RowStartingWith(table, "Group 0x0009") > 0, !privateShown);
  f.panel.Button(7107)->Click();
  // The private creator has no name in the dictionary.
  const std::vector<std::string> opened = Labels(table);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "0x0010: ") > 0, !privateShown);
  f.panel.Button(7108)->Click();
  for (const std::string& label : Labels(table)) EXPECT_EQ(label.rfind("Group ", 0), 0u) << label;
  f.panel.Button(7107)->Click();
  EXPECT_GT(RowStartingWith(table, "0x0070: Manufacturer"), 0);

  (void)f.win.ObeyCommand(1513);  // back to the image
  EXPECT_FALSE(dataPane->IsShownSelf());
  EXPECT_TRUE(f.gridPane->IsShownSelf());
}

}  // namespace

namespace {

// Files made by others: sequences, nested private sequences, truncated and odd files. Every one
// fills without a crash; the sequences show their items (a private sequence in an implicit-VR
// file reads as unknown bytes, as no dictionary says it is a sequence).
TEST(DicomDataView, FilesOfOthersWithSequencesAndDamage) {
  const std::string dir = OSTREL_PYDICOM_DIR;
  if (dir.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
  struct Case {
    const char* name;
    bool hasItems;
  } cases[] = {{"rtplan.dcm", true},        {"nested_priv_SQ.dcm", false},
               {"CT_small.dcm", false},     {"rtplan_truncated.dcm", false},
               {"MR_truncated.dcm", false}, {"badVR.dcm", false},
               {"UN_sequence.dcm", false}};
  modeltest::TestSourceFactory factory;
  int32_t opened = 0;
  for (const Case& c : cases) {
    dk_ImageFile file;
    // A file too damaged to open has nothing to list.
    if (file.OpenImageSource(kOpenDicom, dk_FileSpec(dir + "/" + c.name, false)) != media::noErr) {
      EXPECT_FALSE(c.hasItems) << c.name;
      continue;
    }
    ++opened;
    zut_DicomElemTable table(CP_Frame{0, 0, 600, 400});
    table.SetFile(&file);
    table.SetShowPrivate(true);
    table.Refill();
    table.ExpandAll();
    const std::vector<std::string> labels = Labels(table);
    bool items = false;
    for (const std::string& l : labels) items = items || l.rfind("Sequence Item ", 0) == 0;
    if (c.hasItems) {
      EXPECT_TRUE(items) << c.name;
    }
    // Every row can be chosen and shows its description.
    for (int32_t row = 1; row <= table.RowCount(); ++row) table.SelectRow(row);
  }
  EXPECT_GE(opened, 3);
}

}  // namespace

namespace {

TEST(PanelMenus, TheZoomPopupFollowsTheCurrentFramesZoom) {
  CineFixture f;
  f.win.GetController().GetCurrentFrameInfo()->display.zoom = 2 * 65536;
  f.panel.UpdateZoomControls(f.win);
  std::shared_ptr<CP_Menu> zoom;
  for (zut_ImageButton* b : f.panel.ButtonsWithId(1301))
    if (b->GetPopupMenu()) zoom = b->GetPopupMenu();
  ASSERT_TRUE(zoom);
  for (int i = 1; i <= 13; ++i) EXPECT_EQ(zoom->GetItem(i)->checked, i == 4) << i;  // 200 %
  // A 4 x 4 frame may not be drawn smaller than 32 pixels: 50 % and below are off.
  EXPECT_FALSE(zoom->GetItem(9)->enabled);
  EXPECT_TRUE(zoom->GetItem(1)->enabled);
}

}  // namespace
