#pragma once
// Up/down arrows whose value shows in a static text beside them that the user can also edit in
// place: shown through a printf format (one integer argument) or as a plain number, or
// replaced by an override text; the range is 1..120 from the start, the value 15.

#include <cstdint>
#include <string>

#include "kit/CP_UpDownArrows.h"

class zut_StaticEditText;

class zut_StaticEditWithArrows : public CP_UpDownArrows {
 public:
  static constexpr size_t kMaxTextLength = 63;

  zut_StaticEditWithArrows(const CP_Frame& frame, zut_StaticEditText* buddy);
  ~zut_StaticEditWithArrows() override;

  // Null is ignored; at most 63 characters are kept.
  void SetFormat(const char* format);
  // Null clears; at most 63 characters are kept. While set, the buddy shows it instead of the
  // value.
  void SetOverrideText(const char* text);
  void UpdateText();
  zut_StaticEditText* GetEditBuddy() const { return buddy_; }

  void EnableSelf() override { UpdateText(); }
  void DisableSelf() override;
  void ListenToMessage(const CP_Message& message) override;

 private:
  zut_StaticEditText* buddy_;  // a pane of the same superview
  std::string format_;
  std::string override_;
};
