// The names of pydicom's character set files (Latin-1, Greek, Cyrillic, Arabic, Hebrew,
// Japanese, Korean, Chinese) wherever a person reads them in the running program, as its entry
// wires it: the patient list, the corner texts, the file information window and the DICOM data
// view of each sequence, the page printed from the window's Print command, and the header texts
// that Export DICOM Data writes for all patients; in the five interface languages and under the
// locale of a French desktop.

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Strings.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "export/zut_Export.h"
#include "export/zut_MetadataExportCommand.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Printing.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Window.h"
#include "media/InkRecorder.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"
#include "program/zut_ProgramWiring.h"
#include "tables/zut_SummaryTable.h"
#include "tests/documents/grid_test_support.h"
#include "tests/support/charset_files.h"
#include "tests/support/comma_locale.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/pdf_pages.h"
#include "tests/windows/scripted_app.h"
#include "windows/DOControllerServices.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_FileInfoFloaterWin.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWinAppServices.h"
#include "windows/zut_ToolPanel.h"

namespace {

namespace fs = std::filesystem;

using ScriptedApp = program_test::ScriptedApp;

class CharsetNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    CP_M_DeferredTask::DiscardAll();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) {
      saved_.push_back({name, getenv(name) ? getenv(name) : ""});
      fs::create_directories(home_.file(name));
      setenv(name, home_.file(name).c_str(), 1);
    }
    SetRunTempParentFolder(home_.file("XDG_RUNTIME_DIR"));
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    (void)media::OpenProgramResourceFile();
    DisposePrefs();
    zut_AppServices::Reset();
    InstallWholeProgram();
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
  }
  void TearDown() override {
    CP_SetPrintDialogStandIn(nullptr);
    SetMetadataExportDialogHook({});
    SetMetadataOutputChooser({});
    // What the program's wiring installed goes with it: the tests that follow install their own.
    SetExportServices(nullptr);
    SetExportDialogRunner(nullptr);
    SetMovieExportRunner(nullptr);
    SetImageWinPrintRunner(nullptr);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    (void)dicom::SetUpMediaComponents();
    for (const auto& [name, value] : saved_) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }

  // Starts the program on the folder and, once its window shows the first sequence, runs
  // `ready`; false when no window came up.
  bool RunProgramOn(const std::string& folder,
                    const std::function<void(ScriptedApp&, zut_BrowserWin*)>& ready) {
    bool ran = false;
    ScriptedApp app;
    app.SetCommandLine(folder);
    app.onTurn = [&](ScriptedApp& a) {
      if (ran || !gStartupDone || zut_BrowserWin::OpenWindows().empty()) return;
      zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
      if (!program_test::ShowsItsFirstSequence(win)) return;
      ran = true;
      ready(a, win);
      a.DispatchCommand(kit_cmd::Quit);
    };
    app.Run();
    return ran;
  }

  testdata::TempDir home_;
  testdata::TempDir out_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<int32_t> alerts_;
};

const testdata::CharsetFile* FileNamed(const std::string& name) {
  for (const testdata::CharsetFile& f : testdata::CharsetFiles())
    if (name == f.name) return &f;
  return nullptr;
}

zut_FileInfoFloaterWin* FindFloater() {
  for (CP_Window* w : CP_Desktop::Get().GetWindows())
    if (auto* f = dynamic_cast<zut_FileInfoFloaterWin*>(w)) return f;
  return nullptr;
}

// The texts drawn in the corners of the current frame's cell.
std::vector<std::string> CornerTexts(zut_BrowserWin* win) {
  grid_test::World cell(512, 512);
  std::vector<media::DrawnText> drawn;
  {
    media::TextRecorder recorder(cell.w, &drawn);
    EXPECT_EQ(
        win->GetFrameGrid()->GetFrameDoc()->DrawItem(1, cell.w, media::Rect{0, 0, 512, 512}, false),
        media::noErr);
  }
  std::vector<std::string> texts;
  for (const media::DrawnText& t : drawn) texts.push_back(t.text);
  return texts;
}

