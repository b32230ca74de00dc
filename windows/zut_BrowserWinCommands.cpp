// The browser window's commands, their status, and the messages of its own controls: sequence
// navigation, the derived-series commands with the MPR checks, the list and thumbnail commands,
// the frame field and the localizer's buttons.

#include <cstdlib>
#include <string>

#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "app/zut_PopupMenus.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_ReferenceLines.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_LocalizerViewer.h"
#include "kit/CP_TreeTable.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_SplitterView.h"
#include "windows/DOControllerSave.h"
#include "windows/DOControllerServices.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {
constexpr int16_t kMenuTexts = 1200;
constexpr int16_t kImageContextMenu = 541;
constexpr int16_t kFilesContextMenu = 542;
// Where a context command was asked for, as the controller numbers the places (0 the image).
constexpr int32_t kPatientListPlace = 1;
constexpr int32_t kFilesPlace = 2;
constexpr int32_t kThumbnailsPlace = 3;
// Notices of the panel's fields and of the grid (the kit's family 17).
constexpr int32_t kFamilyNotice = 17;

// The frame number typed into the frame field: the text read as a decimal number and cut to
// a whole frame; 0 when the text does not start with a number.
int32_t TypedFrameNumber(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double x = std::strtod(start, &end);
  if (end == start || !(x >= 1) || x > 2147483647.0) return 0;
  return static_cast<int32_t>(x);
}
bool IsReformatSequence(const dk_SequenceBase* s) {
  return s->GetSequenceType() == kSequenceMPRX || s->GetSequenceType() == kSequenceMPRY;
}

bool IsProjectionSequence(const dk_SequenceBase* s) {
  const int32_t t = s->GetSequenceType();
  return t == kSequenceMIP || t == kSequenceMinIP || t == kSequenceProjection;
}

int32_t ContextPlace(CommandT command) {
  switch (command) {
    case cmd::PatientListAnonymize:
    case cmd::PatientListExport:
    case cmd::PatientListExportDicomData:
      return kPatientListPlace;
    case cmd::ThumbnailAnonymize:
    case cmd::ThumbnailExport:
    case cmd::ThumbnailExportDicomData:
      return kThumbnailsPlace;
    default:
      return kFilesPlace;
  }
}
}  // namespace

void zut_BrowserWin::BroadcastToController(int32_t family, int32_t code, dk_Payload payload) {
  dk_Message m(code, family, this, payload);
  BroadcastMessage(&m);
}

bool zut_BrowserWin::CheckMPR() {
  dk_SequenceBase* s = GetController().GetCurrentSequence();
  if (s == nullptr) return false;
  s->BuildFrameArray();
  dk_SequenceFrameInfo* frames = s->GetFrameInfoArray();
  if (frames == nullptr || s->GetFrameCount() < 1 || !frames->AllFramesSameSize()) {
    ShowAlert(kAlertNotProper3D);
    return false;
  }
  if (CountOrientationChanges(s) >= 2) {
    ShowAlert(kAlertMixedOrientations);
    return false;
  }
  return true;
}

void zut_BrowserWin::UpdateSequenceButtons() {
  zut_ToolPanel* panel = GetPanel();
  if (panel == nullptr) return;
  DOController& c = GetController();
  if (c.GetViewMode() != kViewPatientList) return;
  dk_SequenceBase* s = c.GetCurrentSequence();
  const struct {
    int32_t id;
    bool on;
  } buttons[] = {{cmd::PreviousSequence, s != nullptr && s != c.GetFirstSequence()},
                 {cmd::NextSequence, s != nullptr && s != c.GetLastSequence()}};
  for (const auto& b : buttons) {
    zut_ImageButton* button = panel->Button(b.id);
    if (button == nullptr) continue;
    EnablePane(false, button, b.on);
    button->Refresh();
  }
}

