#pragma once
// A static text that erases its old text where the background shows through before it takes
// a new one (a themed background would otherwise keep the old glyphs).

#include <string>

#include "kit/CP_StaticText.h"

class zut_StaticText : public CP_StaticText {
 public:
  zut_StaticText(CP_Dialog& dialog, const CP_ControlFrame& frame, const std::string& text)
      : CP_StaticText(dialog, frame, text) {}
  zut_StaticText(const CP_Frame& frame, const std::string& text) : CP_StaticText(frame, text) {}

  void SetText(const std::string& text);
};

// Sets the text of a static text and redraws it at once.
void SetTextAndUpdate(CP_StaticText* pane, const std::string& text);
