// The Open dialog as the user drives it: selecting a folder that holds a DICOMDIR offers
// "Open DICOMDIR", and that button ends the dialog with the folder.

#include "app/zut_OpenDialog.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/zut_AppServices.h"
#include "app/zut_BrowserWindows.h"
#include "app/zut_Commands.h"
#include "app/zut_OpenTarget.h"
#include "app/zut_Strings.h"
#include "app_test_support.h"
#include "kit/CP_Commander.h"
#include "kit/CP_FileSaveAs_Dialog.h"

namespace {

QPushButton* FindButton(QWidget* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

}  // namespace

TEST_F(AppTest, ChooseFolderInTheOpenDialogAnswersTheFolderWithItsFlags) {
  zut_App app;  // the dialog needs the application's Qt object
  ASSERT_TRUE(GetOrCreatePrefs());
  QTemporaryDir dir;
  const std::string cd = dir.path().toStdString() + "/cd";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(cd)));
  {
    std::ofstream out(cd + "/DICOMDIR", std::ios::binary);
    out << std::string(128, '\0') << "DICM";
  }
  bool offered = false;
  bool ignoreWasOffered = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w)) dialog = d;
      }
    }
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    emit dialog->currentChanged(QString::fromStdString(cd));
    QPushButton* open = FindButton(dialog, "Open DICOMDIR");
    offered = open != nullptr && open->isEnabled();
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      if (box->text() == "Ignore DICOMDIR") ignoreWasOffered = box->isEnabled();
    }
    if (open) {
      open->click();
    } else {
      dialog->reject();
    }
  });
  OpenDialogRequest request;
  request.title = "Open";
  ASSERT_EQ(RunOpenFileDialog(request), media::noErr);
  EXPECT_TRUE(offered);
  EXPECT_TRUE(ignoreWasOffered);
  EXPECT_EQ(request.chosen.GetPath(), cd);
  EXPECT_EQ(request.flags,
            kTargetExists | kTargetIsFolder | kTargetHoldsDicomdir | kTargetHoldsDicomFiles);
  // The next dialog starts where this one ended.
  EXPECT_EQ(gPrefs->Record().openDialogFolder.path, cd);
}

// In French the Open dialog's own parts, which Qt draws (its labels and buttons), are French as
// well: the application loads Qt's catalogue of the interface language with its menus. The
// program's own boxes and the "All Files" filter speak every interface language.
TEST_F(AppTest, QtsOwnPartsOfTheOpenDialogSpeakTheInterfaceLanguage) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  QTranslator french;
  ASSERT_TRUE(french.load(QLocale("fr"), "qt", "_", folder)) << "qt6-translations-l10n is missing";
  const QString lookIn = french.translate("QFileDialog", "Look in:");
  const QString fileName = french.translate("QFileDialog", "File &name:");
  ASSERT_FALSE(lookIn.isEmpty());
  ASSERT_NE(lookIn, "Look in:");
  zut_App app;
  ASSERT_TRUE(GetOrCreatePrefs());
  const struct {
    int32_t language;
    QStringList boxes;  // preview, ignore DICOMDIR, recursive, in any order
    QString allFiles;
  } cases[] = {
      {1,
       {"Afficher l\u2019aper\u00e7u", "Ignorer le DICOMDIR", "Parcourir les sous-dossiers"},
       "Tous les fichiers (*)"},
      {3, {"Mostra anteprima", "Ignora DICOMDIR", "Cerca nelle sottocartelle"}, "Tutti i file (*)"},
      {6,
       {"Mostrar vista previa", "Ignorar DICOMDIR", "Buscar en las subcarpetas"},
       "Todos los archivos (*)"},
      {8,
       {"Mostrar pr\u00e9-visualiza\u00e7\u00e3o", "Ignorar DICOMDIR", "Procurar nas subpastas"},
       "Todos os arquivos (*)"},
      {0, {"Show Preview", "Ignore DICOMDIR", "Scan for files recursively"}, "All Files (*)"},
  };
  zut_AppServices::Get().listImporters = [] {
    return std::vector<OpenFilterImporter>{
        {"DICOM", media::MakeFourCC("DICM"), {}},
        {"PNG", media::MakeFourCC("PNGf"), {media::MakeFourCC("PNG ")}}};
  };
  for (const auto& c : cases) {
    gPrefs->Record().language = c.language;
    app.MakeMenuBar();
    ASSERT_EQ(gInterfaceLanguage, c.language);
    QString shownLookIn, shownFileName;
    QStringList boxes, filters;
    QTimer::singleShot(0, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
      }
      ASSERT_NE(dialog, nullptr);
      if (auto* label = dialog->findChild<QLabel*>("lookInLabel")) shownLookIn = label->text();
      if (auto* label = dialog->findChild<QLabel*>("fileNameLabel")) shownFileName = label->text();
      for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) boxes << box->text();
      filters = dialog->nameFilters();
      dialog->reject();
    });
    OpenDialogRequest request;
    request.title = "Open";
    EXPECT_EQ(RunOpenFileDialog(request), media::userCanceledErr);
    if (c.language == 1) {
      EXPECT_EQ(shownLookIn, lookIn);
      EXPECT_EQ(shownFileName, fileName);
    } else if (c.language == 0) {
      EXPECT_EQ(shownLookIn, QString("Look in:"));
      EXPECT_EQ(shownFileName, QString("File &name:"));
    }
    QStringList expected = c.boxes;
    boxes.sort();
    expected.sort();
    EXPECT_EQ(boxes, expected) << c.language;
    ASSERT_GE(filters.size(), 2) << c.language;
    EXPECT_EQ(filters[0], c.allFiles) << c.language;
    EXPECT_TRUE(filters[1].endsWith("(*.dcm *.dcom *.png)")) << filters[1].toStdString();
    EXPECT_FALSE(filters[1].startsWith("All Readable") && c.language != 0);
  }
  zut_AppServices::Get().listImporters = nullptr;
}

