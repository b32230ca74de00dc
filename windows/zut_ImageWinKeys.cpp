#include "windows/zut_ImageWinKeys.h"

#include <iterator>

#include "kit/CP_Types.h"

namespace {
constexpr int32_t kStopCommand = 1400;
constexpr int32_t kPlayCommand = 1401;
constexpr int32_t kDeleteCommand = 14;
constexpr int32_t kFrameFamily = 26;
constexpr int32_t kPageFamily = 27;
constexpr int32_t kDataFamily = 32;

ImageWinKeyAction Command(int32_t c) { return {ImageWinKeyAction::kCommand, c, 0, 0, true}; }
ImageWinKeyAction Broadcast(int32_t f, int32_t c) {
  return {ImageWinKeyAction::kBroadcast, 0, f, c, true};
}
const ImageWinKeyAction kUnhandled{};

const AcceleratorEntry kAccelerators[] = {
    {'W', 3},
    {'R', 1009},
    {'E', 1007},
    {'S', 1006},
    {'P', 1023},
    {'M', 1220},
    {'T', 1705},
    {'A', 15},
    {'J', 1200},
    {'L', 1508},
    {vkey::Space, 1401},
    // Both page keys enlarge; only keypad minus reduces.
    {vkey::PageUp, 1302},
    {vkey::PageDown, 1302},
    {vkey::Add, 1302},
    {vkey::Subtract, 1303},
    {'1', 1304},
    {vkey::Numpad1, 1304},
    {'0', 1305},
    {vkey::Numpad0, 1305},
    {vkey::OpenBracket, 1105},
    {vkey::CloseBracket, 1104},
    {vkey::Left, 1209},
    {vkey::Right, 1210},
};
}  // namespace

ImageWinKeyAction MapImageWindowKey(int32_t key, int32_t modifiers, const ImageWinKeyState& s) {
  const bool modified = (modifiers & kit_mod::Ctrl) != 0;
  const bool image = s.displayMode == 1;
  switch (key) {
    case kit_key::Backspace:
    case kit_key::Delete:
      if (!s.playing && s.selectedShapes > 0) return Command(kDeleteCommand);
      return kUnhandled;
    case kit_key::Cancel:
      return s.playing ? Command(kStopCommand) : kUnhandled;
    case kit_key::Space:
      // The measuring tools keep Space for the temporary hand tool.
      if (s.tool >= 6 && s.tool <= 17) return kUnhandled;
      if (s.playing) return Command(kStopCommand);
      if (s.canPlayCineNow) return Command(kPlayCommand);
      return ImageWinKeyAction{ImageWinKeyAction::kNone, 0, 0, 0, true};
    case kit_key::Left:
      if (s.playing || !image) return kUnhandled;
      return Broadcast(kFrameFamily, modified ? 3 : 4);
    case kit_key::Right:
      if (s.playing || !image) return kUnhandled;
      return Broadcast(kFrameFamily, modified ? 6 : 5);
    case kit_key::Up:
      if (s.playing) return kUnhandled;
      if (image) return Broadcast(kFrameFamily, modified ? 3 : 8);
      if (s.displayMode == 2) return Broadcast(kDataFamily, 55);
      return kUnhandled;
    case kit_key::Down:
      if (s.playing) return kUnhandled;
      if (image) return Broadcast(kFrameFamily, modified ? 6 : 9);
      if (s.displayMode == 2) return Broadcast(kDataFamily, 56);
      return kUnhandled;
    case kit_key::PageUp:
      return (!s.playing && image) ? Broadcast(kPageFamily, 10) : kUnhandled;
    case kit_key::PageDown:
      return (!s.playing && image) ? Broadcast(kPageFamily, 11) : kUnhandled;
    case kit_key::Home:
      return (!s.playing && image) ? Broadcast(kPageFamily, 12) : kUnhandled;
    case kit_key::End:
      return (!s.playing && image) ? Broadcast(kPageFamily, 13) : kUnhandled;
    default:
      return kUnhandled;
  }
}

const AcceleratorEntry* AcceleratorTable(int32_t* count) {
  if (count) *count = static_cast<int32_t>(std::size(kAccelerators));
  return kAccelerators;
}

std::optional<int32_t> FindAcceleratorCommand(int32_t virtualKey, int32_t modifiers) {
  if (!(modifiers & kit_mod::Ctrl)) return std::nullopt;
  for (const AcceleratorEntry& e : kAccelerators) {
    if (e.virtualKey == virtualKey) return e.command;
  }
  return std::nullopt;
}
