// The DICOM data view that takes the image area's place: the element table of the current
// file beside the chosen element's description and contents, with buttons to expand and
// collapse the table and a switch for the private elements.

#include <algorithm>
#include <memory>
#include <string>

#include "app/zut_Commands.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_PopupMenus.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FramePanes.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_StaticText.h"
#include "resources/zut_Resources.h"
#include "tables/zut_MultiLine.h"
#include "tables/zut_SplitterView.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {
constexpr int16_t kDataViewMenu = 543;
constexpr int32_t kSplit = 740;
constexpr int32_t kBar = 8;
constexpr int32_t kHeaderHeight = 24;
const CP_Bindings kAllSides{true, true, true, true};
}  // namespace

void zut_ToolPanel::BuildDicomDataView(zut_ImageWin& w, CP_Pane& pane) {
  const CP_Frame f = pane.GetFrame();
  dataViewPane_ = &pane;
  auto* splitter =
      pane.MakeSubPane<zut_SplitterView>(kSplit, CP_Frame{0, 0, f.width, f.height}, 0, 0, kBar);
  splitter->SetBindings(kAllSides);
  splitter->SetAdorner(std::make_unique<zut_SplitterAdorner>(true));
  const int32_t leftWidth = std::min(kSplit, f.width);
  auto* left = splitter->MakeSubPane<CP_Pane>(CP_Frame{0, 0, leftWidth, f.height});
  left->SetBindings(CP_Bindings{true, true, false, true});
  const int32_t rightLeft = std::min(kSplit + kBar, f.width);
  const int32_t rightWidth = f.width - rightLeft;
  auto* right = splitter->MakeSubPane<CP_Pane>(CP_Frame{0, rightLeft, rightWidth, f.height});
  right->SetBindings(kAllSides);
  splitter->SetPanes(left, right);

  // Header: expand, collapse, private elements.
  auto* header = left->MakeSubPane<zut_TapePane>(CP_Frame{-1, 0, leftWidth, kHeaderHeight},
                                                 gDialogBackgroundColor);
  header->SetBindings(CP_Bindings{true, true, true, false});
  AddButton(*header, CP_Frame{2, 2, 20, 20}, ctl::ExpandAllButton, res::ExpandAllButton, 1, 57);
  AddButton(*header, CP_Frame{2, 27, 20, 20}, ctl::CollapseAllButton, res::CollapseAllButton, 1,
            58);
  // Wider than the 170 pixels the text needs in the smallest fonts, so that no language cuts it.
  privateBox_ = header->MakeSubPane<CP_CheckBox>(
      CP_Frame{2, 55, 280, 20}, GetLocalizedString(res::CommonTexts, 25), ctl::PrivateElementsBox);
  privateBox_->SetValue(
      w.GetController().ShowsPrivateElements() ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  if (listener_) privateBox_->AddListener(listener_);

  dataTable_ = left->MakeSubPane<zut_DicomElemTable>(
      CP_Frame{kHeaderHeight - 1, 0, leftWidth, f.height - (kHeaderHeight - 1)});
  dataTable_->SetBindings(kAllSides);
  dataTable_->SetContextMenu(GetSharedMenu(kDataViewMenu));
  dataTable_->SetShowPrivate(w.GetController().ShowsPrivateElements());

  // The chosen element: its description, then its contents.
  auto* description =
      right->MakeSubPane<CP_StaticText>(CP_Frame{4, 4, std::max(0, rightWidth - 8), 48}, "");
  description->SetBindings(CP_Bindings{true, true, true, false});
  auto* contents = right->MakeSubPane<zut_MultiLine>(
      CP_Frame{56, 4, std::max(0, rightWidth - 8), std::max(0, f.height - 60)});
  contents->SetBindings(kAllSides);
  dataTable_->SetDetailViews(description, contents, GetLocalizedString(res::DataViewTexts, 10),
                             GetLocalizedString(res::DataViewTexts, 11));

  w.GetController().SetDataTable(dataTable_);
  pane.Hide();
}

void zut_ToolPanel::SwitchDisplayPanes(zut_ImageWin& w, int32_t mode) {
  DOController& c = w.GetController();
  if (mode == c.GetContentMode()) return;
  ShowSelectionGroups(false);
  if (mode == 1) {
    if (dataViewPane_) dataViewPane_->Hide();
    if (gridArea_) gridArea_->Show();
    return;
  }
  if (gridArea_) gridArea_->Hide();
  if (dataTable_) {
    if (dk_SequenceBase* s = c.GetCurrentSequence()) c.SetDataViewFile(s->GetCurrentFile());
    c.RefreshDataView();
  }
  if (dataViewPane_) dataViewPane_->Show();
}
