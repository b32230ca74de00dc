// The image window's keys and the accelerators of resource 128.

#include "windows/zut_ImageWinKeys.h"

#include <gtest/gtest.h>

#include "app/zut_Commands.h"
#include "kit/CP_Types.h"

namespace {

using K = ImageWinKeyAction;
// Checks how key presses become actions, by plain calls that need no window. MapImageWindowKey
// takes a key, its modifiers and a snapshot of the window's state, and answers with a command, a
// broadcast message or nothing. FindAcceleratorCommand looks a key and its modifiers up in the
// accelerator table. Both tests run tables of cases, and the second also walks the real
// accelerator table to compare it with the expected one.
constexpr int32_t kCtrl = kit_mod::Ctrl;

// The final true marks the key as taken. A command leaves the message family and code at 0, while
// a broadcast leaves the command at 0.
K Cmd(int32_t c) { return {K::kCommand, c, 0, 0, true}; }
K Msg(int32_t f, int32_t c) { return {K::kBroadcast, 0, f, c, true}; }
// Two answers without an action: kPass leaves the key to others, while kSwallowed has the last
// field set, so the press ends here.
const K kPass{};
const K kSwallowed{K::kNone, 0, 0, 0, true};

TEST(ImageWindowKeys, KeyTable) {
  ImageWinKeyState idle;  // image view, no cine, tool 0
  ImageWinKeyState playing = idle;
  // Copied from idle before canPlayCineNow is set anywhere, so the Space case shows that stopping
  // cine does not depend on being able to start it.
  playing.playing = true;
  ImageWinKeyState data = idle;
  data.displayMode = 2;
  ImageWinKeyState withSelection = idle;
  withSelection.selectedShapes = 1;
  // The tool states below copy this one, so cine could start in all of them. When Space passes
  // with tool 6 or 17 but gives 1401 with 2, 4 or 5, the tool alone makes the difference.
  ImageWinKeyState ready = idle;
  ready.canPlayCineNow = true;
  ImageWinKeyState windowLevelReady = ready;
  windowLevelReady.tool = 5;  // the grid's codes: 5 window/level, 4 crop, 6 brightness
  ImageWinKeyState marquee = ready;
  marquee.tool = 4;
  ImageWinKeyState brightness = ready;
  brightness.tool = 6;
  ImageWinKeyState arrow = ready;
  arrow.tool = 17;
  ImageWinKeyState hand = ready;
  hand.tool = 2;

  struct Case {
    const char* what;
    int32_t key, modifiers;
    ImageWinKeyState state;
    K expected;
  } cases[] = {
      {"Left with modifier: first frame", kit_key::Left, kCtrl, idle, Msg(26, 3)},
      {"Left: previous frame", kit_key::Left, 0, idle, Msg(26, 4)},
      {"Right with modifier: last frame", kit_key::Right, kCtrl, idle, Msg(26, 6)},
      {"Right: next frame", kit_key::Right, 0, idle, Msg(26, 5)},
      {"Left during cine", kit_key::Left, 0, playing, kPass},
      {"Left in the data view", kit_key::Left, 0, data, kPass},
      {"Up in the image view", kit_key::Up, 0, idle, Msg(26, 8)},
      {"Up with modifier", kit_key::Up, kCtrl, idle, Msg(26, 3)},
      {"Up in the data view", kit_key::Up, 0, data, Msg(32, 55)},
      {"Down in the image view", kit_key::Down, 0, idle, Msg(26, 9)},
      {"Down with modifier", kit_key::Down, kCtrl, idle, Msg(26, 6)},
      {"Down in the data view", kit_key::Down, 0, data, Msg(32, 56)},
      {"Down during cine", kit_key::Down, 0, playing, kPass},
      {"Page Up", kit_key::PageUp, 0, idle, Msg(27, 10)},
      {"Page Down", kit_key::PageDown, 0, idle, Msg(27, 11)},
      {"Home", kit_key::Home, 0, idle, Msg(27, 12)},
      {"End", kit_key::End, 0, idle, Msg(27, 13)},
      {"Page Down in the data view", kit_key::PageDown, 0, data, kPass},
      {"Escape during cine", kit_key::Cancel, 0, playing, Cmd(1400)},
      {"Escape without cine", kit_key::Cancel, 0, idle, kPass},
      {"Space with window/level plays", kit_key::Space, 0, windowLevelReady, Cmd(1401)},
      {"Space with the hand tool plays", kit_key::Space, 0, hand, Cmd(1401)},
      {"Space during cine stops", kit_key::Space, 0, playing, Cmd(1400)},
      {"Space that cannot play is still taken", kit_key::Space, 0, idle, kSwallowed},
      {"Space with the crop marquee plays", kit_key::Space, 0, marquee, Cmd(1401)},
      {"Space with brightness/contrast is the grid's hand", kit_key::Space, 0, brightness, kPass},
      {"Space with the arrow tool is left alone", kit_key::Space, 0, arrow, kPass},
      {"Delete with a selected shape", kit_key::Delete, 0, withSelection, Cmd(14)},
      {"Backspace with a selected shape", kit_key::Backspace, 0, withSelection, Cmd(14)},
      {"Delete without selection", kit_key::Delete, 0, idle, kPass},
      {"Other keys", 'a', 0, idle, kPass},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapImageWindowKey(c.key, c.modifiers, c.state), c.expected) << c.what;
  }
}