void zut_BrowserWin::ShowViewTable(int32_t viewMode) {
  // The files view has no table of its own yet: the patient table stays; the grid's context
  // menu and the sequence buttons follow the mode.
  zut_ImageWin::ShowViewTable(viewMode);
  if (patientListButton_ != nullptr && filesButton_ != nullptr) {
    patientListButton_->SetPushed(viewMode == kViewPatientList);
    filesButton_->SetPushed(viewMode == kViewFiles);
  }
  // Exactly one of the two tables shows.
  if (table_ != nullptr && fileTable_ != nullptr) {
    if (viewMode == kViewFiles) {
      table_->Hide();
      fileTable_->Show();
    } else {
      fileTable_->Hide();
      table_->Show();
    }
  }
  if (grid_ && grid_->GetView() != nullptr)
    grid_->GetView()->SetContextMenu(
        GetSharedMenu(viewMode == kViewFiles ? kFilesContextMenu : kImageContextMenu));
  UpdateSequenceButtons();
}

void zut_BrowserWin::SwitchContentPanes(int32_t mode) {
  zut_ImageWin::SwitchContentPanes(mode);
  if (dataViewPane_ == nullptr) return;
  if (mode == kContentDicomData) {
    dataViewPane_->Show();
  } else {
    dataViewPane_->Hide();
  }
}

void zut_BrowserWin::ExpandPatientTableToLevel(int32_t level) {
  if (table_ == nullptr) return;
  // Rows are expanded from the top down: a child's row only shows once its parent is open.
  auto walk = [&](auto& self, CP_TreeTableItem* row, int32_t depth) -> void {
    if (!row->HasChildren()) return;
    if (depth < level) {
      if (!row->IsExpanded()) table_->Expand(row);
    } else if (row->IsExpanded()) {
      table_->Collapse(row);
    }
    for (const auto& child : row->GetChildren()) self(self, child.get(), depth + 1);
  };
  for (const auto& root : table_->GetRootItems()) walk(walk, root.get(), 0);
  if (!table_->GetRootItems().empty()) table_->ScrollToItem(table_->GetRootItems().front().get());
  table_->Refresh();
}

