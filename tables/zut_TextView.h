#pragma once
// Views that draw one text: plain, or cut to the width with three dots; and the cutting that
// table cells use.

#include <cstdint>
#include <string>

#include "kit/CP_View.h"

// The text as a cell of `width` pixels shows it in the current port's font: whole when it
// fits; otherwise shortened from its end until the rest fits, with the last three of the
// remaining characters replaced by "...". Characters are whole UTF-8 characters.
std::string CutTextToWidth(const std::string& text, int32_t width);

class zut_TextView : public CP_View {
 public:
  zut_TextView(const CP_Frame& frame, const std::string& text);
  void SetText(const std::string& text);
  const std::string& GetText() const { return text_; }
  void SetTextColor(const CP_RGBColor& color) { color_ = color; }
  void Draw(const CP_Frame& area) override;

 protected:
  virtual std::string TextToDraw() const { return text_; }

 private:
  std::string text_;
  CP_RGBColor color_{0, 0, 0};
};

class zut_TruncTextView : public zut_TextView {
 public:
  using zut_TextView::zut_TextView;

 protected:
  std::string TextToDraw() const override;
};
