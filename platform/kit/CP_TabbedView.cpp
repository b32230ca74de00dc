/*
 * Builds a tab row and one page pane per title, and keeps the visible page in step with the chosen
 * tab. A choice in the row arrives in ListenToMessage, which passes the tab number to
 * SetCurrentTab; that updates the row, switches the pages and tells the listeners if the tab
 * changed. Tabs count from 1 but pages_ from 0, and current_ is 0 only without titles.
 */
#include "kit/CP_TabbedView.h"

#include <algorithm>

#include "kit/CP_GroupBox.h"

CP_TabbedView::CP_TabbedView(const CP_Frame& frame, const std::vector<std::string>& titles,
                             int32_t valueMessage)
    : CP_Control(frame) {
  SetValueMessage(valueMessage);
  SetPaintsBackground(false);
  tabs_ = MakeSubPane<CP_TabGroup>(CP_Frame{0, 0, frame.width, frame.height}, titles);
  tabs_->SetFitsTitles(true);
  tabs_->SetBindings(CP_Bindings{true, true, true, true});
  tabs_->AddListener(this);
  const CP_Frame pageFrame = GetPageFrame();
  for (size_t k = 0; k < titles.size(); ++k) {
    CP_Pane* page = MakeSubPane<CP_Pane>(pageFrame);
    page->SetBindings(CP_Bindings{true, true, true, true});
    page->Hide();
    pages_.push_back(page);
  }
  if (!pages_.empty()) {
    current_ = 1;
    pages_.front()->Show();
  }
}

CP_Pane* CP_TabbedView::GetPage(int32_t tab) const {
  if (tab < 1 || tab > CountTabs()) return nullptr;
  return pages_[static_cast<size_t>(tab - 1)];
}

CP_Frame CP_TabbedView::GetPageFrame() const {
  // Inside the frame the tab row draws around the page area.
  const CP_Frame f = GetFrame();
  return CP_Frame{CP_TabGroup::kTabHeight, 1, std::max(0, f.width - 2),
                  std::max(0, f.height - CP_TabGroup::kTabHeight - 1)};
}

void CP_TabbedView::SetCurrentTab(int32_t tab, bool broadcast) {
  // Without pages the range 1..0 would be invalid for std::clamp. With three tabs, 0 becomes 1 and
  // 9 becomes 3.
  if (pages_.empty()) return;
  const int32_t t = std::clamp(tab, 1, CountTabs());
  const bool changed = t != current_;
  current_ = t;
  // current_ already holds t here, so a nested call with the same tab finds no change and
  // broadcasts nothing.
  tabs_->SetValue(t, false);
  for (int32_t k = 1; k <= CountTabs(); ++k) {
    CP_Pane* page = pages_[static_cast<size_t>(k - 1)];
    if (k == t) {
      page->Show();
    } else {
      page->Hide();
    }
  }
  if (changed && broadcast && HasAnyListener()) {
    BroadcastMessage(CP_Message{GetValueMessage(), kit_msg::TabChosen, this, t});
  }
}

void CP_TabbedView::SetTabTitle(int32_t tab, const std::string& title) {
  tabs_->SetTabTitle(tab, title);
}

std::string CP_TabbedView::GetTabTitle(int32_t tab) const { return tabs_->GetTabTitle(tab); }

int32_t CP_TabbedView::TabAt(const CP_Point& where) const { return tabs_->TabAt(where); }

void CP_TabbedView::ListenToMessage(const CP_Message& message) {
  // The sender is an untyped address, so the row is converted to CP_Control first: base parts of
  // one object can have different addresses.
  if (message.sender == static_cast<void*>(static_cast<CP_Control*>(tabs_))) {
    SetCurrentTab(message.payload.Number32());
  }
}
