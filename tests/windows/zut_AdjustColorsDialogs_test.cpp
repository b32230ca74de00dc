// The colour adjustment dialogs operated as a user would, in a browser window opened on a CT
// folder: Adjust Colors (key L) opens the window dialog, its slider, arrows, typed values and
// presets preview on the current frame, OK applies over the window's scope and Cancel puts the
// frame back.

#include "windows/zut_AdjustColorsDialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"
#include "tables/OstUpDownArrows.h"
#include "tables/zut_Slider.h"
#include "tables/zut_TextFields.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

// The dialog's parts, found the way a user sees them: top to bottom.
struct Parts {
  std::vector<zut_Slider*> sliders;
  std::vector<OstUpDownArrows*> arrows;
  std::vector<zut_AutoApplyTxtField*> fields;
  CP_PopupMenu* presets = nullptr;
  CP_CheckBox* preview = nullptr;
  std::vector<std::string> texts;
};

Parts Find(CP_Dialog& dialog) {
  Parts p;
  for (const std::unique_ptr<CP_Pane>& pane : dialog.GetRootPane()->GetSubPanes()) {
    if (auto* s = dynamic_cast<zut_Slider*>(pane.get())) p.sliders.push_back(s);
    if (auto* a = dynamic_cast<OstUpDownArrows*>(pane.get())) p.arrows.push_back(a);
    if (auto* f = dynamic_cast<zut_AutoApplyTxtField*>(pane.get())) p.fields.push_back(f);
    if (auto* m = dynamic_cast<CP_PopupMenu*>(pane.get())) p.presets = m;
    if (auto* c = dynamic_cast<CP_CheckBox*>(pane.get())) p.preview = c;
  }
  for (CP_Control* c : dialog.GetControls())
    if (auto* t = dynamic_cast<CP_StaticText*>(c)) p.texts.push_back(t->GetText());
  return p;
}

void Press(CP_Dialog& dialog, int32_t message) {
  for (CP_Control* c : dialog.GetControls())
    if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == message) b->Click();
}

// Runs `operate` inside the dialog's modal run, then presses `button`.
void Operate(std::function<void(CP_Dialog&, Parts&)> operate, int32_t button,
             std::string* title = nullptr) {
  SetImageDialogHook([operate, button, title](CP_Dialog& dialog) {
    if (title != nullptr) *title = dialog.GetTitle();
    QTimer::singleShot(0, [&dialog, operate, button] {
      Parts parts = Find(dialog);
      EXPECT_EQ(parts.sliders.size(), 2u);
      EXPECT_EQ(parts.arrows.size(), 2u);
      EXPECT_EQ(parts.fields.size(), 2u);
      EXPECT_NE(parts.presets, nullptr);
      EXPECT_NE(parts.preview, nullptr);
      if (parts.sliders.size() == 2 && parts.arrows.size() == 2 && parts.fields.size() == 2 &&
          parts.presets != nullptr && parts.preview != nullptr)
        operate(dialog, parts);
      Press(dialog, button);
    });
  });
}

class AdjustColorsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    WindowLevelPreviewState() = true;
    BrightnessContrastPreviewState() = true;
    // Two CT slices of one series, each with its own window.
    for (int s = 0; s < 2; ++s) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 32;
      spec.modality = "CT";
      spec.windowCenter = 1000 + 100 * s;
      spec.windowWidth = 400;
      spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.38"},
                    {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.38.1"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)}};
      ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct" + std::to_string(s)), spec));
    }
    const dk_FileSpec folder(dir_.path(), true);
    OpenDocument(&folder, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win_ = zut_BrowserWin::OpenWindows().front();
    ASSERT_NE(Display(), nullptr);
    ASSERT_EQ(win_->GetController().GetCurrentSequence()->GetFrameCount(), 2);
  }
  void TearDown() override {
    SetImageDialogHook({});
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    gInterfaceLanguage = 0;
  }

  FrameDisplayState* Display() { return win_->GetController().GetCurrentFrameDisplayState(); }
  FrameDisplayState& Frame(int32_t n) {
    return win_->GetController().GetCurrentSequence()->GetFrameInfo(n)->display;
  }
  bool Enabled(int32_t command) {
    struct Status : CP_CommandStatus {
      bool enabled = false;
      void EnableCommand(CommandT) override { enabled = true; }
      void DisableCommand(CommandT) override { enabled = false; }
      void SetCommandCheck(CommandT, bool) override {}
      void SetCommandText(CommandT, const std::string&) override {}
    } status;
    EXPECT_TRUE(win_->FindCommandStatus(command, status));
    return status.enabled;
  }

  windowtest::WholeFirstRead wholeFirstRead_;
  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_BrowserWin* win_ = nullptr;
};

