// Controls: what a user's keys and clicks do to text fields, arrows, check boxes, radio
// groups, sliders, tabs, buttons with and without popup menus, and how image lists draw.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Button.h"
#include "kit/CP_ChasingArrows.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_GroupBox.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_Slider.h"
#include "kit/CP_TextField.h"
#include "kit/CP_UpDownArrows.h"
#include "kit_test_support.h"
#include "media/QuickDraw.h"

namespace {

class MessageLog : public CP_M_Listener {
 public:
  std::vector<CP_Message> messages;
  void ListenToMessage(const CP_Message& m) override { messages.push_back(m); }
};

TEST(TextField, NumericFilterTakesDigitsOnly) {
  CP_TextField_SingleLine field(CP_Frame{0, 0, 100, 20});
  field.SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
  kit_test::TypeText(field.GetWidget(), "1a2-3.x4 ");
  EXPECT_EQ(field.GetText(), "1234");
  // Arrows move the caret; Backspace deletes behind it.
  kit_test::SendKey(field.GetWidget(), Qt::Key_Left);
  kit_test::SendKey(field.GetWidget(), Qt::Key_Backspace);
  EXPECT_EQ(field.GetText(), "124");
  // Pasted text is filtered as typed text is.
  QGuiApplication::clipboard()->setText("9z8");
  kit_test::SendKey(field.GetWidget(), Qt::Key_V, QString(), Qt::ControlModifier);
  EXPECT_EQ(field.GetText(), "12984");
  int32_t n = 0;
  ASSERT_TRUE(field.GetNumber(n));
  EXPECT_EQ(n, 12984);
}

TEST(TextField, CustomFiltersAnswerEachKey) {
  // A filter that takes vowels, turns 'x' into a backspace and refuses the rest.
  auto filter = std::make_shared<CP_KeyInputFilter_Function>([](int32_t key) {
    if (key == 'x') return CP_KeyAction::Backspace;
    if (key == 'a' || key == 'e' || key == 'o') return CP_KeyAction::Take;
    if (key == kit_key::Left || key == kit_key::Right) return CP_KeyAction::Pass;
    return CP_KeyAction::Refuse;
  });
  CP_TextField_SingleLine field(CP_Frame{0, 0, 100, 20});
  field.SetFilter(filter);
  kit_test::TypeText(field.GetWidget(), "abeoxq");
  EXPECT_EQ(field.GetText(), "ae");
}

TEST(TextField, TypingCanBeUndoneAndEverythingSelected) {
  CP_TextField_SingleLine field(CP_Frame{0, 0, 100, 20}, "base");
  kit_test::TypeText(field.GetWidget(), "12");
  EXPECT_EQ(field.GetText(), "base12");
  EXPECT_TRUE(field.CanUndo());
  field.Undo();
  EXPECT_EQ(field.GetText(), "base");
  field.SelectAll();
  kit_test::TypeText(field.GetWidget(), "7");
  EXPECT_EQ(field.GetText(), "7");
  int32_t n = 0;
  field.SetText("12x");
  EXPECT_FALSE(field.GetNumber(n));
  field.SetText("99999999999");
  EXPECT_FALSE(field.GetNumber(n));
}

// A paste is a change of its own, not more typing: Undo takes it back alone and Redo makes it
// again, with the keys and from the field's own context menu; typing again forgets what Redo
// would make again.
TEST(TextField, APasteIsUndoneAndRedoneAsAChangeOfItsOwn) {
  CP_TextField_SingleLine field(CP_Frame{0, 0, 100, 20});
  QWidget* w = field.GetWidget();
  kit_test::TypeText(w, "ab");
  QGuiApplication::clipboard()->setText("cd");
  kit_test::SendKey(w, Qt::Key_V, QString(), Qt::ControlModifier);
  ASSERT_EQ(field.GetText(), "abcd");
  EXPECT_EQ(field.UndoKind(), CP_TextField_SingleLine::EditKind::Paste);
  const auto contextMenu = [&](int position) {
    kit_test::ChooseFromNextPopup(position);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(w, &menu);
  };
  contextMenu(1);  // Undo
  EXPECT_EQ(field.GetText(), "ab");
  EXPECT_EQ(field.UndoKind(), CP_TextField_SingleLine::EditKind::Typing);
  EXPECT_EQ(field.RedoKind(), CP_TextField_SingleLine::EditKind::Paste);
  kit_test::SendKey(w, Qt::Key_Z, QString(), Qt::ControlModifier);
  EXPECT_EQ(field.GetText(), "");
  EXPECT_FALSE(field.CanUndo());
  kit_test::SendKey(w, Qt::Key_Y, QString(), Qt::ControlModifier);
  EXPECT_EQ(field.GetText(), "ab");
  contextMenu(2);  // Redo
  EXPECT_EQ(field.GetText(), "abcd");
  EXPECT_FALSE(field.CanRedo());
  kit_test::SendKey(w, Qt::Key_Z, QString(), Qt::ControlModifier);
  kit_test::TypeText(w, "e");
  EXPECT_EQ(field.GetText(), "abe");
  EXPECT_FALSE(field.CanRedo());
  // A text the program sets is where editing starts.
  field.SetText("12");
  EXPECT_FALSE(field.CanUndo());
}

TEST(UpDownArrows, TheBuddysEditIsClampedToTheRange) {
  CP_Pane root(CP_Frame{0, 0, 200, 40});
  auto* buddy = root.MakeSubPane<CP_TextField_SingleLine>(CP_Frame{0, 0, 60, 20});
  buddy->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
  auto* arrows = root.MakeSubPane<CP_UpDownArrows>(CP_Frame{0, 60, 16, 20}, 1, 120, 15);
  MessageLog log;
  arrows->AddListener(&log);
  arrows->SetBuddy(buddy);
  EXPECT_EQ(buddy->GetText(), "15");

  struct Case {
    const char* typed;
    int32_t value;
    const char* shown;
  };
  const Case cases[] = {{"500", 120, "120"}, {"0", 1, "1"}, {"", 1, "1"}, {"77", 77, "77"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    buddy->SelectAll();
    kit_test::SendKey(buddy->GetWidget(), Qt::Key_Delete);
    kit_test::TypeText(buddy->GetWidget(), c.typed);
    kit_test::SendKey(buddy->GetWidget(), Qt::Key_Return);  // ends the edit
    EXPECT_EQ(arrows->GetValue(), c.value);
    EXPECT_EQ(buddy->GetText(), c.shown);
  }
  // Clicks on the arrows step by one and stop at the range's ends.
  arrows->SetValue(119);
  log.messages.clear();
  for (int k = 0; k < 3; ++k) arrows->HandleMouseDown(CP_Point{2, 8}, 0);
  EXPECT_EQ(arrows->GetValue(), 120);
  EXPECT_EQ(buddy->GetText(), "120");
  ASSERT_EQ(log.messages.size(), 1u);  // only the change from 119 speaks
  EXPECT_EQ(log.messages[0].family, kit_msg::Arrows);
  EXPECT_EQ(log.messages[0].code, 120);
  arrows->HandleMouseDown(CP_Point{18, 8}, 0);
  EXPECT_EQ(arrows->GetValue(), 119);
}

TEST(CheckBox, ClicksCycleThroughTheStates) {
  struct Case {
    bool threeState;
    std::vector<int32_t> afterClicks;
  };
  const Case cases[] = {{true, {CP_CheckBox::kOn, CP_CheckBox::kMixed, CP_CheckBox::kOff}},
                        {false, {CP_CheckBox::kOn, CP_CheckBox::kOff, CP_CheckBox::kOn}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threeState);
    CP_CheckBox box(CP_Frame{0, 0, 120, 20}, "Show", 'SHOW', c.threeState);
    MessageLog log;
    box.AddListener(&log);
    std::vector<int32_t> seen;
    for (size_t k = 0; k < c.afterClicks.size(); ++k) {
      box.HandleMouseDown(CP_Point{5, 5}, 0);
      seen.push_back(box.GetValue());
    }
    EXPECT_EQ(seen, c.afterClicks);
    ASSERT_EQ(log.messages.size(), 3u);
    EXPECT_EQ(log.messages[1].code, static_cast<int32_t>('SHOW'));
    EXPECT_EQ(log.messages[1].payload.Number(), c.afterClicks[1]);
  }
  // A plain box that was set to mixed turns on at the next click.
  CP_CheckBox plain(CP_Frame{0, 0, 120, 20}, "x");
  plain.SetValue(CP_CheckBox::kMixed, false);
  plain.ClickSelf();
  EXPECT_EQ(plain.GetValue(), CP_CheckBox::kOn);
}

// A ticked box shows a tick, not the filled square that reads as the mixed state: its three
// states draw three different marks, and the tick leaves the square's far corner empty.
TEST(CheckBox, OnMixedAndOffDrawThreeDifferentMarks) {
  std::vector<QImage> drawn;
  for (int32_t value : {CP_CheckBox::kOff, CP_CheckBox::kOn, CP_CheckBox::kMixed}) {
    CP_CheckBox box(CP_Frame{0, 0, 40, 20}, "", 0, true);
    box.SetValue(value, false);
    drawn.push_back(box.GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32));
  }
  auto dark = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; };
  auto darkCount = [&](const QImage& image) {
    int n = 0;
    for (int y = 6; y < 14; ++y)
      for (int x = 4; x < 10; ++x) n += dark(image, x, y) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(darkCount(drawn[0]), 0);
  EXPECT_GT(darkCount(drawn[1]), 0);
  EXPECT_GT(darkCount(drawn[2]), 0);
  EXPECT_NE(drawn[1], drawn[2]);
  // Inside the box (1..14 across, 3..16 down in a 20-high box): the top-left and bottom-right
  // inner corners stay empty under a tick; a filled square would cover both.
  EXPECT_FALSE(dark(drawn[1], 4, 7));
  EXPECT_FALSE(dark(drawn[1], 9, 12));
}

TEST(RadioGroup, OneButtonOnAndOnlyChangesSpeak) {
  CP_Pane root(CP_Frame{0, 0, 200, 100});
  CP_RadioButtonGroup group;
  group.SetMessage('RADI');
  std::vector<CP_RadioButton*> b;
  for (int k = 0; k < 3; ++k) {
    b.push_back(root.MakeSubPane<CP_RadioButton>(CP_Frame{20 * k, 0, 100, 20}, "r"));
    group.AddButton(b.back());
  }
  MessageLog log;
  group.AddListener(&log);
  EXPECT_EQ(group.GetChosenPosition(), 0);
  b[1]->HandleMouseDown(CP_Point{5, 5}, 0);
  b[2]->HandleMouseDown(CP_Point{5, 5}, 0);
  b[2]->HandleMouseDown(CP_Point{5, 5}, 0);  // already chosen: nothing
  EXPECT_EQ(group.GetChosenPosition(), 3);
  EXPECT_EQ(b[1]->GetValue(), CP_CheckBox::kOff);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].payload.Number(), 2);
  EXPECT_EQ(log.messages[1].payload.Number(), 3);
  EXPECT_EQ(log.messages[1].code, static_cast<int32_t>('RADI'));
  group.DisableAll();
  EXPECT_FALSE(b[0]->IsEnabled());
}

