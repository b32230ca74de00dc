#pragma once
// A tabbed view: a row of tabs over a page area, one page pane per tab. The owner builds each
// page's controls as sub-panes of GetPage(n); only the current tab's page is shown. Choosing
// a tab (a click, or SetCurrentTab with broadcast) tells the listeners
// {value message, kit_msg::TabChosen, the view, chosen tab 1-based}.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/CP_Broadcaster.h"
#include "kit/CP_Control.h"

class CP_TabGroup;

class CP_TabbedView : public CP_Control, public CP_M_Listener {
 public:
  CP_TabbedView(const CP_Frame& frame, const std::vector<std::string>& titles,
                int32_t valueMessage = 0);

  int32_t CountTabs() const { return static_cast<int32_t>(pages_.size()); }
  // The page of a tab (1-based); null outside 1..count.
  CP_Pane* GetPage(int32_t tab) const;
  // The page area in the view's own coordinates; every page has this frame.
  CP_Frame GetPageFrame() const;

  // 1-based; clamped into 1..count. Shows that tab's page and hides the others.
  void SetCurrentTab(int32_t tab, bool broadcast = true);
  int32_t GetCurrentTab() const { return current_; }
  // 0-based, for owners that count pages from 0.
  int32_t GetCurrentPageIndex() const { return current_ - 1; }

  void SetTabTitle(int32_t tab, const std::string& title);
  std::string GetTabTitle(int32_t tab) const;
  // The tab under a point of the view, 0 when none.
  int32_t TabAt(const CP_Point& where) const;
  CP_TabGroup* GetTabRow() const { return tabs_; }

  void ListenToMessage(const CP_Message& message) override;

 private:
  CP_TabGroup* tabs_ = nullptr;
  std::vector<CP_Pane*> pages_;
  int32_t current_ = 0;
};
