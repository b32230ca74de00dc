#pragma once
// The viewer's single-line fields: one whose typing can be undone, and one that reports every
// accepted keystroke ('APLY', family 17) so that its owner applies the value at once, and the
// end of an edit ('EEND').

#include <cstdint>
#include <string>

#include "kit/CP_TextField.h"

class zut_SingleLine : public CP_TextField_SingleLine {
 public:
  explicit zut_SingleLine(const CP_Frame& frame) : CP_TextField_SingleLine(frame) {}
};

class zut_AutoApplyTxtField : public CP_TextField_SingleLine {
 public:
  static constexpr int32_t kApply = 'APLY';
  static constexpr int32_t kEndEdit = 'EEND';
  static constexpr int32_t kFamily = 17;

  explicit zut_AutoApplyTxtField(const CP_Frame& frame);
  // The same text changes nothing and tells nobody; another replaces it silently.
  void SetText(const std::string& text);
  void TextTyped() override;
};
