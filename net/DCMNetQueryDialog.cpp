/*
 * Runs a modal dialog that tests an archive node, queries it and retrieves the ticked studies,
 * each through an external tool started on a shared runner. Run builds the window and hands over
 * to the message loop; from then on control and window messages drive everything. A button message
 * starts a tool and BeginRun locks the dialog around it; the tool's end notice leads to EndOfRun,
 * which shows the outcome or starts the next ticked row. The state that ties this together is
 * operation_, which is 0 when idle and otherwise names the active run. It must be back at 0 before
 * the idle buttons are judged again.
 */
#include "net/DCMNetQueryDialog.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "app/dk_FileSpec.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "documents/zut_FramePanes.h"
#include "kit/CP_ChasingArrows.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Scroller.h"
#include "kit/CP_TextField.h"
#include "net/CRedirect.h"
#include "net/DCMNetDateRangeDialog.h"
#include "net/DCMNetModalitiesDialog.h"
#include "net/dk_NetModalRun.h"
#include "net/dk_NetTools.h"
#include "net/dk_QueryRuns.h"
#include "net/dk_RunFailure.h"
#include "resources/zut_Resources.h"
#include "tables/ZUTRecallPopup.h"
#include "tables/zut_QueryResultsTable.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"

namespace {

constexpr int16_t kCancelEntry = 24;
constexpr int16_t kStationEntry = 68;
constexpr int16_t kEditServersEntry = 70;
constexpr int16_t kTestEntry = 71;
constexpr int16_t kAbortEntry = 72;
constexpr int16_t kTestRunningEntry = 82;
constexpr int16_t kTestAbortedEntry = 83;
constexpr int16_t kTestSuccessfulEntry = 85;
constexpr int16_t kTitleEntry = 87;
constexpr int16_t kServerEntry = 88;
constexpr int16_t kPatientNameEntry = 89;
constexpr int16_t kPatientIDEntry = 90;
constexpr int16_t kDateEntry = 91;
constexpr int16_t kModalityEntry = 92;
constexpr int16_t kSetEntry = 96;
constexpr int16_t kQueryEntry = 99;
constexpr int16_t kRetrieveEntry = 100;
constexpr int16_t kFilterEntry = 101;
constexpr int16_t kStudiesEntry = 102;
constexpr int16_t kOpenBoxEntry = 103;
// The running, aborted and finished texts serve a retrieve as well as a query; only the failure
// texts differ.
constexpr int16_t kQueryRunningEntry = 104;
constexpr int16_t kQueryAbortedEntry = 105;
constexpr int16_t kQueryFinishedEntry = 106;
constexpr int16_t kSelectFolderEntry = 110;
constexpr int16_t kNoResultsEntry = 206;
// This text and kTestFailedBecauseEntry are searched for the placeholder "^1", which is replaced
// by the patient names or by the reason of the failure.
constexpr int16_t kNotRetrievedEntry = 207;
constexpr int16_t kQueryFailedEntry = 226;
constexpr int16_t kRetrieveFailedEntry = 227;
constexpr int16_t kTestFailedBecauseEntry = 228;
// These two number a different string list, so they go through GetLocalizedString with
// res::QueryFieldTexts. Passing them to Text() would pick entries 1 and 2 of the wrong list.
constexpr int16_t kDescriptionEntry = 1;  // list 1205
constexpr int16_t kPhysicianEntry = 2;    // list 1205
constexpr int16_t kDateMenuId = 496;
constexpr int32_t kPrefsNodePage = 5;

// The full width of the window, margins included; Build takes the margin off twice to get the
// usable width.
constexpr int32_t kContentWidth = 770;
constexpr int32_t kTableHeight = 230;
constexpr int32_t kLabelWidth = 128;
constexpr int32_t kFieldWidth = 220;
constexpr int32_t kLineHeight = 18;
constexpr int32_t kFieldHeight = 22;
constexpr int32_t kArrowsSize = 20;
constexpr int32_t kGap = 8;

// A cleared status line holds one space rather than nothing, so code that compares status texts
// should expect " " and not an empty string.
const std::string kBlank = " ";

// One chooser shared by all dialogs, since SelectRetrieveFolder is static. It starts empty, and
// empty means that the real folder dialog is used.
DCMNetQueryDialog::FolderChooser& Chooser() {
  static DCMNetQueryDialog::FolderChooser chooser;
  return chooser;
}

std::function<void(DCMNetQueryDialog&)>& ShownHook() {
  static std::function<void(DCMNetQueryDialog&)> hook;
  return hook;
}

// Fetches from the export and network list only; entries of other lists need their own call.
std::string Text(int16_t entry) { return GetLocalizedString(res::ExportAndNetworkTexts, entry); }

// False when there are no preferences, when they hold no record, or when the stored node number
// has no entry, for instance after its server was removed. Test, Query and Retrieve all depend on
// this answer.
bool HaveQueryNode() {
  return gPrefs != nullptr && gPrefs->HasRecord() &&
         gPrefs->GetQueryPacsEntry(gPrefs->Record().queryNode) != nullptr;
}

// The dialog's window passes its messages to the dialog object; only Cancel (and the window's
// own close) ends its modal run.
class QueryWindow : public CP_Dialog {
 public:
  QueryWindow(CP_Window* parent, int32_t height, DCMNetQueryDialog& owner)
      : CP_Dialog(nullptr, parent, 60, 60, kContentWidth, height, Text(kTitleEntry)),
        owner_(owner) {}
  void HandleControlMessage(int32_t message) override { owner_.HandleControlMessage(message); }
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
    owner_.HandleWindowMessage(message, payload);
  }

