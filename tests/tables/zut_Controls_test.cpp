// The small controls: the bounded log, text cut to a cell, numeric key filters, the separator
// line, the tool panel's progress line, three-state check boxes and governed radio groups.

#include <gtest/gtest.h>

#include <string>

#include "kit/CP_TextField.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "tables/OstProgressLine.h"
#include "tables/ZUTRecallPopup.h"
#include "tables/ZUTTransparentWinCheckBox.h"
#include "tables/zut_CheckBox.h"
#include "tables/zut_KeyInputFilters.h"
#include "tables/zut_LinePane.h"
#include "tables/zut_MultiLine.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_TextView.h"
#include "tables/zut_TruncatedShapeText.h"

namespace {

// A text of `length` characters with line breaks at the given positions.
std::string TextWithBreaks(size_t length, std::initializer_list<size_t> breaks) {
  // Filler without breaks, so the only places where the log can be cut are the ones given. Each
  // position must be below the length, as the index is not checked.
  std::string s(length, 'x');
  for (size_t b : breaks) s[b] = '\n';
  return s;
}

TEST(LogView, KeepsWithinTheLimitByDroppingWholeLines) {
  const std::string added(20, 'n');
  // 15990 + 20 is 10 over: the lines up to the first break at or after position 10 go.
  const std::string log = TextWithBreaks(15990, {4, 25, 300});
  // The break at 4 lies before the excess of 10, so the one at 25 is used and 26 characters go,
  // the break included. That leaves 15964 + 20 = 15984.
  EXPECT_EQ(log.substr(26) + added, LimitedLogText(log, added));
  // A break exactly at the excess counts.
  const std::string atTen = TextWithBreaks(15990, {10, 25});
  // Eleven characters go, which leaves 15979 + 20 = 15999.
  EXPECT_EQ(atTen.substr(11) + added, LimitedLogText(atTen, added));
  // Room left: appended as it is.
  EXPECT_EQ(std::string(15980, 'x') + added, LimitedLogText(std::string(15980, 'x'), added));
  // No break after the excess: the new text replaces the log.
  EXPECT_EQ(added, LimitedLogText(TextWithBreaks(15990, {4}), added));
  // An addition longer than the limit is kept whole; only the old text gives way.
  const std::string big(17000, 'b');
  EXPECT_EQ(big, LimitedLogText("old line\n", big));
}

// Keeps the outcome of the latest enable or disable call and ignores marks and texts.
class DisabledRecorder : public CP_CommandStatus {
 public:
  void EnableCommand(CommandT) override { disabled = false; }
  void DisableCommand(CommandT) override { disabled = true; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
  bool disabled = false;
};

TEST(LogView, WithoutEditCommandsTheyAreDisabledAndBeep) {
  zut_MultiLine log(CP_Frame{0, 0, 200, 100});
  DisabledRecorder status;
  for (CommandT cmd : {10, 12, 16}) {
    // Returning true means that the log answers for the command itself, here by disabling it. For
    // 17 it returns false and leaves the status alone.
    ASSERT_TRUE(log.FindCommandStatus(cmd, status)) << cmd;
    EXPECT_TRUE(status.disabled) << cmd;
  }
  EXPECT_FALSE(log.FindCommandStatus(17, status));
  // The command is reported as not handled even though the log has beeped for it.
  EXPECT_EQ(kCommandNotHandled, log.ObeyCommand(12));
  EXPECT_EQ(1, log.beeps);

  // With the last flag set the log neither claims the command nor beeps.
  zut_MultiLine editable(CP_Frame{0, 0, 200, 100}, false, false, true);
  EXPECT_FALSE(editable.FindCommandStatus(12, status));
  EXPECT_EQ(kCommandNotHandled, editable.ObeyCommand(12));
  EXPECT_EQ(0, editable.beeps);
}

TEST(LogView, AppendingToTheFieldKeepsItBounded) {
  zut_MultiLine log(CP_Frame{0, 0, 200, 100});
  EXPECT_TRUE(log.IsDisplayOnly());
  std::string line(99, 'a');
  line += '\n';
  // 40000 characters in all, far over the limit. At 16000 the next line is 100 over, and the first
  // break at or after position 100 is at 199, so two lines go and 15900 remain. The size then
  // swings between 15900 and 16000, within the bounds checked below.
  for (int i = 0; i < 400; ++i) AppendLimitedText(line, &log);
  const std::string text = log.GetText();
  EXPECT_LE(text.size(), kLogTextLimit);
  EXPECT_GT(text.size(), kLogTextLimit - 200);
  EXPECT_EQ(0u, text.size() % 100);  // whole lines only
}

// Measures in a port of its own with a monospaced font, so every character is as wide.
class MonospacedPort : public ::testing::Test {
 protected:
  // The port must be current before the font and size are set, because they belong to the current
  // port, and so does the width measured from them. The world is 20 pixels high and 200 wide.
  void SetUp() override {
    media::GetGWorld(&savedPort_, &savedDevice_);
    const media::Rect bounds = media::MakeRect(0, 0, 20, 200);
    ASSERT_EQ(0, media::NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0));
    media::SetGWorld(world_, nullptr);
    media::TextFont(media::FontIdForName("Courier New"));
    media::TextSize(12);
    charWidth_ = media::CharWidth(u'a');
    ASSERT_GT(charWidth_, 0);
  }
  void TearDown() override {
    // The saved port comes back before the world is disposed of, so the current port never points
    // at a freed one.
    media::SetGWorld(savedPort_, savedDevice_);
    media::DisposeGWorld(world_);
  }
  media::GWorldPtr world_ = nullptr;
  media::CGrafPtr savedPort_ = nullptr;
  media::GDHandle savedDevice_ = nullptr;
  int32_t charWidth_ = 0;
};

TEST_F(MonospacedPort, CellTextIsCutWithDots) {
  struct Case {
    const char* text;
    int32_t roomInCharacters;
    const char* shown;
  };
  // Room is counted in characters: of 7, the dots take 3 and leave 4 letters, and a room of 3
  // holds the dots alone. The accented case checks that characters and not bytes are measured: its
  // result is 8 characters wide but 9 bytes long.
  for (const Case& c : {Case{"abcdefghij", 7, "abcd..."}, Case{"abcdefghij", 10, "abcdefghij"},
                        Case{"abcdefghij", 20, "abcdefghij"}, Case{"abcdefghij", 3, "..."},
                        Case{"h\xC3\xA9llo w\xC3\xB6rld", 8, "h\xC3\xA9llo..."}}) {
    EXPECT_EQ(c.shown, CutTextToWidth(c.text, c.roomInCharacters * charWidth_))
        << c.text << " in " << c.roomInCharacters;
  }
}

// A cell draws its text cut to the cell, inside it; drawn from the top it keeps it whole.
TEST_F(MonospacedPort, CellShapeDrawsItsCutTextInsideTheCell) {
  media::PixMapHandle pm = media::GetGWorldPixMap(world_);
  // Tells whether a pixel darker than half intensity in red lies at x or to the right of it, over
  // the full height of the world.
  auto inkRightOf = [&](int32_t x) {
    for (int32_t v = 0; v < 20; ++v)
      for (int32_t h = x; h < 200; ++h) {
        media::RGBColor c{};
        if (media::GetPixelRGB(pm, h, v, &c) && c.red < 0x8000) return true;
      }
    return false;
  };
  // Room for 7 of the 10 characters, so the uncut text must run past the cell while the cut one
  // must not.
  const int32_t room = 7 * charWidth_;
  for (int32_t placement : {zut_TruncatedShapeText::kCentredAndCut, 0}) {
    const media::Rect all = media::MakeRect(0, 0, 20, 200);
    // Both placements draw into the same world, so what the previous pass drew has to go first.
    media::EraseRect(&all);
    zut_TruncatedShapeText shape(CP_Frame{0, 0, room, 20}, "abcdefghij");
    shape.Draw(zut_TruncatedShapeText::kLeft, placement);
    const bool cut = placement == zut_TruncatedShapeText::kCentredAndCut;
    EXPECT_EQ(shape.GetText(), cut ? "abcd..." : "abcdefghij");
    // One pixel of tolerance at the cell's edge.
    EXPECT_EQ(inkRightOf(room + 1), !cut) << placement;
  }
}

// In the proportional font of the lists the dots can be wider than the characters they
// replace: what is shown still fits its room, starts with whole characters of the text and ends
// with the dots.
TEST(ProportionalCellText, ACutTextEndsWithDotsWithinItsRoom) {
  media::GWorldPtr world = nullptr;
  media::CGrafPtr savedPort = nullptr;
  media::GDHandle savedDevice = nullptr;
  media::GetGWorld(&savedPort, &savedDevice);
  const media::Rect bounds = media::MakeRect(0, 0, 10, 10);
  ASSERT_EQ(0, media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
  media::SetGWorld(world, nullptr);
  // Both the cutting and the width check further down measure in the current port, so the font and
  // size have to stay the same until the saved port is restored.
  media::TextFont(media::applFont);
  media::TextSize(12);
  struct Case {
    const char* text;
    int32_t room;
  };
  for (const Case& c : {Case{"St 1.2.826.0.1.3680043.9.7.1.20261215.1234567", 150},
                        Case{"illillillillillillillillill", 40}, Case{"WWWWWWWWWWWWWWWWWWWW", 60},
                        Case{"M\xC3\x9CLLER^HANS-J\xC3\x9CRGEN LONGNAME", 70},
                        Case{"Wiiiiiiiiiiiiiiiiiiiiiiiiiii", 25}}) {
    const std::string shown = CutTextToWidth(c.text, c.room);
    ASSERT_GE(shown.size(), 3u) << c.text;
    // What stands before the three dots. It must not be empty, so a result of dots alone fails for
    // these rooms.
    const std::string start = shown.substr(0, shown.size() - 3);
    EXPECT_EQ("...", shown.substr(start.size())) << c.text;
    EXPECT_FALSE(start.empty()) << c.text << " in " << c.room;
    // rfind with position 0 looks only at the beginning, which makes this a starts-with test.
    EXPECT_EQ(0u, std::string(c.text).rfind(start, 0)) << shown;
    // Never a split character.
    EXPECT_NE(0x80, static_cast<unsigned char>(c.text[start.size()]) & 0xC0) << shown;
    EXPECT_LE(media::UTF8Width(shown), c.room) << shown;
  }
  EXPECT_EQ("fits", CutTextToWidth("fits", 200));
  media::SetGWorld(savedPort, savedDevice);
  media::DisposeGWorld(world);
}

TEST(KeyFilters, NumericFieldsTakeOnlyTheirCharacters) {
  struct Case {
    bool decimal;
    const char* typed;
    const char* left;
  };
  // The decimal filter drops only the letter from 1.5e3 and leaves 1.53; the whole-number filter
  // drops the point too and leaves 153. Both let a leading minus through.
  for (const Case& c : {Case{true, "1.5e3", "1.53"}, Case{false, "1.5e3", "153"},
                        Case{false, "-12a", "-12"}, Case{true, "-0.5x", "-0.5"}}) {
    CP_TextField_SingleLine field(CP_Frame{0, 0, 100, 20});
    if (c.decimal) {
      field.SetFilter(std::make_shared<KeyInputFilter_Float>());
    } else {
      field.SetFilter(std::make_shared<KeyInputFilter_SignedNum>());
    }
    // What the field's widget does with each typed key: a key the filter lets through is
    // inserted.
    for (const char* p = c.typed; *p != '\0'; ++p) {
      // FilterTypedKey returns true for a key it has dealt with, so only a false result inserts
      // the character.
      if (!field.FilterTypedKey(*p)) field.SetText(field.GetText() + *p);
    }
    EXPECT_EQ(c.left, field.GetText()) << c.typed;
  }
  KeyInputFilter_SignedNum filter;
  // Editing and movement keys get different answers: Backspace has an action of its own, Up is
  // passed on and Home is refused.
  EXPECT_EQ(CP_KeyAction::Backspace, filter.FilterKey(kit_key::Backspace));
  EXPECT_EQ(CP_KeyAction::Pass, filter.FilterKey(kit_key::Up));
  EXPECT_EQ(CP_KeyAction::Refuse, filter.FilterKey(kit_key::Home));
}

TEST(SeparatorLine, RunsAlongTheLongerSide) {
  struct Case {
    int32_t width, height;
    int32_t h, v;        // a pixel on the line
    int32_t offH, offV;  // a pixel off it
  };
  // The line lies at half the shorter side: at v = 1 in a box 2 high, at h = 1 in a box 2 wide. A
  // square counts as upright, so the 10 by 10 box has its line at h = 5.
  for (const Case& c :
       {Case{100, 2, 50, 1, 50, 0}, Case{2, 100, 1, 50, 0, 50}, Case{10, 10, 5, 3, 4, 3}}) {
    zut_SeparatorLine line(CP_Frame{0, 0, c.width, c.height});
    line.SetLineColor(CP_RGBColor{0, 0, 0});
    line.UpdateNow();
    media::PixMapHandle pm = media::GetGWorldPixMap(line.GetPixelWorld());
    media::RGBColor on{}, off{};
    ASSERT_TRUE(media::GetPixelRGB(pm, c.h, c.v, &on));
    ASSERT_TRUE(media::GetPixelRGB(pm, c.offH, c.offV, &off));
    EXPECT_EQ(0, on.red) << c.width << "x" << c.height;
    EXPECT_EQ(0xFFFF, off.red) << c.width << "x" << c.height;
  }
}

TEST(LinePane, DrawsInTheThemedSlateUntilGivenAColour) {
  zut_LinePane line(CP_Frame{0, 0, 30, 1});
  // The themed colour has to come first, as it can be seen only before SetLineColor is called.
  for (const CP_RGBColor& expected : {kThemedLineColor, CP_RGBColor{0x8080, 0x8080, 0x8080}}) {
    if (!(expected == kThemedLineColor)) line.SetLineColor(expected);
    line.UpdateNow();
    media::RGBColor drawn{};
    ASSERT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(line.GetPixelWorld()), 15, 0, &drawn));
    // Channels hold 16 bits; comparing the high bytes ignores differences finer than 8 bits.
    EXPECT_EQ(drawn.red >> 8, expected.red >> 8);
    EXPECT_EQ(drawn.blue >> 8, expected.blue >> 8);
  }
}