TEST_F(AdjustColorsTest, TheSliderPreviewsOnTheFrameAndCancelPutsItBack) {
  ASSERT_TRUE(Enabled(cmd::AdjustColors));
  // What the current frame shows on screen: its image's pixels, drawn as the view paints them.
  zut_FrameGrid* grid = win_->GetFrameGrid();
  CP_Frame image;
  ASSERT_TRUE(
      grid->GetFrameView()->ItemImageRectInView(grid->GetFrameDoc()->GetCurrentFrame(), &image));
  auto shown = [&] {
    QCoreApplication::processEvents();
    std::vector<uint16_t> out;
    media::RGBColor c{};
    media::PixMapHandle pm = media::GetGWorldPixMap(grid->GetFrameView()->GetPixelWorld());
    for (int32_t v = image.top; v < image.Bottom(); v += 2)
      for (int32_t h = image.left; h < image.Right(); h += 2)
        if (media::GetPixelRGB(pm, h, v, &c)) out.push_back(c.red);
    return out;
  };
  // Every item drawn in full now, as the window's idle time would have done by then.
  grid->GetFrameDoc()->SetDeferredDrawingFlag(false);
  grid->GetFrameView()->Refresh();
  const std::vector<uint16_t> before = shown();
  std::vector<uint16_t> during;

  FrameDisplayState& d = *Display();
  const float width = d.windowWidth, centre = d.windowCentre;
  const float otherWidth = Frame(2).windowWidth, otherCentre = Frame(2).windowCentre;
  const int32_t lower = int32_t(std::lround(d.minWindowWidth));
  const int32_t upper = int32_t(std::lround(d.maxWindowWidth));
  ASSERT_LT(lower, upper);

  std::string title;
  std::vector<std::string> texts;
  int32_t midpoint = 0;
  float previewed = 0;
  Operate(
      [&](CP_Dialog&, Parts& p) {
        texts = p.texts;
        EXPECT_EQ(p.arrows[0]->GetValue(), 400);
        EXPECT_EQ(p.fields[0]->GetText(), "400");
        EXPECT_EQ(p.arrows[1]->GetValue(), std::lround(centre));
        EXPECT_EQ(p.preview->GetValue(), CP_CheckBox::kOn);
        // Half way along the slider: the middle of the width's range, shown on the frame.
        p.sliders[0]->SetValue(500);
        midpoint = p.arrows[0]->GetValue();
        previewed = Display()->windowWidth;
        EXPECT_EQ(p.fields[0]->GetText(), std::to_string(midpoint));
        during = shown();
      },
      CP_Dialog::kCancel, &title);
  (void)win_->ObeyCommand(cmd::AdjustColors);
  EXPECT_EQ(title, "Window Width/Center");
  EXPECT_NEAR(midpoint, lower + (upper - lower) / 2.0, 0.5);
  EXPECT_EQ(previewed, float(midpoint));
  ASSERT_FALSE(before.empty());
  EXPECT_NE(during, before);   // the preview is on screen while the dialog is open
  EXPECT_EQ(shown(), before);  // and gone after Cancel
  // Cancelled: the frame is as it was, and the other frame was never touched.
  EXPECT_EQ(Display()->windowWidth, width);
  EXPECT_EQ(Display()->windowCentre, centre);
  EXPECT_EQ(Frame(2).windowWidth, otherWidth);
  EXPECT_EQ(Frame(2).windowCentre, otherCentre);
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Window Width:");
  char range[128];
  std::snprintf(range, sizeof range, "Values range from: %d to %d, image default is: %d", lower,
                upper, 400);
  EXPECT_EQ(texts[1], range);
  EXPECT_EQ(texts[2], "Window Center:");
  EXPECT_EQ(texts[4], "Use preset:");
}