TEST(Slider, PointerPositionsMapOntoTheRange) {
  // 212 wide: the track runs from 6 to 206, 200 pixels for 0..1000, 5 units a pixel.
  CP_Slider slider(CP_Frame{0, 0, 212, 24}, 0, 1000, 500, 5);
  struct Case {
    int32_t h, value;
  };
  const Case cases[] = {{6, 0}, {0, 0}, {106, 500}, {206, 1000}, {400, 1000}, {7, 5}};
  for (const Case& c : cases) EXPECT_EQ(slider.ValueAt(c.h), c.value) << c.h;
  EXPECT_EQ(slider.ThumbCentre(250), 56);
  // Dragging follows the pointer.
  kit_test::PostMouse(slider.GetWidget(), QEvent::MouseMove, QPoint(56, 10));
  kit_test::PostMouse(slider.GetWidget(), QEvent::MouseButtonRelease, QPoint(56, 10),
                      Qt::LeftButton, Qt::NoButton);
  slider.HandleMouseDown(CP_Point{10, 156}, 0);
  EXPECT_EQ(slider.GetValue(), 250);
}

TEST(TabGroup, AClickOnATabChoosesIt) {
  CP_TabGroup tabs(CP_Frame{0, 0, 300, 100}, {"One", "Two", "Three"}, 'TABS');
  MessageLog log;
  tabs.AddListener(&log);
  tabs.HandleMouseDown(CP_Point{5, 250}, 0);
  tabs.HandleMouseDown(CP_Point{50, 150}, 0);  // below the tabs: nothing
  EXPECT_EQ(tabs.GetValue(), 3);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].payload.Number(), 3);
}