 private:
  // A plain reference, so the dialog object has to outlive its window. Run sees to that by
  // destroying the window before it returns.
  DCMNetQueryDialog& owner_;
};

}  // namespace

DCMNetQueryDialog::DCMNetQueryDialog() : date_(MakeDateFilter(std::time(nullptr))) {}

DCMNetQueryDialog::~DCMNetQueryDialog() = default;

void DCMNetQueryDialog::SetRetrieveFolderChooser(FolderChooser chooser) {
  Chooser() = std::move(chooser);
}

void DCMNetQueryDialog::SetShownHook(std::function<void(DCMNetQueryDialog&)> hook) {
  ShownHook() = std::move(hook);
}

// Any answer other than noErr makes StartRetrieve give up before it has touched the previous
// results. An installed chooser replaces the whole method, including the saving of preferences and
// the alert.
media::OSErr DCMNetQueryDialog::SelectRetrieveFolder() {
  if (Chooser()) return Chooser()();
  FolderDialogRequest request;
  request.title = Text(kSelectFolderEntry);
  // Said above the folders too, where the folder browser puts what a folder is chosen for.
  request.prompt = request.title;
  // The chosen folder becomes the retrieve folder of the preferences.
  const media::OSErr err = RunSelectFolderDialog(&request);
  // Saved only after a successful choice, so a cancelled folder dialog does not write the
  // preferences.
  if (err == media::noErr && gPrefs != nullptr)
    (void)gPrefs->Save();  // still in memory if not saved
  // A typed folder that could not be made is named.
  if (err == kFolderNotWritableErr) ShowAlert(err);
  return err;
}

// ---------------------------------------------------------------------------------------------
// Building

