#pragma once
// Frames that group controls: a titled box, and a row of tabs whose choice is broadcast
// {value message, family 0, the group, chosen tab 1-based}. The controls of each tab are
// the owner's panes; the owner shows and hides them on the broadcast.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/CP_Control.h"

class CP_GroupBox : public CP_Pane {
 public:
  CP_GroupBox(const CP_Frame& frame, const std::string& title);
  void SetTitle(const std::string& title);
  const std::string& GetTitle() const { return title_; }
  void Draw(const CP_Frame& area) override;
  // The title, in the gap of the top edge.
  std::vector<CP_PaneText> GetShownTexts() override;

 private:
  std::string title_;
};

class CP_TabGroup : public CP_Control {
 public:
  static constexpr int32_t kTabHeight = 22;

  CP_TabGroup(const CP_Frame& frame, std::vector<std::string> titles, int32_t valueMessage = 0);
  int32_t CountTabs() const { return static_cast<int32_t>(titles_.size()); }
  // 1-based; clamped into 1..count.
  void SetValue(int32_t tab, bool broadcast = true);
  int32_t GetValue() const { return value_; }
  // The tab under a point (own coordinates), 0 when none.
  int32_t TabAt(const CP_Point& where) const;
  // Tabs as wide as their titles (plus a margin) when they all fit, else equal shares of the
  // width; off by default (equal shares).
  void SetFitsTitles(bool on);
  void SetTabTitle(int32_t tab, const std::string& title);
  const std::string& GetTabTitle(int32_t tab) const;
  // The left edge of each tab and the right edge of the last (count + 1 values).
  std::vector<int32_t> TabEdges() const;

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void Draw(const CP_Frame& area) override;
  // Each title within its tab.
  std::vector<CP_PaneText> GetShownTexts() override;

 private:
  std::vector<std::string> titles_;
  int32_t value_;
  bool fitsTitles_ = false;
};
