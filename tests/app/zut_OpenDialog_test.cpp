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
// well: the application loads Qt's catalogue of the interface language with its menus.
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
  for (const int32_t language : {1, 0}) {
    gPrefs->Record().language = language;
    app.MakeMenuBar();
    ASSERT_EQ(gInterfaceLanguage, language);
    QString shownLookIn, shownFileName;
    QTimer::singleShot(0, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
      }
      ASSERT_NE(dialog, nullptr);
      if (auto* label = dialog->findChild<QLabel*>("lookInLabel")) shownLookIn = label->text();
      if (auto* label = dialog->findChild<QLabel*>("fileNameLabel")) shownFileName = label->text();
      dialog->reject();
    });
    OpenDialogRequest request;
    request.title = "Open";
    EXPECT_EQ(RunOpenFileDialog(request), media::userCanceledErr);
    EXPECT_EQ(shownLookIn, language == 1 ? lookIn : QString("Look in:")) << language;
    EXPECT_EQ(shownFileName, language == 1 ? fileName : QString("File &name:")) << language;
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
