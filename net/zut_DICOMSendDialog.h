#pragma once
// The DICOM Send dialog: the user chooses what to send (the current file up to all patients or
// the marked sequences) and the archive node, tests the node, sends and watches the files go
// one by one, aborts a send or a test, reads the tools' output in the log pane and copies it.
// Files that fail are counted and listed at the end, their paths relative to the window's
// folder.

#include <cstdint>
#include <functional>
#include <string>

#include "media/MediaTypes.h"
#include "net/zut_DICOMSend.h"

class CP_ChasingArrows;
class CP_CheckBox;
class CP_Dialog;
class CP_DisclosureTriangle;
class CP_PopupMenu;
class CP_PushButton;
class CP_RadioButton;
class dk_DicomBaseElem;
class zut_ImageListPane;
class zut_ImageWin;
class zut_MultiLine;
class zut_RadioButtonGroup;
class zut_StaticText;

class DCMSendDialog {
 public:
  static constexpr int32_t kSendMessage = 1;
  static constexpr int32_t kCancelMessage = 2;
  static constexpr int32_t kTestMessage = 'DEHO';
  static constexpr int32_t kEditServers = 'PCST';
  static constexpr int32_t kNodeChosen = 'PCTR';
  static constexpr int32_t kScopeChosen = 'STRX';
  static constexpr int32_t kLogPaneToggled = 'SLOG';
  static constexpr int32_t kCopyMessage = 7031;
  static constexpr int32_t kLogPaneHeight = 210;
  static constexpr int32_t kWidth = 518;

  // `basePath`: the folder or file the window was opened on; failed files inside it are
  // reported by their path relative to it.
  DCMSendDialog(dk_DicomBaseElem* file, dk_DicomBaseElem* sequence, int16_t scope, bool wider,
                std::string basePath);
  ~DCMSendDialog();
  DCMSendDialog(const DCMSendDialog&) = delete;
  DCMSendDialog& operator=(const DCMSendDialog&) = delete;

  // Builds and runs the dialog until the user closes it; userCanceledErr then.
  media::OSErr Run();
  // The scope chosen last.
  int16_t GetScope() const { return scope_; }
  int32_t GetHighestScope() const { return highestScope_; }

  // Called once the dialog is built, just before its modal run (tests operate it from there).
  static void SetShownHook(std::function<void(DCMSendDialog&)> hook);

  // The dialog's parts while it runs.
  CP_Dialog* GetDialog() const { return dialog_; }
  CP_PushButton* GetSendButton() const { return send_; }
  CP_PushButton* GetCancelButton() const { return cancel_; }
  CP_PushButton* GetTestButton() const { return test_; }
  CP_PushButton* GetEditServersButton() const { return editServers_; }
  CP_PushButton* GetCopyButton() const { return copy_; }
  CP_PopupMenu* GetNodePopup() const { return nodePopup_; }
  CP_DisclosureTriangle* GetLogTriangle() const { return triangle_; }
  CP_RadioButton* GetScopeButton(int32_t n) const;  // 1..7
  zut_MultiLine* GetLogView() const { return logView_; }
  zut_ImageListPane* GetErrorMarker() const { return errorMarker_; }
  CP_ChasingArrows* GetSendIndicator() const { return sendArrows_; }
  CP_ChasingArrows* GetTestIndicator() const { return testArrows_; }
  std::string GetStatus() const;
  std::string GetScopeText() const;
  std::string GetNodeText() const;
  std::string GetLogText() const;
  // 'DSTR' while a send runs, 'DEHO' while a test runs, 0 when idle.
  int32_t GetOperation() const { return operation_; }
  int32_t GetFileCount() const { return static_cast<int32_t>(list_.size()); }
  int32_t GetCurrentFile() const { return currentFile_; }
  int32_t GetErrorCount() const { return errorCount_; }

  void HandleControlMessage(int32_t message);
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload);
  void HandleWindowText(uint32_t message, const std::string& text);

 private:
  void Build();
  void SetStatus(const std::string& text);
  void ClearLog();
  void AppendLog(const std::string& text);
  void RenewNode();
  void GreyHighScopes();
  void IdleControlsBack();
  void ShowLogPane(bool shown);
  void StartSend();
  bool StartCurrentFile();
  void EndOfFile();
  void FinishSend();
  void AbortSend();
  void StartTest();
  void EndOfTest();
  void AbortTest();
  std::string ReportPath(const std::string& path) const;

  dk_DicomBaseElem* file_;
  dk_DicomBaseElem* sequence_;
  int16_t scope_;
  int32_t highestScope_ = 2;
  std::string basePath_;
  int32_t operation_ = 0;
  SendList list_;
  int32_t currentFile_ = 0;
  int32_t runCount_ = 0;   // the files of the run going on, from currentFile_
  std::string runOutput_;  // what the tool said during the send, for the reason of a failure
  int32_t errorCount_ = 0;
  int32_t contentHeight_ = 0;

  CP_Dialog* dialog_ = nullptr;
  CP_PushButton* send_ = nullptr;
  CP_PushButton* cancel_ = nullptr;
  CP_PushButton* editServers_ = nullptr;
  CP_PushButton* test_ = nullptr;
  CP_PushButton* copy_ = nullptr;
  CP_DisclosureTriangle* triangle_ = nullptr;
  zut_MultiLine* logView_ = nullptr;
  zut_RadioButtonGroup* scopes_ = nullptr;
  CP_RadioButton* scopeButtons_[7] = {};
  zut_StaticText* scopeText_ = nullptr;
  zut_StaticText* stationValue_ = nullptr;
  CP_PopupMenu* nodePopup_ = nullptr;
  zut_StaticText* nodeText_ = nullptr;
  zut_StaticText* status_ = nullptr;
  zut_ImageListPane* errorMarker_ = nullptr;
  CP_ChasingArrows* sendArrows_ = nullptr;
  CP_ChasingArrows* testArrows_ = nullptr;
};

// The DICOM Send command of a window: `file` the current file, `scope` the level to start on (3
// with the patient list, 2 with the file list), wider levels only when `wider`. While the dialog
// runs the dialogs' margins are 20 pixels. Failures other than the user's cancel are shown.
media::OSErr RunDicomSendDialog(dk_DicomBaseElem* file, zut_ImageWin* window, int16_t scope,
                                bool wider);
