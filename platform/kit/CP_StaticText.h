#pragma once
// A text that the user reads but cannot edit. Long text wraps at word boundaries and what
// does not fit the frame is cut off; the text is always plain, never markup.

#include <cstdint>
#include <string>

#include "kit/CP_Control.h"

class QLabel;

class CP_StaticText : public CP_Control {
 public:
  CP_StaticText(CP_Dialog& dialog, const CP_ControlFrame& frame, const std::string& text);
  CP_StaticText(const CP_Frame& frame, const std::string& text);

  void SetText(const std::string& text);
  // The whole text, also when it is shown cut.
  std::string GetText() const;
  // A text from outside (an address, a name) of any length shows on one line, cut with three
  // dots where it would pass the frame; off by default, so that the program's own texts are
  // laid out whole.
  void SetCutsLongText(bool on);
  // The text's font by family and point size.
  // The height the text needs at `width` to show whole, with its current font.
  int32_t GetTextHeight(int32_t width) const;
  // The width the text needs on one line, with its current font.
  int32_t GetTextWidth() const;
  void SetFont(const std::string& family, int pointSize, bool italic = false, bool bold = false);
  // Where a line shorter than the frame lies in it (left at first).
  enum class Alignment { kLeft, kCentre, kRight };
  void SetAlignment(Alignment alignment);
  std::vector<CP_PaneText> GetShownTexts() override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

 private:
  void Init(const std::string& text);
  void ShowText();
  QLabel* Label() const;
  std::string text_;
  bool cutsLongText_ = false;
};
