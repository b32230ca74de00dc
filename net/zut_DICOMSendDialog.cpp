/*
 * Lets the user send DICOM files to an archive node, or test that node, from one modal dialog.
 * Run() builds the window; control messages and child process notices then come back through
 * SendWindow to the Handle methods. They turn on operation_, which is 0 when idle and kNetSend or
 * kNetEcho while a child process works; both kinds use gSendRunner, so one excludes the other. A
 * send walks list_ run by run: StartSend() starts the first, and each end notice brings
 * EndOfFile(), which starts the next run or calls FinishSend().
 */
#include "net/zut_DICOMSendDialog.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "export/zut_FileScope.h"
#include "kit/CP_ChasingArrows.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "net/dk_NetLog.h"
#include "net/dk_NetModalRun.h"
#include "net/dk_NetTools.h"
#include "net/dk_QueryRuns.h"
#include "resources/zut_Resources.h"
#include "tables/zut_CheckBox.h"
#include "tables/zut_MultiLine.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"
#include "windows/zut_ImageListPane.h"
#include "windows/zut_ImageWin.h"

namespace {

constexpr int16_t kCancelEntry = 24;
// Indexed by scope minus 2. The entries are not in numeric order: scope 2 takes 31 and scope 3
// takes 30.
constexpr int16_t kFirstScopeEntry[] = {31, 30, 32, 33, 34, 35, 36};  // scopes 2 to 8
constexpr int16_t kTitleEntry = 67;
constexpr int16_t kStationEntry = 68;
constexpr int16_t kSendEntry = 69;
constexpr int16_t kEditServersEntry = 70;
constexpr int16_t kTestEntry = 71;
constexpr int16_t kAbortEntry = 72;
constexpr int16_t kSendWhatEntry = 73;
constexpr int16_t kSendToEntry = 74;
constexpr int16_t kSendingOneEntry = 76;
constexpr int16_t kSendingEntry = 77;
constexpr int16_t kFinishedOneErrorEntry = 78;
constexpr int16_t kFinishedErrorsEntry = 79;
constexpr int16_t kFinishedEntry = 80;
constexpr int16_t kSendAbortedEntry = 81;
constexpr int16_t kTestRunningEntry = 82;
constexpr int16_t kTestAbortedEntry = 83;
constexpr int16_t kTestingAbortedEntry = 84;
constexpr int16_t kTestSuccessfulEntry = 85;
constexpr int16_t kTestFailedEntry = 86;
constexpr int16_t kNothingToSendEntry = 208;
constexpr int16_t kLogTipEntry = 65;
constexpr int16_t kCopyEntry = 44;
constexpr int32_t kPrefsNodePage = 5;
constexpr int16_t kDialogInset = 20;
constexpr int16_t kNormalInset = 12;

constexpr int32_t kScopeWidth = 180;
constexpr int32_t kScopeRow = 18;
constexpr int32_t kLineHeight = 18;
constexpr int32_t kGap = 8;

const std::string kBlank = " ";
const std::string kEmptyLog = " \n";

// The static is made on first use, so SetShownHook() can be called before any dialog exists.
std::function<void(DCMSendDialog&)>& ShownHook() {
  static std::function<void(DCMSendDialog&)> hook;
  return hook;
}

std::string Text(int16_t entry) { return GetLocalizedString(res::ExportAndNetworkTexts, entry); }

// "1 file was not send:" or "%d files were not send:", and "    Err: %d" after a file's path.
std::string NotSentLine(int32_t errors) {
  constexpr int16_t kOneNotSentEntry = 222, kNotSentEntry = 223;
  return errors == 1 ? Text(kOneNotSentEntry)
                     : FillLocalizedString(res::ExportAndNetworkTexts, kNotSentEntry, {}, {errors});
}
// What the report says of a file that was not sent: words, not the tool's exit number (the
// reason is in the tool's own lines above, and in the alert).
std::string ErrorText(int32_t) {
  constexpr int16_t kNotSentEntry = 225;
  return GetLocalizedString(res::ExportAndNetworkTexts, kNotSentEntry);
}

// The text with its first "%d" (and then the next one) replaced by the numbers.
std::string WithNumbers(std::string text, std::initializer_list<int32_t> numbers) {
  // Each search starts at the front again, which works because the earlier "%d" has become digits:
  // "%d of %d" with {2, 5} turns into "2 of %d" and then "2 of 5". Numbers without a place left
  // are dropped.
  for (int32_t n : numbers) {
    const size_t at = text.find("%d");
    if (at == std::string::npos) break;
    text.replace(at, 2, std::to_string(n));
  }
  return text;
}

// The log view shows a carriage return as a line break.
std::string LogViewText(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

// HasRecord() is asked before Record() is touched, and the stored default must still lead to an
// entry; a node number alone is not enough to send.
bool HaveSendNode() {
  return gPrefs != nullptr && gPrefs->HasRecord() &&
         gPrefs->GetSendPacsEntry(gPrefs->Record().defaultSendNode) != nullptr;
}

// runPreferencesDialog is a callable that may be unset; while it is, the button for editing
// servers stays grey.
bool PreferencesDialogExists() {
  return static_cast<bool>(zut_AppServices::Get().runPreferencesDialog);
}

// Only forwards: the logic sits in owner_, which is held by reference and must outlive the window.
// Run() keeps that rule by destroying the window before it returns.
class SendWindow : public CP_Dialog {
 public:
  SendWindow(CP_Window* parent, int32_t height, DCMSendDialog& owner)
      : CP_Dialog(nullptr, parent, 80, 80, DCMSendDialog::kWidth, height, Text(kTitleEntry)),
        owner_(owner) {}
  void HandleControlMessage(int32_t message) override { owner_.HandleControlMessage(message); }
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
    owner_.HandleWindowMessage(message, payload);
  }
  void HandleWindowText(uint32_t message, const std::string& text) override {
    owner_.HandleWindowText(message, text);
  }

 private:
  DCMSendDialog& owner_;
};

}  // namespace