// Counts the drawings and still lets the real line draw itself.
class CountingLine : public OstProgressLine {
 public:
  using OstProgressLine::OstProgressLine;
  void Draw(const CP_Frame& area) override {
    ++draws;
    OstProgressLine::Draw(area);
  }
  int draws = 0;
};

TEST(ProgressLine, DrawsTheEndsAtOnceAndTheMiddleAtMostEvery330ms) {
  uint32_t now = 10000;
  // A clock moved by hand, so the timing does not depend on the machine. The source refers to a
  // local variable and must be removed before the test returns.
  SetProgressTickSource([&now] { return now; });
  CountingLine line(CP_Frame{0, 0, 100, 4});
  line.ResetRange();
  line.SetValue(0);
  // The reset range starts at 1, so 0 is raised to it. As an end of the range, it is drawn at
  // once.
  EXPECT_EQ(1, line.GetValue());
  EXPECT_EQ(1, line.draws);
  // 98 values 10 ms apart. After the first drawing the interval runs out about twice, at 330 and
  // 660 ms, which makes 3 drawings; the check allows one more.
  for (int v = 2; v <= 99; ++v) {
    now += 10;
    line.SetValue(v);
  }
  // 980 ms of values: a drawing every 330 ms at most.
  EXPECT_GE(line.draws, 3);
  EXPECT_LE(line.draws, 4);
  const int before = line.draws;
  // Only 1 ms passes, so this drawing comes from reaching the end of the range and not from the
  // interval.
  now += 1;
  line.SetValue(100);
  EXPECT_EQ(before + 1, line.draws);
  EXPECT_EQ((CP_Frame{0, 0, 100, 4}), line.GetFilledRect());
  line.SetValue(100);  // unchanged: nothing
  EXPECT_EQ(before + 1, line.draws);
  line.SetValue(50);
  // (50 - 1) * 100 / 99
  EXPECT_EQ(49, line.GetFilledRect().width);
  SetProgressTickSource(nullptr);
}

