// Tool buttons as a user drives them: faces by state, radio rings, toggles with menus, the
// hold delay before a popup menu, and the frame of lines around a button group.

#include "windows/zut_ImageButton.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <memory>
#include <vector>

#include "../platform/kit/kit_test_support.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Menu.h"

namespace {

class MessageLog : public CP_M_Listener {
 public:
  std::vector<CP_Message> messages;
  void ListenToMessage(const CP_Message& m) override { messages.push_back(m); }
};

constexpr CP_Frame kButton{0, 0, 24, 20};
const CP_Point kInside{10, 12};

std::shared_ptr<CP_Menu> ThreeItemMenu() {
  auto menu = std::make_shared<CP_Menu>(1, "");
  for (const char* t : {"Entire Image", "User Selection", "Region #1"})
    menu->AppendItem(CP_MenuItem{0, t});
  return menu;
}

TEST(ImageButton, FaceFollowsHiliteEnablingAndHotTracking) {
  struct Case {
    bool hilite, enabled, over;
    int16_t style;
    int32_t face;
  } cases[] = {
      {false, true, false, 1, 1},  {true, true, false, 1, 2},
      {false, false, false, 1, 3}, {true, false, false, 1, 4},
      {false, true, true, 1, 5},   {true, true, true, 1, 2},  // hot only while not hilited
      {false, true, true, 2, 1},  // without hot tracking the mouse changes nothing
      {false, false, true, 1, 3},
  };
  for (const Case& c : cases) {
    zut_ImageButton b(kButton, 7050, nullptr);
    b.SetStyle(c.style);
    b.SetHilite(c.hilite);
    if (!c.enabled) b.Disable();
    if (c.over) b.MouseEntered(kInside);
    EXPECT_EQ(b.FaceImageNumber(), c.face)
        << "hilite " << c.hilite << " enabled " << c.enabled << " over " << c.over;
  }
}

TEST(ImageButton, RadioRingKeepsOneButtonPushed) {
  zut_RadioGroupedImageButton frame(kButton, 7065, nullptr);
  zut_RadioGroupedImageButton sequence(kButton, 7066, nullptr);
  frame.SetStyle(3);
  sequence.SetStyle(3);
  LinkRadioButtons(sequence, frame);
  EXPECT_EQ(frame.GetNext(), &sequence);
  EXPECT_EQ(sequence.GetNext(), &frame);
  frame.SetPushed(true);
  MessageLog log;
  frame.AddListener(&log);
  sequence.AddListener(&log);

  frame.Click();  // the pushed one: nothing changes, nothing is said
  EXPECT_TRUE(frame.IsPushed());
  EXPECT_TRUE(frame.IsHilited());
  EXPECT_TRUE(log.messages.empty());

  sequence.Click();
  EXPECT_TRUE(sequence.IsPushed());
  EXPECT_TRUE(sequence.IsHilited());
  EXPECT_FALSE(frame.IsPushed());
  EXPECT_FALSE(frame.IsHilited());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].code, 7066);
  EXPECT_EQ(log.messages[0].payload.Number(), 0);

  frame.Click();
  EXPECT_TRUE(frame.IsPushed());
  EXPECT_FALSE(sequence.IsPushed());
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].code, 7065);
}

TEST(ImageButton, ThreeButtonRingReleasesOnlyThePushedOne) {
  std::vector<std::unique_ptr<zut_RadioGroupedImageButton>> ring;
  for (int32_t c : {1, 2, 3}) {
    ring.push_back(std::make_unique<zut_RadioGroupedImageButton>(kButton, c, nullptr));
    ring.back()->SetStyle(3);
  }
  LinkRadioButtons(*ring[1], *ring[0]);
  LinkRadioButtons(*ring[2], *ring[1]);
  ring[1]->SetPushed(true);
  ring[0]->Click();
  EXPECT_TRUE(ring[0]->IsPushed());
  EXPECT_FALSE(ring[1]->IsPushed());
  EXPECT_FALSE(ring[2]->IsPushed());
  // A button leaving the ring closes it behind itself.
  ring[1].reset();
  EXPECT_EQ(ring[0]->GetNext(), ring[2].get());
  EXPECT_EQ(ring[2]->GetNext(), ring[0].get());
  ring[2]->Click();
  EXPECT_FALSE(ring[0]->IsPushed());
}

TEST(ImageButton, ShortClickUnderHoldDelayIsPlainHoldingOpensTheMenu) {
  zut_ImageButton marquee(kButton, 7041, nullptr);
  marquee.SetStyle(3);
  marquee.AttachPopupMenu(ThreeItemMenu());
  EXPECT_EQ(marquee.GetHoldDelay(), 30);
  MessageLog log;
  marquee.AddListener(&log);

  CP_KeyState::Set(CP_Key::MouseButton, true);
  marquee.HandleMouseDown(kInside, 0);
  CP_KeyState::Set(CP_Key::MouseButton, false);
  marquee.HandleMouseUp(kInside, 0);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].payload.Number(), 0);
  EXPECT_TRUE(marquee.IsPushed());  // a plain click of a toggle button pushes it

  // Held past half a second: the menu opens, its choice is the payload and the pushed state
  // is left as it was.
  CP_KeyState::Set(CP_Key::MouseButton, true);
  marquee.HandleMouseDown(kInside, 0);
  kit_test::ChooseFromNextPopup(3);
  QElapsedTimer t;
  t.start();
  while (log.messages.size() < 2 && t.elapsed() < 5000) QCoreApplication::processEvents();
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].payload.Number(), 3);
  EXPECT_GE(t.elapsed(), 450);
  EXPECT_TRUE(marquee.IsPushed());
  CP_KeyState::Set(CP_Key::MouseButton, false);
}

TEST(ImageButton, ZeroDelayOpensAtOnceAndDismissingIsAClickWithPayloadZero) {
  zut_ImageButton flip(kButton, 7073, nullptr);
  flip.SetStyle(1);
  flip.AttachPopupMenu(ThreeItemMenu());
  flip.SetHoldDelay(0);
  MessageLog log;
  flip.AddListener(&log);
  CP_KeyState::Set(CP_Key::MouseButton, true);
  // The press opens the menu there and then: its dismissal is queued first.
  kit_test::ChooseFromNextPopup(0);
  flip.HandleMouseDown(kInside, 0);
  QElapsedTimer t;
  t.start();
  while (log.messages.empty() && t.elapsed() < 5000) QCoreApplication::processEvents();
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].payload.Number(), 0);
  EXPECT_FALSE(flip.IsHilited());
  CP_KeyState::Set(CP_Key::MouseButton, false);
}

TEST(ImageButton, GroupFrameLines) {
  struct Case {
    int32_t count;
    int32_t width;
    size_t lines;
  } cases[] = {{1, 26, 4}, {2, 51, 5}, {5, 126, 8}};
  for (const Case& c : cases) {
    CP_Pane parent(CP_Frame{0, 0, 300, 40});
    const std::vector<CP_Pane*> lines = AddButtonGroupFrame(c.count, parent, 5, 439, CP_Bindings{});
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0]->GetFrame(), (CP_Frame{5, 439, c.width, 1}));
    EXPECT_EQ(lines[1]->GetFrame(), (CP_Frame{26, 439, c.width, 1}));
    // The last vertical line closes the frame on the right: the outer size is width x 22.
    EXPECT_EQ(lines.back()->GetFrame(), (CP_Frame{6, 439 + 25 * c.count, 1, 20}));
  }
  EXPECT_EQ(ButtonInGroup(5, 439, 1), (CP_Frame{6, 465, 24, 20}));
}

}  // namespace
