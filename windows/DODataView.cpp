/*
 * Drives the table of DICOM elements for one file. Changing the file or switching private elements
 * only marks the table stale, and Refresh does the costly refill when it is next called, so a new
 * file does not appear until then. Expanding, collapsing and moving the selection act on the table
 * at once and need no refill. Before a table is set, its commands do nothing.
 */
#include "windows/DODataView.h"

#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_FormatHelpers.h"
#include "components/DicomDictionary.h"
#include "dicom_model/dk_Message.h"
#include "windows/DOControllerPorts.h"

DODataView::DODataView(const Links& links) : links_(links) {
  // Only a stored 1 shows the private elements; without a preferences record they start hidden.
  zut_Prefs* prefs = links_.prefs;
  if (prefs != nullptr && prefs->HasRecord()) showPrivate_ = prefs->Record().tmtsFlag == 1;
}

void DODataView::SetFile(dk_DicomBaseElem* file) {
  // Setting the same file again leaves the table as it is, with its folding and selection. A file
  // set before the table exists is not remembered.
  if (table_ == nullptr || file == file_) return;
  file_ = file;
  table_->SetFile(file);
  stale_ = true;
}

void DODataView::Refresh() {
  if (table_ == nullptr || !stale_) return;
  if (links_.frameGrid != nullptr) links_.frameGrid->ClearShapeSelection();
  table_->Refill();
  table_->Redraw();
  stale_ = false;
}

bool DODataView::CanAddSummaryField() {
  uint16_t group = 0, element = 0;
  uint32_t vr = 0;
  // The null tests here also cover AddSummaryFieldFromSelection, which uses the table and
  // preferences without testing them again.
  return table_ != nullptr && links_.prefs != nullptr && table_->SelectedRowLevel() == 1 &&
         table_->SelectedElement(&group, &element, &vr) && vr != 'VRSQ' &&
         !links_.prefs->IsSummaryField(group, element);
}

void DODataView::AddSummaryFieldFromSelection() {
  uint16_t group = 0, element = 0;
  uint32_t vr = 0;
  if (!CanAddSummaryField() || !table_->SelectedElement(&group, &element, &vr)) return;
  dicom::DicomTagInfo info{};
  std::string name;
  // An entry whose VR maps to no code still has its name.
  (void)dicom::FindDicomDictionaryEntry(element, group, 0, &info);  // see above
  if (info.name != nullptr) name = info.name;
  // A private tag the dictionary does not know is named by its numbers, never left blank.
  if (name.empty()) name = FormatHex16(group) + ", " + FormatHex16(element);
  if (links_.prefs->AddSummaryField(name.c_str(), group, element) != media::noErr) return;
  if (links_.window != nullptr) links_.window->RefillFileInfo();
}

void DODataView::OnTreeCommand(int32_t code) {
  if (table_ == nullptr) return;
  switch (code) {
    case kMsgCodeTogglePrivateElements:
      showPrivate_ = !showPrivate_;
      table_->SetShowPrivate(showPrivate_);
      // Refresh returns early unless the table is stale, so the mark must be set first.
      stale_ = true;
      Refresh();
      if (zut_Prefs* prefs = links_.prefs; prefs != nullptr && prefs->HasRecord()) {
        prefs->Record().tmtsFlag = showPrivate_ ? 1 : 0;
        (void)prefs->Save();  // a preferences file that cannot be written keeps the old value
      }
      break;
    case kMsgCodeExpandAllElements:
    case kMsgCodeCollapseAllElements:
      collapsed_ = code == kMsgCodeCollapseAllElements;
      if (collapsed_) {
        table_->CollapseAll();
      } else {
        table_->ExpandRootRows();
      }
      table_->ScrollToTop();
      table_->Redraw();
      break;
    default:
      break;
  }
}

void DODataView::OnRowKey(int32_t code) {
  if (table_ == nullptr) return;
  const int32_t r = table_->SelectedRow();
  const int32_t n = table_->RowCount();
  int32_t next = 0;
  // A selected row of -1 means none. With 5 rows, up then goes to row 5 and down to row 1, while
  // up from row 1 or down from row 5 gives 0, which beeps.
  if (code == kMsgCodeDataRowUp) next = r > 1 ? r - 1 : r == -1 ? n : 0;
  if (code == kMsgCodeDataRowDown) next = r == -1 ? 1 : r < n ? r + 1 : 0;
  // Other codes leave silently, before the beep.
  if (code != kMsgCodeDataRowUp && code != kMsgCodeDataRowDown) return;
  if (next < 1) {
    if (links_.window != nullptr) links_.window->Beep();
    return;
  }
  table_->Deselect();
  table_->SelectRow(next);
  table_->Redraw();
}