TEST(Button, ClicksInTheHitRegionBroadcastAndTogglesStick) {
  CP_Button button(CP_Frame{0, 0, 40, 20}, 7001, "Go");
  MessageLog log;
  button.AddListener(&log);
  // Only the left half takes clicks.
  button.SetHitRegion(media::Region(media::MakeRect(0, 0, 20, 20)));
  button.HandleMouseDown(CP_Point{5, 30}, 0);
  button.HandleMouseUp(CP_Point{5, 30}, 0);
  EXPECT_TRUE(log.messages.empty());
  button.HandleMouseDown(CP_Point{5, 5}, 0);
  EXPECT_TRUE(button.IsHilited());
  button.HandleMouseUp(CP_Point{5, 30}, 0);  // released outside: no click
  EXPECT_FALSE(button.IsHilited());
  EXPECT_TRUE(log.messages.empty());
  button.HandleMouseDown(CP_Point{5, 5}, 0);
  button.HandleMouseUp(CP_Point{5, 6}, 0);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].code, 7001);
  EXPECT_EQ(log.messages[0].sender, static_cast<void*>(static_cast<CP_Control*>(&button)));
  EXPECT_EQ(log.messages[0].payload.Number(), 0);

  button.SetHitRegion(std::nullopt);
  button.SetStyle(CP_Button::kToggles);
  button.Click();
  EXPECT_TRUE(button.IsPushed());
  EXPECT_TRUE(button.IsHilited());
  button.Click();
  EXPECT_FALSE(button.IsPushed());
  EXPECT_FALSE(button.IsHilited());
  button.Disable();
  button.Click();
  EXPECT_EQ(log.messages.size(), 3u);
}

