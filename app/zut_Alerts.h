#pragma once
// Alerts by number from the program's alert table, the plain message box and the last-error
// recorder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CP_Dialog;

// Answers 0 for button 1, 1 for button 2 or a dialog closed without a button, 2 for button 3;
// -1 when the dialog could not be built or run.
int16_t ShowAlert(int32_t number, int32_t value = 0);
// The system's message box: `second`, two line breaks, then `first`, under the program's
// name. Answers 1.
int16_t ShowPlainMessageBox(const std::string& first, const std::string& second, int iconType = 0);

// The texts for the placeholders ^1 to ^4 of the next alerts. A slot keeps its text until it
// is overwritten or its placeholder is expanded. Texts longer than an alert text holds are
// cut at a character boundary.
void SetAlertTextSlot(int slot, const std::string& text);
std::string GetAlertTextSlot(int slot);

// The most recent error's code and place, kept until the next alert clears it.
void RecordLastError(int32_t code, const char* sourceFile, int32_t line);
#define RECORD_ERROR(code) RecordLastError((code), __FILE__, __LINE__)
// `err` unchanged, kept as the most recent error with the place that called when it is one.
// The place comes from the compiler's builtins: Debian 12's clang has no std::source_location.
inline int32_t Recorded(int32_t err, const char* sourceFile = __builtin_FILE(),
                        int32_t line = __builtin_LINE()) {
  RecordLastError(err, sourceFile, line);
  return err;
}
#define RECORDED(err) Recorded(err)

struct LastErrorRecord {
  int32_t code = 0;
  int32_t line = 0;   // 0: no record
  char source = ' ';  // which source file; ' ' without a record
};
LastErrorRecord GetLastErrorRecord();

// ---------------------------------------------------------------------------------------------
// The alert table and its text builders.

// Alert kinds: one button (16, 64), two buttons (65), three buttons (66).
constexpr int32_t kAlertKindStop = 16;
constexpr int32_t kAlertKindNote = 64;
constexpr int32_t kAlertKindTwoButtons = 65;
constexpr int32_t kAlertKindThreeButtons = 66;
// Row flags.
constexpr uint8_t kAlertNoExplanation = 0x01;
constexpr uint8_t kAlertWide = 0x80;

// The maker's web site, named in the update alert.
std::string MakerWebSiteAddress();

// Addresses that some texts carry in place of their "%s"; HeldLimit: the megabytes of the limit
// the program holds the alert's cause to (SetAlertHeldLimit); HeldCount: that limit as a count.
enum class AlertAddress : uint8_t { None, MediaDownload, MakerSite, HeldLimit, HeldCount };

// Where the limit that alert `number` names comes from, in bytes (or as a count, for an alert
// whose row says HeldCount): the layer that holds the limit answers when the alert is built. An
// empty function removes it.
void SetAlertHeldLimit(int32_t number, std::function<int64_t()> bytes);

struct AlertRow {
  int32_t id;
  int32_t kind;
  uint8_t flags;
  int16_t messageList, messageEntry;
  int16_t explanationList, explanationEntry;
  int16_t buttons[3];
  AlertAddress address = AlertAddress::None;
};

// The table, row 0 first: 19999, the row for every number that the table does not hold.
const std::vector<AlertRow>& AlertTable();
const AlertRow& FindAlertRow(int32_t number);
int ButtonCount(const AlertRow& row);
// The message of the alert for `number` as one sentence (its placeholders filled from the slots),
// for lists of reasons; a number without a row gives the unexpected-error text with the number.
std::string AlertSentence(int32_t number);
// The alert that says `number` in words: the number itself when the table has a row for it,
// else `fallback`. Commands that write, print or send report through it, so that what a person
// reads there is a sentence, never a bare error number.
int32_t WordedAlert(int32_t number, int32_t fallback);
// Printing or page setup failed with `err`: the alert of its own when it has one (no printer),
// else the printing alert, explained by the reason's sentence when the reason has one.
void ShowPrintingAlert(int32_t err);

// What alert texts are built in: 1024 bytes with the terminating zero.
constexpr size_t kAlertTextBufferSize = 1024;

std::string BuildAlertMessage(const AlertRow& row);
std::string BuildAlertExplanation(const AlertRow& row);
// Button `k` from 0 to 2.
std::string GetAlertButtonTitle(int k, const AlertRow& row);
// Expands ^1 to ^4 (emptying the slot), ^n and ^p (the number and value of the alert being
// built) in place.
void ExpandAlertPlaceholders(std::string& text);
// Replaces the two characters at `at` by `replacement`, within the text buffer's size.
void ReplacePlaceholderWithText(std::string& text, size_t at, const std::string& replacement);
void ReplacePlaceholderWithNumber(std::string& text, size_t at, int32_t number);
// The number and value that ^n and ^p stand for.
void SetAlertPlaceholderValues(int32_t number, int32_t value);

// ---------------------------------------------------------------------------------------------
// What an alert shows, as handed to a presenter.
struct AlertContent {
  int32_t number = 0;  // as asked for
  int32_t rowId = 0;   // the table row shown
  int32_t kind = 0;
  std::string message;
  bool hasExplanation = false;
  std::string explanation;
  std::vector<std::string> buttons;
  int32_t width = 0;  // the dialog's content size
  int32_t height = 0;
};

// Who answers alerts and plain message boxes in place of the dialog: tests install their
// own (plain message boxes arrive with number 0). An empty function restores the dialog.
using AlertPresenter = std::function<int16_t(const AlertContent&)>;
void SetAlertPresenter(AlertPresenter presenter);

// Called with the alert's dialog once it is built, just before its modal run (tests look at
// it and press its buttons from there). An empty function removes it.
void SetAlertDialogHook(std::function<void(CP_Dialog&)> hook);

// The message box's icon types.
constexpr int kPlainMessageIconError = 16;
