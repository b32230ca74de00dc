#pragma once
// Controls of kit dialogs: each one is a Qt widget inside the dialog's content area, placed
// in content coordinates and owned by its dialog.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>

class CP_Dialog;

// A control's place in its dialog's content area.
struct CP_ControlFrame {
  int32_t top = 0;
  int32_t left = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class CP_Control {
 public:
  virtual ~CP_Control();
  CP_Control(const CP_Control&) = delete;
  CP_Control& operator=(const CP_Control&) = delete;

  CP_Dialog& GetDialog() const { return dialog_; }
  // Where the control is, as placed (read back from its widget).
  CP_ControlFrame GetFrame() const;
  void SetFrame(const CP_ControlFrame& frame);

  void Show();
  void Hide();
  bool IsVisible() const;
  void Enable();
  void Disable();
  bool IsEnabled() const;

  QWidget* GetWidget() const { return widget_.data(); }

 protected:
  // The control takes the widget, which the constructor makes a child of the dialog.
  CP_Control(CP_Dialog& dialog, QWidget* widget, const CP_ControlFrame& frame);

 private:
  CP_Dialog& dialog_;
  QPointer<QWidget> widget_;
};
