// The file commands' services: the image export is offered only with its runner and dialog;
// the window's Export DICOM Data writes the header text of what its dialog chose.

#include "net/zut_FileCommandServices.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "documents/zut_FrameGrid.h"
#include "export/zut_Export.h"
#include "export/zut_ExportDlog.h"
#include "export/zut_MetadataExportCommand.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TabbedView.h"
#include "net_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/file_limits.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

TEST(FileCommandServices, ExportIsAvailableOnlyWithItsRunnerAndDialog) {
  zut_FileCommandServices services;
  EXPECT_FALSE(services.ExportAvailable());
  services.runExport = RunExportCommand;
  services.exportAvailable = HasExportDialogRunner;
  SetExportDialogRunner(nullptr);
  EXPECT_FALSE(services.ExportAvailable());
  SetExportDialogRunner([](zut_ExportSettings*, zut_ImageWin*) { return media::userCanceledErr; });
  EXPECT_TRUE(services.ExportAvailable());
  SetExportServices(&services);
  EXPECT_TRUE(ExportCommandAvailable());
  SetExportServices(nullptr);
  EXPECT_FALSE(ExportCommandAvailable());
  SetExportDialogRunner(nullptr);
}

class MetadataCommand : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(doctest::SetUpComponents());
    std::filesystem::create_directories(dir_.file("images"));
    std::filesystem::create_directories(dir_.file("out"));
    services_.runMetadataExport = RunMetadataExport;
    SetExportServices(&services_);
  }
  void TearDown() override {
    SetMetadataExportDialogHook({});
    SetMetadataOutputChooser({});
    zut_BrowserWindowList::DeleteAll();
    zut_AppServices::Reset();
    SetExportServices(nullptr);
    NetTest::TearDown();
  }
  void Write(const std::string& name, const std::string& series, int instance) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.modality = "MR";
    spec.extra = {{{0x0010, 0x0010}, "ANN"},
                  {{0x0010, 0x0020}, "ANN-ID"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.49.7"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.49.7." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(instance)}};
    ASSERT_EQ(testdata::WriteDicom(dir_.file("images") + "/" + name, spec), "");
  }
  zut_BrowserWin* OpenImages() {
    auto windows = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
    zut_AppServices::Get().browserWindows = windows;
    const dk_FileSpec folder(dir_.file("images"), true);
    OpenDocument(&folder, kOpenFolder);
    EXPECT_EQ(windows->Count(), 1u);
    return windows->Count() == 1 ? zut_BrowserWin::OpenWindows().front() : nullptr;
  }
  // Every file below the output folder, relative, sorted.
  std::vector<std::string> Written() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("out")))
      if (e.is_regular_file())
        out.push_back(std::filesystem::relative(e.path(), dir_.file("out")).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  zut_FileCommandServices services_;
};

TEST_F(MetadataCommand, ExportDicomDataOfAStudyWritesOneFolderPerSeries) {
  Write("a1.dcm", "1", 1);
  Write("a2.dcm", "1", 2);
  Write("b1.dcm", "2", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  int16_t shownLevel = 0;
  std::string described;
  SetMetadataExportDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&d, &shownLevel, &described] {
      // Current Study, comma separated, then Export.
      std::vector<CP_RadioButton*> radios;
      CP_PopupMenu* popup = nullptr;
      CP_PushButton* ok = d.GetDefaultButton();
      std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
        for (const auto& sub : p->GetSubPanes()) {
          CP_Pane* c = sub.get();
          if (auto* r = dynamic_cast<CP_RadioButton*>(c)) radios.push_back(r);
          if (auto* m = dynamic_cast<CP_PopupMenu*>(c)) popup = m;
          find(c);
        }
      };
      find(d.GetRootPane());
      ASSERT_EQ(radios.size(), 7u);
      for (size_t i = 0; i < radios.size(); ++i)
        if (radios[i]->GetValue() == CP_CheckBox::kOn) shownLevel = static_cast<int16_t>(i + 2);
      EXPECT_FALSE(radios[6]->IsEnabled());  // no marked sequences
      radios[3]->ClickSelf();
      // The description names the study now.
      QTimer::singleShot(0, [&d, &described] {
        for (CP_Control* c : d.GetControls())
          if (auto* t = dynamic_cast<CP_StaticText*>(c))
            if (t->GetText().rfind("Study ", 0) == 0) described = t->GetText();
      });
      ASSERT_NE(nullptr, popup);
      popup->SetValue(2);
      QTimer::singleShot(0, [ok] { ok->Click(); });
    });
  });
  int16_t chosenLevel = 0;
  SetMetadataOutputChooser([&](const std::string&, const std::string&, int16_t level,
                               const std::string&, dk_FileSpec* chosen) {
    chosenLevel = level;
    *chosen = dk_FileSpec(dir_.file("out"), true);
    return media::noErr;
  });
  EXPECT_EQ(window->ObeyCommand(cmd::ExportDicomData), 0);
  EXPECT_EQ(shownLevel, 3);
  EXPECT_NE(described.find("containing 3 files"), std::string::npos) << described;
  EXPECT_EQ(chosenLevel, 5);
  const std::vector<std::string> files = Written();
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& f : files) {
    EXPECT_EQ(f.substr(f.size() - 4), ".csv") << f;
    EXPECT_EQ(std::count(f.begin(), f.end(), '/'), 1) << f;  // series folder / file
    std::ifstream in(dir_.file("out") + "/" + f);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "#,Level,Field Name,Group #,Element #,Contents");
  }
  EXPECT_NE(files[0].substr(0, files[0].find('/')), files[2].substr(0, files[2].find('/')));
}