DCMSendDialog::DCMSendDialog(dk_DicomBaseElem* file, dk_DicomBaseElem* sequence, int16_t scope,
                             bool wider, std::string basePath)
    : file_(file), sequence_(sequence), scope_(scope), basePath_(std::move(basePath)) {
  highestScope_ = wider ? kFileScopeAllPatients : kFileScopeFile;
  // Without wider the scope passed in is ignored, and the single file is the only choice.
  if (!wider) {
    scope_ = kFileScopeFile;
  } else if (sequence_ != nullptr && sequence_->GetRoot()->CountMarkedSequences() > 0) {
    // Marks win over the scope asked for: the limit and the starting choice both move to the
    // marked sequences.
    highestScope_ = kFileScopeMarkedSequences;
    scope_ = kFileScopeMarkedSequences;
  } else {
    // Build() uses the scope as an index into scopeButtons_, so it is forced into range here; a
    // scope of 0 becomes kFileScopeFile. The explicit int32_t is needed because scope_ has 16 bits
    // and highestScope_ 32.
    scope_ = static_cast<int16_t>(std::clamp<int32_t>(scope_, kFileScopeFile, highestScope_));
  }
}

DCMSendDialog::~DCMSendDialog() = default;

void DCMSendDialog::SetShownHook(std::function<void(DCMSendDialog&)> hook) {
  ShownHook() = std::move(hook);
}

// Counts from 1 as the radio group's positions do, so button n stands for scope n + 1. Gives null
// outside 1 to 7 and before Build() has made the buttons.
CP_RadioButton* DCMSendDialog::GetScopeButton(int32_t n) const {
  return n >= 1 && n <= 7 ? scopeButtons_[n - 1] : nullptr;
}

// This getter and the three below answer with an empty text while their panes are not built yet.
std::string DCMSendDialog::GetStatus() const { return status_ ? status_->GetText() : ""; }
std::string DCMSendDialog::GetScopeText() const { return scopeText_ ? scopeText_->GetText() : ""; }
std::string DCMSendDialog::GetNodeText() const { return nodeText_ ? nodeText_->GetText() : ""; }
std::string DCMSendDialog::GetLogText() const { return logView_ ? logView_->GetText() : ""; }

// ---------------------------------------------------------------------------------------------
// Building