void DCMNetQueryDialog::Build(CP_Window* parent) {
  const int32_t mh = gDialogMarginH;
  const int32_t mv = gDialogMarginV;
  const int32_t bh = DialogButtonHeight();
  // Buttons are at least 90 wide: an unset gButtonWidth gives 80 and is raised to 90, while a
  // setting of 110 stays 110.
  const int32_t bw = std::max<int32_t>(gButtonWidth > 0 ? gButtonWidth : 80, 90);
  const int32_t inner = kContentWidth - 2 * mh;
  // Each column of labels as wide as its widest label in the interface language; the fields
  // give up what the labels take beyond their usual width.
  auto widest = [](std::initializer_list<std::string> texts) {
    // Starting from kLabelWidth makes it the minimum. The probe is never shown and its frame does
    // not matter; it only measures. A text 150 wide gives 156, one 100 wide leaves 128.
    int32_t w = kLabelWidth;
    for (const std::string& t : texts) {
      zut_StaticText probe(CP_Frame{0, 0, 10, 10}, t);
      w = std::max(w, probe.GetTextWidth() + 6);
    }
    return w;
  };
  const int32_t labelWidth =
      widest({Text(kStationEntry), Text(kServerEntry), Text(kPatientNameEntry),
              GetLocalizedString(res::QueryFieldTexts, kDescriptionEntry), Text(kModalityEntry),
              Text(kDateEntry)});
  const int32_t secondLabelWidth =
      widest({Text(kPatientIDEntry), GetLocalizedString(res::QueryFieldTexts, kPhysicianEntry)});
  // Two label columns, two fields and the double gap between them must fit in the inner width.
  // With margins of 20 the inner width is 730: labels of 128 and 128 would allow 229, so the field
  // keeps 220, but labels of 160 and 128 leave (730 - 288 - 16) / 2 = 213.
  const int32_t fieldWidth =
      std::min(kFieldWidth, (inner - labelWidth - secondLabelWidth - 2 * kGap) / 2);
  const int32_t fieldLeft = mh + labelWidth;
  const int32_t secondLabel = fieldLeft + fieldWidth + 2 * kGap;
  const int32_t secondField = secondLabel + secondLabelWidth;

  // Top to bottom; the height follows.
  int32_t y = mv;
  // Each row notes its top and then moves y past itself, so a row is inserted or resized here in
  // one place and everything below it, the window height included, follows.
  const int32_t stationTop = y;
  y += kFieldHeight + 4;
  const int32_t serverTop = y;
  y += kFieldHeight + 4;
  const int32_t nodeLabelTop = y;
  y += kLineHeight + 6;
  const int32_t testTop = y;
  y += bh + 10;
  const int32_t filterSeparator = y;
  y += 8;
  const int32_t filterHeading = y;
  y += kLineHeight + 6;
  const int32_t fieldsTop = y;
  y += 2 * (kFieldHeight + 6);
  const int32_t modalityTop = y;
  y += bh + 6;
  const int32_t dateTop = y;
  y += kFieldHeight + 8;
  const int32_t statusTop = y;
  y += 2 * kLineHeight + 8;
  const int32_t studiesSeparator = y;
  y += 8;
  const int32_t studiesHeading = y;
  y += kLineHeight + 4;
  const int32_t tableTop = y;
  y += kTableHeight + 12;
  const int32_t bottomTop = y;
  const int32_t height = y + bh + mv;

  // A raw pointer for now: Run puts it into a unique_ptr as soon as Build returns.
  dialog_ = new QueryWindow(NetDialogParent(parent != nullptr ? parent : GetFrontWindow()), height,
                            *this);
  CP_Dialog& d = *dialog_;
  CP_Pane* root = d.GetRootPane();
  auto label = [&](int32_t top, int32_t left, int32_t width, const std::string& text) {
    // Text sits 3 below the given top to line up with the taller field beside it. Callers that
    // want it exactly at their top, such as the node label and the two headings, pass top - 3.
    return d.MakeControl<zut_StaticText>(CP_Frame{top + 3, left, width, kLineHeight}, text);
  };
  auto field = [&](int32_t top, int32_t left) {
    auto* f =
        root->MakeSubPane<CP_TextField_SingleLine>(CP_Frame{top, left, fieldWidth, kFieldHeight});
    return f;
  };
  auto arrows = [&](int32_t top, int32_t left) {
    auto* a = root->MakeSubPane<CP_ChasingArrows>(CP_Frame{top, left, kArrowsSize, kArrowsSize});
    return a;
  };

  // Bottom row.
  cancel_ =
      d.MakeControl<CP_PushButton>(CP_ControlFrame{bottomTop, kContentWidth - mh - bw, bw, bh},
                                   Text(kCancelEntry), kCancelMessage);
  retrieve_ = d.MakeControl<CP_PushButton>(
      CP_ControlFrame{bottomTop, kContentWidth - mh - 2 * bw - kGap, bw, bh}, Text(kRetrieveEntry),
      kRetrieveMessage);
  // No row can be ticked yet; UpdateIdleButtons enables the button once a node is set and a row is
  // ticked.
  retrieve_->Disable();
  retrieveArrows_ = arrows(bottomTop + (bh - kArrowsSize) / 2,
                           kContentWidth - mh - 2 * bw - 2 * kGap - kArrowsSize);
  openBox_ = root->MakeSubPane<CP_CheckBox>(CP_Frame{bottomTop + 3, mh, 360, kLineHeight},
                                            Text(kOpenBoxEntry));
  // Only the stored value 1 ticks the box; without a preferences record it starts unticked.
  openBox_->SetValue(gPrefs != nullptr && gPrefs->HasRecord() && gPrefs->Record().oretFlag == 1
                         ? CP_CheckBox::kOn
                         : CP_CheckBox::kOff,
                     false);
  d.SetDefaultButton(retrieve_);
  d.SetCancelButton(cancel_);

  // Node area.
  label(stationTop, mh, labelWidth, Text(kStationEntry));
  stationValue_ = label(stationTop, fieldLeft, fieldWidth,
                        gPrefs != nullptr ? gPrefs->GetStationAETitle() : std::string());
  label(serverTop, mh, labelWidth, Text(kServerEntry));
  nodePopup_ = root->MakeSubPane<CP_PopupMenu>(CP_Frame{serverTop, fieldLeft, 248, kFieldHeight},
                                               std::make_shared<CP_Menu>(), kNodeChosen);
  d.ListenToControl(nodePopup_);
  editServers_ =
      d.MakeControl<CP_PushButton>(CP_ControlFrame{serverTop, kContentWidth - mh - 120, 120, bh},
                                   Text(kEditServersEntry), kEditServers);
  // The button is first made 120 wide so that it can be asked for its best width, then placed
  // again with its right edge still on the margin. A title that needs 150 therefore grows to the
  // left by 30.
  const int32_t editWidth = std::max(120, editServers_->GetBestWidth());
  editServers_->SetFrame(CP_Frame{serverTop, kContentWidth - mh - editWidth, editWidth, bh});
  nodeLabel_ = label(nodeLabelTop - 3, fieldLeft, inner - labelWidth, std::string());
  nodeLabel_->SetCutsLongText(true);  // an address of any length
  test_ = d.MakeControl<CP_PushButton>(CP_ControlFrame{testTop, fieldLeft, bw, bh},
                                       Text(kTestEntry), kTestMessage);
  testArrows_ = arrows(testTop + (bh - kArrowsSize) / 2, fieldLeft + bw + kGap);
  // The status line takes the rest of the row: a failed test says why.
  const int32_t testStatusLeft = fieldLeft + bw + 2 * kGap + kArrowsSize;
  testStatus_ = label(testTop + 1, testStatusLeft, kContentWidth - mh - testStatusLeft, kBlank);
  // Needs the station text, the popup and the node label, so it comes after all three have been
  // made.
  RenewNodeArea();

  // Filter.
  root->MakeSubPane<zut_SeparatorLine>(CP_Frame{filterSeparator, mh, inner, 4});
  zut_StaticText* heading = label(filterHeading - 3, mh, 200, Text(kFilterEntry));
  heading->SetFont("DejaVu Sans", 9, false, true);
  label(fieldsTop, mh, labelWidth, Text(kPatientNameEntry));
  patientName_ = field(fieldsTop, fieldLeft);
  label(fieldsTop, secondLabel, secondLabelWidth, Text(kPatientIDEntry));
  patientID_ = field(fieldsTop, secondField);
  const int32_t secondRow = fieldsTop + kFieldHeight + 6;
  label(secondRow, mh, labelWidth, GetLocalizedString(res::QueryFieldTexts, kDescriptionEntry));
  description_ = field(secondRow, fieldLeft);
  label(secondRow, secondLabel, secondLabelWidth,
        GetLocalizedString(res::QueryFieldTexts, kPhysicianEntry));
  physician_ = field(secondRow, secondField);
  // The keyboard goes through the fields in this order.
  patientName_->SetPaneNumber(1);
  patientID_->SetPaneNumber(2);
  description_->SetPaneNumber(3);
  physician_->SetPaneNumber(4);

  label(modalityTop, mh, labelWidth, Text(kModalityEntry));
  setModalities_ = d.MakeControl<CP_PushButton>(CP_ControlFrame{modalityTop, fieldLeft, 70, bh},
                                                Text(kSetEntry), kSetModalities);
  modalityText_ =
      label(modalityTop + 1, fieldLeft + 70 + kGap, 400, ModalityFilterText(modalities_, true));

  label(dateTop, mh, labelWidth, Text(kDateEntry));
  auto dateMenu = std::make_shared<CP_Menu>();
  // Built in; else an empty menu.
  (void)LoadMenuFromResource(kDateMenuId, LanguageResourceOffset(gInterfaceLanguage), *dateMenu);
  // The popup's value goes straight to ChooseDate, so the items of the menu have to stay in the
  // order of DateChoice.
  datePopup_ = root->MakeSubPane<ZUTRecallPopup>(CP_Frame{dateTop, fieldLeft, 160, kFieldHeight},
                                                 dateMenu, kDateChosen);
  datePopup_->SetValue(kAnyDate, false);
  datePopup_->SetRecalledItem(kDateRange);
  d.ListenToControl(datePopup_);
  dateText_ =
      label(dateTop, fieldLeft + 160 + kGap, 400, DateFilterText(date_, true, std::time(nullptr)));

  // Up to the query's busy arrows: the second line may say why a query failed.
  const int32_t statusWidth = kContentWidth - mh - bw - 2 * kGap - kArrowsSize - fieldLeft;
  status1_ = label(statusTop, fieldLeft, statusWidth, kBlank);
  status2_ = label(statusTop + kLineHeight, fieldLeft, statusWidth, kBlank);
  query_ = d.MakeControl<CP_PushButton>(CP_ControlFrame{statusTop, kContentWidth - mh - bw, bw, bh},
                                        Text(kQueryEntry), kQueryMessage);
  queryArrows_ =
      arrows(statusTop + (bh - kArrowsSize) / 2, kContentWidth - mh - bw - kGap - kArrowsSize);

  // Studies.
  root->MakeSubPane<zut_SeparatorLine>(CP_Frame{studiesSeparator, mh, inner, 4});
  heading = label(studiesHeading - 3, mh, 200, Text(kStudiesEntry));
  heading->SetFont("DejaVu Sans", 9, false, true);
  auto* frame = root->MakeSubPane<zut_FramePane>(CP_Frame{tableTop, mh, inner, kTableHeight},
                                                 CP_RGBColor{0x8000, 0x8000, 0x8000});
  // Inset by 1 on every side, hence the sizes less 2, so that the grey frame stays visible around
  // the scrolling table.
  auto* scroller =
      frame->MakeSubPane<CP_Scroller>(CP_Frame{1, 1, inner - 2, kTableHeight - 2}, true, true);
  table_ =
      scroller->MakeSubPane<zut_QueryResultsTable>(CP_Frame{0, 0, inner - 2, kTableHeight - 2});
  scroller->InstallView(table_);
  // Ticks reach HandleControlMessage through the window, which listens to the table. Run removes
  // this listener again before it destroys the window.
  table_->AddListener(dialog_);

  const bool node = HaveQueryNode();
  EnablePane(false, test_, node);
  EnablePane(false, query_, node);
  // The button is of use only if the application supplies a preferences dialog to run.
  EnablePane(false, editServers_, static_cast<bool>(zut_AppServices::Get().runPreferencesDialog));
  patientName_->Focus();
}