TEST(ProgressLine, PanelHoldsOneControl) {
  CP_Pane panel(CP_Frame{0, 0, 300, 24});
  OstProgressControl* slot = nullptr;
  ASSERT_EQ(media::noErr, CreatePaneProgressControl(&panel, CP_Frame{5, 3, 136, 16}, &slot));
  OstProgressControl* first = slot;
  // The slot is already filled: the call is refused and the first control stays in it.
  EXPECT_EQ(media::paramErr, CreatePaneProgressControl(&panel, CP_Frame{5, 3, 136, 16}, &slot));
  EXPECT_EQ(first, slot);
  panel.ResizeFrameTo(400, 30);
  // The panel grew by 100 and 6, and the control takes up all of it: 136 + 100 and 16 + 6, with
  // its corner where it was.
  EXPECT_EQ((CP_Frame{5, 3, 236, 22}), slot->GetFrame());
}

TEST(CheckBoxes, ThreeStateClicksAndTheGovernedRadioGroup) {
  zut_CheckBox box(CP_Frame{0, 0, 100, 20}, "Box");
  std::string values;
  for (int i = 0; i < 3; ++i) {
    box.ClickSelf();
    values += std::to_string(box.GetValue());
  }
  // From clear, the clicks go through 1 and 2 and back to 0.
  EXPECT_EQ("120", values);

  for (int32_t code :
       {zut_RadioButtonGroup::kEnableWhenTicked, zut_RadioButtonGroup::kEnableWhenClear}) {
    // The code given to the governing box is what the group goes by: it decides whether a tick
    // enables or disables the buttons.
    CP_CheckBox governor(CP_Frame{0, 0, 100, 20}, "Use", code);
    CP_RadioButton a(CP_Frame{20, 0, 100, 20}, "A");
    CP_RadioButton b(CP_Frame{40, 0, 100, 20}, "B");
    zut_RadioButtonGroup group;
    group.AddButton(&a);
    group.AddButton(&b);
    // The group learns of changes only as a listener, so it has to be added before the box gets a
    // value.
    governor.AddListener(&group);
    const bool enabledWhenTicked = code == zut_RadioButtonGroup::kEnableWhenTicked;
    governor.SetValue(CP_CheckBox::kOn);
    EXPECT_EQ(enabledWhenTicked, a.IsEnabled());
    EXPECT_EQ(enabledWhenTicked, b.IsEnabled());
    governor.SetValue(CP_CheckBox::kOff);
    EXPECT_EQ(!enabledWhenTicked, a.IsEnabled());
    EXPECT_EQ(!enabledWhenTicked, b.IsEnabled());
  }
}

