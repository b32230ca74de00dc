#pragma once
// The one progress display of long loads, as the patient list builder drives it: a title, a
// text line, a bar, and a Stop button that polls report. The progress dialog implements it;
// without one installed, loads run silently.

#include <cstdint>
#include <string>

class dk_LoadProgress {
 public:
  virtual ~dk_LoadProgress() = default;

  virtual void Open(const std::string& title, int32_t value, int32_t minimum, int32_t maximum) = 0;
  virtual void SetRange(int32_t minimum, int32_t maximum) = 0;
  virtual void SetValue(int32_t value) = 0;
  virtual int32_t GetValue() const = 0;
  virtual int32_t GetMaximum() const = 0;
  virtual void SetText(const std::string& text) = 0;
  // Lets the interface run; true once the user has pressed Stop (a bar at its maximum also
  // reports a stop, so a bar's maximum is one step beyond the work).
  virtual bool Poll() = 0;
  virtual bool WasStopped() const = 0;
  // For work done in idle time, between the program's own events, which must not run the event
  // loop inside it: whether Stop was pressed, and the display brought up to date, without
  // pumping events.
  virtual bool IsStopRequested() const { return WasStopped(); }
  virtual void ShowProgress() {}
  // The load is over: the display goes away.
  virtual void Close() = 0;
  // Whether the display has been opened (an outer operation opened it, or this one did).
  virtual bool IsOpen() const { return true; }
  virtual void SetTitle(const std::string& title) {}
  // The text of the button that stops the operation.
  virtual void SetStopText(const std::string& text) {}
};

void SetLoadProgress(dk_LoadProgress* progress);
dk_LoadProgress* GetLoadProgress();
