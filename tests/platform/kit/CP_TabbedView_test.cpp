// Tabbed view: the page of the chosen tab is the only one shown, with the controls built on
// it; choosing a tab by a click or by the owner tells the listeners once.

#include "kit/CP_TabbedView.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "kit/CP_CheckBox.h"
#include "kit/CP_GroupBox.h"
#include "kit/CP_StaticText.h"
#include "kit_test_support.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

namespace {

class MessageLog : public CP_M_Listener {
 public:
  std::vector<CP_Message> messages;
  void ListenToMessage(const CP_Message& m) override { messages.push_back(m); }
};

TEST(TabbedView, OnlyTheCurrentTabsPageAndItsControlsAreShown) {
  CP_Pane root(CP_Frame{0, 0, 520, 320});
  auto* view = root.MakeSubPane<CP_TabbedView>(
      CP_Frame{12, 12, 496, 280}, std::vector<std::string>{"General", "DICOM", "Servers"}, 'TABS');
  ASSERT_EQ(view->CountTabs(), 3);
  EXPECT_EQ(view->GetCurrentTab(), 1);
  EXPECT_EQ(view->GetPage(0), nullptr);
  EXPECT_EQ(view->GetPage(4), nullptr);
  auto* box = view->GetPage(2)->MakeSubPane<CP_CheckBox>(CP_Frame{10, 24, 200, 18},
                                                         "Open automatically", 'CDOP');
  box->SetPaneNumber('CDOP');
  EXPECT_EQ(root.FindPaneByNumber('CDOP'), box);
  EXPECT_TRUE(view->GetPage(1)->IsVisible());
  EXPECT_FALSE(box->IsVisible());
  EXPECT_TRUE(box->GetWidget()->isHidden() || !box->GetWidget()->isVisibleTo(view->GetWidget()));

  view->SetCurrentTab(2);
  EXPECT_TRUE(box->IsVisible());
  EXPECT_TRUE(box->GetWidget()->isVisibleTo(view->GetWidget()));
  EXPECT_FALSE(view->GetPage(1)->IsVisible());
  EXPECT_FALSE(view->GetPage(3)->IsVisible());
  EXPECT_EQ(view->GetCurrentPageIndex(), 1);

  // Out-of-range tabs are clamped rather than leaving no page shown.
  view->SetCurrentTab(9);
  EXPECT_EQ(view->GetCurrentTab(), 3);
  EXPECT_TRUE(view->GetPage(3)->IsVisible());
  view->SetCurrentTab(-2);
  EXPECT_EQ(view->GetCurrentTab(), 1);
  EXPECT_FALSE(box->IsVisible());

  // Every page fills the area under the tab row, inside the frame drawn around it.
  const CP_Frame page = view->GetPageFrame();
  EXPECT_EQ(page.top, CP_TabGroup::kTabHeight);
  EXPECT_EQ(page.width, 494);
  EXPECT_EQ(page.height, 280 - CP_TabGroup::kTabHeight - 1);
  for (int t = 1; t <= 3; ++t) EXPECT_EQ(view->GetPage(t)->GetFrame(), page);
}

TEST(TabbedView, ClickingATabSwitchesPagesAndTellsTheListenersOnce) {
  CP_TabbedView view(CP_Frame{0, 0, 600, 200},
                     std::vector<std::string>{"General", "Width/Center Presets", "Servers"},
                     'TABS');
  MessageLog log;
  view.AddListener(&log);
  const std::vector<int32_t> edges = view.GetTabRow()->TabEdges();
  ASSERT_EQ(edges.size(), 4u);
  // Tabs are as wide as their titles: the long title makes the widest tab, and the row does
  // not fill the whole width.
  EXPECT_GT(edges[2] - edges[1], edges[1] - edges[0]);
  EXPECT_GT(edges[2] - edges[1], media::UTF8Width("Width/Center Presets"));
  EXPECT_LT(edges[3], 600);
  // A click right of the last tab, or below the row, chooses nothing.
  view.GetTabRow()->HandleMouseDown(CP_Point{5, edges[3] + 5}, 0);
  view.GetTabRow()->HandleMouseDown(CP_Point{CP_TabGroup::kTabHeight + 5, edges[1] + 5}, 0);
  EXPECT_EQ(view.GetCurrentTab(), 1);
  EXPECT_TRUE(log.messages.empty());

  view.GetTabRow()->HandleMouseDown(CP_Point{5, edges[1] + 5}, 0);
  EXPECT_EQ(view.GetCurrentTab(), 2);
  EXPECT_TRUE(view.GetPage(2)->IsVisible());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].family, kit_msg::TabChosen);
  EXPECT_EQ(log.messages[0].code, 'TABS');
  EXPECT_EQ(log.messages[0].payload.Number(), 2);
  EXPECT_EQ(log.messages[0].sender, static_cast<void*>(static_cast<CP_Control*>(&view)));

  // Choosing the tab already shown says nothing; the owner can choose quietly.
  view.GetTabRow()->HandleMouseDown(CP_Point{5, edges[1] + 5}, 0);
  view.SetCurrentTab(3, false);
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_TRUE(view.GetPage(3)->IsVisible());
  view.SetCurrentTab(1);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].payload.Number(), 1);
}

TEST(TabbedView, TooManyTitlesForTheWidthShareItEqually) {
  CP_TabbedView view(CP_Frame{0, 0, 150, 100},
                     std::vector<std::string>{"A long first title", "Another long one", "Third"});
  const std::vector<int32_t> edges = view.GetTabRow()->TabEdges();
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(edges[1], 50);
  EXPECT_EQ(edges[3], 150);
  EXPECT_EQ(view.TabAt(CP_Point{5, 120}), 3);
  view.SetTabTitle(2, "Two");
  EXPECT_EQ(view.GetTabTitle(2), "Two");
  EXPECT_EQ(view.GetTabTitle(7), "");
}

TEST(TabbedView, TheChosenTabIsDrawnOpenOnItsPage) {
  CP_TabbedView view(CP_Frame{0, 0, 300, 120}, std::vector<std::string>{"One", "Two"});
  view.SetCurrentTab(2);
  CP_TabGroup* row = view.GetTabRow();
  row->Refresh();
  const std::vector<int32_t> edges = row->TabEdges();
  media::RGBColor c{};
  media::PixMapHandle pm = media::GetGWorldPixMap(row->GetPixelWorld());
  // The chosen tab reaches the top; the other one starts lower, so its top row is background.
  ASSERT_TRUE(media::GetPixelRGB(pm, edges[1] + 3, 0, &c));
  EXPECT_EQ(c, (media::RGBColor{0, 0, 0}));
  ASSERT_TRUE(media::GetPixelRGB(pm, edges[0] + 3, 1, &c));
  EXPECT_NE(c, (media::RGBColor{0, 0, 0}));
}

}  // namespace
