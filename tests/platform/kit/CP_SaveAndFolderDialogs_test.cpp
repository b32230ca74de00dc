// The kit's Save dialog and folder chooser, run for real and read while they are up: the
// caller's prompt takes the Save dialog's file-type row, and stands above the folder chooser's
// folders; a chosen folder is answered, a cancel is not.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <functional>
#include <memory>
#include <string>

#include "kit/CP_FileSaveAs_Dialog.h"
#include "kit/CP_OpenDialog.h"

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

}  // namespace