TEST(Button, HoldingOpensThePopupAndTheChoiceTravelsWithTheClick) {
  CP_Button button(CP_Frame{0, 0, 40, 20}, 7002);
  auto menu = std::make_shared<CP_Menu>(1, "");
  menu->AppendItem(CP_MenuItem{0, "first"});
  menu->AppendItem(CP_MenuItem{0, "second", false, false});
  button.SetPopupMenu(menu, 1);
  EXPECT_TRUE(menu->GetItem(2)->enabled);  // every item offered
  button.SetHoldDelay(3);                  // 50 ms
  int before = 0;
  std::vector<int32_t> after;
  button.beforePopup = [&before](CP_Menu&) { ++before; };
  button.afterPopup = [&after](CP_Menu&, int32_t item, int32_t previous) {
    after = {item, previous};
  };
  MessageLog log;
  button.AddListener(&log);

  // A quick click: no menu, an ordinary click.
  CP_KeyState::Set(CP_Key::MouseButton, true);
  button.HandleMouseDown(CP_Point{5, 5}, 0);
  CP_KeyState::Set(CP_Key::MouseButton, false);
  button.HandleMouseUp(CP_Point{5, 5}, 0);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].payload.Number(), 0);

  // Held down past the delay: the menu opens and its choice is the click's payload.
  CP_KeyState::Set(CP_Key::MouseButton, true);
  button.HandleMouseDown(CP_Point{5, 5}, 0);
  kit_test::ChooseFromNextPopup(2);
  QElapsedTimer t;
  t.start();
  while (log.messages.size() < 2 && t.elapsed() < 5000) QCoreApplication::processEvents();
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].payload.Number(), 2);
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, (std::vector<int32_t>{2, 0}));
  EXPECT_FALSE(CP_KeyState::IsDown(CP_Key::MouseButton));
  EXPECT_FALSE(button.IsHilited());
}

// A button whose menu is its purpose (no hold delay) opens the menu with a plain click and
// leaves it open after the button is let go, until a choice is made in it.
TEST(Button, AClickOnAMenuButtonOpensItsMenuAndLeavesItOpen) {
  CP_Button button(CP_Frame{0, 0, 40, 20}, 7002);
  auto menu = std::make_shared<CP_Menu>(1, "");
  menu->AppendItem(CP_MenuItem{0, "first"});
  menu->AppendItem(CP_MenuItem{0, "second"});
  button.SetPopupMenu(menu, 1);
  button.SetHoldDelay(0);
  MessageLog log;
  button.AddListener(&log);
  bool openAfterRelease = false;
  // The release reaches the open menu (it holds the mouse), else the button; a moment later
  // the menu must still be open, and its second item is chosen.
  QTimer::singleShot(0, [&] {
    QWidget* to = QApplication::activePopupWidget();
    if (to != nullptr) {
      QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), to->mapToGlobal(QPointF(2, 2)),
                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(to, &up);
    } else {
      CP_KeyState::Set(CP_Key::MouseButton, false);
      button.HandleMouseUp(CP_Point{5, 5}, 0);
    }
    QTimer::singleShot(50, [&] {
      openAfterRelease = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
      kit_test::ChooseFromNextPopup(2);
    });
  });
  CP_KeyState::Set(CP_Key::MouseButton, true);
  button.HandleMouseDown(CP_Point{5, 5}, 0);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 400) QCoreApplication::processEvents();
  EXPECT_TRUE(openAfterRelease);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].payload.Number(), 2);
  EXPECT_FALSE(button.IsHilited());
}