void DCMSendDialog::Build() {
  // The tops of all rows are summed up in y first, and the controls are made afterwards. The
  // margins come from globals, so they must be set before Run(). With margins of 20 the scopes
  // start at 20, their description at 98, the separator at 138 and the station row at 152.
  const int32_t mh = gDialogMarginH;
  const int32_t mv = gDialogMarginV;
  const int32_t bh = DialogButtonHeight();
  // A gButtonWidth of 0 counts as 80 and then comes out as 84, the least width used.
  const int32_t bw = std::max<int32_t>(gButtonWidth > 0 ? gButtonWidth : 80, 84);
  const int32_t inner = kWidth - 2 * mh;
  const int32_t columnLeft = kWidth / 4 + mh;
  const int32_t valueLeft = mh + 150;

  int32_t y = mv;
  const int32_t scopesTop = y;
  y += 4 * kScopeRow + 6;
  const int32_t scopeTextTop = y;
  y += 2 * kLineHeight + 4;
  const int32_t separatorTop = y;
  y += 4 + 10;
  const int32_t stationTop = y;
  y += kLineHeight + 8;
  const int32_t nodeTop = y;
  y += 20 + 4;
  const int32_t nodeTextTop = y;
  y += kLineHeight + 10;
  const int32_t statusTop = y;
  y += bh + 14;
  const int32_t bottomTop = y;
  y += bh + mv;
  const int32_t logTop = y;
  // The height without the log pane. The log controls lie below it, so ShowLogPane() can fold them
  // away by changing the window's height.
  contentHeight_ = y;
  const bool logShown = gPrefs != nullptr && gPrefs->HasRecord() && gPrefs->Record().plogFlag == 1;

  dialog_ = new SendWindow(NetDialogParent(GetFrontWindow()),
                           contentHeight_ + (logShown ? kLogPaneHeight : 0), *this);
  CP_Dialog& d = *dialog_;
  CP_Pane* root = d.GetRootPane();
  auto label = [&](int32_t top, int32_t left, int32_t width, const std::string& text) {
    return d.MakeControl<zut_StaticText>(CP_Frame{top, left, width, kLineHeight}, text);
  };

  // What to send.
  label(scopesTop, columnLeft - 124, 116, Text(kSendWhatEntry));  // right-aligned by its place
  // Made with new and not as a pane of the window, so Run() has to own it.
  scopes_ = new zut_RadioButtonGroup;
  for (int32_t i = 0; i < 7; ++i) {
    // Scopes 2 to 4 fill the left column and 5 to 8 the right: i = 4 lands in column 1, row 1. The
    // longer column fits the four rows reserved above.
    const int32_t column = i < 3 ? 0 : 1;
    const int32_t row = i < 3 ? i : i - 3;
    scopeButtons_[i] = root->MakeSubPane<CP_RadioButton>(
        CP_Frame{scopesTop + row * kScopeRow, columnLeft + column * kScopeWidth, kScopeWidth, 16},
        Text(kFirstScopeEntry[i]));
    scopes_->AddButton(scopeButtons_[i]);
  }
  // The choice is set before the dialog listens, so the starting scope does not come back as a
  // kScopeChosen message.
  scopes_->SetChosen(scopeButtons_[scope_ - kFileScopeFile]);
  scopes_->SetMessage(kScopeChosen);
  scopes_->AddListener(dialog_);
  scopeText_ = label(scopeTextTop, mh, inner, DescribeScope(sequence_, file_, scope_));
  // The label helper makes frames of one line; the description gets the two lines reserved for it.
  scopeText_->SetFrame(CP_Frame{scopeTextTop, mh, inner, 2 * kLineHeight});
  root->MakeSubPane<zut_SeparatorLine>(CP_Frame{separatorTop, mh, inner, 4});

  // The node.
  label(stationTop, mh, 140, Text(kStationEntry));
  stationValue_ =
      label(stationTop, valueLeft, 200, gPrefs != nullptr ? gPrefs->GetStationAETitle() : "");
  label(nodeTop + 2, mh, 140, Text(kSendToEntry));
  nodePopup_ = root->MakeSubPane<CP_PopupMenu>(CP_Frame{nodeTop, valueLeft, 248, 20},
                                               std::make_shared<CP_Menu>(), kNodeChosen);
  d.ListenToControl(nodePopup_);
  nodeText_ = label(nodeTextTop, valueLeft, kWidth - mh - valueLeft, "");
  nodeText_->SetCutsLongText(true);  // an address of any length

  // Status and test.
  std::shared_ptr<CP_ImageList> images = GetToolbarImageList(res::SendErrorMarker, 18, 18);
  // A list without images is dropped, so the marker gets a null list rather than an empty one.
  if (images->Count() == 0) images.reset();
  errorMarker_ = root->MakeSubPane<zut_ImageListPane>(CP_Frame{statusTop + 2, mh, 18, 18}, images);
  errorMarker_->Hide();
  // The width leaves room for the arrows and the button: with margins of 20 and bw = 84 the text
  // ends at 384 and the arrows begin at 386.
  status_ = label(statusTop + 3, mh + 24, kWidth - 2 * mh - 24 - bw - 30, kBlank);
  test_ = d.MakeControl<CP_PushButton>(CP_Frame{statusTop, kWidth - mh - bw, bw, bh},
                                       Text(kTestEntry), kTestMessage);
  testArrows_ = root->MakeSubPane<CP_ChasingArrows>(
      CP_Frame{statusTop + (bh - 20) / 2, kWidth - mh - bw - kGap - 20, 20, 20});

  // Bottom row.
  editServers_ = d.MakeControl<CP_PushButton>(CP_Frame{bottomTop, mh, 110, bh},
                                              Text(kEditServersEntry), kEditServers);
  // The localized title may need more than 110, so the button grows to fit, and the triangle is
  // placed after its real width.
  const int32_t editWidth = std::max(110, editServers_->GetBestWidth());
  editServers_->SetFrame(CP_Frame{bottomTop, mh, editWidth, bh});
  triangle_ = root->MakeSubPane<CP_DisclosureTriangle>(
      CP_Frame{bottomTop + (bh - 16) / 2, mh + editWidth + kGap, 16, 16}, kLogPaneToggled);
  triangle_->SetValue(logShown ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  triangle_->SetToolTip(GetLocalizedString(res::ToolTips, kLogTipEntry));
  d.ListenToControl(triangle_);
  send_ = d.MakeControl<CP_PushButton>(CP_Frame{bottomTop, kWidth - mh - bw, bw, bh},
                                       Text(kSendEntry), kSendMessage);
  cancel_ = d.MakeControl<CP_PushButton>(CP_Frame{bottomTop, kWidth - mh - 2 * bw - kGap, bw, bh},
                                         Text(kCancelEntry), kCancelMessage);
  sendArrows_ = root->MakeSubPane<CP_ChasingArrows>(
      CP_Frame{bottomTop + (bh - 20) / 2, kWidth - mh - 2 * bw - 2 * kGap - 20, 20, 20});
  d.SetDefaultButton(send_);
  d.SetCancelButton(cancel_);

  // The log pane, below.
  logView_ = root->MakeSubPane<zut_MultiLine>(CP_Frame{logTop, mh, 472, kLogPaneHeight - bh - 24});
  logView_->SetText(kEmptyLog);
  copy_ = d.MakeControl<CP_PushButton>(
      CP_Frame{logTop + kLogPaneHeight - bh - 16, kWidth - mh - bw, bw, bh},
      GetLocalizedString(res::CommonTexts, kCopyEntry), kCopyMessage);
  copy_->Disable();
  ShowLogPane(logShown);

  // These come last because they work on controls that must already exist.
  RenewNode();
  GreyHighScopes();
  EnablePane(false, editServers_, PreferencesDialogExists());
}

void DCMSendDialog::ShowLogPane(bool shown) {
  for (CP_Pane* p : std::initializer_list<CP_Pane*>{logView_, copy_}) {
    if (shown) {
      p->Show();
    } else {
      p->Hide();
    }
  }
  dialog_->SetContentSize(kWidth, contentHeight_ + (shown ? kLogPaneHeight : 0));
}

void DCMSendDialog::RenewNode() {
  // The handlers call this whenever gPacsListChanged is set, so a node list edited elsewhere shows
  // up with the next message the dialog receives.
  if (stationValue_ != nullptr && gPrefs != nullptr) {
    stationValue_->SetText(gPrefs->GetStationAETitle());
  }
  FillPacsPopup(nodePopup_, true);
  nodeText_->SetText(GetPacsLabel(true));
  EnablePane(false, test_, HaveSendNode() && operation_ == 0);
}

void DCMSendDialog::GreyHighScopes() {
  // Only disables, so EnableAll() on the group must be followed by this call. Button i stands for
  // scope i + 2; with highestScope_ at 2 only the first stays usable.
  for (int32_t i = 0; i < 7; ++i) {
    if (i + kFileScopeFile > highestScope_) scopeButtons_[i]->Disable();
  }
}

void DCMSendDialog::SetStatus(const std::string& text) { status_->SetText(text); }

void DCMSendDialog::ClearLog() {
  logView_->SetText(kEmptyLog);
  // Copy comes back through IdleControlsBack() when a run ends.
  copy_->Disable();
}

void DCMSendDialog::AppendLog(const std::string& text) {
  AppendLimitedText(LogViewText(text), logView_);
}

// ---------------------------------------------------------------------------------------------
// Run

media::OSErr DCMSendDialog::Run() {
  // The group is declared after the window so that, if another kind of exception leaves this
  // function, it is destroyed first, before the buttons it refers to.
  std::unique_ptr<CP_Dialog> owner;
  std::unique_ptr<zut_RadioButtonGroup> group;
  try {
    Build();
    // Ownership passes to the two locals here; dialog_ and scopes_ stay as plain pointers for the
    // handlers.
    owner.reset(dialog_);
    group.reset(scopes_);
    if (ShownHook()) ShownHook()(*this);
    (void)RunNetDialogModal(*dialog_);  // the dialog's own state tells
  } catch (const CP_BaseException&) {
    // Whatever the dialog was doing ends with it.
  }
  // The window's own close ends the run too; a send or test still going stops with it.
  if (operation_ == kNetSend) AbortSend();
  if (operation_ == kNetEcho) AbortTest();
  // The listener is taken off while both sides still exist. scopes_ is null if Build() threw
  // before making the group.
  if (scopes_ != nullptr) scopes_->RemoveListener(dialog_);
  group.reset();
  owner.reset();
  dialog_ = nullptr;
  scopes_ = nullptr;
  return media::userCanceledErr;
}

// ---------------------------------------------------------------------------------------------
// Messages

void DCMSendDialog::HandleControlMessage(int32_t message) {
  // The list may have changed since the last message, so the node is refreshed before a case acts
  // on it.
  if (gPacsListChanged) RenewNode();
  switch (message) {
    case kSendMessage:
      // One button does both jobs: it starts a send when idle and aborts it while it runs. During
      // a test neither branch applies.
      if (operation_ == kNetSend && gSendRunner) {
        AbortSend();
      } else if (operation_ == 0 && CheckNetTool(kNetSend)) {
        if (!HaveSendNode()) {
          ShowAlert(kAlertNoNodeForSend);
        } else {
          StartSend();
        }
      }
      break;
    case kCancelMessage:
      // A running send or test has to be aborted with its own button before Cancel closes the
      // dialog.
      if (operation_ == 0) dialog_->EndModal(kCancelMessage);
      break;
    case kTestMessage:
      if (operation_ == kNetEcho && gSendRunner) {
        AbortTest();
      } else if (operation_ == 0 && CheckNetTool(kNetEcho)) {
        StartTest();
      }
      break;
    case kCopyMessage:
      CP_Clipboard::PutText(logView_->GetText());
      break;
    case kScopeChosen: {
      const int32_t chosen = scopes_->GetChosenPosition();
      // Positions count from 1 and scopes from 2, so position 3 is scope 4. With no button chosen
      // the old scope stays.
      if (chosen >= 1) scope_ = static_cast<int16_t>(chosen + 1);
      scopeText_->SetText(DescribeScope(sequence_, file_, scope_));
      break;
    }
    case kNodeChosen:
      if (gPrefs != nullptr && gPrefs->HasRecord()) {
        // The choice becomes the stored default, which is where HaveSendNode() and the failure
        // alert look the node up.
        gPrefs->Record().defaultSendNode = nodePopup_->GetValue();
        (void)gPrefs->Save();  // still in memory if not saved
      }
      nodeText_->SetText(GetPacsLabel(true));
      // The status, marker and log spoke of the node chosen before.
      SetStatus(kBlank);
      errorMarker_->Hide();
      ClearLog();
      break;
    case kEditServers:
      SetStatus(kBlank);
      errorMarker_->Hide();
      ClearLog();
      if (gApp != nullptr) {
        // The page is a global, so it is set for this one command and then put back to 1;
        // otherwise a later opening of the preferences would start on the node page too.
        gPrefsDialogPage = kPrefsNodePage;
        (void)gApp->ObeyCommand(kit_cmd::Preferences);  // it shows its own failures
        gPrefsDialogPage = 1;
      }
      // The check at the top ran before the preferences were opened; edits made there need this
      // second one.
      if (gPacsListChanged) RenewNode();
      break;
    case kLogPaneToggled: {
      const bool shown = triangle_->GetValue() == CP_CheckBox::kOn;
      if (gPrefs != nullptr && gPrefs->HasRecord()) {
        // Build() reads this flag, so the next dialog opens with the pane as it was left.
        gPrefs->Record().plogFlag = shown ? 1 : 0;
        (void)gPrefs->Save();  // still in memory if not saved
      }
      ShowLogPane(shown);
      break;
    }
    default:
      break;
  }
}

void DCMSendDialog::HandleWindowText(uint32_t message, const std::string& text) {
  if (gPacsListChanged) RenewNode();
  if (message != kMsgChildProcessOutput) return;
  AppendLog(text);
  // A copy apart from the view, for SendFailureCause() in FinishSend(). The size is tested before
  // the append, so the last piece may pass the limit: at 65000 a piece of 2000 still goes in, and
  // at 67000 nothing more does.
  if (operation_ == kNetSend && runOutput_.size() < 65536) runOutput_ += text;
}

void DCMSendDialog::HandleWindowMessage(uint32_t message, const CP_Payload&) {
  if (gPacsListChanged) RenewNode();
  // An end notice with no run of ours (after an abort) is a leftover.
  if (message != kMsgChildProcessEnded || !gSendRunner) return;
  // Both kinds of run end with the same message, so operation_ decides whose end it is.
  if (operation_ == kNetEcho) {
    EndOfTest();
  } else if (operation_ == kNetSend) {
    EndOfFile();
  }
}

// ---------------------------------------------------------------------------------------------
// Sending

void DCMSendDialog::StartSend() {
  // What an earlier send left is reset before the new list is judged, so an empty list leaves the
  // counters at zero and the dialog idle.
  list_.clear();
  if (sequence_ != nullptr || file_ != nullptr) {
    (void)CollectSendFiles(sequence_, file_, scope_, list_);  // an empty list says enough
  }
  ClearLog();
  currentFile_ = 0;
  runCount_ = 0;
  runOutput_.clear();
  errorCount_ = 0;
  errorMarker_->Hide();
  if (list_.empty()) {
    SetStatus(Text(kNothingToSendEntry));
    return;
  }
  SetStatus(list_.size() == 1
                ? Text(kSendingOneEntry)
                : WithNumbers(Text(kSendingEntry), {1, static_cast<int32_t>(list_.size())}));
  logView_->Disable();
  // operation_ is still 0 here, so no end or abort will tidy up after a failed start; the view,
  // status and list are put back by hand.
  if (!StartCurrentFile()) {
    logView_->Enable();
    SetStatus(kBlank);
    list_.clear();
    return;
  }
  // Set only once a run has started; from now on end notices go to EndOfFile().
  operation_ = kNetSend;
  scopes_->DisableAll();
  // send_ is missing from this list because it now serves as the Abort button.
  for (CP_Pane* p : std::initializer_list<CP_Pane*>{nodePopup_, editServers_, test_, cancel_}) {
    p->Disable();
  }
  sendArrows_->Start();
  send_->SetTitle(Text(kAbortEntry));
}

bool DCMSendDialog::StartCurrentFile() {
  // One run can take several files. runCount_ receives how many, counted from currentFile_, and
  // EndOfFile() needs it to find the next start.
  return StartSendOfFiles(currentFile_, dialog_, dialog_, list_, &runCount_) == media::noErr;
}

std::string DCMSendDialog::ReportPath(const std::string& path) const {
  // The slash is added so that only whole folder names match: with the base "/data/ct",
  // "/data/ct/a/1" becomes "a/1" while "/data/ct2/1" stays whole. A base that is the file itself
  // does not match, and the full path is reported.
  if (basePath_.empty()) return path;
  const std::string base = basePath_.back() == '/' ? basePath_ : basePath_ + "/";
  return path.rfind(base, 0) == 0 ? path.substr(base.size()) : path;
}

void DCMSendDialog::EndOfFile() {
  // The exit code and the results are taken while the run still exists, before EndSendRun().
  const int32_t code = gSendRunner->GetExitCode();
  errorCount_ += TakeSendResults(currentFile_, runCount_, code, list_);
  // Moves to the run's last file; a count of 0 is treated as 1, so the send still advances. From
  // file 0 with 4 of 10 files taken it becomes 3, last is false, and the increment below makes 4
  // the next start, shown as 5 of 10.
  currentFile_ += std::max(runCount_, 1) - 1;
  const bool last = currentFile_ + 1 >= static_cast<int32_t>(list_.size());
  // The summary is written once, after the final run, and before EndSendRun() is called.
  if (last && errorCount_ > 0 && gSendLog) {
    gSendLog->Write("\n\n---------------\n");
    gSendLog->Write(NotSentLine(errorCount_) + "\n\n");
    for (const dk_NetFile& f : list_) {
      if (f.result != 0) gSendLog->Write(ReportPath(f.GetPath()) + ErrorText(f.result) + "\n");
    }
    gSendLog->Write("\n---------------\n\n");
  }
  EndSendRun();
  ++currentFile_;
  if (errorCount_ > 0) errorMarker_->Show();
  if (!last) {
    AppendLog("\n\n");
    SetStatus(
        WithNumbers(Text(kSendingEntry), {currentFile_ + 1, static_cast<int32_t>(list_.size())}));
    // A started run returns here; its own end notice brings the next call of this method.
    if (StartCurrentFile()) return;
    // The node became unusable (its alert said why): the send ends here.
    AbortSend();
    return;
  }
  FinishSend();
}

void DCMSendDialog::FinishSend() {
  // The failed files are listed for the view as well. This has to happen before list_ is cleared,
  // and so does the count in total.
  if (errorCount_ > 0) {
    std::string report = "\n\n---------------\n";
    report += NotSentLine(errorCount_) + "\n";
    for (const dk_NetFile& f : list_) {
      if (f.result != 0) report += ReportPath(f.GetPath()) + ErrorText(f.result) + "\n";
    }
    AppendLog(report);
  }
  const auto total = static_cast<int32_t>(list_.size());
  list_.clear();
  operation_ = 0;
  IdleControlsBack();
  sendArrows_->Stop();
  send_->SetTitle(Text(kSendEntry));
  SetStatus(errorCount_ >= 2   ? WithNumbers(Text(kFinishedErrorsEntry), {errorCount_})
            : errorCount_ == 1 ? Text(kFinishedOneErrorEntry)
                               : Text(kFinishedEntry));
  logView_->Enable();
  // The alert comes after the controls are back, so the dialog behind it is already idle.
  if (errorCount_ > 0) {
    // The reason belongs in front of the user, not only in the folded log.
    std::string peer = GetPacsLabel(true);
    // The label is only a fallback: when the entry is found, the alert names the node by title,
    // address and port.
    if (gPrefs != nullptr && gPrefs->HasRecord()) {
      if (const PacsEntry* node = gPrefs->GetSendPacsEntry(gPrefs->Record().defaultSendNode))
        peer =
            std::string(node->aeTitle) + " @ " + node->address + ":" + std::to_string(node->port);
    }
    std::string cause = SendFailureCause(runOutput_);
    // When no cause is found in the output, a general text fills slot 4 instead.
    if (cause.empty()) cause = GetLocalizedString(res::AlertMessages, 1);
    // The slots must be filled before ShowAlert(). With 2 failures among 10 files the first two
    // hold "2" and "10".
    SetAlertTextSlot(1, std::to_string(errorCount_));
    SetAlertTextSlot(2, std::to_string(total));
    SetAlertTextSlot(3, peer);
    SetAlertTextSlot(4, cause);
    ShowAlert(kAlertFilesNotSent);
  }
  // Cleared last, since SendFailureCause() reads it above.
  runOutput_.clear();
}

void DCMSendDialog::AbortSend() {
  // Ends the send without the summary and alert of FinishSend(), even if some files had already
  // failed.
  AbortSendRun();
  // Taken before the clear, so the position stands past the last file instead of at 0.
  currentFile_ = static_cast<int32_t>(list_.size());
  list_.clear();
  operation_ = 0;
  logView_->Enable();
  if (dialog_ == nullptr) return;
  IdleControlsBack();
  sendArrows_->Stop();
  send_->SetTitle(Text(kSendEntry));
  SetStatus("");
  AppendLog(Text(kSendAbortedEntry));
}

void DCMSendDialog::IdleControlsBack() {
  // Enables broadly first and then takes back what does not apply: scopes above the limit, a popup
  // without nodes, server editing without a preferences dialog, and Test without a node. In the
  // other order the enabling would undo the greying.
  scopes_->EnableAll();
  GreyHighScopes();
  for (CP_Pane* p :
       std::initializer_list<CP_Pane*>{nodePopup_, editServers_, send_, cancel_, copy_}) {
    p->Enable();
  }
  EnablePane(false, nodePopup_, gPrefs != nullptr && gPrefs->CountPacsEntries(true) > 0);
  EnablePane(false, editServers_, PreferencesDialogExists());
  EnablePane(false, test_, HaveSendNode());
}

// ---------------------------------------------------------------------------------------------
// Testing

void DCMSendDialog::StartTest() {
  ClearLog();
  // A start that fails leaves the dialog idle, as only the log has been touched so far.
  if (RunEcho(gSendRunner, dialog_, dialog_, true) != media::noErr) return;
  operation_ = kNetEcho;
  scopes_->DisableAll();
  // test_ is left out because it becomes the Abort button of this run.
  for (CP_Pane* p : std::initializer_list<CP_Pane*>{nodePopup_, editServers_, send_, cancel_}) {
    p->Disable();
  }
  testArrows_->Start();
  test_->SetTitle(Text(kAbortEntry));
  SetStatus(Text(kTestRunningEntry));
  errorMarker_->Hide();
}

void DCMSendDialog::EndOfTest() {
  // Read before EndEcho() ends the run. 0 counts as success; any other code shows the error
  // marker.
  const int32_t code = gSendRunner->GetExitCode();
  EndEcho(gSendRunner);
  operation_ = 0;
  IdleControlsBack();
  testArrows_->Stop();
  test_->SetTitle(Text(kTestEntry));
  SetStatus(Text(code == 0 ? kTestSuccessfulEntry : kTestFailedEntry));
  if (code != 0) errorMarker_->Show();
  logView_->Enable();
}

void DCMSendDialog::AbortTest() {
  // An end notice that still arrives later is ignored, because HandleWindowMessage() finds
  // operation_ at 0.
  AbortEcho(gSendRunner);
  operation_ = 0;
  if (dialog_ == nullptr) return;
  copy_->Enable();
  logView_->Enable();
  IdleControlsBack();
  testArrows_->Stop();
  test_->SetTitle(Text(kTestEntry));
  SetStatus(Text(kTestAbortedEntry));
  AppendLog(Text(kTestingAbortedEntry));
}

// ---------------------------------------------------------------------------------------------
// The command

media::OSErr RunDicomSendDialog(dk_DicomBaseElem* file, zut_ImageWin* window, int16_t scope,
                                bool wider) {
  // Refused before the margins are touched and before file->Parent() needs the pointer.
  if (file == nullptr) return media::paramErr;
  const std::string base = window != nullptr ? window->GetController().GetFileSpec().GetPath() : "";
  // Build() takes its layout from these globals, so they are set before the dialog runs.
  gDialogMarginH = kDialogInset;
  gDialogMarginV = kDialogInset;
  media::OSErr result = media::userCanceledErr;
  {
    DCMSendDialog dialog(file, file->Parent(), wider ? scope : kFileScopeFile, wider, base);
    result = dialog.Run();
  }
  // The block above has ended, so the dialog is gone before the margins change back.
  gDialogMarginH = kNormalInset;
  gDialogMarginV = kNormalInset;
  if (result == media::noErr || result == media::userCanceledErr) return result;
  ShowAlert(result == kNameTooLongErr ? kAlertNameTooLong : WordedAlert(result, kAlertSendFailed));
  return result;
}
