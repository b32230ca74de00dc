// The image window over a controller with a small patient list: keys, commands, closing,
// cine and the tool panel, with the frame grid played by a recording stand-in.

#include "windows/zut_ImageWin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_Commands.h"
#include "app/zut_Strings.h"
#include "controller_fixtures.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "documents/zut_Notices.h"
#include "image_win_fixture.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_TextField.h"
#include "kit/CP_Types.h"
#include "windows/DOControllerPayloads.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWinClose.h"
#include "windows/zut_ImageWinKeys.h"
#include "windows/zut_ToolPanel.h"

namespace {

using controllertest::PatientList;
using imagewintest::FakeApp;
using imagewintest::FakeGrid;
using imagewintest::Fixture;
using imagewintest::Recorder;
using imagewintest::Sent;
using imagewintest::WatchedWin;

TEST(ImageWindow, KeysReachTheControllerAndTheCine) {
  Fixture f;
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Left, kit_mod::Ctrl));
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::PageDown, 0));
  ASSERT_GE(f.recorder.sent.size(), 2u);
  EXPECT_EQ(f.recorder.sent[0], (Sent{26, 3, 0, 0}));
  EXPECT_EQ(f.recorder.sent[1], (Sent{27, 11, 0, 0}));

  f.win.GetController().SetTool(Tool::WindowLevel);
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Space, 0));
  EXPECT_TRUE(f.win.IsPlaying());
  EXPECT_TRUE(f.win.IsSizePinned());  // no resizing while it plays
  ASSERT_EQ(f.grid.plays.size(), 1u);
  EXPECT_EQ(CinePlayCount::Get(), 1);
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Cancel, 0));  // Escape stops
  EXPECT_FALSE(f.win.IsPlaying());
  EXPECT_FALSE(f.win.IsSizePinned());
  EXPECT_EQ(CinePlayCount::Get(), 0);

  // Brightness/contrast keeps a held Space for the grid's temporary hand, so its press plays
  // nothing; a tap (let go with nothing pressed between) plays as the Cine menu offers, and a
  // press stops a playing cine whatever the tool. The crop marquee plays at the press.
  f.win.GetController().SetTool(Tool::BrightnessContrast);
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Space, 0));
  EXPECT_FALSE(f.win.IsPlaying());
  EXPECT_TRUE(f.win.HandleKeyRelease(kit_key::Space, 0));
  EXPECT_TRUE(f.win.IsPlaying());
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Space, 0));
  EXPECT_FALSE(f.win.IsPlaying());
  EXPECT_FALSE(f.win.HandleKeyRelease(kit_key::Space, 0));
  EXPECT_FALSE(f.win.IsPlaying());
  f.win.GetController().SetTool(Tool::Crop);
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Space, 0));
  EXPECT_TRUE(f.win.IsPlaying());
  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Cancel, 0));
}

// A window that records the commands that reach it.
class CommandLog : public zut_ImageWin {
 public:
  CommandLog() : zut_ImageWin(nullptr, "w", 400, 300, nullptr) {}
  int32_t ObeyCommand(CommandT c) override {
    obeyed.push_back(c);
    return 0;
  }
  std::vector<int32_t> obeyed;
};