// ---------------------------------------------------------------------------------------------
// Run

media::OSErr DCMNetQueryDialog::Run(CP_Window* parent) {
  // Cancelled is the assumed outcome, so a closed window or a kit exception needs no handling of
  // its own. FinishRetrieve alone changes it to noErr.
  result_ = media::userCanceledErr;
  openFolderAfter_ = false;
  std::unique_ptr<CP_Dialog> owner;
  try {
    Build(parent);
    // From here the unique_ptr owns the window and dialog_ is only a way to reach it.
    owner.reset(dialog_);
    if (ShownHook()) ShownHook()(*this);
    (void)RunNetDialogModal(*dialog_);  // the dialog's own state tells
  } catch (const CP_BaseException&) {
    // Whatever the dialog was doing ends with it.
  }
  // A run that is still going when the dialog closes (its window closed, or a kit exception)
  // stops here rather than running on unseen.
  if (RunActive()) AbortRun();
  // The order matters: AbortRun above still writes to the panes, and the listener is removed while
  // both table and window exist. Only then does the reset destroy the window.
  if (table_ != nullptr) table_->RemoveListener(dialog_);
  owner.reset();
  dialog_ = nullptr;
  table_ = nullptr;
  // Opened last, when the modal dialog is gone and no longer stands in front of the new browser
  // window.
  if (openFolderAfter_) OpenRetrieveFolder();
  return result_;
}

