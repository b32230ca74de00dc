// The Open dialog as the user drives it: selecting a folder that holds a DICOMDIR offers
// "Open DICOMDIR", and that button ends the dialog with the folder.

#include "app/zut_OpenDialog.h"

#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <fstream>
#include <optional>

#include "app/zut_AppServices.h"
#include "app/zut_OpenTarget.h"
#include "app/zut_Strings.h"
#include "app_test_support.h"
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