TEST(ImageWindow, EveryAcceleratorReachesTheWindowsCommandHandler) {
  CommandLog win;
  int32_t count = 0;
  const AcceleratorEntry* table = AcceleratorTable(&count);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_TRUE(win.HandleAcceleratorKey(table[i].virtualKey,
                                         kit_mod::Ctrl | (table[i].shift ? kit_mod::Shift : 0)));
    expected.push_back(table[i].command);
  }
  EXPECT_EQ(win.obeyed, expected);
  // Keys typed in the window's content: Ctrl+PageDown enlarges, Ctrl+w closes.
  win.obeyed.clear();
  ASSERT_NE(win.GetContentPane(), nullptr);
  EXPECT_TRUE(win.GetContentPane()->HandleKeyPress(kit_key::PageDown, 0, kit_mod::Ctrl));
  EXPECT_TRUE(win.GetContentPane()->HandleKeyPress('w', U'w', kit_mod::Ctrl));
  EXPECT_EQ(win.obeyed, (std::vector<int32_t>{1302, 3}));
  // The keypad's plus and minus zoom, with or without a text from the platform; the main
  // keyboard's minus has no accelerator, and keypad 0 fits the window like Ctrl+0.
  win.obeyed.clear();
  const int32_t keypad = kit_mod::Ctrl | kit_mod::Keypad;
  EXPECT_TRUE(win.GetContentPane()->HandleKeyPress('+', U'+', keypad));
  EXPECT_TRUE(win.GetContentPane()->HandleKeyPress('-', 0, keypad));
  EXPECT_TRUE(win.GetContentPane()->HandleKeyPress('0', U'0', keypad));
  (void)win.GetContentPane()->HandleKeyPress('-', U'-', kit_mod::Ctrl);
  EXPECT_EQ(win.obeyed, (std::vector<int32_t>{1302, 1303, 1305}));
  win.obeyed.clear();
  EXPECT_FALSE(win.HandleAcceleratorKey('W', 0));  // without Ctrl
  EXPECT_FALSE(win.HandleAcceleratorKey('Q', kit_mod::Ctrl));
  EXPECT_TRUE(win.obeyed.empty());
}

struct TestShape : BaseMeasurement {
  std::unique_ptr<BaseMeasurement> Clone() const override { return std::make_unique<TestShape>(); }
};

TEST(ImageWindow, DeleteAndClearMeasurements) {
  Fixture f;
  dk_SequenceBase* s = f.list.usGrey;  // 5 frames, frame 2 current
  auto* own = new TestShape;
  auto* other = new TestShape;
  FrameShapesMgr& here = s->GetFrameInfo(2)->shapes;
  here.AddShape(own);
  here.SelectShape(own);
  here.SetCurrentShape(own);
  s->GetFrameInfo(4)->shapes.AddShape(other);

  EXPECT_TRUE(f.win.HandleKeyPress(kit_key::Delete, 0));
  EXPECT_EQ(here.List().Count(), 0);
  ASSERT_EQ(f.grid.changes.size(), 1u);
  EXPECT_EQ(f.grid.changes[0], (std::vector<int32_t>{14, 0, 1}));

  // Clearing all frames empties frame 4 and reports it without redrawing the current frame.
  f.grid.changes.clear();
  f.win.GetController().SetScopeMode(kScopeWholeSequence);
  (void)f.win.ObeyCommand(1568);
  EXPECT_EQ(s->GetFrameInfo(4)->shapes.List().Count(), 0);
  EXPECT_EQ(f.grid.changes, (std::vector<std::vector<int32_t>>{{14, 4, 0}}));
}

TEST(ImageWindow, MarkCommandsAndTheirStatus) {
  Fixture f;  // three sequences: the CT, the grey US clip and the colour US image
  dk_PatientListRoot* root = f.win.GetController().GetPatientRoot();
  struct Status : CP_CommandStatus {
    std::map<int32_t, bool> on;
    std::map<int32_t, std::string> text;
    void EnableCommand(CommandT c) override { on[c] = true; }
    void DisableCommand(CommandT c) override { on[c] = false; }
    void SetCommandCheck(CommandT, bool) override {}
    void SetCommandText(CommandT c, const std::string& t) override { text[c] = t; }
  };
  auto status = [&f] {
    Status s;
    for (int32_t c : {1220, 1221, 1222}) EXPECT_TRUE(f.win.FindCommandStatus(c, s));
    return s;
  };
  (void)f.win.ObeyCommand(1220);  // the current sequence
  EXPECT_TRUE(f.list.usGrey->IsMarked());
  Status s = status();
  EXPECT_EQ(s.text[1220], GetLocalizedString(1200, 73));
  EXPECT_TRUE(s.on[1221]);
  EXPECT_TRUE(s.on[1222]);
  (void)f.win.ObeyCommand(1223);  // toggle: the other two marked, the clip not
  EXPECT_EQ(root->CountMarkedSequences(), 2);
  EXPECT_FALSE(f.list.usGrey->IsMarked());
  (void)f.win.ObeyCommand(1221);
  EXPECT_EQ(root->CountMarkedSequences(), 3);
  EXPECT_FALSE(status().on[1221]);  // nothing left to mark
  (void)f.win.ObeyCommand(1222);
  EXPECT_EQ(root->CountMarkedSequences(), 0);
  s = status();
  EXPECT_FALSE(s.on[1222]);
  EXPECT_EQ(s.text[1220], GetLocalizedString(1200, 72));
}