// Both conditions count: operation_ tells that this dialog started something, and the runner has
// to exist because EndOfRun uses it without a further check.
bool DCMNetQueryDialog::RunActive() const { return gQueryRunner != nullptr && operation_ != 0; }

// ---------------------------------------------------------------------------------------------
// Controls

std::string DCMNetQueryDialog::GetNodeLabel() const {
  return nodeLabel_ ? nodeLabel_->GetText() : std::string();
}
std::string DCMNetQueryDialog::GetTestStatus() const {
  return testStatus_ ? testStatus_->GetText() : std::string();
}
std::string DCMNetQueryDialog::GetStatus1() const {
  return status1_ ? status1_->GetText() : std::string();
}
std::string DCMNetQueryDialog::GetStatus2() const {
  return status2_ ? status2_->GetText() : std::string();
}
std::string DCMNetQueryDialog::GetModalityText() const {
  return modalityText_ ? modalityText_->GetText() : std::string();
}
std::string DCMNetQueryDialog::GetDateText() const {
  return dateText_ ? dateText_->GetText() : std::string();
}

// Reads everything afresh from the preferences. The value of a popup item is stored as queryNode
// when chosen, so the popup's numbering has to match that of the preferences' query nodes.
void DCMNetQueryDialog::RenewNodeArea() {
  if (stationValue_ != nullptr && gPrefs != nullptr) {
    stationValue_->SetText(gPrefs->GetStationAETitle());
  }
  FillPacsPopup(nodePopup_, false);
  if (nodeLabel_ != nullptr) nodeLabel_->SetText(GetPacsLabel(false));
}

// While idle, Test follows the node and Retrieve the ticked rows; while a run is active only
// its own button may be pressed, so that no second run can start beside it.
void DCMNetQueryDialog::UpdateIdleButtons() {
  // Without this return, any message arriving during a run could enable a second button or disable
  // the Abort button of the run itself.
  if (RunActive()) return;
  const bool node = HaveQueryNode();
  EnablePane(false, test_, node);
  EnablePane(false, retrieve_, node && table_ != nullptr && table_->CountCheckedRows() > 0);
}

void DCMNetQueryDialog::ClearStatusLines() {
  testStatus_->SetText(kBlank);
  status1_->SetText(kBlank);
  status2_->SetText(kBlank);
}

// Ends the locked state that BeginRun set up, but leaves the title of the pressed button at
// "Abort"; each caller puts its own title back.
void DCMNetQueryDialog::EnableQueryControls() {
  // Has to come first: UpdateIdleButtons at the end does nothing while operation_ still names a
  // run.
  operation_ = 0;
  cancel_->Enable();
  openBox_->Enable();
  EnablePane(false, editServers_, static_cast<bool>(zut_AppServices::Get().runPreferencesDialog));
  retrieveArrows_->Stop();
  testArrows_->Stop();
  queryArrows_->Stop();
  const bool node = HaveQueryNode();
  EnablePane(false, test_, node);
  EnablePane(false, query_, node);
  for (CP_Pane* p :
       std::initializer_list<CP_Pane*>{patientName_, patientID_, description_, physician_,
                                       setModalities_, datePopup_, table_}) {
    p->Enable();
  }
  // The popup stays disabled while it only says that no server was found.
  EnablePane(false, nodePopup_, gPrefs != nullptr && gPrefs->CountPacsEntries(false) > 0);
  UpdateIdleButtons();
}

