#pragma once
// Views that draw one text: plain, or cut to the width with three dots (CutTextToWidth, which
// table cells use too).

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/zut_ShadowedText.h"
#include "kit/CP_View.h"

class zut_TextView : public CP_View {
 public:
  zut_TextView(const CP_Frame& frame, const std::string& text);
  void SetText(const std::string& text);
  const std::string& GetText() const { return text_; }
  void SetTextColor(const CP_RGBColor& color) { color_ = color; }
  void Draw(const CP_Frame& area) override;
  std::vector<CP_PaneText> GetShownTexts() override;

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