TEST(PopupMenu, ChoosingSetsTheValueAndDismissingLeavesIt) {
  auto menu = std::make_shared<CP_Menu>(1, "");
  for (const char* t : {"1 x 1", "1 x 2", "2 x 2"}) menu->AppendItem(CP_MenuItem{0, t});
  CP_PopupMenu popup(CP_Frame{0, 0, 80, 20}, menu, 'LAYO');
  MessageLog log;
  popup.AddListener(&log);
  EXPECT_EQ(popup.GetValue(), 1);
  kit_test::ChooseFromNextPopup(3);
  popup.HandleMouseDown(CP_Point{5, 5}, 0);
  kit_test::ChooseFromNextPopup(0);
  popup.HandleMouseDown(CP_Point{5, 5}, 0);
  EXPECT_EQ(popup.GetValue(), 3);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].payload.Number(), 3);
  popup.SetValue(99, false);
  EXPECT_EQ(popup.GetValue(), 3);
}

// A popup that takes no click is drawn grey (its frame, its choice and its mark), and a click on
// it opens nothing; enabled again, it is drawn black and opens.
TEST(PopupMenu, ADisabledPopupIsDrawnGreyAndOpensNothing) {
  auto menu = std::make_shared<CP_Menu>(1, "");
  for (const char* t : {"1 x 1", "2 x 2"}) menu->AppendItem(CP_MenuItem{0, t});
  CP_Pane root(CP_Frame{0, 0, 120, 40});
  auto* popup = root.MakeSubPane<CP_PopupMenu>(CP_Frame{10, 10, 80, 20}, menu, 'LAYO');
  // The darkest pixel of the popup: its ink.
  const auto ink = [popup] {
    popup->Refresh();
    int darkest = 255;
    for (int16_t v = 0; v < 20; ++v) {
      for (int16_t h = 0; h < 80; ++h) {
        media::RGBColor c;
        EXPECT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(popup->GetPixelWorld()), h, v, &c));
        darkest = std::min(darkest, c.red >> 8);
      }
    }
    return darkest;
  };
  const struct {
    bool enabled;
    int lightest, darkest;  // the ink's range
  } states[] = {{true, 0, 0x30}, {false, 0x70, 0x90}, {true, 0, 0x30}};
  for (const auto& s : states) {
    SCOPED_TRACE(s.enabled);
    if (s.enabled) {
      popup->Enable();
    } else {
      popup->Disable();
    }
    const int shown = ink();
    EXPECT_GE(shown, s.lightest);
    EXPECT_LE(shown, s.darkest);
  }
  // The window system's click: disabled, no menu opens (a menu that opened is dismissed, and
  // would be counted).
  popup->Disable();
  int opened = 0;
  QTimer::singleShot(50, [&opened] {
    if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      ++opened;
      m->close();
    }
  });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(popup->GetWidget(), &press);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 100) QCoreApplication::processEvents();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(popup->GetValue(), 1);
}

TEST(PopupMenu, HooksGiveTheOpenMenuAndTakeItBackChosenOrDismissed) {
  auto closed = std::make_shared<CP_Menu>(1, "");
  for (const char* t : {"Patient", "CT"}) closed->AppendItem(CP_MenuItem{0, t});
  auto open = std::make_shared<CP_Menu>(1, "");
  for (const char* t : {"Patient", "   CT"}) open->AppendItem(CP_MenuItem{0, t});
  CP_PopupMenu popup(CP_Frame{0, 0, 80, 20}, closed, 'SEQS');
  std::vector<std::string> events;
  popup.beforeOpen = [&] {
    events.push_back("open");
    popup.SetMenu(open);
  };
  popup.afterClose = [&] {
    events.push_back("close with " + popup.GetMenu()->GetItem(2)->text);
    popup.SetMenu(closed);
  };
  kit_test::ChooseFromNextPopup(2);
  popup.HandleMouseDown(CP_Point{5, 5}, 0);
  EXPECT_EQ(popup.GetValue(), 2);
  kit_test::ChooseFromNextPopup(0);
  popup.HandleMouseDown(CP_Point{5, 5}, 0);
  EXPECT_EQ(events,
            (std::vector<std::string>{"open", "close with    CT", "open", "close with    CT"}));
  EXPECT_EQ(popup.GetMenu(), closed);  // dismissed too: the closed menu is back
  EXPECT_EQ(popup.GetValue(), 2);
}