TEST(ImageWindow, ZoomStepsFromTheCurrentFrame) {
  Fixture f;
  f.Display().zoom = 3277;  // 1/20
  EXPECT_EQ(f.win.ObeyCommand(1302), 0);
  f.Display().zoom = 3277;
  EXPECT_EQ(f.win.ObeyCommand(1303), 0);
  EXPECT_EQ(f.win.ObeyCommand(1600), 0);
  std::vector<int32_t> zooms;
  for (const Sent& s : f.recorder.sent)
    if (s.family == 30 && s.code == 44) zooms.push_back(s.zoom);
  EXPECT_EQ(zooms, (std::vector<int32_t>{6554, 1638, 65536}));
}

TEST(ImageWindow, RevertGoesToTheFirstFrameOnlyInSequenceScope) {
  Fixture f;
  f.win.GetController().SetScopeMode(kScopeWholeSequence);
  (void)f.win.ObeyCommand(1009);
  EXPECT_EQ(f.recorder.sent, (std::vector<Sent>{{30, 51, 0, 0}, {26, 3, 0, 0}}));
  f.recorder.sent.clear();
  f.win.GetController().SetScopeMode(kScopeCurrentFrame);
  (void)f.win.ObeyCommand(1009);
  EXPECT_EQ(f.recorder.sent, (std::vector<Sent>{{30, 51, 0, 0}}));
}

TEST(ImageWindow, StatusOfPlayAndLayout) {
  Fixture f;
  f.grid.layout = GridLayout{2, 1};
  struct Status : CP_CommandStatus {
    std::map<int32_t, bool> on, checked;
    std::map<int32_t, std::string> text;
    void EnableCommand(CommandT c) override { on[c] = true; }
    void DisableCommand(CommandT c) override { on[c] = false; }
    void SetCommandCheck(CommandT c, bool v) override { checked[c] = v; }
    void SetCommandText(CommandT c, const std::string& t) override { text[c] = t; }
  } s;
  for (int32_t c : {1401, 1592, 1584}) EXPECT_TRUE(f.win.FindCommandStatus(c, s));
  EXPECT_TRUE(s.on[1401]);
  EXPECT_NE(s.text[1401].find("Space"), std::string::npos);
  EXPECT_TRUE(s.checked[1592]);
  EXPECT_FALSE(s.checked[1584]);
  f.grid.ready = false;
  EXPECT_TRUE(f.win.FindCommandStatus(1401, s));
  EXPECT_FALSE(s.on[1401]);
  EXPECT_EQ(s.text[1401].find("Space"), std::string::npos);
}

