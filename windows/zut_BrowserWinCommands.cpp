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
#include "documents/zut_Notices.h"
#include "kit/CP_TreeTable.h"
#include "tables/zut_FileTable.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_SplitterView.h"
#include "windows/DOControllerSave.h"
#include "windows/DOControllerServices.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWinStatus.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWinSizing.h"
#include "windows/zut_ToolPanel.h"

namespace {
constexpr int16_t kImageContextMenu = 541;
constexpr int16_t kFilesContextMenu = 542;
// Where a context command was asked for, as the controller numbers the places (0 the image).
constexpr int32_t kPatientListPlace = 1;
constexpr int32_t kFilesPlace = 2;
constexpr int32_t kThumbnailsPlace = 3;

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
  // Built when missing only: built again, the records would lose the frames' display, shapes
  // and timing.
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

struct zut_BrowserWin::BrowserCommand {
  cmd::Key key;
  int32_t (zut_BrowserWin::*handler)(CommandT);
};

const zut_BrowserWin::BrowserCommand* zut_BrowserWin::FindBrowserCommand(CommandT command) {
  static constexpr BrowserCommand kCommands[] = {
#define BROWSER_WIN_COMMAND(key, status, handler) {cmd::key, &zut_BrowserWin::handler},
#include "windows/zut_BrowserWinCommands.def"
  };
  static_assert(cmd::EveryEntryReachable(kCommands));
  return cmd::FindEntry(kCommands, command);
}

int32_t zut_BrowserWin::ObeyCommand(CommandT command) {
  if (const BrowserCommand* entry = FindBrowserCommand(command))
    return (this->*entry->handler)(command);
  return zut_ImageWin::ObeyCommand(command);
}

bool zut_BrowserWin::FindCommandStatus(CommandT command, CP_CommandStatus& status) {
  if (FindBrowserCommand(command) != nullptr)
    return FindBrowserWinCommandStatus(command, GatherBrowserStatusInputs(), status);
  return zut_ImageWin::FindCommandStatus(command, status);
}

// The handlers of windows/zut_BrowserWinCommands.def. They answer 0 once they took the command
// (they show their own failures).

int32_t zut_BrowserWin::ObeySequenceStep(CommandT command) {
  BroadcastToController(kMsgFamilyCine, command == cmd::PreviousSequence ? kMsgCodePreviousSequence
                                                                         : kMsgCodeNextSequence);
  return 0;
}

int32_t zut_BrowserWin::ObeyCalculateMPR(CommandT) {
  // Answers only the button pressed.
  if (CheckMPR()) (void)RunReformatDialog(*this, GetController().GetCurrentSequence());
  return 0;
}

int32_t zut_BrowserWin::ObeyCalculateMIP(CommandT) {
  // Answers only the button pressed.
  (void)RunProjectionDialog(*this, GetController().GetCurrentSequence());
  return 0;
}

int32_t zut_BrowserWin::ObeyDerivedMessage(CommandT command) {
  static constexpr dk_CodeFor kCodes[] = {{cmd::DeleteMPR, kMsgCodeDeleteMPR},
                                          {cmd::DeleteMIP, kMsgCodeDeleteMIP},
                                          {cmd::SaveMIP, kMsgCodeSaveMIP}};
  if (const auto code = dk_CodeOf(kCodes, command))
    BroadcastToController(kMsgFamilyWindowCommand, *code);
  return 0;
}

int32_t zut_BrowserWin::ObeyDerivedRow(CommandT command) {
  // The derived sequence of the row or thumbnail the context menu was opened on.
  DOController& c = GetController();
  if (c.GetViewMode() != kViewPatientList) return 0;
  dk_DicomBaseElem* node = nullptr;
  const bool table = command == cmd::PatientListDeleteImage || command == cmd::PatientListSaveImage;
  if (table && table_ != nullptr) {
    if (auto* row = dynamic_cast<zut_PatientTableItem*>(table_->GetHitRow())) node = row->GetNode();
  } else if (!table && strip_ != nullptr && !c.AreThumbnailsHidden()) {
    int32_t item = 0;
    strip_->GetContextSequence(&node, &item);
  }
  if (dynamic_cast<dk_ImageFile*>(node) != nullptr) node = node->Parent();
  auto* derived = dynamic_cast<dk_SequenceBase*>(node);
  if (derived == nullptr || !(IsProjectionSequence(derived) || IsReformatSequence(derived)))
    return 0;
  if (command == cmd::PatientListDeleteImage || command == cmd::ThumbnailDeleteImage) {
    c.GetDerivedSeries().Delete(derived);
  } else {
    (void)SaveDerivedSequence(derived);  // shown to the user already
  }
  return 0;
}

int32_t zut_BrowserWin::ObeyTogglePatientList(CommandT) {
  (void)ToggleListPane(splitter_);  // a held splitter (a cine plays) keeps its column
  return 0;
}

int32_t zut_BrowserWin::ObeyPatientListView(CommandT) {
  BroadcastToController(kMsgFamilySequenceShown, kMsgCodeSequenceShown, kViewPatientList);
  return 0;
}

int32_t zut_BrowserWin::ObeyFilesView(CommandT) {
  // The file list is read when it is first wanted: opening a folder does not wait for it.
  FillFileTable();
  BroadcastToController(kMsgFamilySequenceShown, kMsgCodeSequenceShown, kViewFiles);
  return 0;
}

int32_t zut_BrowserWin::ObeyExpandLevel(CommandT command) {
  ExpandPatientTableToLevel(cmd::ExpandLevels.IndexOf(command));
  return 0;
}

int32_t zut_BrowserWin::ObeyOpenInNewWindow(CommandT) {
  // The row under the context click opens in a window of its own; a row that cannot is
  // refused by the command's status.
  DOController& c = GetController();
  if (c.GetViewMode() == kViewFiles && fileTable_ != nullptr) {
    (void)fileTable_->OpenSelectedInNewWindow();  // see above
  } else if (c.GetViewMode() == kViewPatientList && table_ != nullptr) {
    (void)table_->OpenSelectedFileInNewWindow();  // see above
  }
  return 0;
}

int32_t zut_BrowserWin::ObeyContextAnonymize(CommandT command) {
  BroadcastToController(kMsgFamilyContextCommand,
                        kMsgCodeContextAnonymizeFirst + ContextPlace(command));
  return 0;
}

int32_t zut_BrowserWin::ObeyContextExportDicomData(CommandT command) {
  BroadcastToController(kMsgFamilyContextCommand,
                        kMsgCodeContextExportDicomFirst + ContextPlace(command));
  return 0;
}

int32_t zut_BrowserWin::ObeyContextExport(CommandT command) {
  BroadcastToController(kMsgFamilyContextCommand,
                        kMsgCodeContextExportFirst + ContextPlace(command));
  return 0;
}

int32_t zut_BrowserWin::ObeyThumbnailOpenFile(CommandT) {
  // It shows its own failures.
  if (!GetController().AreThumbnailsHidden() && strip_) (void)strip_->OpenContextItemFile();
  return 0;
}

int32_t zut_BrowserWin::ObeyToggleThumbnails(CommandT) {
  ToggleThumbnails();
  return 0;
}

int32_t zut_BrowserWin::ObeyStripSide(CommandT command) {
  SetStripSide(cmd::StripSides.IndexOf(command) + 1);
  return 0;
}

// An item that opens a submenu sends no command of its own.
int32_t zut_BrowserWin::ObeySubmenuItem(CommandT command) {
  return zut_ImageWin::ObeyCommand(command);
}

BrowserWinStatusInputs zut_BrowserWin::GatherBrowserStatusInputs() {
  DOController& c = GetController();
  BrowserWinStatusInputs in;
  in.patientListView = c.GetViewMode() == kViewPatientList;
  in.filesView = c.GetViewMode() == kViewFiles;
  in.imageShown = c.GetContentMode() == kContentImage;
  in.hasFiles = c.CountFiles() > 0;
  in.thumbnailsHidden = c.AreThumbnailsHidden();
  in.stripSide = c.GetStripSide();
  if (dk_SequenceBase* s = c.GetCurrentSequence()) {
    in.hasSequence = true;
    in.sequenceIsFirst = s == c.GetFirstSequence();
    in.sequenceIsLast = s == c.GetLastSequence();
    in.sequenceIsReformat = IsReformatSequence(s);
    in.sequenceIsProjection = IsProjectionSequence(s);
    // Asked only where the derived-series commands can act: they read the image source.
    if (in.patientListView && in.imageShown) {
      in.canCalculateMPR = s->CanCalculateMPR();
      in.canCalculateMIP = s->CanCalculateMIP();
    }
  }
  if (table_ != nullptr) {
    in.patientRowHit = table_->GetHitRow() != nullptr;
    in.tableSelectionIsMPR = table_->SelectionIsMPRSequence();
    in.tableSelectionIsMIP = table_->SelectionIsMIPSequence();
    in.tableFileRowSelected = table_->IsFileRowSelected();
  }
  if (fileTable_ != nullptr) {
    in.selectedFileIsDicom = fileTable_->SelectedFileIsDicom();
    in.selectedFileHasFrames = fileTable_->SelectedFileHasFrames();
    in.fileRowHit = fileTable_->HitNode() != nullptr;
    in.selectedIsFile = in.fileRowHit && fileTable_->IsFileSelected();
  }
  // A hidden strip's items are not asked about: every rule of the strip wants it shown.
  if (strip_ != nullptr && !in.thumbnailsHidden) {
    in.hasStrip = true;
    in.stripItemIsDerived = strip_->IsCurrentItemProjection() || strip_->IsCurrentItemReformat();
    in.stripSourceIsDicom = strip_->IsCurrentSourceDicom();
    in.stripImageIsNonDicom = strip_->IsCurrentImageNonDicom();
  }
  in.patientListVisible = splitter_ != nullptr && !splitter_->IsCollapsed();
  in.playing = IsPlaying();
  in.exportAvailable = ExportCommandAvailable();
  in.anonymizeAvailable = AnonymizeCommandAvailable();
  return in;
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
    const media::Point point = m.payload.Point() ? *m.payload.Point() : media::Point{};
    LocalizerClicked(point.v, point.h);
    return;
  }
  if (m.family == kit_msg::PaneEvent && m.code == ctl::FrameField && m.payload.Number() == 0) {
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
          SelectLocalizerImage(m.payload.Number32());
        }
        return;
      default:
        break;
    }
  }
  zut_ImageWin::ListenToMessage(m);
  if (m.family == kGridNoticeFamily && (GridNoticeOf(m.code) == GridNotice::PointerLeftItem ||
                                        GridNoticeOf(m.code) == GridNotice::ViewHidden))
    UpdateSequenceButtons();
}
