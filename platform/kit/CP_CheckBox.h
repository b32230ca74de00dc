#pragma once
// Check boxes and radio buttons, drawn by the kit. A check box's value is 0 off, 1 on or
// 2 mixed. A plain box's click turns off or mixed to on and on to off; a three-state box's
// click goes off, on, mixed, off. Every change of the value is broadcast {value message,
// family 0, the box, the value}.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/CP_Broadcaster.h"
#include "kit/CP_Control.h"

class CP_CheckBox : public CP_Control {
 public:
  static constexpr int32_t kOff = 0;
  static constexpr int32_t kOn = 1;
  static constexpr int32_t kMixed = 2;

  CP_CheckBox(const CP_Frame& frame, const std::string& title, int32_t valueMessage = 0,
              bool threeState = false);

  void SetValue(int32_t value, bool broadcast = true);
  int32_t GetValue() const { return value_; }
  void SetThreeState(bool on) { threeState_ = on; }
  bool IsThreeState() const { return threeState_; }
  void SetTitle(const std::string& title);
  const std::string& GetTitle() const { return title_; }

  // What one click does to the value.
  virtual void ClickSelf();
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void Draw(const CP_Frame& area) override;
  std::vector<CP_PaneText> GetShownTexts() override;

 protected:
  virtual void DrawMark(const media::Rect& box);

 private:
  std::string title_;
  int32_t value_ = kOff;
  bool threeState_;
};

// A disclosure triangle: pointing right while closed (off), down while open (on); a click
// flips it.
class CP_DisclosureTriangle : public CP_CheckBox {
 public:
  explicit CP_DisclosureTriangle(const CP_Frame& frame, int32_t valueMessage = 0)
      : CP_CheckBox(frame, std::string(), valueMessage) {}
  void Draw(const CP_Frame& area) override;
};

// Draws a check box's square (13 x 13 in the kit's boxes) into the current port as the kit's
// check boxes look: white inside, framed, filled when on, a bar when mixed; grey when disabled.
// The pen colour is black again afterwards.
void CP_DrawCheckBoxSquare(const media::Rect& box, int32_t value, bool enabled);

// A radio button: a click turns it on, never off; its group turns the others off.
class CP_RadioButton : public CP_CheckBox {
 public:
  CP_RadioButton(const CP_Frame& frame, const std::string& title, int32_t valueMessage = 0)
      : CP_CheckBox(frame, title, valueMessage) {}
  void ClickSelf() override { SetValue(kOn); }

 protected:
  void DrawMark(const media::Rect& box) override;
};

// The radio buttons of one choice: exactly one is on once one was chosen. A change of the
// choice is broadcast {the group's message, family 0, the group, chosen 1-based position};
// choosing the button that is already on broadcasts nothing.
class CP_RadioButtonGroup : public CP_M_Listener, public CP_M_Broadcaster {
 public:
  CP_RadioButtonGroup() = default;
  void AddButton(CP_RadioButton* button);
  const std::vector<CP_RadioButton*>& GetButtons() const { return buttons_; }
  // 1-based position of the button that is on, 0 when none.
  int32_t GetChosenPosition() const;
  CP_RadioButton* GetChosen() const;
  void SetChosen(CP_RadioButton* button);
  void SetMessage(int32_t message) { message_ = message; }
  void EnableAll();
  void DisableAll();

  void ListenToMessage(const CP_Message& message) override;

 private:
  std::vector<CP_RadioButton*> buttons_;  // panes of the window; not owned
  int32_t message_ = 0;
  bool settling_ = false;
};