// In the whole-sequence scope the preview shows on every frame, as OK will apply it, and the
// scope buttons stay as the user set them; OK is one change that Undo takes back, each frame
// to its own window.
TEST_F(AdjustColorsTest, ThePreviewActsOverTheScopeAndOKIsOneChangeToUndo) {
  ASSERT_EQ(win_->GetController().GetScopeMode(), kScopeWholeSequence);
  const float centres[2] = {Frame(1).windowCentre, Frame(2).windowCentre};
  ASSERT_NE(centres[0], centres[1]);
  zut_ImageButton* sequenceScope = win_->GetPanel()->Button(ctl::SequenceScopeButton);
  ASSERT_NE(sequenceScope, nullptr);
  ASSERT_TRUE(sequenceScope->IsPushed());
  float previewed[2] = {0, 0};
  bool scopeKept = false;
  Operate(
      [&](CP_Dialog&, Parts& p) {
        p.fields[1]->SetText("1234");
        p.fields[1]->TextTyped();
        previewed[0] = Frame(1).windowCentre;
        previewed[1] = Frame(2).windowCentre;
        scopeKept = win_->GetController().GetScopeMode() == kScopeWholeSequence &&
                    sequenceScope->IsPushed();
      },
      CP_Dialog::kOK);
  (void)win_->ObeyCommand(cmd::AdjustColors);
  EXPECT_EQ(previewed[0], 1234.0f);
  EXPECT_EQ(previewed[1], 1234.0f);
  EXPECT_TRUE(scopeKept);
  EXPECT_TRUE(sequenceScope->IsPushed());
  EXPECT_EQ(Frame(1).windowCentre, 1234.0f);
  EXPECT_EQ(Frame(2).windowCentre, 1234.0f);
  // One Undo: both frames back to their own windows.
  EXPECT_EQ(win_->ProcessCommand(cmd::Undo), 0);
  EXPECT_EQ(Frame(1).windowCentre, centres[0]);
  EXPECT_EQ(Frame(2).windowCentre, centres[1]);
  EXPECT_FALSE(win_->GetController().GetUndoManager().CanUndo());
}

TEST_F(AdjustColorsTest, TypedValuesAreLimitedToTheRangeAndOKAppliesOverTheScope) {
  ASSERT_EQ(win_->GetController().GetScopeMode(), kScopeWholeSequence);
  const int32_t upper = int32_t(std::lround(Display()->maxWindowWidth));
  int32_t shownAfterTyping = 0;
  Operate(
      [&](CP_Dialog&, Parts& p) {
        // Typing far beyond the range gives its end; the arrows then add nothing more.
        p.fields[0]->SetText("99999999");
        p.fields[0]->TextTyped();
        shownAfterTyping = p.arrows[0]->GetValue();
        p.arrows[0]->HandleMouseDown(CP_Point{1, 1}, 0);  // the upper arrow
        EXPECT_EQ(p.arrows[0]->GetValue(), upper);
        // A lone minus sign is still being typed: nothing changes.
        p.fields[1]->SetText("-");
        p.fields[1]->TextTyped();
        EXPECT_EQ(p.fields[1]->GetText(), "-");
        p.fields[1]->SetText("-250");
        p.fields[1]->TextTyped();
        p.fields[1]->EndEdit();
        EXPECT_EQ(p.fields[1]->GetText(), "-250");
      },
      CP_Dialog::kOK);
  (void)win_->ObeyCommand(cmd::AdjustColors);
  EXPECT_EQ(shownAfterTyping, upper);
  // The user's scope is the whole sequence: both frames take the values.
  for (int32_t n : {1, 2}) {
    EXPECT_EQ(Frame(n).windowWidth, float(upper)) << n;
    EXPECT_EQ(Frame(n).windowCentre, -250.0f) << n;
  }
}

TEST_F(AdjustColorsTest, PresetsListTheUserPresetsAndCustomValuesAndApplyTheChosenOne) {
  const std::vector<LevelPreset>& presets = gPrefs->LevelPresets();
  const int32_t p = int32_t(presets.size());
  ASSERT_GE(p, 2);
  // One window in the file: Original, a separator, the user presets.
  CP_Menu menu;
  int32_t item = FillWindowPresetsPopup(menu, win_->GetController().GetCurrentSequence(), gPrefs,
                                        float(presets[1].width), float(presets[1].centre));
  ASSERT_EQ(menu.CountItems(), p + 2);
  EXPECT_EQ(menu.GetItem(1)->text, "Original");
  EXPECT_TRUE(menu.GetItem(2)->separator);
  EXPECT_EQ(menu.GetItem(3)->text, std::string(presets[0].name));
  EXPECT_EQ(item, 4);
  // Values that match none: a separator and "Custom Values", disabled and shown.
  item =
      FillWindowPresetsPopup(menu, win_->GetController().GetCurrentSequence(), gPrefs, 1234, -567);
  ASSERT_EQ(menu.CountItems(), p + 4);
  EXPECT_TRUE(menu.GetItem(p + 3)->separator);
  EXPECT_EQ(menu.GetItem(p + 4)->text, "Custom Values");
  EXPECT_FALSE(menu.GetItem(p + 4)->enabled);
  EXPECT_EQ(item, p + 4);

  // In the dialog: choosing the first user preset previews it; OK keeps it.
  int32_t shownAtOpen = 0, shownAfter = 0;
  Operate(
      [&](CP_Dialog&, Parts& parts) {
        shownAtOpen = parts.presets->GetValue();
        parts.presets->SetValue(3);
        EXPECT_EQ(parts.arrows[0]->GetValue(), presets[0].width);
        EXPECT_EQ(parts.arrows[1]->GetValue(), presets[0].centre);
        shownAfter = parts.presets->GetValue();
        EXPECT_EQ(Display()->windowWidth, float(presets[0].width));
      },
      CP_Dialog::kOK);
  (void)win_->ObeyCommand(cmd::AdjustColors);
  EXPECT_EQ(shownAtOpen, 1);  // the file's own window
  EXPECT_EQ(shownAfter, 3);
  EXPECT_EQ(Display()->windowWidth, float(presets[0].width));
  EXPECT_EQ(Display()->windowCentre, float(presets[0].centre));

  // "Original" goes back to the frame's defaults.
  Operate([&](CP_Dialog&, Parts& parts) { parts.presets->SetValue(1); }, CP_Dialog::kOK);
  (void)win_->ObeyCommand(cmd::AdjustColors);
  EXPECT_EQ(Display()->windowWidth, Display()->defaultWindowWidth);
  EXPECT_EQ(Display()->windowCentre, Display()->defaultWindowCentre);
}