// Disables every control, the run's own button included, and wipes the texts of the last outcome.
// BeginRun then brings back the one button that aborts.
void DCMNetQueryDialog::DisableQueryControls() {
  for (CP_Pane* p : std::initializer_list<CP_Pane*>{
           cancel_, openBox_, retrieve_, test_, editServers_, query_, patientName_, patientID_,
           description_, physician_, setModalities_, datePopup_, nodePopup_, table_}) {
    p->Disable();
  }
  retrieveArrows_->Stop();
  testArrows_->Stop();
  queryArrows_->Stop();
  ClearStatusLines();
}

// Called once the tool has started. Any operation other than echo or query is taken as a retrieve,
// so a new kind of run needs its own branch here.
void DCMNetQueryDialog::BeginRun(int32_t operation) {
  operation_ = operation;
  // Stops all arrows, disables all buttons and clears the status lines, so the start, enable and
  // text calls below have to follow it.
  DisableQueryControls();
  CP_PushButton* button = operation == kNetEcho    ? test_
                          : operation == kNetQuery ? query_
                                                   : retrieve_;
  CP_ChasingArrows* arrows = operation == kNetEcho    ? testArrows_
                             : operation == kNetQuery ? queryArrows_
                                                      : retrieveArrows_;
  arrows->Start();
  button->Enable();
  button->SetTitle(Text(kAbortEntry));
  if (operation == kNetEcho) {
    testStatus_->SetText(Text(kTestRunningEntry));
  } else {
    status1_->SetText(Text(kQueryRunningEntry));
    status2_->SetText(kBlank);
  }
}

// ---------------------------------------------------------------------------------------------
// Messages

void DCMNetQueryDialog::HandleControlMessage(int32_t message) {
  // The server list may have changed since the last message, so the node area is renewed before
  // the buttons are judged by it.
  if (gQueryPacsListChanged) RenewNodeArea();
  UpdateIdleButtons();
  switch (message) {
    case kTestMessage:
      // The same button starts and aborts, and the state decides which. The inner check lets a
      // button abort only its own kind of run; a test message during a query does nothing.
      if (RunActive()) {
        if (operation_ == kNetEcho) AbortRun();
      } else if (CheckNetTool(kNetEcho)) {
        StartTest();
      }
      break;
    case kQueryMessage:
      if (RunActive()) {
        if (operation_ == kNetQuery) AbortRun();
      } else if (CheckNetTool(kNetQuery)) {
        StartQuery();
      }
      break;
    case kRetrieveMessage:
      if (RunActive()) {
        if (operation_ == kNetRetrieve) AbortRun();
      } else if (CheckNetTool(kNetRetrieve)) {
        StartRetrieve();
      }
      break;
    case kCancelMessage:
      // Cancel is disabled during a run, so this covers a message that arrives all the same. The
      // run is stopped before its table is emptied.
      if (RunActive()) AbortRun();
      ClearQueryResults(table_);
      result_ = media::userCanceledErr;
      dialog_->EndModal(kCancelMessage);
      break;
    case kNodeChosen:
      if (gPrefs != nullptr && gPrefs->HasRecord()) {
        gPrefs->Record().queryNode = nodePopup_->GetValue();
        (void)gPrefs->Save();  // still in memory if not saved
      }
      nodeLabel_->SetText(GetPacsLabel(false));
      // The rows and status texts came from the node chosen before, so they go. The buttons are
      // judged again because the call at the top still saw the old node and the old ticks.
      ClearStatusLines();
      ClearQueryResults(table_);
      UpdateIdleButtons();
      break;
    case kEditServers:
      ClearStatusLines();
      if (gApp != nullptr) {
        // The page is passed to the preferences command through this global and set back to 1
        // afterwards, so that the next ordinary opening does not land on the node page.
        gPrefsDialogPage = kPrefsNodePage;
        (void)gApp->ObeyCommand(kit_cmd::Preferences);  // it shows its own failures
        gPrefsDialogPage = 1;
      }
      // The check at the top ran before the user edited the servers, so it is repeated for changes
      // made just now.
      if (gQueryPacsListChanged) RenewNodeArea();
      UpdateIdleButtons();
      break;
    case kSetModalities: {
      DCMNetModalitiesDialog modalities;
      (void)modalities.Run(dialog_, modalities_);  // the filter holds the answer
      modalityText_->SetText(ModalityFilterText(modalities_, true));
      break;
    }
    case kDateChosen:
      ChooseDate(datePopup_->GetValue());
      dateText_->SetText(DateFilterText(date_, true, std::time(nullptr)));
      break;
    case zut_QueryResultsTable::kTicksChanged:
      break;  // the buttons above follow the ticks
    default:
      break;
  }
}

