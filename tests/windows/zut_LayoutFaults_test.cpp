// Every part of the browser window and every dialog its image commands open, laid out in the
// five interface languages with the longest values a user meets: frame 9999 of 9999, a window
// of width 65535 and centre -32768, zoom 1600 %, the fastest cine rate, a 64-character name and a
// name in Japanese. The layout-fault finder reports any text cut or outside its box and any
// controls over one another.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "kit/CP_TreeTable.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "tables/zut_StaticEditWithArrows.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/layout_faults.h"
#include "whole_first_read.h"
#include "windows/zut_AdjustColorsDialogs.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_FileInfoFloaterWin.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWinPanelRules.h"
#include "windows/zut_PrefsDialog.h"
#include "windows/zut_SupportDialog.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr int kSlices = 10;
constexpr int16_t kLanguages[] = {0, 1, 3, 6, 8};
// 64 characters, the most a person name's component group holds.
const std::string kLongName = "WOLFESCHLEGELSTEINHAUSENBERGERDORFF^MARIA-KONSTANZE^VON^HOHENBERG";
const std::string kLongDescription =
    "CHEST-ABDOMEN-PELVIS ARTERIAL PHASE 1.25MM RECONSTRUCTION KERNEL";
const std::string kJapaneseName = "ヤマダ^タロウ=山田^太郎=やまだ^たろう";

std::string WriteSlice(const std::string& path, int s, const std::string& name,
                       const std::string& study) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 32;
  spec.modality = "CT";
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  spec.extra = {{{0x0008, 0x0005}, "ISO_IR 192"},
                {{0x0010, 0x0010}, name},
                {{0x0010, 0x0020}, study + "-ID"},
                {{0x0020, 0x000D}, study},
                {{0x0020, 0x000E}, study + ".1"},
                {{0x0020, 0x0011}, "3"},
                {{0x0020, 0x0013}, std::to_string(s + 1)},
                {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 2)},
                {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                {{0x0028, 0x0030}, "0.5\\0.5"},
                {{0x0018, 0x0088}, "2"},
                {{0x0008, 0x103E}, kLongDescription}};
  return testdata::WriteDicom(path, spec);
}

using layouttest::Faults;

class LayoutFaultsTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetRunTempParentFolder(temp_.path());
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "layout-faults-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    zut_AppServices::Get().runPreferencesDialog = [](const std::string& t, int32_t w, int32_t h) {
      (void)RunPreferencesDialog(t, w, h);
    };
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    for (int s = 0; s < kSlices; ++s) {
      ASSERT_EQ("", WriteSlice(dir_.file("ct" + std::to_string(100 + s)), s, kLongName,
                               "1.2.826.0.1.3680043.9.7433.71"));
      ASSERT_EQ("", WriteSlice(dir_.file("jp" + std::to_string(100 + s)), s, kJapaneseName,
                               "1.2.826.0.1.3680043.9.7433.72"));
    }
  }
  void TearDown() override {
    SetImageDialogHook({});
    SetDerivedDialogHook({});
    SetPrefsDialogHook({});
    SetSupportDialogHook({});
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    gInterfaceLanguage = saved_;
  }
  zut_BrowserWin* Open() {
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    if (zut_BrowserWin::OpenWindows().empty()) return nullptr;
    return zut_BrowserWin::OpenWindows().front();
  }

  testdata::TempDir dir_, temp_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  int16_t saved_ = gInterfaceLanguage;
};

// The row of the data view's table under the labels in `path`, opening the rows on the way.
CP_TreeTableItem* DataRow(zut_DicomElemTable& table, const std::vector<std::string>& path) {
  CP_TreeTableItem* parent = nullptr;
  for (const std::string& start : path) {
    CP_TreeTableItem* found = nullptr;
    if (parent != nullptr) table.Expand(parent);
    const auto& rows = parent != nullptr ? parent->GetChildren() : table.GetRootItems();
    for (const auto& r : rows)
      if (r->GetLabel().find(start) != std::string::npos) found = r.get();
    if (found == nullptr) return nullptr;
    parent = found;
  }
  return parent;
}

