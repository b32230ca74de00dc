#pragma once
// The settings dialogs that start derived series: mask subtraction, the split of a series, a
// MIP/MinIP projection and MPR reslices. They compute nothing: they check what the user typed,
// close, and broadcast one message from the window to its controller, which does the work.

#include <cstdint>
#include <functional>
#include <vector>

class CP_CheckBox;
class CP_Dialog;
class CP_PushButton;
class CP_TextField_SingleLine;
class dk_SequenceBase;
class zut_ImageWin;

// Button and box messages of the settings dialogs (1 accepts, 2 cancels).
constexpr int32_t kRemoveMaskMessage = 7068;
constexpr int32_t kFirstReformatBoxMessage = 7046;
constexpr int32_t kSecondReformatBoxMessage = 7047;

// What a running settings dialog holds, in the order it shows them, for the tests that operate
// it as a user would.
struct zut_DerivedDialogParts {
  CP_Dialog* dialog = nullptr;
  std::vector<CP_TextField_SingleLine*> fields;
  std::vector<CP_CheckBox*> boxes;  // radio buttons and check boxes
  CP_PushButton* accept = nullptr;
  CP_PushButton* cancel = nullptr;
  CP_PushButton* removeMask = nullptr;
  // Times a press was refused.
  int32_t refusals = 0;
};

// Called with each settings dialog once it is built, just before its modal run. An empty
// function removes it.
void SetDerivedDialogHook(std::function<void(zut_DerivedDialogParts&)> hook);

// Each answers the message that ended the dialog (1 accepted, 2 cancelled, 7068 Remove Mask).
int32_t RunMaskSubtractionDialog(zut_ImageWin& window);
int32_t RunSplitSeriesDialog(zut_ImageWin& window);
int32_t RunProjectionDialog(zut_ImageWin& window, dk_SequenceBase* sequence);
int32_t RunReformatDialog(zut_ImageWin& window, dk_SequenceBase* sequence);

// The payloads the dialogs broadcast, in 64 bits so that long sequences do not overflow.
inline int64_t ProjectionPayload(int32_t first, int32_t last, bool minimum) {
  const int64_t v = int64_t{first} * 100000 + last;
  return minimum ? -v : v;
}
inline int64_t ReformatPayload(int32_t first, int32_t last, bool firstKind, bool secondKind) {
  return (int64_t{first} * 100000 + last) * 10 + (secondKind ? 1 : 0) + (firstKind ? 2 : 0);
}
