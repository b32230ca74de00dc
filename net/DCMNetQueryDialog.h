#pragma once
// The DICOM Query/Retrieve dialog: the user picks an archive node, tests it, queries it for
// studies with a filter, ticks studies in the results table and retrieves them into a folder
// of their choice, which opens in a new browser window when asked. One run (test, query or
// retrieve) is active at a time; its button turns into "Abort" while it runs. Closing the
// dialog while a run is active stops the tool.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/CP_Broadcaster.h"
#include "media/MediaTypes.h"
#include "net/dk_NetFilters.h"

class CP_ChasingArrows;
class CP_CheckBox;
class CP_Dialog;
class CP_PopupMenu;
class CP_PushButton;
class CP_TextField_SingleLine;
class CP_Window;
class ZUTRecallPopup;
class zut_QueryResultsTable;
class zut_StaticText;

class DCMNetQueryDialog {
 public:
  // Control messages.
  static constexpr int32_t kRetrieveMessage = 1;
  static constexpr int32_t kCancelMessage = 2;
  static constexpr int32_t kTestMessage = 'DEHO';
  static constexpr int32_t kQueryMessage = 'DQUR';
  static constexpr int32_t kNodeChosen = 'QPCT';
  static constexpr int32_t kEditServers = 'QPCS';
  static constexpr int32_t kSetModalities = 'QMOD';
  static constexpr int32_t kDateChosen = 'QDTM';
  // Items of the date menu (496).
  enum DateChoice : int32_t {
    kAnyDate = 1,
    kToday,
    kYesterday,
    kLastTwoDays,
    kLastSevenDays,
    kDateRange,
  };

  DCMNetQueryDialog();
  ~DCMNetQueryDialog();
  DCMNetQueryDialog(const DCMNetQueryDialog&) = delete;
  DCMNetQueryDialog& operator=(const DCMNetQueryDialog&) = delete;

  // Builds the dialog in front of `parent` (none: the front window, else the main frame) and
  // runs it until it closes: userCanceledErr when the user closed it, noErr when it closed
  // after a complete retrieve whose folder then opens in a new browser window.
  media::OSErr Run(CP_Window* parent = nullptr);

  // Asks where a retrieve's files go and keeps the choice in the preferences; noErr when a
  // folder was chosen. Tests put a chooser of their own in place of the folder dialog (an
  // empty function restores it).
  using FolderChooser = std::function<media::OSErr()>;
  static void SetRetrieveFolderChooser(FolderChooser chooser);
  static media::OSErr SelectRetrieveFolder();

  // Called once the dialog is built, just before its modal run (tests operate it from there).
  static void SetShownHook(std::function<void(DCMNetQueryDialog&)> hook);

  // The dialog's parts while it runs (tests and screenshots operate them).
  CP_Dialog* GetDialog() const { return dialog_; }
  CP_PushButton* GetRetrieveButton() const { return retrieve_; }
  CP_PushButton* GetCancelButton() const { return cancel_; }
  CP_PushButton* GetTestButton() const { return test_; }
  CP_PushButton* GetQueryButton() const { return query_; }
  CP_PushButton* GetEditServersButton() const { return editServers_; }
  CP_PushButton* GetSetButton() const { return setModalities_; }
  CP_PopupMenu* GetNodePopup() const { return nodePopup_; }
  ZUTRecallPopup* GetDatePopup() const { return datePopup_; }
  CP_CheckBox* GetOpenBox() const { return openBox_; }
  CP_TextField_SingleLine* GetPatientNameField() const { return patientName_; }
  CP_TextField_SingleLine* GetPatientIDField() const { return patientID_; }
  CP_TextField_SingleLine* GetDescriptionField() const { return description_; }
  CP_TextField_SingleLine* GetPhysicianField() const { return physician_; }
  zut_QueryResultsTable* GetResultsTable() const { return table_; }
  CP_ChasingArrows* GetTestIndicator() const { return testArrows_; }
  CP_ChasingArrows* GetQueryIndicator() const { return queryArrows_; }
  CP_ChasingArrows* GetRetrieveIndicator() const { return retrieveArrows_; }
  std::string GetNodeLabel() const;
  std::string GetTestStatus() const;
  std::string GetStatus1() const;
  std::string GetStatus2() const;
  std::string GetModalityText() const;
  std::string GetDateText() const;
  // The running operation ('DEHO', 'DQUR', 'DGET'), 0 when idle.
  int32_t GetOperation() const { return operation_; }
  // The checked row, counted from 1, that the current retrieve fetches.
  int32_t GetRetrieveCounter() const { return retrieveCounter_; }
  const ModalityFilter& GetModalityFilter() const { return modalities_; }
  const DateFilter& GetDateFilter() const { return date_; }

  // The window's messages: its controls' and the runner's.
  void HandleControlMessage(int32_t message);
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload);

 private:
  void Build(CP_Window* parent);
  bool RunActive() const;
  void UpdateIdleButtons();
  void RenewNodeArea();
  void ClearStatusLines();
  void EnableQueryControls();
  void DisableQueryControls();
  void BeginRun(int32_t operation);

  void StartTest();
  void StartQuery();
  void StartRetrieve();
  // Starts the retrieve of the current checked row or, when a row cannot be started, of the
  // next one; false when no row was left to start.
  bool StartNextRetrieve();
  void AbortRun();
  void EndOfRun();
  void FinishRetrieve(int32_t lastExitCode);
  void ChooseDate(int32_t item);

  CP_Dialog* dialog_ = nullptr;
  int32_t operation_ = 0;
  int32_t retrieveCounter_ = 1;
  int32_t lastRetrieveCode_ = 0;
  std::string lastRetrieveFailure_;  // why the last failed retrieve run failed
  std::vector<std::string> failedRows_;
  media::OSErr result_ = media::userCanceledErr;
  bool openFolderAfter_ = false;

  CP_PushButton* retrieve_ = nullptr;
  CP_PushButton* cancel_ = nullptr;
  CP_ChasingArrows* retrieveArrows_ = nullptr;
  CP_CheckBox* openBox_ = nullptr;
  zut_StaticText* stationValue_ = nullptr;
  CP_PopupMenu* nodePopup_ = nullptr;
  zut_StaticText* nodeLabel_ = nullptr;
  CP_PushButton* test_ = nullptr;
  CP_ChasingArrows* testArrows_ = nullptr;
  zut_StaticText* testStatus_ = nullptr;
  CP_PushButton* editServers_ = nullptr;
  CP_PushButton* query_ = nullptr;
  CP_ChasingArrows* queryArrows_ = nullptr;
  zut_StaticText* status1_ = nullptr;
  zut_StaticText* status2_ = nullptr;
  CP_TextField_SingleLine* patientName_ = nullptr;
  CP_TextField_SingleLine* patientID_ = nullptr;
  CP_TextField_SingleLine* description_ = nullptr;
  CP_TextField_SingleLine* physician_ = nullptr;
  zut_StaticText* modalityText_ = nullptr;
  CP_PushButton* setModalities_ = nullptr;
  ZUTRecallPopup* datePopup_ = nullptr;
  zut_StaticText* dateText_ = nullptr;
  zut_QueryResultsTable* table_ = nullptr;

  ModalityFilter modalities_;
  DateFilter date_;
};

// The Query/Retrieve command: runs the dialog; its answer needs no report.
void RunDicomQueryDialog();
