#include "kit/CP_FileSaveAs_Dialog.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>

#include "kit/CP_FileDialogWords.h"
#include "kit/CP_FileDialogs.h"

namespace {
CP_FileSaveAs_Dialog::AnswerHook& Hook() {
  static CP_FileSaveAs_Dialog::AnswerHook hook;
  return hook;
}
}  // namespace

void CP_FileSaveAs_Dialog::SetAnswerHook(AnswerHook hook) { Hook() = std::move(hook); }

bool CP_FileSaveAs_Dialog::RunSaveDialog(const std::string& defaultName, const std::string& title,
                                         const std::string& filter, const std::string& prompt) {
  std::optional<std::string> answer;
  if (Hook()) {
    answer = Hook()(defaultName, title, filter);
  } else if (QApplication::instance() != nullptr) {
    // The kit's own dialog, the same on every desktop, so that the prompt has its row. It asks
    // before an existing file is replaced.
    CP_KeepQtSettingsOff();
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    CP_TranslateFileTypes(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromStdString(filter));
    if (!defaultName.empty()) dialog.selectFile(QString::fromStdString(defaultName));
    if (!prompt.empty()) {
      // What is being saved, where the file types would be: this dialog offers no choice of
      // type.
      dialog.setLabelText(QFileDialog::FileType, QString::fromStdString(prompt));
      if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileTypeLabel")))
        label->setWordWrap(true);
      if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        types->hide();
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      answer = dialog.selectedFiles().front().toStdString();
  }
  if (!answer || answer->empty()) return false;
  chosen_ = *answer;
  return true;
}
