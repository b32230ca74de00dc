#pragma once
// One line of text in a table cell, cut with "..." to the cell's width, in the current port.

#include <cstdint>
#include <string>

#include "kit/CP_Types.h"

class zut_TruncatedShapeText {
 public:
  // Justifications.
  static constexpr int32_t kLeft = 0;
  static constexpr int32_t kCentre = 1;
  static constexpr int32_t kRight = 2;
  // The placement that centres the line vertically and cuts it to the width; any other
  // placement draws from the top, whole.
  static constexpr int32_t kCentredAndCut = 4;

  zut_TruncatedShapeText(const CP_Frame& shape, std::string text)
      : shape_(shape), text_(std::move(text)) {}

  // Draws the text; with kCentredAndCut the shape's own text becomes what was drawn.
  void Draw(int32_t justification, int32_t placement);
  const std::string& GetText() const { return text_; }

 private:
  CP_Frame shape_;
  std::string text_;
};
