// The tool bar's sequence popup: one item per row of the patient list (patients, studies,
// series with a row of their own, sequences), in the row order the controller counts, so that
// an item's number is the row the controller goes to; in the files view, the file shown.

#include <string>

#include "app/zut_Commands.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {
constexpr size_t kTitleSize = 1024;

std::string TitleOf(dk_DicomBaseElem* e) {
  char title[kTitleSize] = {};
  e->GetTitle(title);
  title[kTitleSize - 1] = '\0';
  return title;
}
}  // namespace

void zut_ToolPanel::FillSequencePopup(zut_ImageWin& w, bool indent) {
  CP_PopupMenu* popup = Popup(ctl::SequencePopup);
  if (!popup) return;
  auto menu = std::make_shared<CP_Menu>(0, "");
  if (w.GetController().GetViewMode() == kViewFiles) {
    // The files view goes from file to file in its own list: the popup names the file shown,
    // with nothing to choose.
    if (dk_SequenceBase* shown = w.GetController().GetCurrentSequence()) {
      CP_MenuItem item;
      item.text = TitleOf(shown);
      item.command = 1;
      item.enabled = false;
      menu->AppendItem(item);
    }
    popup->SetMenu(menu);
    popup->SetValue(1, false);
    return;
  }
  dk_PatientListRoot* root = w.GetController().GetPatientRoot();
  // With a single sequence there is nothing to choose.
  const bool choice = w.GetController().CountSequences() > 1;
  auto add = [&](dk_DicomBaseElem* e, int32_t depth) {
    CP_MenuItem item;
    item.text = std::string(indent ? 3 * static_cast<size_t>(depth) : 0, ' ') + TitleOf(e);
    item.command = menu->CountItems() + 1;
    item.enabled = choice;
    menu->AppendItem(item);
  };
  for (dk_DicomBaseElem* patient = root ? root->FirstChild() : nullptr; patient;
       patient = patient->Next()) {
    add(patient, 0);
    for (dk_DicomBaseElem* study = patient->FirstChild(); study; study = study->Next()) {
      add(study, 1);
      for (dk_DicomBaseElem* series = study->FirstChild(); series; series = series->Next()) {
        if (!series->FirstChild()) continue;
        auto* s = dynamic_cast<dk_Series*>(series);
        const bool ownRow = !s || s->HasNoSliceSequences();
        if (ownRow) add(series, 2);
        for (dk_DicomBaseElem* c = series->FirstChild(); c; c = c->Next()) add(c, ownRow ? 3 : 2);
      }
    }
  }
  const int32_t value = popup->GetValue();
  popup->SetMenu(menu);
  if (value >= 1 && value <= menu->CountItems()) popup->SetValue(value, false);
}

void zut_ToolPanel::UpdateSequencePopup(zut_ImageWin& w) {
  CP_PopupMenu* popup = Popup(ctl::SequencePopup);
  if (!popup) return;
  FillSequencePopup(w, false);
  const int32_t row = w.GetController().GetRowOfSequence(w.GetController().GetCurrentSequence());
  if (row > 0) popup->SetValue(row, false);
}
