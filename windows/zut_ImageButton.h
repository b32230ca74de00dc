#pragma once
// The image window's tool buttons: faces from a five-image list (normal, pressed, disabled,
// disabled-pressed, hot), radio rings of which at most one button is pushed, buttons that
// draw only the faces their list holds, and the frame of lines around a row of buttons.

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/CP_Button.h"
#include "kit/CP_Pane.h"

class CP_ImageList;

class zut_ImageButton : public CP_ImageButton {
 public:
  zut_ImageButton(const CP_Frame& bounds, int32_t command,
                  std::shared_ptr<const CP_ImageList> images);
  // Gives the button a menu opened beside its right edge; null leaves the button as it was.
  void AttachPopupMenu(std::shared_ptr<CP_Menu> menu);
  // The 1-based image of the list the current state shows (1 normal, 2 pressed,
  // 3 disabled, 4 disabled and pressed, 5 hot).
  int32_t FaceImageNumber() const;
  void DrawFace() override;
  const std::shared_ptr<const CP_ImageList>& GetImageList() const { return images_; }

 protected:
  std::shared_ptr<const CP_ImageList> images_;
  // Draws image `number` (1-based); false when the list lacks it.
  virtual bool DrawImage(int32_t number);
};

// Draws an image only when its list holds it; otherwise nothing.
class zut_BetterImageButton : public zut_ImageButton {
 public:
  using zut_ImageButton::zut_ImageButton;

 protected:
  bool DrawImage(int32_t number) override;
};

class zut_RadioGroupedImageButton : public zut_ImageButton {
 public:
  using zut_ImageButton::zut_ImageButton;
  ~zut_RadioGroupedImageButton() override;
  void HandleMouseUp(const CP_Point& where, int32_t modifiers) override;
  zut_RadioGroupedImageButton* GetPrevious() const { return previous_; }
  zut_RadioGroupedImageButton* GetNext() const { return next_; }

 private:
  friend void LinkRadioButtons(zut_RadioGroupedImageButton&, zut_RadioGroupedImageButton&);
  zut_RadioGroupedImageButton* previous_ = nullptr;
  zut_RadioGroupedImageButton* next_ = nullptr;
};

// Puts `a` into `b`'s ring right after `b`.
void LinkRadioButtons(zut_RadioGroupedImageButton& a, zut_RadioGroupedImageButton& b);

// Adds the lines around a row of `count` buttons at (top, left) of `parent`: a top and a
// bottom line 25 * count + 1 wide, and count + 1 vertical lines 20 high. Buttons of the group
// go at (top + 1, left + 1 + 25 * k). Answers the lines added.
std::vector<CP_Pane*> AddButtonGroupFrame(int32_t count, CP_Pane& parent, int32_t top, int32_t left,
                                          const CP_Bindings& bindings);

// The frame of button k (from 0) of a group whose frame starts at (top, left).
CP_Frame ButtonInGroup(int32_t top, int32_t left, int32_t k);
