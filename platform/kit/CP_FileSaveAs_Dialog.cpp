#include "kit/CP_FileSaveAs_Dialog.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

namespace {
CP_FileSaveAs_Dialog::AnswerHook& Hook() {
  static CP_FileSaveAs_Dialog::AnswerHook hook;
  return hook;
}
}  // namespace

void CP_FileSaveAs_Dialog::SetAnswerHook(AnswerHook hook) { Hook() = std::move(hook); }

bool CP_FileSaveAs_Dialog::RunSaveDialog(const std::string& defaultName, const std::string& title,
                                         const std::string& filter) {
  std::optional<std::string> answer;
  if (Hook()) {
    answer = Hook()(defaultName, title, filter);
  } else {
    // The system dialog asks before an existing file is replaced.
    const QString path = QFileDialog::getSaveFileName(
        QApplication::activeWindow(), QString::fromStdString(title),
        QString::fromStdString(defaultName), QString::fromStdString(filter));
    if (!path.isEmpty()) answer = path.toStdString();
  }
  if (!answer || answer->empty()) return false;
  chosen_ = *answer;
  return true;
}