TEST(ImageWindowKeys, EveryAcceleratorReachesItsCommand) {
  // Resource 128, written out independently of the table under test.
  struct Case {
    int32_t key;
    int32_t command;
    // Only the second Z row sets this: Ctrl+Z expects 10, while Ctrl+Shift+Z expects 16, the same
    // command as Ctrl+Y.
    bool shift = false;
  } cases[] = {
      {'W', 3},        {'R', 1009},  {'E', 1007},  {'S', 1006},  {'P', 1023},  {'M', 1220},
      {'T', 1705},     {'A', 15},    {'J', 1200},  {'L', 1508},  {0x20, 1401}, {0x21, 1302},
      {0x22, 1302},    {0x6B, 1302}, {0x6D, 1303}, {'1', 1304},  {0x61, 1304}, {'0', 1305},
      {0x60, 1305},    {219, 1105},  {221, 1104},  {0x25, 1209}, {0x27, 1210}, {'Z', 10},
      {'Z', 16, true}, {'Y', 16},
  };
  int32_t count = 0;
  const AcceleratorEntry* table = AcceleratorTable(&count);
  ASSERT_NE(table, nullptr);
  // The loop below proves that each expected entry is found; equal sizes add that the table holds
  // no further ones. A new accelerator therefore needs a row here too.
  EXPECT_EQ(static_cast<size_t>(count), std::size(cases)) << "entries beyond resource 128";
  for (const Case& c : cases) {
    EXPECT_EQ(FindAcceleratorCommand(c.key, kCtrl | (c.shift ? kit_mod::Shift : 0)), c.command)
        << "key " << c.key;
    // Without Ctrl the same key must find nothing, so a plain press stays free for
    // MapImageWindowKey or for typing.
    EXPECT_EQ(FindAcceleratorCommand(c.key, 0), std::nullopt) << "key " << c.key;
  }
  // Shift leaves the keys without an entry of their own for it as they are.
  EXPECT_EQ(FindAcceleratorCommand('E', kCtrl | kit_mod::Shift), 1007);
  EXPECT_EQ(FindAcceleratorCommand('Q', kCtrl), std::nullopt);
  // Walks the real table rather than the expected cases, so an entry whose command number is not
  // known to the program fails here.
  for (int32_t i = 0; i < count; ++i)
    EXPECT_TRUE(cmd::IsKnown(table[i].command)) << "command " << table[i].command;
}

}  // namespace