TEST_F(AdjustColorsTest, BrightnessAndContrastPresetsAndThePreviewStateOfTheRun) {
  int32_t shownAtOpen = 0, shownAfter = 0;
  std::string title;
  float previewedContrast = 0;
  Operate(
      [&](CP_Dialog&, Parts& p) {
        shownAtOpen = p.presets->GetValue();
        EXPECT_EQ(p.presets->GetMenu()->GetItem(1)->text, "Original");
        EXPECT_EQ(p.arrows[1]->GetMinimum(), -100);
        EXPECT_EQ(p.arrows[1]->GetMaximum(), 100);
        // Slider position 105 of 200 is contrast 5.
        p.sliders[1]->SetValue(105);
        shownAfter = p.presets->GetValue();
        previewedContrast = float(Display()->contrast);
        // Preview off is remembered for the next opening of this dialog only.
        p.preview->SetValue(CP_CheckBox::kOff);
        p.sliders[0]->SetValue(150);
        EXPECT_EQ(p.arrows[0]->GetValue(), 50);
      },
      CP_Dialog::kCancel, &title);
  RunBrightnessContrastDialog(nullptr, win_->GetController());
  EXPECT_EQ(title, "Brightness/Contrast");
  EXPECT_EQ(shownAtOpen, 1);
  EXPECT_EQ(shownAfter, 3);
  EXPECT_EQ(previewedContrast, 5);
  EXPECT_EQ(Display()->contrast, 0);  // cancelled
  EXPECT_EQ(Display()->brightness, 0);
  EXPECT_FALSE(BrightnessContrastPreviewState());
  EXPECT_TRUE(WindowLevelPreviewState());

  int32_t previewOnOpen = -1;
  Operate(
      [&](CP_Dialog&, Parts& p) {
        previewOnOpen = p.preview->GetValue();
        p.fields[0]->SetText("-500");  // limited to -100
        p.fields[0]->TextTyped();
        EXPECT_EQ(Display()->brightness, 0);  // no preview
      },
      CP_Dialog::kOK);
  RunBrightnessContrastDialog(nullptr, win_->GetController());
  EXPECT_EQ(previewOnOpen, CP_CheckBox::kOff);
  EXPECT_EQ(Display()->brightness, -100);
}

TEST_F(AdjustColorsTest, TitlesAndLabelsComeInTheFiveLanguages) {
  const struct {
    int16_t language;
    const char* window;
    const char* brightness;
  } cases[] = {{0, "Window Width/Center", "Brightness/Contrast"},
               {1, "Largeur/centre de fenêtre", "Luminosité/contraste"},
               {3, "Larghezza/centro finestra", "Luminosità/contrasto"},
               {6, "Anchura/centro de ventana", "Brillo/contraste"},
               {8, "Largura/centro da janela", "Brilho/contraste"}};
  for (const auto& c : cases) {
    gInterfaceLanguage = c.language;
    std::string title;
    std::vector<std::string> texts;
    Operate([&](CP_Dialog&, Parts& p) { texts = p.texts; }, CP_Dialog::kCancel, &title);
    RunWindowLevelDialog(nullptr, win_->GetController());
    EXPECT_EQ(title, c.window);
    // The range line is the language's own, with the numbers in it.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[1].find("400"), std::string::npos) << texts[1];
    EXPECT_EQ(texts[1].starts_with("Values range"), c.language == 0) << texts[1];
    Operate([](CP_Dialog&, Parts&) {}, CP_Dialog::kCancel, &title);
    RunBrightnessContrastDialog(nullptr, win_->GetController());
    EXPECT_EQ(title, c.brightness);
  }
}

}  // namespace