// The value the DICOM data view shows for Patient's Name, chosen there as a user chooses it.
std::string DataViewName(zut_BrowserWin* win) {
  EXPECT_EQ(win->ObeyCommand(cmd::DicomDataView), 0);
  zut_DicomElemTable* table = win->GetToolPanel()->DataTable();
  if (table == nullptr) return "<no table>";
  win->GetToolPanel()->Button(7107)->Click();  // every group opened
  std::string value = "<no row>";
  bool inGroup = false;
  int32_t row = 0;
  for (const CP_TreeTableItem* item : table->GetShownItems()) {
    ++row;
    const std::string label = item->GetLabel();
    if (label.rfind("Group ", 0) == 0) inGroup = label == "Group 0x0010";
    if (inGroup && label.rfind("0x0010: ", 0) == 0) {
      table->SelectRow(row);
      value = table->GetContentsText();
      break;
    }
  }
  EXPECT_EQ(win->ObeyCommand(cmd::ImageView), 0);
  return value;
}

bool Holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string Compatible(const std::string& text) {
  return QString::fromStdString(text).normalized(QString::NormalizationForm_KC).toStdString();
}

// Right-to-left scripts come out of a PDF in the order their glyphs stand on the page.
bool RightToLeft(const std::string& name) { return name == "chrArab.dcm" || name == "chrHbrw.dcm"; }

