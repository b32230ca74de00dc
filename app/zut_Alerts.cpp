#include "app/zut_Alerts.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/zut_SystemSettings.h"

namespace {

AlertPresenter& Presenter() {
  static AlertPresenter presenter;
  return presenter;
}

struct AlertRow {
  int32_t id;
  const char* message;
  const char* explanation;
  std::vector<std::string> buttons;
};

std::vector<AlertRow> Rows() {
  const std::string download = MediaLibraryDownloadAddress();
  return {
      {19999, "Unexpected program error.", "Error num: ^n, ^p ^1 ^2 ^3 ^4", {"OK"}},
      {20101, "Ostrel Medical Viewer requires QuickTime v6.0 or later to run.",
       nullptr, {"OK"}},
      {20102,
       "Ostrel Medical Viewer cannot run because basic QuickTime components are missing from "
       "your computer.",
       "Please update your computer to a full installation of QuickTime and try again.",
       {"Quit"}},
      {20103,
       "Ostrel Medical Viewer will not be able to open or display images with more than 256 gray "
       "levels.",
       "QuickTime support for 16-bit grayscale images is not installed on your computer. You can "
       "fix this by upgrading to a full installation of QuickTime.",
       {"Continue", "Quit"}},
  };
}

std::string gSlots[4];

std::string Expand(const std::string& text, int32_t number, int32_t value) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '^' && (next == 'n' || next == 'p')) {
      out += std::to_string(next == 'n' ? number : value);
      ++i;
    } else if (text[i] == '^' && next >= '1' && next <= '4') {
      std::string& slot = gSlots[next - '1'];
      out += slot;
      slot.clear();
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int16_t ShowWithMessageBox(const AlertContent& content) {
  QMessageBox box;
  box.setText(QString::fromStdString(content.message));
  box.setInformativeText(QString::fromStdString(content.explanation));
  box.setIcon(QMessageBox::Warning);
  std::vector<QPushButton*> buttons;
  for (const std::string& title : content.buttons) {
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
  }
  if (!buttons.empty()) box.setDefaultButton(buttons.front());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int16_t>(i == 0 ? 0 : i == 1 ? 1 : 2);
  }
  return 1;
}

struct LastError {
  int32_t code = 0;
  int32_t line = 0;
} gLastError;

}  // namespace

void SetAlertTextSlot(int slot, const std::string& text) {
  if (slot >= 1 && slot <= 4) gSlots[slot - 1] = text;
}

void SetAlertPresenter(AlertPresenter presenter) { Presenter() = std::move(presenter); }

int16_t ShowAlert(int32_t number, int32_t value) {
  std::vector<AlertRow> rows = Rows();
  const AlertRow* row = &rows.front();
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].id == number) row = &rows[i];
  }
  AlertContent content;
  content.number = number;
  content.message = Expand(row->message, number, value);
  if (row->id == 20101) {
    content.explanation = "Please install the latest QuickTime version, available from " +
                          MediaLibraryDownloadAddress() + " and try again.";
  } else if (row->explanation) {
    content.explanation = Expand(row->explanation, number, value);
  }
  content.buttons = row->buttons;
  int16_t answer = Presenter() ? Presenter()(content) : ShowWithMessageBox(content);
  gLastError = {};
  return answer;
}

int16_t ShowPlainMessageBox(const std::string& first, const std::string& second, int iconType) {
  AlertContent content;
  content.message = second + "\n\n" + first;
  content.buttons = {"OK"};
  if (Presenter()) {
    Presenter()(content);
    return 1;
  }
  QMessageBox box(iconType == kPlainMessageIconError ? QMessageBox::Critical : QMessageBox::Information,
                  QString::fromStdString(ApplicationName()), QString::fromStdString(content.message));
  box.exec();
  return 1;
}

void RecordLastError(int32_t code, const char* sourceFile, int32_t line) {
  if (code == 0 || code == -128) return;
  if (gLastError.line != 0 && gLastError.code == code) return;
  gLastError.code = code;
  gLastError.line = line;
}