// Notes the dialog once its modal run has begun, then cancels it.
std::function<void(CP_Dialog&)> NoteAndCancel(Faults& faults) {
  return [&faults](CP_Dialog& d) {
    QTimer::singleShot(0, [&faults, &d] {
      faults.Note(d.GetTitle(), *d.GetRootPane());
      if (d.GetCancelButton() != nullptr) {
        d.GetCancelButton()->Click();
      } else {
        d.GetDefaultButton()->Click();
      }
    });
  };
}

TEST_F(LayoutFaultsTest, TheBrowserWindowAndItsDialogsInEveryLanguage) {
  Faults faults;
  for (const int16_t language : kLanguages) {
    gInterfaceLanguage = language;
    // The lists the preferences start with (the summary's lines, the presets) are named in the
    // language of a first start.
    gPrefs->SetDefaults();
    zut_BrowserWin* win = Open();
    ASSERT_NE(win, nullptr);
    // A narrow window first, then the size of a window on a common screen: what a pane gave up
    // while the window was narrow it takes back when the window grows.
    win->ResizeContent(700, 800);
    win->ResizeContent(1280, 800);
    zut_ToolPanel* panel = win->GetPanel();
    ASSERT_NE(panel, nullptr);
    DOController& controller = win->GetController();
    dk_SequenceBase* sequence = controller.GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);

    // The longest values of the bottom bar.
    FrameDisplayState* display = controller.GetCurrentFrameDisplayState();
    ASSERT_NE(display, nullptr);
    // A signed 16-bit image's widest window and lowest centre.
    display->windowWidth = 65535;
    display->windowCentre = -32768;
    panel->UpdateColourSection(*win);
    EXPECT_EQ(panel->GetColourValueText(1), "-32768");
    panel->SetFrameFieldText(
        FrameCounterText(GetLocalizedString(res::CommonTexts, 22), 9999, 9999));
    panel->SetZoomFieldText("1600%");
    panel->RateArrows()->SetValue(panel->RateArrows()->GetMaximum());
    faults.Note("window", *win->GetContentPane());
    // While a cine plays, the measured rate in the colour section's place.
    panel->UpdateMeasuredRate(*win, true);
    faults.Note("measured rate", *win->GetContentPane());
    panel->UpdateMeasuredRate(*win, false);
    // A window 800 pixels wide, the measurements pane shown and the marquee's fields in the
    // tool bar: the bars take more rows, and every control of theirs is there to be used,
    // inside the window and over no other (the finder below).
    const bool paneShown = controller.IsMeasurementsPaneShown();
    if (!paneShown) {
      ASSERT_EQ(win->ObeyCommand(cmd::ToggleMeasurementsPane), 0);
    }
    win->ResizeContent(800, 600);
    panel->ShowSelectionGroups(true);
    faults.Note("narrow window", *win->GetContentPane());
    {
      const CP_Frame content = win->GetContentPane()->GetLocalFrame();
      std::vector<std::pair<std::string, CP_Pane*>> controls = {
          {"zoom", panel->Field(ctl::ZoomField)},
          {"frame counter", panel->Field(ctl::FrameField)},
          {"selection width", panel->Field(ctl::SelectionWidthField)},
          {"layout", panel->Popup(ctl::LayoutPopup)},
          {"colour tables", panel->Popup(ctl::ColorTablePopup)},
          {"sequences", panel->Popup(ctl::SequencePopup)},
          {"window presets", panel->PresetsButton()}};
      for (const int32_t id : std::initializer_list<int32_t>{
               cmd::Reduce, cmd::Enlarge, cmd::PreviousFrame, cmd::NextFrame,
               cmd::ToggleMeasurementsPane, ctl::PlayButton})
        controls.push_back({"button " + std::to_string(id), panel->Button(id)});
      for (const auto& [name, control] : controls) {
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->IsVisible()) << name << " in language " << language;
        const CP_Point at = control->LocalToPane(CP_Point{0, 0}, *win->GetContentPane());
        const CP_Frame f = control->GetFrame();
        EXPECT_TRUE(at.h >= 0 && at.v >= 0 && at.h + f.width <= content.width &&
                    at.v + f.height <= content.height)
            << name << " lies outside the window in language " << language;
      }
    }
    panel->ShowSelectionGroups(false);
    if (!paneShown) {
      ASSERT_EQ(win->ObeyCommand(cmd::ToggleMeasurementsPane), 0);
    }
    win->ResizeContent(1280, 800);
    // The ultrasound regions' block of the measurements pane.
    panel->RegionBlock()->Show();
    faults.Note("region block", *panel->RegionBlock());
    panel->RegionBlock()->Hide();

    // The DICOM data view, with a description of four lines.
    (void)win->ObeyCommand(1514);
    zut_DicomElemTable* table = panel->DataTable();
    ASSERT_NE(table, nullptr);
    for (const std::vector<std::string>& path : {std::vector<std::string>{"0x0008", "0x0016"},
                                                 {"0x7FE0", "0x0010"},
                                                 {"0x0008", "0x103E"}}) {
      CP_TreeTableItem* row = DataRow(*table, path);
      ASSERT_NE(row, nullptr) << path.back();
      table->Expand(row->GetParent());
      table->SelectRow(table->IndexOfShown(row) + 1);
      faults.Note("data view " + path.back(), *win->GetContentPane());
    }
    (void)win->ObeyCommand(1513);
    // The files view.
    (void)win->ObeyCommand(1516);
    faults.Note("files view", *win->GetContentPane());
    (void)win->ObeyCommand(1515);

    // The image commands' dialogs, as the menus send them.
    SetImageDialogHook(NoteAndCancel(faults));
    SetDerivedDialogHook([&faults](zut_DerivedDialogParts& parts) {
      QTimer::singleShot(0, [&faults, &parts] {
        faults.Note(parts.dialog->GetTitle(), *parts.dialog->GetRootPane());
        parts.cancel->Click();
      });
    });
    for (const int32_t command : {1200, 1592, 1510, 1508, 1316, 1313, 1311, 1310})
      (void)win->ObeyCommand(command);
    RunBrightnessContrastDialog(win, controller);
    float calibration = 0;
    (void)RunSequenceCalibrationDialog(win, sequence, 10, &calibration);
    SetPrefsDialogHook(NoteAndCancel(faults));
    for (int32_t tab = 1; tab <= 5; ++tab) {
      SetPrefsDialogHook([&faults, tab](CP_Dialog& d) {
        QTimer::singleShot(0, [&faults, &d, tab] {
          faults.Note("preferences tab " + std::to_string(tab), *d.GetRootPane());
          d.GetCancelButton()->Click();
        });
      });
      OpenPreferencesOnTab(tab);
    }
    SetSupportDialogHook([&faults](zut_SupportDialogParts& parts) {
      QTimer::singleShot(0, [&faults, &parts] {
        faults.Note("support", *parts.dialog->GetRootPane());
        parts.ok->Click();
      });
    });
    ShowSupportInfoWindow(win);
    // The file information beside the window.
    {
      zut_FileInfoFloaterWin info(nullptr);
      ASSERT_EQ(info.MakeContent(), 0);
      (void)info.UpdateFromFrontWindow(true, true);
      faults.Note("file info", *info.GetRootPane());
    }
    zut_BrowserWindowList::DeleteAll();
  }
  // Every part was seen in every language.
  EXPECT_EQ(faults.Parts(), 5 * (8 + 10 + 5 + 2));
  EXPECT_TRUE(faults.Empty()) << faults.Text();
}

}  // namespace
