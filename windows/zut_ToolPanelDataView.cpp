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
  // In an area narrower than the table's usual width the description keeps a part of its own.
  const int32_t split = std::min(kSplit, f.width * 11 / 20);
  auto* splitter =
      pane.MakeSubPane<zut_SplitterView>(split, CP_Frame{0, 0, f.width, f.height}, 0, 0, kBar);
  splitter->SetBindings(kAllSides);
  splitter->SetAdorner(std::make_unique<zut_SplitterAdorner>(true));
  const int32_t leftWidth = std::min(split, f.width);
  auto* left = splitter->MakeSubPane<CP_Pane>(CP_Frame{0, 0, leftWidth, f.height});
  left->SetBindings(CP_Bindings{true, true, false, true});
  const int32_t rightLeft = std::min(split + kBar, f.width);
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
  // Across the table's side, whose width it follows when the splitter moves.
  privateBox_ = header->MakeSubPane<CP_CheckBox>(CP_Frame{2, 55, std::max(leftWidth - 57, 0), 20},
                                                 GetLocalizedString(res::CommonTexts, 25),
                                                 ctl::PrivateElementsBox);
  privateBox_->SetBindings(CP_Bindings{true, true, true, false});
  privateBox_->SetValue(
      w.GetController().ShowsPrivateElements() ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  if (listener_) privateBox_->AddListener(listener_);

  dataTable_ = left->MakeSubPane<zut_DicomElemTable>(
      CP_Frame{kHeaderHeight - 1, 0, leftWidth, f.height - (kHeaderHeight - 1)});
  dataTable_->SetBindings(kAllSides);
  dataTable_->SetContextMenu(GetSharedMenu(kDataViewMenu));
  dataTable_->SetShowPrivate(w.GetController().ShowsPrivateElements());

  // The chosen element: its description, then its contents. The description has room for four
  // lines: its name, tag and count, and a long name or tag line wrapped once.
  auto* description =
      right->MakeSubPane<CP_StaticText>(CP_Frame{4, 4, std::max(0, rightWidth - 8), 48}, "");
  description->SetText("1\n2\n3\n4");
  const int32_t descriptionHeight = std::max(48, description->GetTextHeight(1000) + 2);
  description->SetText("");
  description->ResizeFrameTo(std::max(0, rightWidth - 8), descriptionHeight);
  description->SetBindings(CP_Bindings{true, true, true, false});
  const int32_t contentsTop = 4 + descriptionHeight + 4;
  auto* contents = right->MakeSubPane<zut_MultiLine>(CP_Frame{
      contentsTop, 4, std::max(0, rightWidth - 8), std::max(0, f.height - contentsTop - 4)});
  contents->SetBindings(kAllSides);
  dataTable_->SetDetailViews(description, contents, GetLocalizedString(res::DataViewTexts, 10),
                             GetLocalizedString(res::DataViewTexts, 11));

  // Whenever the pane has room, the table's side keeps what the check box's text needs. Without
  // this, a moment of a narrow image side (the list widened for its names in a window not yet at
  // its size) squeezed that side for good, as the splitter gives later growth to the description.
  // Set once every pane is in, which the bindings then carry to the split's new place.
  int32_t textRight = 0;
  for (const CP_PaneText& text : privateBox_->GetShownTexts())
    textRight = std::max(textRight, text.extent.Right());
  splitter->SetMinimumSizes(privateBox_->GetFrame().left + textRight + 2, 0);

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
