#pragma once
// The one shared progress dialog of long operations. The outermost operation that finds no
// dialog in gProgressDlog creates one, publishes it and deletes it at the end; nested
// operations only re-range and move its bars and change its texts. A press of Stop, or a main
// bar that reaches its maximum, makes every later call answer false, which the operations
// turn into userCanceledErr (-128) at every level; so each operation gives its bar one step
// more than it has.
//
// Texts change at once; the bars move and the dialog's events are pumped at most once per
// poll interval (three pump steps at a time), however often Update is called.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dicom_model/dk_LoadProgress.h"
#include "sys/TerminationSignals.h"

class CP_Dialog;
class CP_ProgressIndicator;
class CP_PushButton;
class zut_StaticText;

// The millisecond clock of the progress displays; tests install their own. Null restores the
// system's monotonic clock.
void SetProgressTickSource(std::function<uint32_t()> source);
uint32_t ProgressTickCount();

class zut_SingleProgressDlog : public dk_LoadProgress {
 public:
  static constexpr int32_t kPollInterval = 330;
  static constexpr int32_t kPollsPerInterval = 3;
  static constexpr int32_t kStopMessage = 2;

  zut_SingleProgressDlog();
  ~zut_SingleProgressDlog() override;

  // Builds and shows the dialog. The single form ignores the outer bar's three numbers.
  virtual void Open(const std::string& title, int16_t value, int16_t min, int16_t max,
                    int16_t value2, int16_t min2, int16_t max2);
  virtual bool IsSingle() const { return true; }
  // Moves the bars, pumps the dialog's events once and answers whether to go on.
  virtual bool Poll(int32_t value, int32_t value2);
  // One step of a long operation: null texts leave their line alone. Answers whether to go on.
  virtual bool Update(const char* text, const char* text2, int32_t value, int32_t value2);

  bool ShowTexts(const char* text, int32_t value, int32_t value2, const char* text2);

  bool IsStopped() const { return stopped_; }
  int32_t GetSecondValue() const { return value2_; }
  void SetPassCount(int32_t passes) { passCount_ = passes; }
  // The dialog shows (and its events are pumped) only once this many milliseconds of the
  // progress clock have passed since it was opened: an operation that ends sooner shows no
  // window at all. 0 (the default) shows it at the first poll.
  void SetShowDelay(int32_t milliseconds) { showDelay_ = milliseconds; }
  int32_t GetPassCount() const { return passCount_; }

  CP_Dialog* GetDialog() const { return dialog_.get(); }
  CP_PushButton* GetStopButton() const { return stopButton_; }
  CP_ProgressIndicator* GetMainBar() const { return mainBar_; }
  zut_StaticText* GetMainTextLine() const { return mainText_; }
  zut_StaticText* GetSecondTextLine() const { return secondText_; }
  // The main bar's range (0..0 without a bar).
  int16_t GetMinimum() const;

  // The patient list builder's progress interface. Opening an open dialog only re-ranges its
  // main bar, as a nested operation does; Close hides the dialog, whose creator deletes it.
  using dk_LoadProgress::Open;
  void Open(const std::string& title, int32_t value, int32_t minimum, int32_t maximum) override;
  void SetRange(int32_t minimum, int32_t maximum) override;
  void SetValue(int32_t value) override { value_ = Clamp16(value, GetMinimum(), GetMaximum()); }
  int32_t GetValue() const override { return value_; }
  int32_t GetMaximum() const override;
  void SetText(const std::string& text) override;
  bool Poll() override { return !Update(nullptr, nullptr, value_, value2_); }
  bool WasStopped() const override { return stopped_; }
  bool IsStopRequested() const override {
    return stopped_ || stopPressed_ || sys::TerminationRequested();
  }
  void ShowProgress() override;
  void Close() override;
  bool IsOpen() const override { return dialog_ != nullptr; }
  void SetTitle(const std::string& title) override;
  void SetStopText(const std::string& text) override;