TEST(CheckBoxes, TitledBoxKeepsItsLabelBesideIt) {
  const CP_Frame bounds{30, 10, 200, 20};
  // The frame is top, left, width, height. In the first form the box is 14 square and centred in
  // the height, 30 + (20 - 14) / 2 = 33, and the label starts 16 to the right, which leaves 200 -
  // 16 = 184. In the second the box takes the full height of 20 and the label the remaining 180.
  EXPECT_EQ((CP_Frame{33, 10, 14, 14}), ZUTTransparentWinCheckBox::BoxFrame(bounds, true));
  EXPECT_EQ((CP_Frame{30, 26, 184, 20}), ZUTTransparentWinCheckBox::LabelFrame(bounds, true));
  EXPECT_EQ((CP_Frame{30, 10, 20, 20}), ZUTTransparentWinCheckBox::BoxFrame(bounds, false));
  EXPECT_EQ((CP_Frame{30, 30, 180, 20}), ZUTTransparentWinCheckBox::LabelFrame(bounds, false));

  CP_Pane panel(CP_Frame{0, 0, 300, 100});
  auto* box = panel.MakeSubPane<ZUTTransparentWinCheckBox3S>("Mark", bounds, &panel);
  ASSERT_NE(nullptr, box->GetLabel());
  EXPECT_EQ("Mark", box->GetLabel()->GetText());
  // The text is held by the label alone; the box itself keeps an empty title.
  EXPECT_EQ("", box->GetTitle());
  box->Disable();
  // The label is a pane of its own, so the box has to pass on each change of its enabled and shown
  // state.
  EXPECT_FALSE(box->GetLabel()->IsEnabled());
  box->Enable();
  EXPECT_TRUE(box->GetLabel()->IsEnabled());
  box->Hide();
  EXPECT_FALSE(box->GetLabel()->IsShownSelf());
  box->Show();
  EXPECT_TRUE(box->GetLabel()->IsShownSelf());
  std::string values;
  for (int i = 0; i < 3; ++i) {
    box->ClickSelf();
    values += std::to_string(box->GetValue());
  }
  EXPECT_EQ("120", values);
}

TEST(Menus, UncheckAllClearsEveryMark) {
  CP_Menu menu(1, "Zoom");
  for (int i = 0; i < 4; ++i) {
    CP_MenuItem item;
    item.command = 100 + i;
    item.text = "Item";
    // The first and third items start checked, and the last one is a separator, which must not
    // stop the pass over the menu.
    item.checked = i % 2 == 0;
    item.separator = i == 3;
    menu.AppendItem(item);
  }
  UncheckAllMenuItems(&menu);
  for (int i = 1; i <= menu.CountItems(); ++i) EXPECT_FALSE(menu.GetItem(i)->checked) << i;
  // A null menu is accepted and nothing happens.
  UncheckAllMenuItems(nullptr);
}

}  // namespace
