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
  std::string GetText() const;
  // The text's font by family and point size.
  // The height the text needs at `width` to show whole, with its current font.
  int32_t GetTextHeight(int32_t width) const;
  void SetFont(const std::string& family, int pointSize, bool italic = false, bool bold = false);
  // Where a line shorter than the frame lies in it (left at first).
  enum class Alignment { kLeft, kCentre, kRight };
  void SetAlignment(Alignment alignment);
  // The text and the rectangle (own coordinates) it takes drawn whole, which passes the bounds
  // when it does not fit; false without a text.
  bool GetTextExtent(CP_Frame* extent, std::string* text);

 private:
  void Init(const std::string& text);
  QLabel* Label() const;
};
