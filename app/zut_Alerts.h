#pragma once
// Alerts by number, the plain message box and the last-error recorder.
//
// Only the start-up alerts are in the table so far; the full table, its localised texts
// and the kit dialog that shows it come with the core services.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Answers 0 for button 1, 1 for button 2 or a dialog closed without a button, 2 for button 3.
int16_t ShowAlert(int32_t number, int32_t value = 0);
int16_t ShowPlainMessageBox(const std::string& first, const std::string& second, int iconType = 0);
// Texts for the placeholders ^1 to ^4 of the next alert.
void SetAlertTextSlot(int slot, const std::string& text);
void RecordLastError(int32_t code, const char* sourceFile, int32_t line);

#define RECORD_ERROR(code) RecordLastError((code), __FILE__, __LINE__)

// What an alert shows, as handed to the presenter.
struct AlertContent {
  int32_t number = 0;
  std::string message;
  std::string explanation;
  std::vector<std::string> buttons;
};

// Who answers alerts. The default shows a modal message box; tests install their own.
using AlertPresenter = std::function<int16_t(const AlertContent&)>;
void SetAlertPresenter(AlertPresenter presenter);  // an empty function restores the default

// The message box's icon types.
constexpr int kPlainMessageIconError = 16;