void DCMNetQueryDialog::HandleWindowMessage(uint32_t message, const CP_Payload&) {
  if (gQueryPacsListChanged) RenewNodeArea();
  // Guarded by RunActive, so this leaves the buttons of an active run alone; after the end of a
  // run, EndOfRun judges them itself.
  UpdateIdleButtons();
  // An end notice with no run of ours to end is a leftover of an aborted run.
  if (message == kMsgChildProcessEnded && RunActive()) EndOfRun();
}

void DCMNetQueryDialog::ChooseDate(int32_t item) {
  // Starting from a fresh filter drops the previous kind, so no two kinds are set together: Today
  // followed by Yesterday leaves only yesterday at 1. The two range dates are carried over, so the
  // range dialog receives the last range even if another item was chosen in between.
  const DateFilter kept = date_;
  date_ = DateFilter{};
  std::copy(std::begin(kept.rangeStart), std::end(kept.rangeStart), date_.rangeStart);
  std::copy(std::begin(kept.rangeEnd), std::end(kept.rangeEnd), date_.rangeEnd);
  date_.filterOn = 1;
  switch (item) {
    case kAnyDate:
      date_.filterOn = 0;
      break;
    case kToday:
      date_.today = 1;
      break;
    case kYesterday:
      date_.yesterday = 1;
      break;
    case kLastTwoDays:
      date_.lastTwoDays = 1;
      break;
    case kLastSevenDays:
      date_.lastSevenDays = 1;
      break;
    case kDateRange: {
      DCMNetDateRangeDialog range;
      (void)range.Run(dialog_, date_);  // Cancel leaves the filter on with no kind: no date
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Runs

void DCMNetQueryDialog::StartTest() {
  // BeginRun follows only a successful start. If the tool cannot be started, the dialog stays idle
  // and no button is left reading "Abort".
  if (RunEcho(gQueryRunner, dialog_, nullptr, false) != media::noErr) return;
  BeginRun(kNetEcho);
}

void DCMNetQueryDialog::StartQuery() {
  // Old rows go before the new query starts, so they are gone even if it cannot be started.
  ClearQueryResults(table_);
  QueryFilters filters;
  filters.patientName = patientName_->GetText();
  filters.patientID = patientID_->GetText();
  filters.description = description_->GetText();
  filters.referringPhysician = physician_->GetText();
  filters.modalities = modalities_;
  filters.date = date_;
  if (RunFindscu(filters, dialog_) != media::noErr) return;
  BeginRun(kNetQuery);
}

void DCMNetQueryDialog::StartRetrieve() {
  // The folder is asked for first: backing out here leaves the retrieved files, the counter and
  // the failure list as they were.
  if (SelectRetrieveFolder() != media::noErr) return;
  EmptyRetrievedFiles();
  retrieveCounter_ = 1;
  lastRetrieveCode_ = 0;
  lastRetrieveFailure_.clear();
  failedRows_.clear();
  // If no ticked row could be started there will be no end notice, so the retrieve is finished
  // here at once. With every start refused the code is -1, and the status shows the failure with
  // the names.
  if (StartNextRetrieve()) {
    BeginRun(kNetRetrieve);
  } else {
    operation_ = kNetRetrieve;
    FinishRetrieve(lastRetrieveCode_);
  }
}

// Used for the first row and again from EndOfRun for each later one. The counter is a position
// among the ticked rows, not a row number, so the ticks must not change during a retrieve; the
// table is disabled for that time.
bool DCMNetQueryDialog::StartNextRetrieve() {
  const int32_t checked = table_->CountCheckedRows();
  // The counter stays on the row that was started, so EndOfRun can still name it. With three rows
  // ticked and the second refused, the call after the first run notes the second name, moves to 3
  // and returns true.
  for (; retrieveCounter_ <= checked; ++retrieveCounter_) {
    const QueryResultRow* row = table_->GetRow(table_->GetCheckedRow(retrieveCounter_));
    if (row != nullptr && RunMovescu(*row, dialog_) == media::noErr) return true;
    // A row that cannot be asked for counts as not retrieved; the others still are.
    if (row != nullptr) failedRows_.push_back(row->patientName);
    lastRetrieveCode_ = -1;
  }
  return false;
}

// Each case stops the tool first, then unlocks the controls, then restores the title. The status
// text comes last. FinishRetrieve is not involved, so an aborted retrieve neither closes the
// dialog nor asks for the folder to be opened.
void DCMNetQueryDialog::AbortRun() {
  switch (operation_) {
    case kNetEcho:
      AbortEcho(gQueryRunner);
      EnableQueryControls();
      test_->SetTitle(Text(kTestEntry));
      testStatus_->SetText(Text(kTestAbortedEntry));
      break;
    case kNetQuery:
      AbortQueryRun(false);
      EnableQueryControls();
      query_->SetTitle(Text(kQueryEntry));
      status1_->SetText(Text(kQueryAbortedEntry));
      status2_->SetText(kBlank);
      break;
    case kNetRetrieve:
      AbortQueryRun(true);
      EnableQueryControls();
      retrieve_->SetTitle(Text(kRetrieveEntry));
      status1_->SetText(Text(kQueryAbortedEntry));
      status2_->SetText(kBlank);
      break;
    default:
      break;
  }
}

void DCMNetQueryDialog::EndOfRun() {
  // Exit code and output are taken before EndEcho or EndQueryRun winds up the run. The runner
  // cannot be null here, because HandleWindowMessage calls this only while RunActive holds.
  const int32_t code = gQueryRunner->GetExitCode();
  // Why it failed, in the words of the failure the tool reports.
  const std::string why = RunFailureText(ReadRunFailure(gQueryRunner->GetOutputTail(), code), code);
  switch (operation_) {
    case kNetEcho: {
      EndEcho(gQueryRunner);
      EnableQueryControls();
      test_->SetTitle(Text(kTestEntry));
      std::string status = Text(code == 0 ? kTestSuccessfulEntry : kTestFailedBecauseEntry);
      // Only the two characters of the placeholder are replaced; a text without it, such as the
      // one for success, is shown as it is.
      if (const size_t at = status.find("^1"); at != std::string::npos) status.replace(at, 2, why);
      testStatus_->SetText(status);
      break;
    }
    case kNetQuery:
      EndQueryRun();
      EnableQueryControls();
      // Read whatever the exit code was, so rows that arrived before a failure can still be shown.
      ReadQueryResults(table_);
      query_->SetTitle(Text(kQueryEntry));
      if (code == 0) {
        status1_->SetText(Text(kQueryFinishedEntry));
        status2_->SetText(table_->CountRows() == 0 ? Text(kNoResultsEntry) : kBlank);
      } else {
        status1_->SetText(Text(kQueryFailedEntry));
        status2_->SetText(why);
      }
      // EnableQueryControls judged the buttons before the table was filled, so they are judged
      // again with the new rows.
      UpdateIdleButtons();
      break;
    case kNetRetrieve: {
      EndQueryRun();
      lastRetrieveCode_ = code;
      if (code != 0) {
        lastRetrieveFailure_ = why;
        // The counter still points at the row whose run has just ended, so its name has to be
        // taken before the increment below.
        if (const QueryResultRow* row = table_->GetRow(table_->GetCheckedRow(retrieveCounter_))) {
          failedRows_.push_back(row->patientName);
        }
      }
      ++retrieveCounter_;
      // Returning here keeps the controls locked, the arrows turning and the button at "Abort"
      // from one row to the next.
      if (StartNextRetrieve()) return;  // the next row runs; the operation stays
      FinishRetrieve(lastRetrieveCode_);
      break;
    }
    default:
      break;
  }
}

// Reached when no ticked row is left to start, either from EndOfRun or directly from
// StartRetrieve.
void DCMNetQueryDialog::FinishRetrieve(int32_t lastExitCode) {
  EnableQueryControls();
  const media::OSErr copied = CopyRetrievedFiles();
  retrieve_->SetTitle(Text(kRetrieveEntry));
  // The finished text needs both a zero code and a successful copy into the chosen folder.
  status1_->SetText(Text(lastExitCode == 0 && copied == media::noErr ? kQueryFinishedEntry
                                                                     : kRetrieveFailedEntry));
  if (failedRows_.empty()) {
    status2_->SetText(lastExitCode != 0 && !lastRetrieveFailure_.empty() ? lastRetrieveFailure_
                                                                         : kBlank);
  } else {
    std::string names;
    for (const std::string& name : failedRows_) {
      if (!names.empty()) names += ", ";
      // A row without a patient name still appears in the list: an empty name followed by DOE
      // gives "?, DOE".
      names += name.empty() ? "?" : name;
    }
    std::string text = Text(kNotRetrievedEntry);
    const size_t at = text.find("^1");
    if (at != std::string::npos) text.replace(at, 2, names);
    status2_->SetText(text);
  }
  if (openBox_->GetValue() == CP_CheckBox::kOn) {
    result_ = media::noErr;
    // Only a note for Run, which opens the folder after the window is destroyed. With the box
    // unticked the dialog stays open and shows the status lines.
    openFolderAfter_ = true;
    dialog_->EndModal(kRetrieveMessage);
  }
}

void RunDicomQueryDialog() {
  DCMNetQueryDialog dialog;
  (void)dialog.Run();  // the dialog shows its own outcome
}