// The Export Settings dialog reached from the window's Export command: the format starts on
// JPEG, the chosen scope and format decide the names, and the files are written.
class ExportCommand : public MetadataCommand {
 protected:
  void SetUp() override {
    MetadataCommand::SetUp();
    services_.runExport = RunExportCommand;
    services_.exportAvailable = HasExportDialogRunner;
    SetExportDialogRunner(RunExportDialogAndAskOutput);
  }
  void TearDown() override {
    SetExportDialogHook({});
    SetExportOutputChooser({});
    SetExportDialogRunner(nullptr);
    MetadataCommand::TearDown();
  }
  // Operates the dialog once it runs: the scope button at `scope` (0-based), the format named
  // `formatName`, then Export (or Cancel). Records the format shown first.
  void Operate(size_t scope, const std::string& formatName, bool press) {
    SetExportDialogHook([this, scope, formatName, press](CP_Dialog& d) {
      QTimer::singleShot(0, [this, &d, scope, formatName, press] {
        std::vector<CP_RadioButton*> radios;
        CP_PopupMenu* popup = nullptr;
        std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
          for (const auto& sub : p->GetSubPanes()) {
            if (auto* r = dynamic_cast<CP_RadioButton*>(sub.get())) radios.push_back(r);
            if (auto* m = dynamic_cast<CP_PopupMenu*>(sub.get())) popup = m;
            find(sub.get());
          }
        };
        // The Source and Format page.
        CP_TabbedView* tabs = nullptr;
        std::function<void(CP_Pane*)> findTabs = [&](CP_Pane* p) {
          for (const auto& sub : p->GetSubPanes()) {
            if (auto* t = dynamic_cast<CP_TabbedView*>(sub.get())) tabs = t;
            findTabs(sub.get());
          }
        };
        findTabs(d.GetRootPane());
        ASSERT_NE(nullptr, tabs);
        find(tabs->GetPage(1));
        ASSERT_EQ(radios.size(), 9u);  // seven scopes, frames and movies
        ASSERT_NE(nullptr, popup);
        firstFormat_ = popup->GetMenu()->GetItem(popup->GetValue())->text;
        movieEnabled_ = radios[8]->IsEnabled();
        radios[scope]->ClickSelf();
        for (int i = 1; i <= popup->GetMenu()->CountItems(); ++i)
          if (popup->GetMenu()->GetItem(i)->text == formatName) popup->SetValue(i);
        CP_PushButton* button = press ? d.GetDefaultButton() : d.GetCancelButton();
        QTimer::singleShot(0, [button] { button->Click(); });
      });
    });
  }
  std::string firstFormat_;
  bool movieEnabled_ = true;
};

