/*
 * Turns key presses into window actions along two separate routes that share no state.
 * MapImageWindowKey takes a kit key code, the modifier bits and a snapshot of the window, and
 * answers a command, a broadcast pair or nothing; its `handled` flag tells the caller whether the
 * key is used up. FindAcceleratorCommand instead takes a virtual-key number, needs Ctrl and
 * searches a fixed table, which AcceleratorTable also hands out whole. Neither route carries out
 * anything itself: the caller acts on the answer.
 */
#include "windows/zut_ImageWinKeys.h"

#include <iterator>

#include "app/zut_Commands.h"
#include "dicom_model/dk_Message.h"
#include "documents/zut_Tool.h"
#include "kit/CP_Types.h"
#include "windows/DOModes.h"

namespace {
ImageWinKeyAction Command(int32_t c) { return {ImageWinKeyAction::kCommand, c, 0, 0, true}; }
ImageWinKeyAction Broadcast(int32_t f, int32_t c) {
  return {ImageWinKeyAction::kBroadcast, 0, f, c, true};
}
const ImageWinKeyAction kUnhandled{};

// The search takes the first entry that matches both key and Shift flag, so a key may appear twice
// if the flags differ. 'Z' does: Ctrl+Z gives Undo, Ctrl+Shift+Z gives Redo.
const AcceleratorEntry kAccelerators[] = {
    {'W', cmd::Close},
    {'R', cmd::Revert},
    {'E', cmd::Export},
    {'S', cmd::DicomSend},
    {'P', cmd::FilePrint},
    {'M', cmd::Mark},
    {'T', cmd::ToggleMeasurementsPane},
    {'A', cmd::SelectAll},
    {'J', cmd::GoToFrame},
    {'L', cmd::AdjustColors},
    {'Z', cmd::Undo},
    {'Z', cmd::Redo, true},
    {'Y', cmd::Redo},
    {vkey::Space, cmd::Play},
    // Both page keys enlarge; only keypad minus reduces.
    {vkey::PageUp, cmd::Enlarge},
    {vkey::PageDown, cmd::Enlarge},
    {vkey::Add, cmd::Enlarge},
    {vkey::Subtract, cmd::Reduce},
    {'1', cmd::NormalSize},
    {vkey::Numpad1, cmd::NormalSize},
    {'0', cmd::FitInWindow},
    {vkey::Numpad0, cmd::FitInWindow},
    {vkey::OpenBracket, cmd::RotateLeft},
    {vkey::CloseBracket, cmd::RotateRight},
    {vkey::Left, cmd::PreviousSequence},
    {vkey::Right, cmd::NextSequence},
};
}  // namespace

ImageWinKeyAction MapImageWindowKey(int32_t key, int32_t modifiers, const ImageWinKeyState& s) {
  const bool modified = (modifiers & kit_mod::Ctrl) != 0;
  const bool image = s.displayMode == kContentImage;
  switch (key) {
    case kit_key::Backspace:
    case kit_key::Delete:
      if (!s.playing && s.selectedShapes > 0) return Command(cmd::Delete);
      return kUnhandled;
    case kit_key::Cancel:
      return s.playing ? Command(cmd::Stop) : kUnhandled;
    // The tool is tested before the playing state, so with a tool that keeps Space the key is
    // passed on even while the cine runs.
    case kit_key::Space:
      // The measuring tools keep Space for the temporary hand tool.
      if (SpaceMakesHand(ToolOfGridCode(s.tool))) return kUnhandled;
      if (s.playing) return Command(cmd::Stop);
      if (s.canPlayCineNow) return Command(cmd::Play);
      // Handled but without effect: Space is used up when nothing can be played, so it does not go
      // on to the window's own key handler.
      return ImageWinKeyAction{ImageWinKeyAction::kNone, 0, 0, 0, true};
    case kit_key::Left:
      if (s.playing || !image) return kUnhandled;
      return Broadcast(kMsgFamilyNavigation, modified ? kMsgCodeFirstFrame : kMsgCodePreviousFrame);
    case kit_key::Right:
      if (s.playing || !image) return kUnhandled;
      return Broadcast(kMsgFamilyNavigation, modified ? kMsgCodeLastFrame : kMsgCodeNextFrame);
    case kit_key::Up:
      if (s.playing) return kUnhandled;
      if (image)
        return Broadcast(kMsgFamilyNavigation, modified ? kMsgCodeFirstFrame : kMsgCodeRowUp);
      // In the data view Up and Down move by a row and Ctrl makes no difference; in the image view
      // Ctrl turns them into jumps to the first and last frame.
      if (s.displayMode == kContentDicomData) return Broadcast(kMsgFamilyKeys, kMsgCodeDataRowUp);
      return kUnhandled;
    case kit_key::Down:
      if (s.playing) return kUnhandled;
      if (image)
        return Broadcast(kMsgFamilyNavigation, modified ? kMsgCodeLastFrame : kMsgCodeRowDown);
      if (s.displayMode == kContentDicomData) return Broadcast(kMsgFamilyKeys, kMsgCodeDataRowDown);
      return kUnhandled;
    case kit_key::PageUp:
      return (!s.playing && image) ? Broadcast(kMsgFamilyNavigationKeys, kMsgCodeKeyPreviousFrame)
                                   : kUnhandled;
    case kit_key::PageDown:
      return (!s.playing && image) ? Broadcast(kMsgFamilyNavigationKeys, kMsgCodeKeyNextFrame)
                                   : kUnhandled;
    case kit_key::Home:
      return (!s.playing && image) ? Broadcast(kMsgFamilyNavigationKeys, kMsgCodeKeyFirstFrame)
                                   : kUnhandled;
    case kit_key::End:
      return (!s.playing && image) ? Broadcast(kMsgFamilyNavigationKeys, kMsgCodeKeyLastFrame)
                                   : kUnhandled;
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
  // A key with an entry of its own for Shift takes it with Shift held; the others ignore Shift.
  if (modifiers & kit_mod::Shift) {
    // Ctrl+Shift+Z finds Redo in this pass. Ctrl+Shift+W finds nothing here and falls through to
    // the second pass, which ignores Shift and gives Close.
    for (const AcceleratorEntry& e : kAccelerators)
      if (e.shift && e.virtualKey == virtualKey) return e.command;
  }
  for (const AcceleratorEntry& e : kAccelerators) {
    if (!e.shift && e.virtualKey == virtualKey) return e.command;
  }
  return std::nullopt;
}