TEST(ImageList, MaskedImagesDrawNormalOrDimmed) {
  // Two 2 x 1 cells: red and magenta (transparent), then green and blue.
  QImage strip(4, 1, QImage::Format_RGB32);
  strip.setPixel(0, 0, qRgb(255, 0, 0));
  strip.setPixel(1, 0, qRgb(255, 0, 255));
  strip.setPixel(2, 0, qRgb(0, 255, 0));
  strip.setPixel(3, 0, qRgb(0, 0, 255));
  CP_ImageList list(2, 1);
  ASSERT_EQ(list.AddBitmap(strip), media::noErr);
  ASSERT_EQ(list.Count(), 2);

  media::GWorldPtr world = nullptr;
  const media::Rect bounds = media::MakeRect(0, 0, 2, 4);
  ASSERT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
  {
    media::GWorldSaver saver(world);
    const media::RGBColor grey{0x4040, 0x4040, 0x4040};
    media::RGBForeColor(&grey);
    media::PaintRect(&bounds);
    const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    media::RGBBackColor(&white);
    list.Draw(0, 0, 0, false);
    list.Draw(0, 2, 0, true);
    list.Draw(1, 1, 1, false);
    list.Draw(5, 0, 1, false);  // no such image: nothing
  }
  auto px = [world](int h, int v) {
    media::RGBColor c;
    EXPECT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c));
    return std::vector<int>{c.red >> 8, c.green >> 8, c.blue >> 8};
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(px(1, 0), (std::vector<int>{0x40, 0x40, 0x40}));  // masked: left alone
  EXPECT_EQ(px(2, 0), (std::vector<int>{255, 128, 128}));     // red halfway to white: 0x8000
  EXPECT_EQ(px(3, 0), (std::vector<int>{0x40, 0x40, 0x40}));
  EXPECT_EQ(px(1, 1), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(px(2, 1), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(px(0, 1), (std::vector<int>{0x40, 0x40, 0x40}));
  media::DisposeGWorld(world);
}

TEST(ImageButton, FacesFollowTheStates) {
  // Five 1 x 1 faces, each its own grey level: normal 10, pressed 20, disabled 30,
  // disabled pressed 40, hot 50.
  QImage strip(5, 1, QImage::Format_RGB32);
  for (int k = 0; k < 5; ++k) strip.setPixel(k, 0, qRgb(10 * (k + 1), 10 * (k + 1), 10 * (k + 1)));
  auto list = std::make_shared<CP_ImageList>(1, 1);
  ASSERT_EQ(list->AddBitmap(strip), media::noErr);
  CP_ImageButton button(CP_Frame{0, 0, 4, 4}, 7003, list);
  auto face = [&button] {
    button.Refresh();
    media::RGBColor c;
    EXPECT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(button.GetPixelWorld()), 0, 0, &c));
    return c.red >> 8;
  };
  EXPECT_EQ(face(), 10);
  button.SetHilite(true);
  EXPECT_EQ(face(), 20);
  button.Disable();
  EXPECT_EQ(face(), 40);
  button.SetHilite(false);
  EXPECT_EQ(face(), 30);
  button.Enable();
  button.SetStyle(CP_Button::kHotTracking);
  button.MouseEntered(CP_Point{1, 1});
  EXPECT_EQ(face(), 50);
  button.MouseLeft();
  EXPECT_EQ(face(), 10);
}

}  // namespace

