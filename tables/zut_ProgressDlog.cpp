/*
 * Runs the progress window of a long operation and tells the working code whether to go on. A
 * scope object makes the shared dialog if there is none, and deletes it only if it made it. The
 * work then reports through ProgressSetValue or ProgressStep, which lead to Update; that sets the
 * texts and, at intervals, polls: the bars move, the window appears when due and waiting events
 * are handled. A false answer means stop, and it is remembered, so later updates answer false too.
 * The dialog must be opened before updates, since the bars and text lines are made then.
 */
#include "tables/zut_ProgressDlog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ProgressIndicator.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_WindowActivation.h"
#include "resources/zut_Resources.h"
#include "sys/TerminationSignals.h"
#include "tables/zut_StaticText.h"

// Belongs to the scope that made it; other code borrows it. While it is null, ProgressSetValue and
// ProgressStep answer false.
zut_SingleProgressDlog* gProgressDlog = nullptr;

namespace {
constexpr int32_t kDialogWidth = 388;
constexpr int32_t kSingleHeight = 96;
constexpr int32_t kDoubleHeight = 144;
constexpr int32_t kDialogTop = 10;
constexpr int32_t kDialogLeft = 10;
constexpr int32_t kSideMargin = 13;
constexpr int32_t kLineHeight = 16;
constexpr int32_t kBarHeight = 13;
constexpr int32_t kStopWidth = 88;

// Kept inside a function so that it exists at its first use, even during static initialisation. An
// empty function means the steady clock.
std::function<uint32_t()>& TickSource() {
  static std::function<uint32_t()> source;
  return source;
}

std::string ProgressText(int16_t index, const char* english) {
  std::string text = GetLocalizedString(res::ProgressTexts, index);
  return text.empty() ? std::string(english) : text;
}

void ShowBarValue(CP_ProgressIndicator* bar, int32_t value) {
  if (bar == nullptr) return;
  // Limited to the bar's own range before it is narrowed to 16 bits, so a large count cannot wrap
  // to a wrong position.
  const int32_t v = std::clamp<int32_t>(value, bar->GetMinimum(), bar->GetMaximum());
  if (v != bar->GetValue()) {
    bar->SetValue(static_cast<int16_t>(v));
    // Drawn at once because the working code does not return to an event loop that would repaint
    // the bar. An unchanged value costs no drawing.
    bar->UpdateNow();
  }
}

// The dialog window: a control's message (the Stop button's) is recorded for the progress
// object instead of ending a modal run, which a modeless dialog does not have.
class ProgressWindow : public CP_Dialog {
 public:
  ProgressWindow(const std::string& title, int32_t height, bool* stopPressed)
      : CP_Dialog(nullptr, nullptr, kDialogTop, kDialogLeft, kDialogWidth, height, title),
        stopPressed_(stopPressed) {}
  void HandleControlMessage(int32_t message) override {
    if (message == zut_SingleProgressDlog::kStopMessage) *stopPressed_ = true;
  }
  // The whole texts of the two lines, which show them cut where they are too long.
  std::string wholeMain, wholeSecond;

