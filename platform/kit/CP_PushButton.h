#pragma once
// A push button: clicking it sends its message to the dialog, which ends the dialog's modal
// loop unless the dialog handles the message itself; in a pane tree the click is broadcast.
// A message of 0 sends nothing.

#include <cstdint>
#include <string>

#include "kit/CP_Control.h"

class QPushButton;

class CP_PushButton : public CP_Control {
 public:
  CP_PushButton(CP_Dialog& dialog, const CP_ControlFrame& frame, const std::string& title,
                int32_t message);
  // A push button in a pane tree: a click broadcasts its message.
  CP_PushButton(const CP_Frame& frame, const std::string& title, int32_t message);

  void SetTitle(const std::string& title);
  std::string GetTitle() const;
  int32_t GetMessage() const { return message_; }
  void SetMessage(int32_t message) {
    message_ = message;
    SetValueMessage(message);
  }

  // The width its title needs, with the platform's margins.
  int32_t GetBestWidth() const;
  // The title, centred with the few pixels of the face's edges on each side.
  std::vector<CP_PaneText> GetShownTexts() override;

  // Presses the button as a click would; nothing happens while it is disabled or hidden.
  void Click();

  // Set by the dialog when the button becomes its default button.
  void SetDefaultLook(bool on);
  bool HasDefaultLook() const;

 private:
  void Init(const std::string& title);
  QPushButton* Button() const;

  int32_t message_;
};
