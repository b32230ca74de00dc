/*
 * Builds the seven level buttons of a dialog, hands them to a group and chooses one, relying on
 * the levels being consecutive from kFileScopeFile.
 */
#include "export/zut_ScopeButtons.h"

#include "app/zut_Strings.h"
#include "export/zut_FileScope.h"
#include "kit/CP_Dialog.h"
#include "resources/zut_Resources.h"
#include "tables/zut_CheckBox.h"

namespace {
// Indexed by level minus kFileScopeFile, so the order matters.
constexpr int16_t kLevelEntries[7] = {31, 30, 32, 33, 34, 35, 36};
}  // namespace

void AddScopeButtons(CP_Dialog& dialog, zut_RadioButtonGroup& group, int32_t left, int16_t highest,
                     int16_t level) {
  CP_Pane* root = dialog.GetRootPane();
  CP_RadioButton* buttons[7] = {};
  for (int32_t i = 0; i < 7; ++i) {
    // Three buttons go left, four right: index 5 lands in row 2, at top 54.
    const int32_t column = i < 3 ? 0 : 1;
    const int32_t row = i < 3 ? i : i - 3;
    buttons[i] = root->MakeSubPane<CP_RadioButton>(
        CP_Frame{18 + 18 * row, left + 180 * column, 180, 16},
        GetLocalizedString(res::ExportAndNetworkTexts, kLevelEntries[i]));
    group.AddButton(buttons[i]);
    const auto buttonLevel = static_cast<int16_t>(i + kFileScopeFile);
    if (buttonLevel > highest ||
        (buttonLevel == kFileScopeMarkedSequences && level != kFileScopeMarkedSequences))
      buttons[i]->Disable();
  }
  // The level must be one of the seven, or the index leaves the array.
  group.SetChosen(buttons[level - kFileScopeFile]);
}
