#pragma once
// Modal dialogs: a kit window whose content holds controls, run by a nested loop that ends
// when a control sends a message. While it runs, the loop also delivers the messages posted
// to the dialog by number (network runners post theirs this way) and every other event of
// the program; only the other windows are closed to input.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/CP_Control.h"
#include "kit/CP_Window.h"

class CP_PushButton;
class CP_DialogRef;

class CP_Dialog : public CP_Window, public CP_M_Listener {
 public:
  static constexpr const char* kKitClassName = "CP_Dialog";
  // The messages of the OK (default) and Cancel buttons.
  static constexpr int32_t kOK = 1;
  static constexpr int32_t kCancel = 2;
  // PumpOneStep's answer when no control spoke during the step.
  static constexpr int32_t kNoControlMessage = -1;
  // The answer of a modal run that ended without a control's message: the window was closed
  // or went away.
  static constexpr int32_t kNoMessage = 0;

  // A dialog whose content area is width x height, placed at (top, left) on the screen and
  // kept in front of `parent` (none: no parent). Hidden until it runs.
  CP_Dialog(CP_M_Commander* superCommander, CP_Window* parent, int32_t top, int32_t left,
            int32_t width, int32_t height, const std::string& title = std::string());
  ~CP_Dialog() override;

  std::string GetKitClassName() const override { return kKitClassName; }
  // Closing a dialog ends its modal run without a message; the dialog stays for its owner to
  // delete.
  bool AttemptClose() override;

  // A new size of the content area; the position stays.
  void SetContentSize(int32_t width, int32_t height);
  int32_t GetContentWidth() const;
  int32_t GetContentHeight() const;

  // Makes a control of this dialog: T's constructor takes the dialog first.
  template <typename T, typename... Args>
  T* MakeControl(Args&&... args) {
    auto control = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T* raw = control.get();
    controls_.push_back(std::move(control));
    return raw;
  }
  std::vector<CP_Control*> GetControls() const;

  // The button that Return presses and that looks like the default.
  void SetDefaultButton(CP_PushButton* button);
  CP_PushButton* GetDefaultButton() const { return defaultButton_; }
  // The button that Escape presses; without one Escape does nothing.
  void SetCancelButton(CP_PushButton* button) { cancelButton_ = button; }
  CP_PushButton* GetCancelButton() const { return cancelButton_; }

  // Shows the dialog modally and runs the nested loop until EndModal; answers the message
  // that ended it, kNoMessage when the window was closed or the dialog deleted meanwhile.
  // The arrow cursor shows while it runs. A run inside a run of the same dialog answers
  // kNoMessage at once.
  int32_t RunModal();
  bool IsRunningModal() const;
  void EndModal(int32_t message);

  // A control's message. The default ends the modal run with it; outside a modal run it is
  // kept for PumpOneStep.
  virtual void HandleControlMessage(int32_t message) {
    lastMessage_ = message;
    EndModal(message);
  }
  // Messages of the panes of the content (GetRootPane) reach HandleControlMessage once the
  // dialog listens to them.
  void ListenToControl(CP_Control* control);
  void ListenToMessage(const CP_Message& message) override { HandleControlMessage(message.code); }

  // The pane that fills the content area, for controls in a pane tree (made on first use,
  // below the dialog's own controls).
  CP_Pane* GetRootPane();

  // Modeless use (progress dialogs): shows the dialog without a loop of its own; the
  // caller's work calls PumpOneStep now and then, which handles the events that are waiting
  // and answers the message a control sent meanwhile (kNoControlMessage when none; kCancel
  // when the dialog has no window, so that work never goes on behind a vanished dialog).
  void ShowModeless();
  int32_t PumpOneStep();
  // A message posted to this dialog (PostWindowMessage), delivered by the event loop.
  virtual void HandleWindowMessage(uint32_t message, const CP_Payload& payload) {}
  // A message posted with a text: the text is the message's for the length of the call. By
  // default it reaches HandleWindowMessage as a text payload.
  virtual void HandleWindowText(uint32_t message, const std::string& text);

  // The kit's key handling: Escape presses the cancel button.
  void HandleEscape();

 private:
  friend class CP_DialogRef;
  struct RunState;
  std::shared_ptr<RunState> run_;
  // Lives exactly as long as the dialog, for the references that must know when it has gone.
  std::shared_ptr<const char> life_ = std::make_shared<const char>(0);
  std::vector<std::unique_ptr<CP_Control>> controls_;
  CP_PushButton* defaultButton_ = nullptr;
  CP_PushButton* cancelButton_ = nullptr;
  std::unique_ptr<CP_Pane> root_;
  int32_t lastMessage_ = kNoControlMessage;
};

// Posts a numbered message with a payload to a dialog; it is delivered to the dialog's
// HandleWindowMessage from the event loop, also while the dialog runs modally. A message for
// a dialog deleted before delivery is dropped. May be called from any thread while the
// dialog exists.
bool PostWindowMessage(CP_Dialog* dialog, uint32_t message, CP_Payload payload);
// The same with a text that the message carries and owns, handed to HandleWindowText; a
// message that is dropped frees its text.
bool PostWindowMessage(CP_Dialog* dialog, uint32_t message, std::string text);

// A reference to a dialog that knows when the dialog has been deleted, for those that report
// to a dialog and may outlive it. Used on the user-interface thread.
class CP_DialogRef {
 public:
  CP_DialogRef() = default;
  explicit CP_DialogRef(CP_Dialog* dialog);
  // The dialog; null when none was given or it has been deleted.
  CP_Dialog* Get() const;

 private:
  CP_Dialog* dialog_ = nullptr;
  std::weak_ptr<const char> life_;
};

// The system's own message box, without owner: `text` under the caption, with the icon of
// Windows message-box icon type `iconType` (16 error, 32 question, 48 warning, 64 information).
// A carriage return in the text starts a new line.
void CP_ShowSystemMessageBox(const std::string& caption, const std::string& text, int iconType);