int32_t zut_BrowserWin::ObeyCommand(CommandT command) {
  DOController& c = GetController();
  switch (command) {
    case cmd::PreviousSequence:
      BroadcastToController(kMsgFamilyCine, kMsgCodePreviousSequence);
      return 0;
    case cmd::NextSequence:
      BroadcastToController(kMsgFamilyCine, kMsgCodeNextSequence);
      return 0;
    case cmd::CalculateMPR:
      // Answers only the button pressed.
      if (CheckMPR()) (void)RunReformatDialog(*this, c.GetCurrentSequence());
      return 0;
    case cmd::DeleteMPR:
      BroadcastToController(kMsgFamilyWindowCommand, kMsgCodeDeleteMPR);
      return 0;
    case cmd::CalculateMIP:
      (void)RunProjectionDialog(*this, c.GetCurrentSequence());  // answers only the button pressed
      return 0;
    case cmd::DeleteMIP:
      BroadcastToController(kMsgFamilyWindowCommand, kMsgCodeDeleteMIP);
      return 0;
    case cmd::SaveMIP:
      BroadcastToController(kMsgFamilyWindowCommand, kMsgCodeSaveMIP);
      return 0;
    case cmd::PatientListDeleteImage:
    case cmd::PatientListSaveImage:
    case cmd::ThumbnailDeleteImage:
    case cmd::ThumbnailSaveImage: {
      // The derived sequence of the row or thumbnail the context menu was opened on.
      if (c.GetViewMode() != kViewPatientList) return 0;
      dk_DicomBaseElem* node = nullptr;
      const bool table =
          command == cmd::PatientListDeleteImage || command == cmd::PatientListSaveImage;
      if (table && table_ != nullptr) {
        if (auto* row = dynamic_cast<zut_PatientTableItem*>(table_->GetHitRow()))
          node = row->GetNode();
      } else if (!table && strip_ != nullptr && !c.AreThumbnailsHidden()) {
        int32_t item = 0;
        strip_->GetContextSequence(&node, &item);
      }
      if (dynamic_cast<dk_ImageFile*>(node) != nullptr) node = node->Parent();
      auto* derived = dynamic_cast<dk_SequenceBase*>(node);
      if (derived == nullptr || !(IsProjectionSequence(derived) || IsReformatSequence(derived)))
        return 0;
      if (command == cmd::PatientListDeleteImage || command == cmd::ThumbnailDeleteImage) {
        c.DeleteDerivedSequence(derived);
      } else {
        (void)SaveDerivedSequence(derived);  // shown to the user already
      }
      return 0;
    }
    case cmd::TogglePatientList:
      if (splitter_ != nullptr) {
        if (splitter_->IsCollapsed()) {
          splitter_->Expand();
        } else {
          splitter_->Collapse();
        }
      }
      return 0;
    case cmd::PatientListView:
      BroadcastToController(kMsgFamilySequenceShown, kMsgCodeSequenceShown, kViewPatientList);
      return 0;
    case cmd::FilesView:
      // The file list is read when it is first wanted: opening a folder does not wait for it.
      FillFileTable();
      BroadcastToController(kMsgFamilySequenceShown, kMsgCodeSequenceShown, kViewFiles);
      return 0;
    case cmd::ExpandToPatients:
    case cmd::ExpandToStudies:
    case cmd::ExpandToSeries:
    case cmd::ExpandToSequences:
    case cmd::ExpandToImages:
      ExpandPatientTableToLevel(cmd::ExpandLevels.IndexOf(command));
      return 0;
    case cmd::PatientListOpenInNewWindow:
    case cmd::FilesOpenInNewWindow:
      // The row under the context click opens in a window of its own; a row that cannot is
      // refused by the command's status.
      if (c.GetViewMode() == kViewFiles && fileTable_ != nullptr) {
        (void)fileTable_->OpenSelectedInNewWindow();  // see above
      } else if (c.GetViewMode() == kViewPatientList && table_ != nullptr) {
        (void)table_->OpenSelectedFileInNewWindow();  // see above
      }
      return 0;
    case cmd::PatientListAnonymize:
    case cmd::FilesAnonymize:
    case cmd::ThumbnailAnonymize:
      BroadcastToController(kMsgFamilyContextCommand,
                            kMsgCodeContextAnonymizeFirst + ContextPlace(command));
      return 0;
    case cmd::PatientListExportDicomData:
    case cmd::ThumbnailExportDicomData:
      BroadcastToController(kMsgFamilyContextCommand,
                            kMsgCodeContextExportDicomFirst + ContextPlace(command));
      return 0;
    case cmd::PatientListExport:
    case cmd::ThumbnailExport:
      BroadcastToController(kMsgFamilyContextCommand,
                            kMsgCodeContextExportFirst + ContextPlace(command));
      return 0;
    case cmd::FilesExportDicomData:
      BroadcastToController(kMsgFamilyContextCommand,
                            kMsgCodeContextExportDicomFirst + kFilesPlace);
      return 0;
    case cmd::FilesExport:
      BroadcastToController(kMsgFamilyContextCommand, kMsgCodeContextExportFirst + kFilesPlace);
      return 0;
    case cmd::ThumbnailOpenFile:
      // It shows its own failures.
      if (!c.AreThumbnailsHidden() && strip_) (void)strip_->OpenContextItemFile();
      return 0;
    case cmd::ToggleThumbnails:
      ToggleThumbnails();
      return 0;
    case cmd::ThumbnailsAtTop:
    case cmd::ThumbnailsAtLeft:
    case cmd::ThumbnailsAtBottom:
    case cmd::ThumbnailsAtRight:
      SetStripSide(cmd::StripSides.IndexOf(command) + 1);
      return 0;
    default:
      return zut_ImageWin::ObeyCommand(command);
  }
}