TEST_F(CharsetNamesTest, EveryViewAPrintedPageAndTheHeaderExportHoldTheNamesAsTheyRead) {
  const std::string folder = testdata::CharsetFolder();
  if (folder.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  // Under the locale of a French desktop, whose decimal comma every number and text passes.
  testdata::CommaLocale locale;
  ASSERT_TRUE(locale.ok()) << locale.problem();
  std::set<std::string> seen;
  const bool ran = RunProgramOn(folder, [&](ScriptedApp& app, zut_BrowserWin* win) {
    DOController& controller = win->GetController();
    const int32_t sequences = controller.CountSequences();
    EXPECT_EQ(sequences, 11);  // the twelve images, two of them one instance
    app.DispatchCommand(cmd::ShowFileInfo);
    zut_FileInfoFloaterWin* floater = FindFloater();
    ASSERT_NE(floater, nullptr);
    for (int32_t s = 1; s <= sequences; ++s) {
      dk_SequenceBase* sequence = controller.GetCurrentSequence();
      ASSERT_NE(sequence, nullptr);
      dk_FileSpec spec;
      ASSERT_EQ(sequence->GetCurrentImageSource()->GetFileSpec(spec), media::noErr);
      const std::string file = spec.GetFileName();
      const testdata::CharsetFile* f = FileNamed(file);
      ASSERT_NE(f, nullptr) << file;
      SCOPED_TRACE(file);
      seen.insert(file);
      const std::string listed = testdata::ListedName(f->patientName);
      // These are secondary captures (OT), whose demographics start hidden: shown from the
      // image's context menu as a user shows them.
      if (controller.GetCurrentViewState()->showDemographics == 0)
        EXPECT_EQ(win->ObeyCommand(cmd::ShowDemographics), 0);
      ASSERT_NE(controller.GetCurrentViewState()->showDemographics, 0);

      // The file information window and the corner texts, in each interface language.
      const int16_t language = gInterfaceLanguage;
      for (const int16_t l : {0, 1, 3, 6, 8}) {
        SCOPED_TRACE(l);
        gInterfaceLanguage = l;
        (void)floater->UpdateFromFrontWindow(false, true);
        const std::string summary = floater->GetSummaryTable()->ShownText();
        EXPECT_NE(summary.find("\t" + listed + "\n"), std::string::npos) << summary;
        if (l == 0)
          EXPECT_NE(summary.find("Patient Name\t" + listed + "\n"), std::string::npos) << summary;
        const std::vector<std::string> corners = CornerTexts(win);
        EXPECT_TRUE(Holds(corners, listed)) << [&] {
          std::string all;
          for (const std::string& t : corners) all += "[" + t + "]";
          return all;
        }();
      }
      gInterfaceLanguage = language;

      // The DICOM data view: the value as stored, carets and groups.
      EXPECT_EQ(DataViewName(win), f->patientName);

      // A page printed from the window.
      const std::string pdf = out_.file("page" + std::to_string(s) + ".pdf");
      CP_SetPrintDialogStandIn(
          [&](CP_PrinterSettings& settings, int32_t, int32_t, CP_PrintChoice* out) {
            settings.SetOutputFile(pdf);
            settings.SetResolution(144);
            settings.SetPaperSize(612, 792);
            settings.SetLandscape(false);
            settings.SetMargins(CP_PageMargins{}, kCP_MarginUnitHundredthsOfMillimetre);
            *out = CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1};
            return CP_PrintDialogResult::kAccepted;
          });
      EXPECT_EQ(win->ObeyCommand(cmd::FilePrint), 0);
      const std::string page = pdftest::PageText(pdf, 1);
      // A CJK font maps a Kangxi radical and its unified ideograph to one glyph, and the page's
      // text layer may name either: compared in compatibility form.
      if (!RightToLeft(file))
        EXPECT_NE(Compatible(page).find(Compatible(listed)), std::string::npos) << page;
      EXPECT_EQ(page.find("\xEF\xBF\xBD"), std::string::npos) << page;

      EXPECT_EQ(win->ObeyCommand(cmd::NextSequence), 0);
    }

    // Export DICOM Data of all patients, comma separated.
    SetMetadataExportDialogHook([](CP_Dialog& d) {
      QTimer::singleShot(0, [&d] {
        std::vector<CP_RadioButton*> radios;
        std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
          for (const auto& sub : p->GetSubPanes()) {
            if (auto* r = dynamic_cast<CP_RadioButton*>(sub.get())) radios.push_back(r);
            find(sub.get());
          }
        };
        find(d.GetRootPane());
        ASSERT_EQ(radios.size(), 7u);
        radios[5]->ClickSelf();  // All Patients
        CP_PushButton* ok = d.GetDefaultButton();
        QTimer::singleShot(0, [ok] { ok->Click(); });
      });
    });
    SetMetadataOutputChooser([this](const std::string&, const std::string&, int16_t,
                                    const std::string&, dk_FileSpec* chosen) {
      *chosen = dk_FileSpec(out_.file("headers"), true);
      return media::noErr;
    });
    fs::create_directories(out_.file("headers"));
    EXPECT_EQ(win->ObeyCommand(cmd::ExportDicomData), 0);
  });
  ASSERT_TRUE(ran) << "no browser window opened";
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(seen.size(), 11u);

  // Every exported header text names its patient as the file does.
  std::set<std::string> exported, expected;
  for (const auto& entry : fs::recursive_directory_iterator(out_.file("headers"))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string row; std::getline(in, row);) {
      // Tab or comma separated, as the dialog leaves it.
      size_t at = std::string::npos, length = 0;
      for (const char* field : {"Patient's Name\t0010\t0010\t", "Patient's Name,0010,0010,"}) {
        if ((at = row.find(field)) != std::string::npos) {
          length = std::string(field).size();
          break;
        }
      }
      if (at == std::string::npos) continue;
      std::string value = row.substr(at + length);
      if (!value.empty() && value.back() == '\r') value.pop_back();
      exported.insert(value);
      EXPECT_EQ(value.find("\xEF\xBF\xBD"), std::string::npos) << value;
    }
  }
  for (const testdata::CharsetFile& f : testdata::CharsetFiles())
    if (f.image) expected.insert(f.patientName);
  EXPECT_EQ(exported, expected);
}

}  // namespace