namespace {

// Closes (deletes) the panel that holds the button when the button is clicked.
class Closer : public CP_M_Listener {
 public:
  std::unique_ptr<CP_Pane>* panel = nullptr;
  void ListenToMessage(const CP_Message&) override { panel->reset(); }
};

TEST(Listener, KnowsWhetherABroadcasterItHeardIsStillThere) {
  MessageLog log;
  auto button = std::make_unique<CP_Button>(CP_Frame{0, 0, 40, 20}, 9002, "Go");
  const CP_M_Broadcaster* heard = button.get();
  EXPECT_FALSE(log.IsListeningTo(heard));
  button->AddListener(&log);
  EXPECT_TRUE(log.IsListeningTo(heard));
  button->RemoveListener(&log);
  EXPECT_FALSE(log.IsListeningTo(heard));
  button->AddListener(&log);
  button.reset();
  EXPECT_FALSE(log.IsListeningTo(heard));
  EXPECT_FALSE(log.IsListeningTo(nullptr));
}

TEST(Button, AClickMayDeleteTheButtonItself) {
  auto panel = std::make_unique<CP_Pane>(CP_Frame{0, 0, 100, 100});
  auto* button = panel->MakeSubPane<CP_Button>(CP_Frame{10, 10, 40, 20}, 9001, "Close");
  Closer closer;
  closer.panel = &panel;
  button->AddListener(&closer);
  QWidget* w = button->GetWidget();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
  EXPECT_EQ(panel, nullptr);
}

}  // namespace

namespace {

// How many pixels of the busy indicator's pixel world are darker than mid grey.
int CountDarkPixels(CP_ChasingArrows& arrows) {
  arrows.UpdateNow();
  media::GWorldPtr world = arrows.GetPixelWorld();
  int dark = 0;
  for (int v = 0; v < arrows.GetFrame().height; ++v) {
    for (int h = 0; h < arrows.GetFrame().width; ++h) {
      media::RGBColor c;
      if (media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c) && c.red < 0x4000) ++dark;
    }
  }
  return dark;
}

TEST(ChasingArrows, DrawsOnlyWhileRunningAndGoesRound) {
  CP_ChasingArrows arrows(CP_Frame{0, 0, 20, 20});
  arrows.SetBackgroundColor(CP_RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
  EXPECT_FALSE(arrows.IsAnimating());
  EXPECT_EQ(CountDarkPixels(arrows), 0);

  arrows.Start();
  EXPECT_TRUE(arrows.IsAnimating());
  EXPECT_GT(CountDarkPixels(arrows), 0);
  // The timer moves the dark dot on by itself.
  QElapsedTimer clock;
  clock.start();
  while (arrows.GetStep() < 2 && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  EXPECT_GE(arrows.GetStep(), 2);
  for (int i = 0; i < CP_ChasingArrows::kDots; ++i) arrows.Advance();
  EXPECT_LT(arrows.GetStep(), CP_ChasingArrows::kDots);

  arrows.Stop();
  EXPECT_FALSE(arrows.IsAnimating());
  EXPECT_EQ(CountDarkPixels(arrows), 0);
}

}  // namespace

namespace {

// The dark pixels of a pane's drawing, as "row:column" marks.
std::vector<int> DarkPixels(CP_Pane& pane) {
  pane.Refresh();
  std::vector<int> dark;
  media::GWorldPtr world = pane.GetPixelWorld();
  for (int v = 0; v < pane.GetFrame().height; ++v) {
    for (int h = 0; h < pane.GetFrame().width; ++h) {
      media::RGBColor c;
      if (media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c) && c.red < 0x8000) {
        dark.push_back(v * 100 + h);
      }
    }
  }
  return dark;
}

TEST(DisclosureTriangle, AClickOpensAndClosesItAndItPointsTheWay) {
  CP_DisclosureTriangle triangle(CP_Frame{0, 0, 16, 16}, 'SLOG');
  triangle.SetBackgroundColor(CP_RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
  MessageLog log;
  triangle.AddListener(&log);
  const std::vector<int> closed = DarkPixels(triangle);
  EXPECT_FALSE(closed.empty());
  triangle.HandleMouseDown(CP_Point{8, 8}, 0);
  EXPECT_EQ(triangle.GetValue(), CP_CheckBox::kOn);
  const std::vector<int> open = DarkPixels(triangle);
  EXPECT_FALSE(open.empty());
  EXPECT_NE(open, closed);
  triangle.HandleMouseDown(CP_Point{8, 8}, 0);
  EXPECT_EQ(triangle.GetValue(), CP_CheckBox::kOff);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].code, 'SLOG');
  EXPECT_EQ(log.messages[0].payload.Number(), CP_CheckBox::kOn);
}

}  // namespace