bool zut_BrowserWin::FindCommandStatus(CommandT command, CP_CommandStatus& status) {
  DOController& c = GetController();
  const bool patientList = c.GetViewMode() == kViewPatientList;
  const bool imageView = c.GetContentMode() == kContentImage;
  const bool hidden = c.AreThumbnailsHidden();
  dk_SequenceBase* s = c.GetCurrentSequence();
  auto enable = [&](bool on) {
    if (on) {
      status.EnableCommand(command);
    } else {
      status.DisableCommand(command);
    }
  };
  // A text the lists do not hold leaves the menu's own.
  auto text = [&](int16_t entry) {
    const std::string t = GetLocalizedString(kMenuTexts, entry);
    if (!t.empty()) status.SetCommandText(command, t);
  };
  switch (command) {
    case cmd::PreviousSequence:
      text(patientList ? 78 : 80);
      enable(imageView && s != nullptr && s != c.GetFirstSequence());
      return true;
    case cmd::NextSequence:
      text(patientList ? 77 : 79);
      enable(imageView && s != nullptr && s != c.GetLastSequence());
      return true;
    case cmd::CalculateMPR:
      enable(patientList && imageView && s != nullptr && s->CanCalculateMPR());
      return true;
    case cmd::DeleteMPR:
      enable(patientList && imageView && s != nullptr && IsReformatSequence(s));
      return true;
    case cmd::CalculateMIP:
      enable(patientList && imageView && s != nullptr && s->CanCalculateMIP());
      return true;
    case cmd::DeleteMIP:
    case cmd::SaveMIP:
      enable(patientList && imageView && s != nullptr && IsProjectionSequence(s));
      return true;
    case cmd::PatientListDeleteImage:
    case cmd::PatientListSaveImage: {
      // The patient table's selection names what is deleted or saved.
      const bool mpr = table_ != nullptr && table_->SelectionIsMPRSequence();
      const bool mip = table_ != nullptr && table_->SelectionIsMIPSequence();
      const int16_t base = command == cmd::PatientListDeleteImage ? 66 : 69;
      text(mpr ? base + 2 : mip ? base + 1 : base);
      enable(patientList && imageView && (mpr || mip));
      return true;
    }
    case cmd::ThumbnailDeleteImage:
    case cmd::ThumbnailSaveImage:
      enable(patientList && imageView && !hidden && strip_ != nullptr &&
             (strip_->IsCurrentItemProjection() || strip_->IsCurrentItemReformat()));
      return true;
    case cmd::PatientListAnonymize:
      enable(patientList && table_ != nullptr && table_->GetHitRow() != nullptr &&
             AnonymizeCommandAvailable());
      return true;
    case cmd::PatientListExportDicomData:
      enable(patientList && table_ != nullptr && table_->GetHitRow() != nullptr);
      return true;
    case cmd::PatientListExport:
      enable(patientList && table_ != nullptr && table_->GetHitRow() != nullptr &&
             ExportCommandAvailable());
      return true;
    case cmd::FilesAnonymize:
    case cmd::FilesExportDicomData:
      enable(c.GetViewMode() == kViewFiles && fileTable_ != nullptr &&
             fileTable_->SelectedFileIsDicom() &&
             (command != cmd::FilesAnonymize || AnonymizeCommandAvailable()));
      return true;
    case cmd::ThumbnailAnonymize:
    case cmd::ThumbnailExportDicomData:
      enable(!hidden && strip_ != nullptr && strip_->IsCurrentSourceDicom() &&
             (command != cmd::ThumbnailAnonymize || AnonymizeCommandAvailable()));
      return true;
    case cmd::ThumbnailExport:
      enable(!hidden && strip_ != nullptr && strip_->IsCurrentImageNonDicom() &&
             ExportCommandAvailable());
      return true;
    case cmd::FilesExport:
      enable(c.GetViewMode() == kViewFiles && fileTable_ != nullptr &&
             fileTable_->SelectedFileHasFrames() && ExportCommandAvailable());
      return true;
    case cmd::TogglePatientList: {
      const bool visible = splitter_ != nullptr && !splitter_->IsCollapsed();
      text(visible ? (patientList ? 6 : 8) : (patientList ? 5 : 7));
      enable(!IsPlaying());
      return true;
    }
    case cmd::PatientListView:
      enable(c.CountFiles() > 0 && !IsPlaying());
      status.SetCommandCheck(command, patientList && c.CountFiles() > 0 && !IsPlaying());
      return true;
    case cmd::FilesView:
      enable(!IsPlaying());
      status.SetCommandCheck(command, c.GetViewMode() == kViewFiles);
      return true;
    case cmd::ExpandToPatients:
    case cmd::ExpandToStudies:
    case cmd::ExpandToSeries:
    case cmd::ExpandToSequences:
    case cmd::ExpandToImages:
      enable(patientList);
      return true;
    case cmd::PatientListOpenInNewWindow:
    case cmd::FilesOpenInNewWindow:
      if (c.GetViewMode() == kViewFiles) {
        // A click beside the rows leaves nothing to open.
        const bool hit = fileTable_ != nullptr && fileTable_->HitNode() != nullptr;
        text(hit && fileTable_->IsFileSelected() ? 9 : 10);
        enable(hit);
      } else if (patientList) {
        enable(table_ != nullptr && table_->IsFileRowSelected());
      }
      return true;
    case cmd::ThumbnailOpenFile:
      enable(!hidden && strip_ != nullptr);
      return true;
    case cmd::ToggleThumbnails:
      text(hidden ? 3 : 4);
      enable(imageView && !IsPlaying());
      return true;
    case cmd::ThumbnailsAtTop:
    case cmd::ThumbnailsAtLeft:
    case cmd::ThumbnailsAtBottom:
    case cmd::ThumbnailsAtRight:
      enable(!hidden);
      status.SetCommandCheck(command,
                             !hidden && c.GetStripSide() == cmd::StripSides.IndexOf(command) + 1);
      return true;
    default:
      return zut_ImageWin::FindCommandStatus(command, status);
  }
}