 protected:
  // One step of the dialog's event pump: the message a control sent during it, -1 for none,
  // kStopMessage when the dialog has no window.
  virtual int32_t PumpEvents();
  static int16_t Clamp16(int32_t value, int32_t min, int32_t max);
  void BuildCommon(const std::string& title, int32_t height);
  // Whether the dialog is still hidden for its show delay.
  bool IsShowHeld() const;
  // Shows the dialog, the front document window deactivated behind it until the dialog goes.
  void ShowDialog();
  void SetMainText(const std::string& text);

  std::unique_ptr<CP_Dialog> dialog_;
  CP_PushButton* stopButton_ = nullptr;
  CP_ProgressIndicator* mainBar_ = nullptr;
  int32_t passCount_ = 0;
  zut_StaticText* secondText_ = nullptr;
  zut_StaticText* mainText_ = nullptr;
  uint32_t lastPoll_ = 0;
  bool polledOnce_ = false;
  int32_t pollInterval_ = kPollInterval;
  int32_t showDelay_ = 0;
  uint32_t openedAt_ = 0;
  int32_t value_ = 0;
  int32_t value2_ = 0;
  bool stopped_ = false;
  bool stopPressed_ = false;
  bool deactivatedFront_ = false;
};

class zut_DoubleProgressDlog : public zut_SingleProgressDlog {
 public:
  using zut_SingleProgressDlog::Open;
  using zut_SingleProgressDlog::Poll;
  void Open(const std::string& title, int16_t value, int16_t min, int16_t max, int16_t value2,
            int16_t min2, int16_t max2) override;
  bool IsSingle() const override { return false; }
  bool Poll(int32_t value, int32_t value2) override;
  bool Update(const char* text, const char* text2, int32_t value, int32_t value2) override;

  CP_ProgressIndicator* GetOuterBar() const { return outerBar_; }

 private:
  CP_ProgressIndicator* outerBar_ = nullptr;
};

// The progress dialog of the running operation, null when none.
extern zut_SingleProgressDlog* gProgressDlog;

// Deletes the dialog; the caller clears gProgressDlog.
void DeleteProgressDlog(zut_SingleProgressDlog* dialog);

// Operations on gProgressDlog; each does nothing (answering false) once it is stopped.
void ProgressSetRange(int16_t min, int16_t max);
bool ProgressSetValue(const char* text, int32_t value);
bool ProgressStep(const char* text, const char* text2, int32_t delta, int32_t delta2);

// An outermost operation's hold on the shared dialog: creates a dialog of the given form when
// none exists and deletes it at the end of the scope; a nested holder only borrows it, giving
// its main bar the range min..max unless told to leave the bars as they are.
class zut_ProgressScope {
 public:
  enum Form { kSingle, kDouble };
  enum Nested { kRangeNested, kLeaveNested };
  zut_ProgressScope(Form form, const std::string& title, int16_t min, int16_t max, int16_t min2 = 0,
                    int16_t max2 = 0, Nested nested = kRangeNested);
  ~zut_ProgressScope();
  zut_ProgressScope(const zut_ProgressScope&) = delete;
  zut_ProgressScope& operator=(const zut_ProgressScope&) = delete;

  zut_SingleProgressDlog* Get() const { return gProgressDlog; }
  bool Created() const { return created_; }

 private:
  bool created_ = false;
};

// Lets the patient list builder report through the shared dialog for the length of a scope:
// the running dialog when there is one, else a new one (opened by the builder with its own
// title, deleted at the end of the scope).
class zut_LoadProgressScope {
 public:
  zut_LoadProgressScope();
  ~zut_LoadProgressScope();
  zut_LoadProgressScope(const zut_LoadProgressScope&) = delete;
  zut_LoadProgressScope& operator=(const zut_LoadProgressScope&) = delete;

 private:
  dk_LoadProgress* previous_ = nullptr;
  bool created_ = false;
};