 private:
  // Points at the progress object's own flag, so the window must not outlive that object.
  bool* stopPressed_;
};

// The lines name files and series of any length, their counts after them: a text too long for
// its line is cut in the middle with an ellipsis, so that the words before the name and the
// counts after it still show, on the one line the dialog has room for.
std::string CutToFit(CP_StaticText& line, const std::string& text) {
  const int32_t room = line.GetFrame().width;
  // The line itself does the measuring and is left holding the last text tried; the caller must
  // set the text that is returned.
  line.SetText(text);
  if (line.GetTextWidth() <= room) return text;
  std::vector<size_t> starts;  // of the characters, never inside one
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  const size_t count = starts.size();
  // The end of the text is added as one more start, so that keeping no characters at the end gives
  // an empty tail.
  starts.push_back(text.size());
  // The front gets the odd character. Keeping 5 of 10 joins the first 3 and the last 2 around the
  // ellipsis.
  const auto keeping = [&](size_t keep) {
    return text.substr(0, starts[(keep + 1) / 2]) + "\u2026" +
           text.substr(starts[count - keep / 2]);
  };
  // The full text is already known to be too wide, so at least one character goes. If nothing else
  // fits, the ellipsis alone is returned.
  size_t low = 0, high = count - 1;  // the most characters kept that fit
  while (low < high) {
    // Rounded up so that the search ends: with low 3 and high 4 it tries 4, while rounding down
    // would try 3 again for ever.
    const size_t middle = (low + high + 1) / 2;
    line.SetText(keeping(middle));
    if (line.GetTextWidth() <= room) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return keeping(low);
}

void ShowLine(CP_StaticText* line, std::string& whole, const std::string& text) {
  // Compared with the whole text, not the cut one on screen, so repeating a long text skips the
  // measuring.
  if (line == nullptr || text == whole) return;
  whole = text;
  SetTextAndUpdate(line, CutToFit(*line, text));
}
}  // namespace

void SetProgressTickSource(std::function<uint32_t()> source) { TickSource() = std::move(source); }

uint32_t ProgressTickCount() {
  if (TickSource()) return TickSource()();
  using namespace std::chrono;
  // Milliseconds cut to 32 bits wrap after about 49.7 days. Callers compare unsigned differences,
  // which stay right across the wrap: from 0xFFFFFFF0 to 0x10 is 32.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

zut_SingleProgressDlog::zut_SingleProgressDlog() = default;

zut_SingleProgressDlog::~zut_SingleProgressDlog() {
  // The window goes first, so that the document window is made active again with no dialog in
  // front of it.
  dialog_.reset();
  if (deactivatedFront_) CP_ReactivateFrontDocumentWindow();
}

void zut_SingleProgressDlog::ShowDialog() {
  if (dialog_ == nullptr || dialog_->IsVisible()) return;
  // The window the operation works for waits behind the dialog, inactive, until it closes.
  if (!deactivatedFront_) {
    // Remembered so that hiding and showing the dialog again deactivates the front window once, to
    // match the single reactivation in the destructor.
    deactivatedFront_ = true;
    CP_DeactivateFrontDocumentWindow();
  }
  dialog_->ShowModeless();
}

int16_t zut_SingleProgressDlog::Clamp16(int32_t value, int32_t min, int32_t max) {
  // std::clamp needs ordered bounds. An inverted range collapses to its minimum, so 5 within 10..0
  // gives 10.
  if (max < min) max = min;
  return static_cast<int16_t>(std::clamp(value, min, max));
}

int16_t zut_SingleProgressDlog::GetMinimum() const {
  return mainBar_ != nullptr ? mainBar_->GetMinimum() : 0;
}

int32_t zut_SingleProgressDlog::GetMaximum() const {
  return mainBar_ != nullptr ? mainBar_->GetMaximum() : 0;
}

void zut_SingleProgressDlog::BuildCommon(const std::string& title, int32_t height) {
  dialog_ = std::make_unique<ProgressWindow>(title, height, &stopPressed_);
  // The show delay is counted from here, not from the first update.
  openedAt_ = ProgressTickCount();
  const int32_t w = dialog_->GetContentWidth() > 0 ? dialog_->GetContentWidth() : kDialogWidth;
  const int32_t h = dialog_->GetContentHeight() > 0 ? dialog_->GetContentHeight() : height;
  const int32_t b = DialogButtonHeight();
  // Placed from the bottom right: w - 101 with a width of 88 leaves the 13-pixel side margin, and
  // the main bar's top lies 25 above the button's.
  stopButton_ = dialog_->MakeControl<CP_PushButton>(
      CP_ControlFrame{h - b - 15, w - 101, kStopWidth, b}, ProgressText(2, "Stop"), kStopMessage);
  mainBar_ = dialog_->GetRootPane()->MakeSubPane<CP_ProgressIndicator>(
      CP_Frame{h - b - 40, kSideMargin, w - 2 * kSideMargin, kBarHeight});
}

void zut_SingleProgressDlog::Open(const std::string& title, int16_t value, int16_t min, int16_t max,
                                  int16_t, int16_t, int16_t) {
  BuildCommon(title, kSingleHeight);
  // The range comes before the value, which is limited to what the bar then holds. The window is
  // not shown yet; Poll or ShowProgress does that.
  mainBar_->SetRange(min, std::max(min, max));
  mainBar_->SetValue(Clamp16(value, mainBar_->GetMinimum(), mainBar_->GetMaximum()));
  const int32_t w = dialog_->GetContentWidth() > 0 ? dialog_->GetContentWidth() : kDialogWidth;
  mainText_ = dialog_->MakeControl<zut_StaticText>(
      CP_ControlFrame{11, kSideMargin, w - 2 * kSideMargin, kLineHeight}, std::string());
  value_ = mainBar_->GetValue();
}

void zut_DoubleProgressDlog::Open(const std::string& title, int16_t value, int16_t min, int16_t max,
                                  int16_t value2, int16_t min2, int16_t max2) {
  BuildCommon(title, kDoubleHeight);
  const int32_t w = dialog_->GetContentWidth() > 0 ? dialog_->GetContentWidth() : kDialogWidth;
  const int32_t h = dialog_->GetContentHeight() > 0 ? dialog_->GetContentHeight() : kDoubleHeight;
  // The upper bar takes the second set of numbers, and the lower one, shared with the single form,
  // takes the first. Each text line sits 20 above its bar.
  outerBar_ = dialog_->GetRootPane()->MakeSubPane<CP_ProgressIndicator>(
      CP_Frame{35, kSideMargin, w - 2 * kSideMargin, kBarHeight});
  outerBar_->SetRange(min2, std::max(min2, max2));
  outerBar_->SetValue(Clamp16(value2, outerBar_->GetMinimum(), outerBar_->GetMaximum()));
  mainBar_->SetRange(min, std::max(min, max));
  mainBar_->SetValue(Clamp16(value, mainBar_->GetMinimum(), mainBar_->GetMaximum()));
  mainText_ = dialog_->MakeControl<zut_StaticText>(
      CP_ControlFrame{h - DialogButtonHeight() - 60, kSideMargin, w - 2 * kSideMargin, kLineHeight},
      std::string());
  secondText_ = dialog_->MakeControl<zut_StaticText>(
      CP_ControlFrame{15, kSideMargin, w - 2 * kSideMargin, kLineHeight}, std::string());
  value_ = mainBar_->GetValue();
  value2_ = outerBar_->GetValue();
}

bool zut_SingleProgressDlog::Update(const char* text, const char*, int32_t value, int32_t) {
  // A signal asking the program to end stops the work as Stop does.
  if (sys::TerminationRequested()) stopped_ = true;
  // Once set, the stop flag is not cleared here, so work that ignores one false answer gets it
  // again at the next update.
  if (stopped_) return false;
  value_ = Clamp16(value, GetMinimum(), GetMaximum());
  if (!ShowTexts(text, value_, 0, nullptr)) stopped_ = true;
  return !stopped_;
}

bool zut_DoubleProgressDlog::Update(const char* text, const char* text2, int32_t value,
                                    int32_t value2) {
  if (sys::TerminationRequested()) stopped_ = true;
  if (stopped_) return false;
  value_ = Clamp16(value, GetMinimum(), GetMaximum());
  // The second value is limited by the outer bar's own range, and is 0 before that bar exists.
  value2_ =
      outerBar_ != nullptr ? Clamp16(value2, outerBar_->GetMinimum(), outerBar_->GetMaximum()) : 0;
  if (!ShowTexts(text, value_, value2_, text2)) stopped_ = true;
  return !stopped_;
}

void zut_SingleProgressDlog::SetMainText(const std::string& given) {
  if (mainText_ == nullptr) return;
  std::string text = given;
  // The count starts at 0 for the first pass, which gets no suffix; a count of 1 adds " - pass 2".
  // An empty text stays empty.
  if (passCount_ != 0 && !text.empty()) {
    char suffix[128];
    std::snprintf(suffix, sizeof suffix, " - %s %d", ProgressText(22, "pass").c_str(),
                  passCount_ + 1);
    text += suffix;
  }
  // The cast relies on BuildCommon being the one place that makes the window. A text line exists
  // only after that, so the window does too.
  ShowLine(mainText_, static_cast<ProgressWindow*>(dialog_.get())->wholeMain, text);
}

bool zut_SingleProgressDlog::ShowTexts(const char* text, int32_t value, int32_t value2,
                                       const char* text2) {
  // Texts change at each update, while the bars and events wait for the poll interval. A null text
  // leaves its line as it was.
  if (text != nullptr) SetMainText(text);
  if (text2 != nullptr && secondText_ != nullptr)
    ShowLine(secondText_, static_cast<ProgressWindow*>(dialog_.get())->wholeSecond, text2);
  const uint32_t now = ProgressTickCount();
  // The first update after Open always polls, whatever the clock reads.
  if (polledOnce_ && now - lastPoll_ < static_cast<uint32_t>(pollInterval_)) return true;
  polledOnce_ = true;
  // Taken before polling, so time spent handling events counts towards the next interval.
  lastPoll_ = now;
  try {
    // Each poll pumps a single step, so several in a row keep waiting events from piling up
    // between intervals.
    for (int32_t i = 0; i < kPollsPerInterval; ++i) {
      if (!Poll(value, value2)) return false;
    }
  } catch (...) {
    // A failure inside the event pump must not end the operation.
  }
  return true;
}

// Keeps short work from flashing a window. With a delay of 500 and opening at tick 1000, the
// window is held back through tick 1499.
bool zut_SingleProgressDlog::IsShowHeld() const {
  return showDelay_ > 0 && dialog_ != nullptr && !dialog_->IsVisible() &&
         ProgressTickCount() - openedAt_ < static_cast<uint32_t>(showDelay_);
}

bool zut_SingleProgressDlog::Poll(int32_t value, int32_t) {
  const bool held = IsShowHeld();
  if (!held && dialog_ != nullptr && !dialog_->IsVisible()) {
    ShowDialog();
    dialog_->GetRootPane()->Refresh();
  }
  // Set even while the window is held back, because the test for a full bar reads the value from
  // the bar.
  ShowBarValue(mainBar_, value);
  // A full bar ends the run: the false goes back through ShowTexts, and Update records it as
  // stopped. The answer alone does not tell finished work from a press of Stop.
  if (mainBar_ != nullptr && mainBar_->GetValue() >= mainBar_->GetMaximum()) return false;
  // A window not shown yet has no events to pump, and no Stop to press.
  if (held) return !stopPressed_;
  const int32_t message = PumpEvents();
  // Stop can arrive as the pump's result or through the flag set by the window, so both are
  // checked.
  return message != kStopMessage && !stopPressed_;
}

bool zut_DoubleProgressDlog::Poll(int32_t value, int32_t value2) {
  // Drawn first, because the base class returns early when the main bar is full and the outer bar
  // would then miss its last value.
  ShowBarValue(outerBar_, value2);
  return zut_SingleProgressDlog::Poll(value, value2);
}

int32_t zut_SingleProgressDlog::PumpEvents() {
  // Without a window the answer is Stop, so updating a dialog that was never opened ends the work.
  return dialog_ != nullptr ? dialog_->PumpOneStep() : kStopMessage;
}

void zut_SingleProgressDlog::Open(const std::string& title, int32_t value, int32_t minimum,
                                  int32_t maximum) {
  // The first call builds the window. Later calls reuse it for a new range and value, and the
  // title they pass is not used.
  if (dialog_ == nullptr) {
    Open(title, Clamp16(value, INT16_MIN, INT16_MAX), Clamp16(minimum, INT16_MIN, INT16_MAX),
         Clamp16(maximum, INT16_MIN, INT16_MAX), 0, 0, 0);
    return;
  }
  SetRange(minimum, maximum);
  SetValue(value);
}

void zut_SingleProgressDlog::SetRange(int32_t minimum, int32_t maximum) {
  if (stopped_ || mainBar_ == nullptr) return;
  // Wider ranges are cut to 16 bits, so a maximum of 100000 becomes 32767, and the maximum is kept
  // at or above the minimum.
  const int16_t lo = Clamp16(minimum, INT16_MIN, INT16_MAX);
  const int16_t hi = std::max(lo, Clamp16(maximum, INT16_MIN, INT16_MAX));
  mainBar_->SetRange(lo, hi);
  // The stored value moves into the new range, so steps counted from it start inside the bar.
  value_ = Clamp16(value_, lo, hi);
}

void zut_SingleProgressDlog::SetText(const std::string& text) {
  if (!stopped_) SetMainText(text);
}

void zut_SingleProgressDlog::SetTitle(const std::string& title) {
  if (dialog_ != nullptr && !stopped_) dialog_->SetTitle(title);
}

void zut_SingleProgressDlog::SetStopText(const std::string& text) {
  if (stopButton_ != nullptr) stopButton_->SetTitle(text);
}

// Shows and draws without handling events, so a press of Stop is not noticed here. The show delay
// still applies.
void zut_SingleProgressDlog::ShowProgress() {
  if (dialog_ == nullptr) return;
  if (!dialog_->IsVisible() && !IsShowHeld()) ShowDialog();
  ShowBarValue(mainBar_, value_);
}

void zut_SingleProgressDlog::Close() {
  // Only hides. The controls live on, and the front document window stays inactive until the
  // destructor runs; a later poll can show the dialog again.
  if (dialog_ != nullptr) dialog_->Hide();
}

void DeleteProgressDlog(zut_SingleProgressDlog* dialog) { delete dialog; }

void ProgressSetRange(int16_t min, int16_t max) {
  if (gProgressDlog != nullptr) gProgressDlog->SetRange(min, max);
}

bool ProgressSetValue(const char* text, int32_t value) {
  if (gProgressDlog == nullptr || gProgressDlog->IsStopped()) return false;
  // Passes the second value back unchanged, so the outer bar stays where it is.
  return gProgressDlog->Update(text, nullptr, value, gProgressDlog->GetSecondValue());
}

bool ProgressStep(const char* text, const char* text2, int32_t delta, int32_t delta2) {
  if (gProgressDlog == nullptr || gProgressDlog->IsStopped()) return false;
  const auto v = static_cast<int16_t>(gProgressDlog->GetValue() + delta);
  const auto v2 = static_cast<int16_t>(gProgressDlog->GetSecondValue() + delta2);
  return gProgressDlog->Update(text, text2, v, v2);
}

zut_ProgressScope::zut_ProgressScope(Form form, const std::string& title, int16_t min, int16_t max,
                                     int16_t min2, int16_t max2, Nested nested) {
  if (gProgressDlog == nullptr) {
    std::unique_ptr<zut_SingleProgressDlog> dialog;
    if (form == kDouble) {
      dialog = std::make_unique<zut_DoubleProgressDlog>();
    } else {
      dialog = std::make_unique<zut_SingleProgressDlog>();
    }
    dialog->Open(title, min, min, max, min2, min2, max2);
    // Handed to the global only after Open has succeeded. If Open throws, the dialog is freed and
    // the global stays null.
    gProgressDlog = dialog.release();
    created_ = true;
    return;
  }
  // A nested scope borrows the running dialog. It either leaves the range alone or restarts the
  // bar for its own part of the work.
  if (nested == kLeaveNested) return;
  ProgressSetRange(min, max);
  gProgressDlog->SetValue(min);
}

zut_ProgressScope::~zut_ProgressScope() {
  // A scope that borrowed the dialog leaves it running and does not put back the range it
  // replaced.
  if (!created_) return;
  DeleteProgressDlog(gProgressDlog);
  gProgressDlog = nullptr;
}

zut_LoadProgressScope::zut_LoadProgressScope() : previous_(GetLoadProgress()) {
  if (gProgressDlog == nullptr) {
    // Made but not opened: there is no window until the loading code calls Open on it.
    gProgressDlog = new zut_SingleProgressDlog;
    created_ = true;
  }
  SetLoadProgress(gProgressDlog);
}

zut_LoadProgressScope::~zut_LoadProgressScope() {
  // Put back before the deletion, so the load progress does not keep pointing at a deleted dialog.
  SetLoadProgress(previous_);
  if (!created_) return;
  DeleteProgressDlog(gProgressDlog);
  gProgressDlog = nullptr;
}