TEST_F(ExportCommand, TheDialogChoosesScopeAndFormatAndTheFilesAreWritten) {
  Write("a1.dcm", "1", 1);
  Write("a2.dcm", "1", 2);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  EXPECT_TRUE(ExportCommandAvailable());

  // One frame as PNG: a file named after the image and its frame.
  struct Asked {
    std::string title, name;
    bool folder = false;
  } asked;
  SetExportOutputChooser([&](const std::string& title, const std::string&, const std::string& name,
                             bool folder, dk_FileSpec* chosen) {
    asked = {title, name, folder};
    *chosen = folder ? dk_FileSpec(dir_.file("out"), true)
                     : dk_FileSpec(dir_.file("out") + "/" + name, false);
    return media::noErr;
  });
  Operate(0, "PNG", true);
  EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
  EXPECT_EQ(firstFormat_, "JPEG");  // nothing stored yet
  EXPECT_FALSE(movieEnabled_);
  EXPECT_EQ(asked.title, "Save Image As...");
  EXPECT_FALSE(asked.folder);
  EXPECT_EQ(asked.name.substr(asked.name.size() - 6), "_1.png") << asked.name;
  EXPECT_EQ(Written(), (std::vector<std::string>{asked.name}));

  // The format is kept for the next export; the series goes into a folder.
  std::filesystem::remove_all(dir_.file("out"));
  std::filesystem::create_directories(dir_.file("out"));
  Operate(2, "PNG", true);
  EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
  EXPECT_EQ(firstFormat_, "PNG");
  EXPECT_TRUE(asked.folder);
  EXPECT_EQ(asked.title, "Save Series...");
  const std::vector<std::string> files = Written();
  EXPECT_FALSE(files.empty());
  for (const std::string& f : files) EXPECT_EQ(f.substr(f.size() - 4), ".png") << f;

  // Cancel writes nothing and asks nothing.
  std::filesystem::remove_all(dir_.file("out"));
  std::filesystem::create_directories(dir_.file("out"));
  asked = {};
  Operate(0, "JPEG", false);
  EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
  EXPECT_TRUE(asked.name.empty());
  EXPECT_TRUE(Written().empty());

  // The image context menu's Export... exports the grid's current DICOM image too.
  asked = {};
  Operate(0, "PNG", true);
  EXPECT_EQ(window->ObeyCommand(cmd::ImageExport), 0);
  EXPECT_FALSE(asked.name.empty());
  EXPECT_EQ(Written(), (std::vector<std::string>{asked.name}));
}

// Ctrl+E pressed where a person presses it: on the frame grid after a click on a frame. The
// key goes up from the grid to the window's accelerators and opens the dialog.
TEST_F(ExportCommand, CtrlEOnTheFrameGridOpensTheDialog) {
  Write("a1.dcm", "1", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  QWidget* top = window->GetWidget();
  top->show();
  QApplication::setActiveWindow(top);
  QWidget* grid = window->GetFrameGrid()->GetView()->GetWidget();
  const QPoint at = grid->mapTo(top, QPoint(grid->width() / 2, grid->height() / 2));
  // The tool's tracker runs until the release, which the window system delivers later.
  QTimer::singleShot(0, top, [top, at] {
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, top->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &release);
  });
  QMouseEvent press(QEvent::MouseButtonPress, at, at, top->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top->windowHandle(), &press);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), grid);

  bool opened = false;
  SetExportDialogHook([&opened](CP_Dialog& d) {
    opened = true;
    QTimer::singleShot(0, [&d] { d.GetCancelButton()->Click(); });
  });
  // X11 gives Ctrl+E the text of a control character.
  kit_test::SendKey(QApplication::focusWidget(), Qt::Key_E, QString(QChar(5)), Qt::ControlModifier);
  EXPECT_TRUE(opened);
  opened = false;
  kit_test::SendKey(grid, Qt::Key_E, QString(), Qt::ControlModifier);
  EXPECT_TRUE(opened);
}

// Runs `look` on the first file dialog that shows, once it is up (its nested loop turning).
void WhenAFileDialogShows(std::function<void(QFileDialog*)> look) {
  auto timer = std::make_shared<QTimer>();
  timer->setInterval(10);
  QObject::connect(timer.get(), &QTimer::timeout, [timer, look] {
    for (QWidget* w : QApplication::allWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      timer->stop();
      look(dialog);
      return;
    }
  });
  timer->start();
}