namespace {

// Windows that only note what they are asked to open.
class NotedWindows : public zut_BrowserWindows {
 public:
  std::vector<std::string> opened;
  std::vector<zut_BrowserWindowInfo> List() override { return {}; }
  void BringToFront(int32_t) override {}
  media::OSErr ProbeDicomdir(const dk_FileSpec&, bool* isDicom) override {
    *isDicom = true;
    return media::noErr;
  }
  media::OSErr Open(const zut_BrowserOpenRequest& request, std::string* title) override {
    opened.push_back(request.source.GetPath());
    *title = request.window.GetTitleText();
    return media::noErr;
  }
  void AttemptClose(int32_t) override {}
};

QFileDialog* ShownFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) return d;
    if (auto* d = w->findChild<QFileDialog*>(); d != nullptr && w->isVisible()) return d;
  }
  return nullptr;
}

// Every regular file under a folder, with its permission bits.
std::vector<std::pair<std::string, unsigned>> FilesUnder(const std::string& folder) {
  std::vector<std::pair<std::string, unsigned>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    files.emplace_back(entry.path().string(), static_cast<unsigned>(st.st_mode & 07777));
  }
  return files;
}

constexpr const char* kDialogHomeVariable = "OSTREL_TEST_DIALOG_HOME";

}  // namespace

