// The kit's Save dialog and folder chooser, run for real and read while they are up: the
// caller's prompt takes the Save dialog's file-type row, and stands above the folder chooser's
// folders; a chosen folder is answered, a cancel is not; a typed path is taken as typed; the
// list says what a folder is in the toolkit's language.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QFileSystemModel>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <functional>
#include <memory>
#include <string>

#include "kit/CP_FileSaveAs_Dialog.h"
#include "kit/CP_OpenDialog.h"
#include "kit/CP_Translations.h"
#include "tests/platform/kit/kit_test_support.h"

namespace {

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

TEST(SaveDialog, ThePromptTakesTheFileTypesRow) {
  struct Seen {
    std::string label, title;
    bool typesShown = true;
  };
  for (const std::string prompt : {"Export the current frame of \"CT 1\"", ""}) {
    SCOPED_TRACE(prompt);
    Seen seen;
    WhenAFileDialogShows([&seen](QFileDialog* d) {
      if (auto* label = d->findChild<QLabel*>(QStringLiteral("fileTypeLabel")))
        seen.label = label->text().toStdString();
      if (auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        seen.typesShown = types->isVisibleTo(d);
      seen.title = d->windowTitle().toStdString();
      d->reject();
    });
    CP_FileSaveAs_Dialog dialog;
    EXPECT_FALSE(dialog.RunSaveDialog("frame.png", "Save Image As", "All Files (*)", prompt));
    EXPECT_EQ(seen.title, "Save Image As");
    if (prompt.empty()) {
      EXPECT_TRUE(seen.typesShown);
      EXPECT_NE(seen.label, prompt);
    } else {
      EXPECT_EQ(seen.label, prompt);
      EXPECT_FALSE(seen.typesShown);
    }
  }
}

TEST(FolderDialog, ThePromptStandsAboveTheFoldersAndTheChosenFolderIsAnswered) {
  QTemporaryDir start, chosenDir;
  ASSERT_TRUE(start.isValid() && chosenDir.isValid());
  const std::string wanted = QDir(chosenDir.path()).canonicalPath().toStdString();
  std::string prompt, title;
  WhenAFileDialogShows([&](QFileDialog* d) {
    QWidget* outer = d->window();
    title = outer->windowTitle().toStdString();
    if (auto* label = outer->findChild<QLabel*>(QStringLiteral("folderPrompt")))
      prompt = label->isVisible() ? label->text().toStdString() : std::string("(hidden)");
    d->setDirectory(QString::fromStdString(wanted));
    // (QFileDialog keeps its accept to itself; its button calls it.)
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  std::string chosen;
  ASSERT_TRUE(CP_RunFolderDialog("Select Folder for Retrieved Images", start.path().toStdString(),
                                 &chosen, "Retrieved images are saved in this folder."));
  EXPECT_EQ(title, "Select Folder for Retrieved Images");
  EXPECT_EQ(prompt, "Retrieved images are saved in this folder.");
  EXPECT_EQ(QDir(QString::fromStdString(chosen)).canonicalPath().toStdString(), wanted);

  // Cancelled: nothing is answered.
  WhenAFileDialogShows([](QFileDialog* d) { d->reject(); });
  std::string none;
  EXPECT_FALSE(CP_RunFolderDialog("Select Folder", start.path().toStdString(), &none, ""));
  EXPECT_TRUE(none.empty());
}

// A path typed into the name box while another window is the active one (the chooser came up
// behind it, or the window manager gave it no focus): the box keeps the path as typed while the
// completer offers the folders on the way, the first Escape only closes the completer, and
// Return chooses the typed path, a folder not there yet included.
TEST(FolderDialog, APathTypedIntoTheChooserIsTakenAsTypedAndEscapeFirstClosesTheCompleter) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("scans/data")));
  const QString base = QDir(root.path()).canonicalPath();
  const std::string typed = (base + QStringLiteral("/scans/da")).toStdString();
  const std::string wanted = (base + QStringLiteral("/scans/data/new")).toStdString();
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  struct Seen {
    std::string typed, afterEscape, final;
    bool completerShown = false, openAfterEscape = false;
  } seen;
  WhenAFileDialogShows([&](QFileDialog* d) {
    auto* box = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(box, nullptr);
    kit_test::SettleKeys();
    QApplication::setActiveWindow(&elsewhere);
    kit_test::SettleKeys();
    box->setFocus();  // the chooser's own keyboard widget, its window not active
    kit_test::DeliverText(box, base + QStringLiteral("/scans/da"));
    seen.typed = box->text().toStdString();
    // The completer offers "data" once the chooser has listed the folder.
    seen.completerShown =
        kit_test::WaitUntil([] { return QApplication::activePopupWidget() != nullptr; });
    kit_test::DeliverKey(box, Qt::Key_Escape);
    seen.afterEscape = box->text().toStdString();
    seen.openAfterEscape = d->window()->isVisible();
    if (!seen.openAfterEscape) return;
    kit_test::DeliverText(box, QStringLiteral("ta/new"));
    seen.final = box->text().toStdString();
    kit_test::DeliverKey(box, Qt::Key_Return);
  });
  std::string chosen;
  const bool answered = CP_RunFolderDialog("Select Folder", base.toStdString(), &chosen, "");
  EXPECT_EQ(seen.typed, typed);
  EXPECT_TRUE(seen.completerShown);
  EXPECT_TRUE(seen.openAfterEscape);
  EXPECT_EQ(seen.afterEscape, typed);
  EXPECT_EQ(seen.final, wanted);
  EXPECT_TRUE(answered);
  EXPECT_EQ(chosen, wanted);
}

}  // namespace

namespace {

// The Type column of the folder chooser in the toolkit's language: a folder is said in each
// language's word, as the toolkit's own catalogue for its file dialog says it.
TEST(FolderDialog, TheTypeColumnNamesAFolderInTheToolkitsLanguage) {
  QTemporaryDir start;
  ASSERT_TRUE(start.isValid());
  ASSERT_TRUE(QDir(start.path()).mkpath(QStringLiteral("examens")));
  const struct {
    const char* language;
    const char* folder;
  } cases[] = {
      {"en", "Folder"}, {"fr", "Dossier"}, {"it", "Cartella"}, {"es", "Carpeta"}, {"pt", "Pasta"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(CP_SetToolkitLanguage(c.language));
    std::string type;
    WhenAFileDialogShows([&](QFileDialog* d) {
      auto* model = d->findChild<QFileSystemModel*>();
      ASSERT_NE(model, nullptr);
      const QString folder = QDir(start.path()).filePath(QStringLiteral("examens"));
      // The model lists the folder's entries in the background.
      kit_test::WaitUntil([&] { return model->index(folder).isValid(); });
      type = model->data(model->index(folder).siblingAtColumn(2)).toString().toStdString();
      d->reject();
    });
    std::string chosen;
    EXPECT_FALSE(CP_RunFolderDialog("Dossier", start.path().toStdString(), &chosen, ""));
    EXPECT_EQ(type, c.folder);
  }
  ASSERT_TRUE(CP_SetToolkitLanguage("en"));
}

}  // namespace