// Reset Frame Position is offered only where it would move the image: a frame panned off
// centre whose image is larger than its cell. A never-panned frame is drawn centred, and a pan
// kept from a smaller cell does not show while the whole image fits.
TEST(ImageWindow, ResetFramePositionOnlyWhereThePanShows) {
  struct Case {
    int32_t pan[2];
    bool scrolls;
    bool enabled;
  } cases[] = {
      {{0, 0}, true, false},
      {{kFixedHalf, kFixedHalf}, true, false},
      {{29312, kFixedHalf}, true, true},
      {{kFixedHalf, 0x4000}, true, true},
      {{29312, kFixedHalf}, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Display().pan[0] = c.pan[0];
    f.Display().pan[1] = c.pan[1];
    f.grid.scrolls = c.scrolls;
    struct : CP_CommandStatus {
      bool on = false;
      void EnableCommand(CommandT) override { on = true; }
      void DisableCommand(CommandT) override { on = false; }
      void SetCommandCheck(CommandT, bool) override {}
      void SetCommandText(CommandT, const std::string&) override {}
    } s;
    EXPECT_TRUE(f.win.FindCommandStatus(cmd::ResetFramePosition, s));
    EXPECT_EQ(s.on, c.enabled) << c.pan[0] << " " << c.pan[1] << " " << c.scrolls;
  }
}

TEST(ImageWindow, ClosingWithUnsavedMipImagesAsksAndCancelKeepsTheWindow) {
  CP_M_DeferredTask::DiscardAll();
  int16_t answer = 2;  // Cancel
  std::vector<int32_t> alerts;
  SetAlertPresenter([&](const AlertContent& c) {
    alerts.push_back(c.rowId);
    return answer;
  });
  bool destroyed = false;
  auto* win = new WatchedWin(&destroyed);
  FakeApp app;
  app.mipImages = 2;
  win->SetAppPort(&app);
  EXPECT_FALSE(win->AttemptClose());
  EXPECT_EQ(alerts, std::vector<int32_t>{20212});
  EXPECT_FALSE(CP_M_DeferredTask::AnyPending());
  CP_M_DeferredTask::RunPending();
  EXPECT_FALSE(destroyed);

  answer = 1;  // Don't Save: the closer runs after the event
  EXPECT_TRUE(win->AttemptClose());
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(CP_M_DeferredTask::AnyPending());
  CP_M_DeferredTask::RunPending();
  EXPECT_TRUE(destroyed);
  SetAlertPresenter(nullptr);
}

TEST(ImageWindow, SeriesPlayMovesOnAfterARunEnds) {
  Fixture f;
  // The US series holds a 5-frame clip and a 1-frame colour image: a series play replays the
  // clip, since nothing else can play.
  PrefsRecord* none = nullptr;
  (void)none;
  (void)f.win.ObeyCommand(1408);
  EXPECT_EQ(f.win.GetPlayScope(), 1);
  ASSERT_EQ(f.win.StartCine(true), media::noErr);
  EXPECT_EQ(f.win.GetSeriesDirection(), 1);
  ASSERT_EQ(f.grid.plays.size(), 1u);
  EXPECT_EQ(f.grid.plays[0], (std::vector<int32_t>{2, 1, 1}));  // from frame 2, once
  f.win.ListenToMessage(CP_Message{15, 17, nullptr, 0});        // the run ended
  // Without preferences the loop mode is "no loop": the series play ends there.
  EXPECT_FALSE(f.win.IsPlaying());
  EXPECT_EQ(f.win.GetSeriesDirection(), 0);
  EXPECT_EQ(CinePlayCount::Get(), 0);
}

// A sequence with ultrasound regions.
class RegionSequence : public dk_Sequence {
 public:
  RegionSequence() { region_.regionSpatialFormat = 1; }
  bool IsUltrasound() override { return true; }
  const UltrasoundRegion* GetUltrasoundRegions() override { return &region_; }
  int32_t GetUltrasoundRegionCount() override { return 1; }

 private:
  UltrasoundRegion region_{};
};

TEST(ToolPanel, ScopeRingAndRegionBlock) {
  Fixture f;
  CP_Pane content(CP_Frame{0, 0, 1300, 700});
  CP_Pane* grid = content.MakeSubPane<CP_Pane>(CP_Frame{32, 0, 900, 600});
  CP_Pane* measurements = content.MakeSubPane<CP_Pane>(CP_Frame{32, 900, 200, 600});
  zut_ToolPanel panel(content, *grid, *measurements, &f.win);
  f.win.SetToolPanel(&panel);
  f.win.SetHasToolPanel(true);

  // The scope ring: the pushed frame-scope button says nothing; the other one takes over.
  zut_ImageButton* frameScope = panel.Button(7065);
  zut_ImageButton* sequenceScope = panel.Button(7066);
  ASSERT_TRUE(frameScope && sequenceScope);
  f.win.GetController().SetScopeMode(kScopeCurrentFrame);
  frameScope->Click();
  EXPECT_EQ(f.win.GetController().GetScopeMode(), kScopeCurrentFrame);
  sequenceScope->Click();
  EXPECT_EQ(f.win.GetController().GetScopeMode(), kScopeWholeSequence);
  EXPECT_TRUE(sequenceScope->IsPushed());
  EXPECT_FALSE(frameScope->IsPushed());

  // Every tool button carries the next tab number from 301.
  EXPECT_GE(panel.Button(7050)->GetPaneNumber(), 301);

  // From an ultrasound sequence with regions to a CT: the block hides and the table rises 91.
  RegionSequence us;
  f.win.GetController().SelectSequence(&us);
  panel.UpdateUSRegionsBlock(f.win);
  EXPECT_TRUE(panel.IsUSBlockShown());
  EXPECT_TRUE(panel.RegionBlock()->IsShownSelf());
  const CP_Frame low = panel.TableFrame()->GetFrame();
  EXPECT_EQ(low.top, zut_ToolPanel::kTableTop);
  f.win.GetController().SelectSequence(f.list.ct);
  panel.UpdateUSRegionsBlock(f.win);
  EXPECT_FALSE(panel.IsUSBlockShown());
  EXPECT_FALSE(panel.RegionBlock()->IsShownSelf());
  const CP_Frame high = panel.TableFrame()->GetFrame();
  EXPECT_EQ(high.top, low.top - zut_ToolPanel::kUSBlockHeight);
  EXPECT_EQ(high.Bottom(), low.Bottom());
  f.win.SetToolPanel(nullptr);
}

TEST(ToolPanel, ZoomAndFrameFields) {
  Fixture f;
  CP_Pane content(CP_Frame{0, 0, 1300, 700});
  CP_Pane* grid = content.MakeSubPane<CP_Pane>(CP_Frame{32, 0, 900, 600});
  CP_Pane* measurements = content.MakeSubPane<CP_Pane>(CP_Frame{32, 900, 200, 600});
  zut_ToolPanel panel(content, *grid, *measurements, &f.win);
  f.win.SetToolPanel(&panel);
  f.win.SetHasToolPanel(true);
  f.Display().zoom = 21845;  // 1/3
  f.win.ListenToMessage(CP_Message{7084, 17, nullptr, 1});
  EXPECT_EQ(panel.GetZoomFieldText(), "33.33");
  for (const char* refused : {"0", "-5"}) {
    f.recorder.sent.clear();
    panel.SetZoomFieldText(refused);
    f.win.ListenToMessage(CP_Message{7084, 17, nullptr, 0});
    EXPECT_TRUE(f.recorder.sent.empty()) << refused;
  }
  panel.SetZoomFieldText("150");
  f.win.ListenToMessage(CP_Message{7084, 17, nullptr, 0});
  ASSERT_EQ(f.recorder.sent.size(), 1u);
  EXPECT_EQ(f.recorder.sent[0].zoom, 98304);

  // The layout popup: a listed layout, then "Other..." answered with 2 rows by 1 column.
  f.recorder.sent.clear();
  f.win.ListenToMessage(CP_Message{7070, 0, panel.Popup(7070), 4});
  EXPECT_EQ(panel.Popup(7070)->GetValue(), 4);
  f.win.ListenToMessage(CP_Message{7070, 0, panel.Popup(7070), 9});
  EXPECT_EQ(panel.Popup(7070)->GetValue(), 9);
  EXPECT_EQ(f.recorder.sent,
            (std::vector<Sent>{{25, 2, 3 + 2 * 65536, 0}, {25, 2, 1 + 2 * 65536, 0}}));

  // The selection shown in the four fields; an empty one shows blanks.
  const media::Rect selection{10, 20, 110, 140};
  f.win.ListenToMessage(CP_Message{1, 17, nullptr, selection});
  EXPECT_EQ(panel.Field(7088)->GetText(), "20");
  EXPECT_EQ(panel.Field(7089)->GetText(), "10");
  EXPECT_EQ(panel.Field(7090)->GetText(), "120");
  EXPECT_EQ(panel.Field(7091)->GetText(), "100");
  f.win.ListenToMessage(CP_Message{1, 17, nullptr, media::Rect{}});
  EXPECT_EQ(panel.Field(7090)->GetText(), " ");

  // Colours: the tool bar's button picks the colour tool, window/level where VOI windowing
  // applies; the presets button's menu runs its items.
  // The measurement tools, the calibration line among them, are enabled with an image.
  ASSERT_NE(panel.Button(ctl::DistanceTool), nullptr);
  ASSERT_NE(panel.Button(ctl::CalibrateTool), nullptr);
  panel.UpdatePanelEnabling(f.win);
  EXPECT_EQ(panel.Button(ctl::DistanceTool)->IsEnabled(), f.win.CanAdjustImage());
  EXPECT_EQ(panel.Button(ctl::CalibrateTool)->IsEnabled(), f.win.CanAdjustImage());

  const std::vector<zut_ImageButton*> colourButtons = panel.ButtonsWithId(7043);
  ASSERT_EQ(colourButtons.size(), 2u);
  ASSERT_NE(panel.PresetsButton(), nullptr);
  zut_ImageButton* toolBarColours =
      colourButtons[0] == panel.PresetsButton() ? colourButtons[1] : colourButtons[0];
  EXPECT_EQ(f.win.HandleColorsButton(0, static_cast<CP_Control*>(toolBarColours)), media::noErr);
  EXPECT_EQ(f.win.GetController().GetTool(), Tool::BrightnessContrast);
  f.grid.voi = true;
  EXPECT_EQ(f.win.HandleColorsButton(0, static_cast<CP_Control*>(toolBarColours)), media::noErr);
  EXPECT_EQ(f.win.GetController().GetTool(), Tool::WindowLevel);
  EXPECT_EQ(f.win.HandleColorsButton(3, static_cast<CP_Control*>(toolBarColours)), media::paramErr);
  CP_Menu& menu = *panel.PresetsButton()->GetPopupMenu();
  f.win.FillPresetsMenu(menu);
  // Original, (no user presets and no section for them), a separator, Make, Edit, a separator,
  // Adjust; in the interface language, and the item whose dialog is not built yet (Edit)
  // disabled.
  ASSERT_EQ(menu.CountItems(), 6);
  EXPECT_EQ(menu.GetItem(1)->text, "Original");
  EXPECT_EQ(menu.GetItem(3)->text, "Make Preset...");
  EXPECT_TRUE(menu.GetItem(3)->enabled);
  EXPECT_FALSE(menu.GetItem(4)->enabled);
  EXPECT_EQ(menu.GetItem(6)->text, "Adjust...");
  EXPECT_TRUE(menu.GetItem(6)->enabled);
  {
    const int16_t saved = gInterfaceLanguage;
    gInterfaceLanguage = 1;
    f.win.FillPresetsMenu(menu);
    gInterfaceLanguage = saved;
    EXPECT_EQ(menu.GetItem(3)->text, "Créer un préréglage...");
    EXPECT_EQ(menu.GetItem(6)->text, "Ajuster...");
    f.win.FillPresetsMenu(menu);
  }
  const void* presets = static_cast<CP_Control*>(panel.PresetsButton());
  f.recorder.sent.clear();
  EXPECT_EQ(f.win.HandleColorsButton(1, presets), media::noErr);
  EXPECT_EQ(f.recorder.sent, (std::vector<Sent>{{30, 30, 0, 0}}));
  EXPECT_EQ(f.win.HandleColorsButton(3, presets), media::noErr);
  EXPECT_EQ(f.app.makePresets, 1);
  EXPECT_EQ(f.win.HandleColorsButton(2, presets), media::paramErr);  // a separator
  EXPECT_EQ(f.win.HandleColorsButton(1, nullptr), media::paramErr);

  // The measured rate replaces the colour section while frames are shown, renewed at most
  // every half second of cine time; a full refresh brings the colour section back.
  struct Tick {
    int64_t clock;
    double rate;
    const char* shown;
  } ticks[] = {{100, 15, "15.0"},
               {400, 20, "15.0"},
               {600, 20, "20.0"},
               {1099, 7.5, "20.0"},
               {1100, 7.5, " 7.5"}};
  for (const Tick& t : ticks) {
    f.grid.clock = t.clock;
    f.grid.rate = t.rate;
    f.win.ListenToMessage(CP_Message{13, 17, nullptr, 0});
    EXPECT_TRUE(panel.IsMeasuredRateShown());
    EXPECT_EQ(panel.GetMeasuredRateText(), t.shown) << t.clock;
  }
  f.win.ListenToMessage(CP_Message{8, 17, nullptr, 0});
  EXPECT_FALSE(panel.IsMeasuredRateShown());

  // Frame counter: 5 of 5 is taken, 6 is not.
  f.recorder.sent.clear();
  panel.SetFrameFieldText("5");
  f.win.ListenToMessage(CP_Message{7085, 17, nullptr, 0});
  panel.SetFrameFieldText("6");
  f.win.ListenToMessage(CP_Message{7085, 17, nullptr, 0});
  EXPECT_EQ(f.recorder.sent, (std::vector<Sent>{{26, 7, 5, 0}}));
  f.win.SetToolPanel(nullptr);
}

}  // namespace