// Qt's file dialog records the folders last visited (their names often carry a patient's) in a
// settings file of the user's that everyone may read. The program's dialogs leave nothing of
// the kind: opened from the File menu, accepted or cancelled, the Open dialog (and the Save
// dialog) leave in the user's folders the program's own preferences at most, readable by the
// user alone. Qt reads where its settings go once a process, so the dialogs run in a child of
// this test whose home is a fresh folder.
TEST_F(AppTest, TheFileDialogsLeaveNothingOfQtsInTheUsersFolders) {
  const std::string self = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  if (const char* home = std::getenv(kDialogHomeVariable)) {
    // Where Qt keeps a user's settings when no one moved them (the tests' main moves them to a
    // folder of the run).
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(home) + "/.config");
    zut_App app;
    ASSERT_TRUE(GetOrCreatePrefs());
    auto windows = std::make_shared<NotedWindows>();
    zut_AppServices::Get().openDocument = nullptr;  // the real dispatcher and its dialog
    zut_AppServices::Get().browserWindows = windows;
    QTemporaryDir studies;
    const std::string folder = studies.path().toStdString() + "/DOE_JANE_1961";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    {
      std::ofstream out(folder + "/image.dcm", std::ios::binary);
      out << std::string(128, '\0') << "DICM" << std::string(16, 'x');
    }
    CP_M_Commander::SetTarget(&app);
    for (const bool accept : {true, false}) {
      bool shown = false;
      QTimer::singleShot(0, [&] {
        QFileDialog* dialog = ShownFileDialog();
        ASSERT_NE(dialog, nullptr);
        shown = true;
        dialog->setDirectory(QString::fromStdString(folder));
        if (!accept) {
          dialog->reject();
          return;
        }
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_TRUE(name != nullptr && buttons != nullptr);
        name->setText("image.dcm");
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        open->click();
      });
      app.DispatchCommand(cmd::Open);  // File › Open, as the menu bar sends it
      EXPECT_TRUE(shown) << accept;
    }
    CP_M_Commander::SetTarget(nullptr);
    EXPECT_EQ(windows->opened, std::vector<std::string>{folder + "/image.dcm"});
    QTimer::singleShot(0, [] {
      if (QFileDialog* dialog = ShownFileDialog()) dialog->reject();
    });
    SaveDialogRequest save;
    save.defaultName = "export.dcm";
    EXPECT_EQ(RunSaveFileDialog(&save), media::userCanceledErr);
    ASSERT_EQ(gPrefs->Save(), media::noErr);
    return;
  }
  QTemporaryDir home, elsewhere;
  ASSERT_TRUE(home.isValid() && elsewhere.isValid());
  const std::string root = home.path().toStdString();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool replaced = entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
                          entry.rfind("XDG_CACHE_HOME=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.push_back("HOME=" + root);
  env.push_back("XDG_CONFIG_HOME=" + root + "/.config");
  // Caches (fonts) are not settings: kept out of the folder looked at.
  env.push_back("XDG_CACHE_HOME=" + elsewhere.path().toStdString());
  env.push_back(std::string(kDialogHomeVariable) + "=" + root);
  const std::string filter = "--gtest_filter=AppTest." + self;
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                             nullptr};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the dialogs' run failed";
  // The tests keep the program's preferences in a folder of their own: any file here is Qt's.
  const std::string ownFolder = root + "/.config/OstrelOE/";
  for (const auto& [path, mode] : FilesUnder(root)) {
    EXPECT_EQ(path.find("QtProject"), std::string::npos) << path;
    EXPECT_EQ(path.rfind(ownFolder, 0), 0u) << path << " is not the program's";
    EXPECT_EQ(mode, 0600u) << path;
  }
}

TEST(BuildOpenFilters, AllFilesAllReadableThenEachImporterInNameOrder) {
  const std::vector<OpenFilterImporter> importers = {
      {"PNG", media::MakeFourCC("PNGf"), {media::MakeFourCC("PNG ")}},
      {"DICOM", media::MakeFourCC("DICM"), {}},
      {"Foo", media::MakeFourCC("FOO "), {media::MakeFourCC("FOO "), media::MakeFourCC("FO2 ")}},
      {"Bare", media::MakeFourCC("BARE"), {}},  // no patterns: left out
  };
  const std::vector<std::string> expected = {
      "All Files (*)",        "All Readable Files (*.dcm *.dcom *.foo *.fo2 *.png)",
      "DICOM (*.dcm *.dcom)", "Foo (*.foo *.fo2)",
      "PNG (*.png)",
  };
  EXPECT_EQ(BuildOpenFilters(importers), expected);
  EXPECT_EQ(BuildOpenFilters({}), std::vector<std::string>{"All Files (*)"});
}

TEST_F(AppTest, SaveDialogStartsInTheLastFolderUsedAndRemembersTheChoice) {
  zut_App app;
  ASSERT_TRUE(GetOrCreatePrefs());
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  ASSERT_EQ(SetPrefsFolderPath(gPrefs->Record().saveDialogFolder, folder + "/old.dcm"),
            media::noErr);
  std::string offered;
  CP_FileSaveAs_Dialog::SetAnswerHook(
      [&](const std::string& defaultName, const std::string&, const std::string&) {
        offered = defaultName;
        return std::optional<std::string>(folder + "/new.dcm");
      });
  SaveDialogRequest request;
  request.defaultName = "export.dcm";
  ASSERT_EQ(RunSaveFileDialog(&request), media::noErr);
  EXPECT_EQ(offered, folder + "/export.dcm");
  EXPECT_EQ(request.chosen.GetPath(), folder + "/new.dcm");
  EXPECT_EQ(gPrefs->Record().saveDialogFolder.path, folder + "/new.dcm");

  CP_FileSaveAs_Dialog::SetAnswerHook(
      [](const std::string&, const std::string&, const std::string&) { return std::nullopt; });
  EXPECT_EQ(RunSaveFileDialog(&request), media::userCanceledErr);
  EXPECT_EQ(RunSaveFileDialog(nullptr), media::paramErr);
  CP_FileSaveAs_Dialog::SetAnswerHook({});
}
