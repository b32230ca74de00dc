#pragma once
// The viewer's tool-tip manager, the framework's current one while it exists: tips show only
// while none of its four switch-off counters is below zero (the preference "show tool tips"
// uses counter 0, the in-place edits of static texts counter 1, the measurement text editor
// counter 2), and a tip is kept on the screen.

#include <string>

#include "kit/CP_ToolTipManager.h"
#include "kit/CP_Types.h"

class CP_Pane;

class zutToolTipManager : public CP_ToolTipManager {
 public:
  static constexpr int kPreferenceCounter = 0;
  static constexpr int kInplaceEditCounter = 1;
  static constexpr int kTextEditorCounter = 2;

  // Becomes the framework's tool-tip manager, replacing any other.
  zutToolTipManager();
  ~zutToolTipManager() override;
  // The framework's current manager when it is this program's, else null.
  static zutToolTipManager* GetInstance();

  bool IsEnabled() const { return AreTipsEnabled(); }
  // Gives the pane the tip `text` when tips are on (and takes its tip away when they are off);
  // the tip's rectangle at `location` (screen coordinates) is moved the least needed to lie
  // within the work area inset by 2 at the top and left and 4 at the bottom and right (its
  // top-left corner wins when it cannot fit). Answers whether a tip is shown.
  bool ShowTip(const std::string& text, const CP_Point& location, CP_Pane* pane) override;
  // Hides the tip and forgets it: its text, its place and the area it belonged to.
  void HideTip() override;
  void SetTipSize(int32_t width, int32_t height) {
    tipWidth_ = width;
    tipHeight_ = height;
  }
  const std::string& GetShownText() const { return shownText_; }
  const CP_Frame& GetShownRect() const { return shownRect_; }
  // The pane's frame in its window: the area the tip belongs to.
  const CP_Frame& GetTrackedRect() const { return tracked_; }
  void SetWorkArea(const CP_Frame& area) { workArea_ = area; }

 private:
  std::string shownText_;
  CP_Frame shownRect_;
  CP_Frame tracked_;
  CP_Frame workArea_{0, 0, 1280, 800};
  int32_t tipWidth_ = 120;
  int32_t tipHeight_ = 20;
};

// Moves `r` the least needed to lie within `bounds`; when it cannot fit, its top and left
// edges are kept inside.
CP_Frame PinFrameInFrame(const CP_Frame& r, const CP_Frame& bounds);
