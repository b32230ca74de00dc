#pragma once
// Buttons drawn by the kit: a command number, a hilite state (shown pressed), a mouse-over
// flag for hot tracking, a hit region (the whole frame unless set), and an optional popup
// menu that opens, right of the button or under it, when the mouse is held down longer than
// the hold delay. A click broadcasts {command, family 0, the button, the popup item}.
// CP_ImageButton draws its faces from an image list.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/CP_Control.h"
#include "media/Region.h"

class CP_Menu;
class CP_ImageList;
class QTimer;

class CP_Button : public CP_Control {
 public:
  // Style bits.
  static constexpr int16_t kHotTracking = 1;
  static constexpr int16_t kToggles = 2;  // each click flips the pushed state

  CP_Button(const CP_Frame& frame, int32_t command, const std::string& title = std::string());
  ~CP_Button() override;

  int32_t GetCommand() const { return GetValueMessage(); }
  void SetCommand(int32_t command) { SetValueMessage(command); }
  void SetTitle(const std::string& title);
  const std::string& GetTitle() const { return title_; }
  void SetStyle(int16_t style) { style_ = style; }
  int16_t GetStyle() const { return style_; }

  void SetHilite(bool on);
  bool IsHilited() const { return hilite_; }
  // A pushed button stays shown pressed.
  void SetPushed(bool on);
  bool IsPushed() const { return pushed_; }
  bool IsMouseOver() const { return mouseOver_; }

  // The part of the frame (own coordinates) that takes clicks; none: the whole frame.
  void SetHitRegion(std::optional<media::Region> region) { hitRegion_ = std::move(region); }
  bool PointInHitRegion(const CP_Point& where) const;

  // The popup menu; placement 0 opens it beside the right edge, anything else under the
  // button. Every item is enabled.
  void SetPopupMenu(std::shared_ptr<CP_Menu> menu, int16_t placement = 0);
  std::shared_ptr<CP_Menu> GetPopupMenu() const { return popup_; }
  // Ticks of 1/60 second the mouse must stay down before the menu opens (30 at start); with
  // none the press opens it and it stays open after the release.
  void SetHoldDelay(int32_t ticks) { holdDelay_ = ticks < 0 ? 0 : ticks; }
  int32_t GetHoldDelay() const { return holdDelay_; }
  std::function<void(CP_Menu&)> beforePopup;
  std::function<void(CP_Menu&, int32_t item, int32_t previousItem)> afterPopup;
  int32_t GetPopupItem() const { return popupItem_; }
  // Opens the popup menu now and ends the press as a click with its choice.
  virtual void OpenPopupMenu();

  // Presses and releases the button as a click in its middle would.
  void Click();

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void HandleMouseUp(const CP_Point& where, int32_t modifiers) override;
  void MouseEntered(const CP_Point& where) override;
  void MouseLeft() override;
  void Draw(const CP_Frame& area) override;
  // The face below the title: pressed, normal, dimmed.
  virtual void DrawFace();

 protected:
  bool ShowsEnabled() const { return IsEnabled() && IsActive(); }

 private:
  void EndPress(const CP_Point& where);

  std::string title_;
  int16_t style_ = 0;
  bool hilite_ = false;
  bool pushed_ = false;
  bool mouseOver_ = false;
  bool pressed_ = false;
  std::optional<media::Region> hitRegion_;
  std::shared_ptr<CP_Menu> popup_;
  int16_t placement_ = 0;
  int32_t holdDelay_ = 30;
  int32_t popupItem_ = 0;
  int32_t previousPopupItem_ = 0;
  std::unique_ptr<QTimer> holdTimer_;
};

// A button whose faces are images of a list (0-based): 0 normal, 1 pressed, 2 disabled,
// 3 disabled and pressed, 4 hot. A list with fewer images draws the normal image, dimmed
// where a disabled face is missing.
class CP_ImageButton : public CP_Button {
 public:
  CP_ImageButton(const CP_Frame& frame, int32_t command,
                 std::shared_ptr<const CP_ImageList> images);
  void SetImageList(std::shared_ptr<const CP_ImageList> images);
  void DrawFace() override;

 private:
  std::shared_ptr<const CP_ImageList> images_;
};