// File > Export answered in the real dialogs, as a person sees them: the Save dialog of one
// frame shows what the export writes (the prompt the command passes) in place of the file types,
// and the folder chooser of a series shows its prompt above the folders. The chosen file and
// folder are written.
TEST_F(ExportCommand, TheSaveDialogAndTheFolderChooserShowWhatIsExported) {
  Write("a1.dcm", "1", 1);
  Write("a2.dcm", "1", 2);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  // What the command asks for each scope, as it tells its chooser.
  std::string prompts[2];
  for (int k = 0; k < 2; ++k) {
    SetExportOutputChooser([&, k](const std::string&, const std::string& message,
                                  const std::string&, bool, dk_FileSpec*) {
      prompts[k] = message;
      return media::OSErr{media::userCanceledErr};
    });
    Operate(k == 0 ? 0 : 2, "PNG", true);
    EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
  }
  ASSERT_FALSE(prompts[0].empty());
  ASSERT_FALSE(prompts[1].empty());
  SetExportOutputChooser({});

  // One frame: the Save dialog.
  std::string label, title;
  bool typesShown = true;
  const std::string file = dir_.file("out") + "/frame.png";
  WhenAFileDialogShows([&](QFileDialog* d) {
    if (auto* l = d->findChild<QLabel*>(QStringLiteral("fileTypeLabel")))
      label = l->text().toStdString();
    if (auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
      typesShown = types->isVisibleTo(d);
    title = d->windowTitle().toStdString();
    d->selectFile(QString::fromStdString(file));
    // (QFileDialog keeps its accept to itself; its button calls it.)
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  Operate(0, "PNG", true);
  EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
  EXPECT_EQ(title, "Save Image As...");
  EXPECT_EQ(label, prompts[0]);
  EXPECT_FALSE(typesShown);
  EXPECT_EQ(Written(), (std::vector<std::string>{"frame.png"}));

  // The series: the folder chooser.
  std::filesystem::remove_all(dir_.file("out"));
  std::filesystem::create_directories(dir_.file("out"));
  std::string prompt;
  WhenAFileDialogShows([&](QFileDialog* d) {
    QWidget* outer = d->window();
    title = outer->windowTitle().toStdString();
    if (auto* l = outer->findChild<QLabel*>(QStringLiteral("folderPrompt")))
      prompt = l->isVisible() ? l->text().toStdString() : std::string();
    d->setDirectory(QString::fromStdString(dir_.file("out")));
    // (QFileDialog keeps its accept to itself; its button calls it.)
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  Operate(2, "PNG", true);
  EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
  EXPECT_EQ(title, "Save Series...");
  EXPECT_EQ(prompt, prompts[1]);
  EXPECT_FALSE(Written().empty());
}

}  // namespace

namespace {

// Operates the metadata dialog once it runs: the scope button at `scope` (0-based), then Export.
void ChooseMetadataScope(size_t scope) {
  SetMetadataExportDialogHook([scope](CP_Dialog& d) {
    QTimer::singleShot(0, [&d, scope] {
      std::vector<CP_RadioButton*> radios;
      std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
        for (const auto& sub : p->GetSubPanes()) {
          if (auto* r = dynamic_cast<CP_RadioButton*>(sub.get())) radios.push_back(r);
          find(sub.get());
        }
      };
      find(d.GetRootPane());
      ASSERT_GT(radios.size(), scope);
      radios[scope]->ClickSelf();
      CP_PushButton* ok = d.GetDefaultButton();
      QTimer::singleShot(0, [ok] { ok->Click(); });
    });
  });
}

}  // namespace

// Export DICOM Data of a study onto a disk that fills up: nothing is written, and the user is
// told how many files were not and why, as anonymize and image export tell it. (A folder that
// refuses writing is tested with the command in tests/export: this program runs in a user
// namespace of its own, where a folder's mode refuses no one.)
TEST_F(MetadataCommand, ExportDicomDataOntoAFullDiskSaysSo) {
  Write("a1.dcm", "1", 1);
  Write("a2.dcm", "1", 2);
  Write("b1.dcm", "2", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  const std::string out = dir_.file("out");
  SetMetadataOutputChooser([&](const std::string&, const std::string&, int16_t, const std::string&,
                               dk_FileSpec* chosen) {
    *chosen = dk_FileSpec(out, true);
    return media::noErr;
  });
  ChooseMetadataScope(3);
  {
    testdata::FileSizeLimit limit(16);
    EXPECT_EQ(window->ObeyCommand(cmd::ExportDicomData), 0);
  }
  ASSERT_EQ(alerts_, std::vector<int32_t>{kAlertFilesNotWritten});
  EXPECT_EQ(alertMessages_[0], "3 of 3 files were not written.");
  EXPECT_EQ(alertTexts_[0].rfind("The disk is full.", 0), 0u) << alertTexts_[0];
  EXPECT_TRUE(Written().empty());
  // No series folder is left behind empty.
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// File > Export of one frame onto the very file it comes from is refused with its own alert,
// and the source stays as it was.
TEST_F(ExportCommand, OneFrameIsNeverExportedOverItsOwnSource) {
  Write("a1.dcm", "1", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  const std::string source = dir_.file("images") + "/a1.dcm";
  std::ifstream in(source, std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(in), {}};
  in.close();
  std::filesystem::create_symlink(source, dir_.file("out") + "/link.dcm");
  for (const std::string& chosenPath : {source, dir_.file("out") + "/link.dcm"}) {
    SCOPED_TRACE(chosenPath);
    alerts_.clear();
    SetExportOutputChooser(
        [&](const std::string&, const std::string&, const std::string&, bool, dk_FileSpec* chosen) {
          *chosen = dk_FileSpec(chosenPath, false);
          return media::noErr;
        });
    Operate(0, "PNG", true);
    EXPECT_EQ(window->ObeyCommand(cmd::Export), 0);
    EXPECT_EQ(alerts_, std::vector<int32_t>{kExportIntoSourceErr});
    std::ifstream again(source, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(again), {}) == before);
  }
}