void zut_BrowserWin::ApplyFrameFieldText(const std::string& text) {
  dk_SequenceBase* s = GetController().GetCurrentSequence();
  if (s == nullptr) return;
  const int32_t n = TypedFrameNumber(text);
  if (n >= 1 && n <= s->GetFrameCount())
    BroadcastToController(kMsgFamilyNavigation, kMsgCodeGoToFrameDialog, n);
  if (zut_ToolPanel* panel = GetPanel()) panel->UpdateFrameCounter(*this);
}

void zut_BrowserWin::ListenToMessage(const CP_Message& m) {
  DOController& c = GetController();
  if (m.family == localizer_msg::kFamily && m.code == localizer_msg::kPressed &&
      localizer_ != nullptr && m.sender == localizer_.get()) {
    int16_t v = 0, h = 0;
    UnpackLocalizerPoint(m.payload, &v, &h);
    LocalizerClicked(v, h);
    return;
  }
  if (m.family == kFamilyNotice && m.code == ctl::FrameField && m.payload == 0) {
    // A typed frame number is cut to a whole frame: "3.9" is frame 3.
    if (c.GetContentMode() == kContentImage && GetPanel() != nullptr)
      ApplyFrameFieldText(GetPanel()->GetFrameFieldText());
    return;
  }
  if (m.family == 0) {
    switch (m.code) {
      case cmd::PreviousSequence:
      case cmd::NextSequence:
      case cmd::TogglePatientList:
        (void)ObeyCommand(m.code);  // it shows its own failures
        return;
      case cmd::PatientListView:
        // It shows its own failures.
        if (c.GetViewMode() == kViewFiles) (void)ObeyCommand(cmd::PatientListView);
        return;
      case cmd::FilesView:
        // It shows its own failures.
        if (c.GetViewMode() == kViewPatientList) (void)ObeyCommand(cmd::FilesView);
        return;
      case ctl::AllLinesButton:
        ApplyLocalizerLinesChoice(true);
        return;
      case ctl::FirstLastLinesButton:
        ApplyLocalizerLinesChoice(false);
        return;
      case ctl::PreviousLocalizerButton:
        SelectLocalizerImage(GetLocalizerIndex() - 1);
        return;
      case ctl::NextLocalizerButton:
        SelectLocalizerImage(GetLocalizerIndex() + 1);
        return;
      case ctl::LocalizerPopup:
        if (GetLocalizerList() != nullptr && GetLocalizerList()->ChildCount() >= 1) {
          ResetLocalizerClicks();
          SelectLocalizerImage(static_cast<int32_t>(m.payload));
        }
        return;
      default:
        break;
    }
  }
  zut_ImageWin::ListenToMessage(m);
  if (m.family == kFamilyNotice && (m.code == 4 || m.code == 5)) UpdateSequenceButtons();
}
