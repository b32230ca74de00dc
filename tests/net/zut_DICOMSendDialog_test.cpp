// The send dialog operated as a user would, with a stand-in send tool: the scopes it offers,
// a send whose files partly fail, an abort, an empty part of the list, the node popup, and the
// Send command of a browser window that opens it.

#include "net/zut_DICOMSendDialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QTimer>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "export/zut_FileScope.h"
#include "kit/CP_ChasingArrows.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "net/dk_NetLog.h"
#include "net/dk_NetTools.h"
#include "net/zut_FileCommandServices.h"
#include "net_peers.h"
#include "net_test_support.h"
#include "tables/zut_MultiLine.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageListPane.h"

namespace {

using nettest::NetTest;

// Steps played against the running dialog, each after its condition holds (bounded).
class SendScript {
 public:
  // The reference is bound to the fixture's running_, so once the dialog is shown the steps can
  // reach it through running_ while the test body is blocked in Run().
  explicit SendScript(DCMSendDialog*& dialog) : dialog_(dialog) {}
  // Steps run strictly in the order they were added. The condition is polled on the timer, so it
  // has to be cheap and must not itself move the dialog on.
  void Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  // A step without a condition still waits for its turn and for the dialog to exist; it runs on
  // the first tick that reaches it.
  void Do(std::string what, std::function<void()> act) {
    Then(
        std::move(what), [] { return true; }, std::move(act));
  }
  // Call this before Run(), which does not return until the dialog closes. The hook captures this
  // script by address, so the script has to live until Run() returns. A later Install() replaces
  // the hook of an earlier script.
  void Install() {
    DCMSendDialog::SetShownHook([this](DCMSendDialog& d) {
      dialog_ = &d;
      timer_ = std::make_unique<QTimer>();
      // Ticks arrive through the dialog's own event loop, so the clicks are made on the same
      // thread as a user's would be.
      QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
      timer_->start(5);
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    });
  }
  // True once the last step has been started, since the index moves before the step acts. Tests
  // check it after Run() because a dialog that closed early would otherwise leave later
  // expectations unexecuted without any failure.
  bool Finished() const { return next_ == steps_.size(); }

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void Tick() {
    // A step may run an event loop of its own, as one calling processEvents() does, and the timer
    // can then fire inside it. The busy flag keeps the next step from starting in the middle of
    // the current one.
    if (busy_ || dialog_ == nullptr || dialog_->GetDialog() == nullptr) return;
    if (next_ == steps_.size()) {
      timer_->stop();
      return;
    }
    Step& step = steps_[next_];
    if (!step.ready()) {
      // Without this limit a condition that never holds would leave Run() blocked for good. The
      // failure names the step, and closing the dialog lets the test go on to its remaining
      // checks.
      if (std::chrono::steady_clock::now() > deadline_) {
        ADD_FAILURE() << "timed out waiting for: " << step.what;
        timer_->stop();
        dialog_->GetDialog()->AttemptClose();
      }
      return;
    }
    // Advanced before the step acts, because the last step usually clicks Cancel and there may be
    // no further tick after it.
    ++next_;
    // Each step gets its own 30 seconds, counted from the start of the step before it; the first
    // counts from the moment the dialog is shown.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    busy_ = true;
    step.act();
    busy_ = false;
  }

  DCMSendDialog*& dialog_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool busy_ = false;
  std::unique_ptr<QTimer> timer_;
  std::chrono::steady_clock::time_point deadline_;
};

// The length check comes first because the subtraction is unsigned and would wrap for a text
// shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Drops trailing newlines and spaces only, so a log can be compared by its last words whatever
// blank lines follow them.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class SendDialogTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(doctest::SetUpComponents());
    ::mkdir(dir_.file("images").c_str(), 0700);
  }
  void TearDown() override {
    // The hook goes first, since it may still hold the address of a script that died with the test
    // body. The send run is ended before the list is released, and the base class is torn down
    // last.
    DCMSendDialog::SetShownHook({});
    EndSendRun();
    root_.reset();
    zut_BrowserWindowList::DeleteAll();
    zut_AppServices::Reset();
    SetExportServices(nullptr);
    NetTest::TearDown();
  }
  // Files of one series of patient ANN; a second series when asked.
  void Write(const std::string& name, const std::string& series, int instance) {
    // Patient and study are the same for every file, so files differ only by series and instance.
    // Series "1" and "2" give two series of one study, while "1" with instances 1 and 2 gives two
    // files in one series.
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.modality = "CT";
    spec.extra = {{{0x0010, 0x0010}, "ANN"},
                  {{0x0010, 0x0020}, "ANN-ID"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.54.7"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.54.7." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(instance)}};
    // WriteDicom answers with an error text, so an empty string means the file was written.
    ASSERT_EQ(testdata::WriteDicom(dir_.file("images") + "/" + name, spec), "");
  }
  // Replaces any list loaded before, which invalidates pointers taken from it. All files have to
  // be written first, as the folder is read here once.
  dk_DicomBaseElem* Load() {
    root_ = std::make_unique<dk_PatientListRoot>();
    EXPECT_EQ(root_->LoadFileSet(nullptr, dk_FileSpec(dir_.file("images"), true), false),
              media::noErr);
    // Walks down the first child four times from the root. The element reached is the one whose
    // children are the image files: three files of one series give it a ChildCount() of 3. A list
    // that is not deep enough yields null.
    dk_DicomBaseElem* e = root_.get();
    for (int level = 0; level < 4 && e != nullptr; ++level) e = e->FirstChild();
    return e;
  }

  std::unique_ptr<dk_PatientListRoot> root_;
  // Set by the script's hook when a dialog is shown. It is not cleared afterwards, so it is only
  // good inside the steps, while that dialog exists.
  DCMSendDialog* running_ = nullptr;
};

TEST_F(SendDialogTest, TheFileListOffersTheFileAloneAndMarksOpenTheMarkedSequences) {
  Write("a.dcm", "1", 1);
  Write("b.dcm", "2", 1);
  dk_DicomBaseElem* sequence = Load();
  ASSERT_NE(sequence, nullptr);
  {
    // The fourth argument is false here: although the sequence scope is passed in, the dialog
    // falls back to the single file and enables no other scope.
    DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, false, "");
    EXPECT_EQ(d.GetScope(), kFileScopeFile);
    SendScript script(running_);
    script.Do("look", [this] {
      EXPECT_TRUE(running_->GetScopeButton(1)->IsEnabled());
      EXPECT_EQ(running_->GetScopeButton(1)->GetValue(), CP_CheckBox::kOn);
      for (int32_t n = 2; n <= 7; ++n) EXPECT_FALSE(running_->GetScopeButton(n)->IsEnabled()) << n;
      // Searching backwards from position 0 can only match at the start, so this is a "begins
      // with" check that leaves the file name open.
      EXPECT_EQ(running_->GetScopeText().rfind("File \"", 0), 0u);
      running_->GetCancelButton()->Click();
    });
    script.Install();
    EXPECT_EQ(d.Run(), media::userCanceledErr);
    EXPECT_TRUE(script.Finished());
  }
  {
    // With the fourth argument true the requested scope is kept and buttons 1 to 6 are open.
    // Button 7, the marked sequences, stays disabled because nothing is marked yet.
    DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
    EXPECT_EQ(d.GetScope(), kFileScopeSequence);
    SendScript script(running_);
    script.Do("look", [this] {
      for (int32_t n = 1; n <= 6; ++n) EXPECT_TRUE(running_->GetScopeButton(n)->IsEnabled()) << n;
      EXPECT_FALSE(running_->GetScopeButton(7)->IsEnabled());
      running_->GetScopeButton(6)->ClickSelf();
      EXPECT_EQ(running_->GetScope(), kFileScopeAllPatients);
      // The two files lie in different series of the same patient, so this scope counts both,
      // where the sequence scope would hold only one.
      EXPECT_EQ(running_->GetScopeText(), "1 patient, containing 2 files");
      running_->GetCancelButton()->Click();
    });
    script.Install();
    EXPECT_EQ(d.Run(), media::userCanceledErr);
    // The choice made by the click can still be read from the dialog object after it was
    // cancelled.
    EXPECT_EQ(d.GetScope(), kFileScopeAllPatients);
  }
  // A mark set before the dialog is built changes its opening scope: the marked sequences win over
  // the sequence scope passed in.
  sequence->SetMark(true);
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
  EXPECT_EQ(d.GetScope(), kFileScopeMarkedSequences);
  SendScript script(running_);
  script.Do("look", [this] {
    for (int32_t n = 1; n <= 7; ++n) EXPECT_TRUE(running_->GetScopeButton(n)->IsEnabled()) << n;
    EXPECT_EQ(running_->GetScopeButton(7)->GetValue(), CP_CheckBox::kOn);
    EXPECT_EQ(running_->GetScopeText(), "1 marked sequence");
    running_->GetCancelButton()->Click();
  });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
}

TEST_F(SendDialogTest, ThreeFilesTwoFailuresAreCountedListedAndTheirCauseShown) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  // The stand-in takes all the files in one run, as dcmsend does, and reports each one: the peer
  // refuses the files whose names say bad.
  UseTools(
      {{"dcmsend",
        "report=\"\"; prev=\"\"; files=\"\"\n"
        "for a in \"$@\"; do\n"
        "  [ \"$prev\" = \"+crf\" ] && report=\"$a\"\n"
        "  case \"$a\" in *.dcm) files=\"$files $a\";; esac\n"
        "  prev=\"$a\"\n"
        "done\n"
        "sleep 0.2\n"
        "n=0\n"
        "for f in $files; do\n"
        "  n=$((n+1)); echo \"sending $f\"\n"
        "  case \"$f\" in *bad*) s='0xA700 (Out of Resources)';; *) s='0x0000 (Success)';; esac\n"
        "  printf 'Number        : %s\\nFilename      : %s\\nDIMSE Status  : %s\\n\\n' "
        "\"$n\" \"$f\" \"$s\" >> \"$report\"\n"
        "done\n"
        "echo 'E: Store SCP Failed: 0xa700: Refused: Out of Resources'\n"
        "exit 0\n"}});
  // The names decide the outcome: files 1 and 3 contain "bad" and are reported with 0xA700, file 2
  // with 0x0000. The tool still exits with 0, so the two failures have to come from what it
  // reported and not from its exit code.
  Write("1bad.dcm", "1", 1);
  Write("2good.dcm", "1", 2);
  Write("3bad.dcm", "1", 3);
  dk_DicomBaseElem* sequence = Load();
  ASSERT_EQ(sequence->ChildCount(), 3);
  // Collected inside the steps and compared after Run(), so the running text and the final text
  // are checked together and in order.
  std::vector<std::string> statuses;
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, dir_.file("images"));
  SendScript script(running_);
  script.Do("send", [&] {
    EXPECT_FALSE(running_->GetErrorMarker()->IsShownSelf());
    running_->GetSendButton()->Click();
    // The operation is already set when Click() returns, so the running state can be checked in
    // the same step. The tool's short sleep comes before it reports anything.
    EXPECT_EQ(running_->GetOperation(), kNetSend);
    EXPECT_EQ(running_->GetSendButton()->GetTitle(), "Abort");
    EXPECT_TRUE(running_->GetSendIndicator()->IsAnimating());
    // While a run is going, the send button, now titled Abort, is the way to stop it; Cancel, Test
    // and the scopes are locked.
    EXPECT_FALSE(running_->GetCancelButton()->IsEnabled());
    EXPECT_FALSE(running_->GetTestButton()->IsEnabled());
    EXPECT_FALSE(running_->GetScopeButton(1)->IsEnabled());
    statuses.push_back(running_->GetStatus());
  });
  // An operation of 0 means that neither a send nor a test is running.
  script.Then(
      "finished", [&] { return running_->GetOperation() == 0; },
      [&] {
        statuses.push_back(running_->GetStatus());
        EXPECT_TRUE(running_->GetErrorMarker()->IsShownSelf());
        EXPECT_EQ(running_->GetSendButton()->GetTitle(), "Send");
        EXPECT_TRUE(running_->GetCancelButton()->IsEnabled());
        EXPECT_TRUE(running_->GetLogView()->IsEnabled());
        // The view and the log file end differently: the file has an extra blank line before the
        // names and a closing rule after them. Both endings are compared exactly, spelling
        // included, so a change to the wording has to be made here too.
        const std::string log = running_->GetLogText();
        EXPECT_TRUE(EndsWith(log,
                             "\n\n---------------\n2 files were not send:\n1bad.dcm    not sent\n"
                             "3bad.dcm    not sent\n"))
            << log;
        EXPECT_NE(log.find("sending " + dir_.file("images") + "/2good.dcm"), std::string::npos);
        running_->GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Sending file 1/3",
                                                "Transmission finished, 2 errors encountered"}));
  // The cause is in front of the user, with the peer.
  ASSERT_EQ(alerts_, std::vector<int32_t>{kAlertFilesNotSent});
  // One alert covers the whole run, although two files failed.
  EXPECT_EQ(alertMessages_[0], "2 of 3 files were not sent to ARCHIVE @ 127.0.0.1:11112.");
  // Only the reason is shown, without the 0xa700 code that stands beside it in the tool's output.
  EXPECT_EQ(alertTexts_[0], "Out of Resources");
  const std::string sendLog = nettest::ReadFile(SendLogPath());
  EXPECT_TRUE(EndsWith(sendLog,
                       "\n\n---------------\n2 files were not send:\n\n1bad.dcm    not sent\n"
                       "3bad.dcm    not sent\n\n---------------\n\n"))
      << sendLog;
  // The runner must be gone once the dialog has closed.
  EXPECT_EQ(gSendRunner, nullptr);
}

// A log longer than its view shows its newest lines as they come: the view is scrolled to its
// end, not left at the first line.
TEST_F(SendDialogTest, TheLogKeepsItsNewestLineInSight) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  UseTools({{"dcmsend",
             "i=0\n"
             "while [ $i -lt 60 ]; do i=$((i+1)); echo \"I: line $i of the peer's talk\"; done\n"
             "exit 0\n"}});
  Write("1.dcm", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  gPrefs->Record().plogFlag = 1;  // the log pane open
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, dir_.file("images"));
  // Both start at -1, so a step that never ran fails the check for a maximum above 0 rather than
  // passing as two equal values.
  int value = -1, maximum = -1;
  SendScript script(running_);
  script.Do("send", [&] { running_->GetSendButton()->Click(); });
  script.Then(
      "finished", [&] { return running_->GetOperation() == 0; },
      [&] {
        ASSERT_NE(running_->GetLogText().find("line 60 of the peer"), std::string::npos);
        // Lets pending layout and scroll events run first, so that the scroll bar is read in its
        // settled state.
        QCoreApplication::processEvents();
        auto* edit = qobject_cast<QPlainTextEdit*>(running_->GetLogView()->GetWidget());
        ASSERT_NE(edit, nullptr);
        value = edit->verticalScrollBar()->value();
        maximum = edit->verticalScrollBar()->maximum();
        running_->GetCancelButton()->Click();
      });
  script.Install();
  (void)d.Run();
  EXPECT_TRUE(script.Finished());
  // Shows that the 60 lines really overflow the view. If they fitted, value and maximum would both
  // be 0 and the next check would prove nothing.
  EXPECT_GT(maximum, 0);
  EXPECT_EQ(value, maximum);
}

// A send whose tool prints every data set it sends (element lines with the patient's name and
// the pixel data, megabytes of them) leaves a log that holds why the send failed and none of
// the data sets; a log that would grow past its limit goes on in a new file, the old one kept
// beside it, so that sends run after sends never fill the disk.
TEST_F(SendDialogTest, TheSendLogKeepsTheToolsMessagesNotItsDataSetsAndStaysBounded) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  UseTools(
      {{"dcmsend",
        "report=\"\"; prev=\"\"\n"
        "for a in \"$@\"; do [ \"$prev\" = \"+crf\" ] && report=\"$a\"; prev=\"$a\"; done\n"
        "echo 'I: Sending C-STORE Request (MsgID 1, CT)'\n"
        "echo 'I: Request Parameters:'\n"
        "echo 'I: (0010,0010) PN [ANN]                                  #   4, 1 PatientName'\n"
        "awk 'BEGIN { for (i = 0; i < 30000; ++i)"
        " printf \"I: (7fe0,0010) OW 0000\\\\0001\\\\0002\\\\0003\\\\0004 # 8192, 1 PixelData\\n\" "
        "}'\n"
        "awk 'BEGIN { for (i = 0; i < 40000; ++i) printf \"I: association step %d of the"
        " run, as verbose as a tool may be\\n\", i }'\n"
        "echo 'E: Store SCP Failed: 0xa700: Refused: Out of Resources'\n"
        "exit 1\n"}});
  Write("a.dcm", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  // Each run prints 40000 association lines of about 65 bytes, roughly 2.6 MB that belong in the
  // log, besides the 30000 pixel data lines that do not. Two runs write to the same log, which is
  // what drives it past its limit.
  for (int run = 0; run < 2; ++run) {
    DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
    SendScript script(running_);
    script.Do("send", [&] { running_->GetSendButton()->Click(); });
    script.Then(
        "finished", [&] { return running_->GetOperation() == 0; },
        [&] { running_->GetCancelButton()->Click(); });
    script.Install();
    EXPECT_EQ(d.Run(), media::userCanceledErr);
    EXPECT_TRUE(script.Finished());
    // Ends this run before the next dialog starts its own.
    EndSendRun();
  }
  const std::string log = nettest::ReadFile(SendLogPath());
  const std::string older = nettest::ReadFile(SendLogPath() + ".1");
  EXPECT_LE(log.size(), kNetLogByteLimit);
  EXPECT_LE(older.size(), kNetLogByteLimit);
  // A non-empty older file proves that the log did roll over; without it the size checks could
  // pass on a log that never reached the limit.
  EXPECT_FALSE(older.empty());
  for (const std::string* text : {&log, &older}) {
    EXPECT_EQ(text->find("(7fe0,0010)"), std::string::npos);
    EXPECT_EQ(text->find("(0010,0010)"), std::string::npos);
  }
  // The last run's reason and its last steps are in the newest file.
  EXPECT_NE(log.find("E: Store SCP Failed: 0xa700: Refused: Out of Resources\n"),
            std::string::npos);
  // The tool counts from 0, so step 39999 is the last of its 40000 lines.
  EXPECT_NE(log.find("I: association step 39999 of the run"), std::string::npos);
  // The file set aside must stay readable and writable by its owner only.
  EXPECT_EQ(nettest::ModeOf(SendLogPath() + ".1"), 0600u);
}

// A peer that is not there: the alert says that the connection was refused, and where.
TEST_F(SendDialogTest, AnUnreachablePeerIsNamedWithTheReasonInTheAlert) {
  // A loopback port with no listener makes the connection fail at once with a refusal instead of a
  // timeout.
  const int port = nettest::FreeLoopbackPort();
  AddNode("NOBODY", "127.0.0.1", port);
  UseTools({{"dcmsend", "exec dcmsend \"$@\"\n"}});
  Write("a.dcm", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
  SendScript script(running_);
  script.Do("send", [&] { running_->GetSendButton()->Click(); });
  script.Then(
      "finished", [&] { return running_->GetOperation() == 0; },
      [&] { running_->GetCancelButton()->Click(); });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  ASSERT_EQ(alerts_, std::vector<int32_t>{kAlertFilesNotSent});
  EXPECT_EQ(alertMessages_[0],
            "1 of 1 files were not sent to NOBODY @ 127.0.0.1:" + std::to_string(port) + ".");
  EXPECT_EQ(alertTexts_[0], "Connection refused");
}

TEST_F(SendDialogTest, AnAbortStopsTheSendAndSaysSoInTheViewAndTheLog) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  // The script writes its process id and then becomes sleep through exec, which keeps the id. The
  // number in the file is therefore that of the process the abort has to end.
  const std::string pidFile = dir_.file("dcmsend.pid");
  UseTools({{"dcmsend", "echo $$ > \"" + pidFile + "\"\nexec sleep 60\n"}});
  Write("a.dcm", "1", 1);
  Write("b.dcm", "1", 2);
  dk_DicomBaseElem* sequence = Load();
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
  SendScript script(running_);
  script.Do("send", [this] { running_->GetSendButton()->Click(); });
  // Waiting for the id makes sure that the abort hits a tool that has started, and that there is a
  // process to look for afterwards.
  script.Then(
      "dcmsend started", [&] { return !nettest::ReadFile(pidFile).empty(); },
      [this] {
        running_->GetSendButton()->Click();  // Abort
        // The dialog is idle as soon as the click returns; it does not wait in the running state
        // for the tool to end.
        EXPECT_EQ(running_->GetOperation(), 0);
        EXPECT_EQ(running_->GetStatus(), "");
        EXPECT_TRUE(EndsWith(Trimmed(running_->GetLogText()), "transmission aborted by the user"))
            << running_->GetLogText();
        // An abort is the user's choice and not a failure, so the error marker stays hidden.
        EXPECT_FALSE(running_->GetErrorMarker()->IsShownSelf());
        running_->GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  // The leading "0" turns an empty file into 0 instead of an exception from stol; the check below
  // then fails on pid > 0.
  const pid_t pid = static_cast<pid_t>(std::stol("0" + nettest::ReadFile(pidFile)));
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child still
  // answers until it has been reaped, so the check is repeated for up to 10 seconds while events
  // are pumped.
  EXPECT_TRUE(nettest::PumpUntil([pid] { return pid > 0 && ::kill(pid, 0) != 0; },
                                 std::chrono::seconds(10)));
  const std::string sendLog = nettest::ReadFile(SendLogPath());
  EXPECT_TRUE(EndsWith(sendLog, "\ndcmsend aborted by the user\n\n")) << sendLog;
  // After an abort no list of unsent files is written.
  EXPECT_EQ(sendLog.find("not send"), std::string::npos);
}

TEST_F(SendDialogTest, AnEmptyPartOfTheListStartsNoRun) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  UseTools({{"dcmsend", "exit 0\n"}});
  Write("a.dcm", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  auto* file = dynamic_cast<dk_ImageFile*>(sequence->FirstChild());
  ASSERT_NE(file, nullptr);
  // The element stays in the list but has no image source any more, so the chosen sequence has a
  // child and yet nothing to send.
  file->SetImageSource(nullptr);
  DCMSendDialog d(file, sequence, kFileScopeSequence, true, "");
  SendScript script(running_);
  script.Do("send", [this] {
    running_->GetSendButton()->Click();
    EXPECT_EQ(running_->GetOperation(), 0);
    EXPECT_EQ(gSendRunner, nullptr);
    EXPECT_EQ(running_->GetStatus(), "Nothing to send: the chosen part holds no DICOM file.");
    // Send stays enabled, so another scope can be chosen and tried without reopening the dialog.
    EXPECT_TRUE(running_->GetSendButton()->IsEnabled());
    running_->GetCancelButton()->Click();
  });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(nettest::ReadFile(SendLogPath()).empty());
}

TEST_F(SendDialogTest, TheNodePopupStoresItsChoiceAndATestTellsItsOutcome) {
  AddNode("ARCHIVE", "127.0.0.1", 11112);
  AddNode("OTHER", "127.0.0.2", 104, "Other");
  // The test fails by its exit code of 2 alone; the echoed word is there to show that the tool's
  // output reaches the log view.
  UseTools({{"echoscu", "echo echoing\nexit 2\n"}});
  Write("a.dcm", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
  SendScript script(running_);
  script.Do("test", [this] {
    EXPECT_EQ(running_->GetNodeText(), "ARCHIVE @ 127.0.0.1 : 11112");
    running_->GetTestButton()->Click();
    EXPECT_EQ(running_->GetOperation(), kNetEcho);
    EXPECT_EQ(running_->GetStatus(), "Test running");
    // A test and a send exclude each other: the send above locks the Test button in the same way.
    EXPECT_FALSE(running_->GetSendButton()->IsEnabled());
  });
  script.Then(
      "test ended", [this] { return running_->GetOperation() == 0; },
      [this] {
        EXPECT_EQ(running_->GetStatus(), "Test failed");
        EXPECT_TRUE(running_->GetErrorMarker()->IsShownSelf());
        EXPECT_NE(running_->GetLogText().find("echoing"), std::string::npos);
        EXPECT_TRUE(running_->GetCopyButton()->IsEnabled());
        // The popup counts from 1, so 2 picks OTHER, the second node added. The choice goes into
        // the preferences at once, although the dialog is cancelled afterwards.
        running_->GetNodePopup()->SetValue(2);
        EXPECT_EQ(gPrefs->Record().defaultSendNode, 2);
        EXPECT_EQ(running_->GetNodeText(), "OTHER @ 127.0.0.2 : 104");
        // Choosing another node wipes the result of the test on the old one. The cleared status is
        // a single space and not an empty string, and the log is that space with a newline.
        EXPECT_EQ(running_->GetStatus(), " ");
        EXPECT_EQ(running_->GetLogText(), " \n");
        EXPECT_FALSE(running_->GetErrorMarker()->IsShownSelf());
        running_->GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  // Tests are written to the same log file as sends, under the name of the node that was called.
  EXPECT_NE(nettest::ReadFile(SendLogPath()).find("echoscu called for ARCHIVE"), std::string::npos);
}

TEST_F(SendDialogTest, TheLogPaneShowsAndHidesAndIsRemembered) {
  Write("a.dcm", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  // Set before the dialog is built, as the flag decides whether it opens with the log pane
  // showing.
  gPrefs->Record().plogFlag = 0;
  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSequence, true, "");
  SendScript script(running_);
  script.Do("toggle", [this] {
    // Heights are compared with this one, so the test does not depend on the dialog's actual size.
    const int32_t closed = running_->GetDialog()->GetContentHeight();
    EXPECT_FALSE(running_->GetLogView()->IsShownSelf());
    running_->GetLogTriangle()->ClickSelf();
    EXPECT_EQ(gPrefs->Record().plogFlag, 1);
    EXPECT_EQ(running_->GetDialog()->GetContentHeight(), closed + DCMSendDialog::kLogPaneHeight);
    EXPECT_TRUE(running_->GetLogView()->IsShownSelf());
    // The second click has to restore the exact height; a pane that added or removed a different
    // amount would make the dialog drift with every toggle.
    running_->GetLogTriangle()->ClickSelf();
    EXPECT_EQ(gPrefs->Record().plogFlag, 0);
    EXPECT_EQ(running_->GetDialog()->GetContentHeight(), closed);
    running_->GetCancelButton()->Click();
  });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
}

// The window's Send command (key S) reaches the dialog with the window's current sequence.
TEST_F(SendDialogTest, TheSendCommandOfABrowserWindowOpensTheDialogOnItsSequence) {
  Write("a.dcm", "1", 1);
  Write("b.dcm", "1", 2);
  // The list is registered with the application services before the folder is opened, so that the
  // new window is counted in it. TearDown deletes the windows and resets the services.
  auto windows = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  zut_AppServices::Get().browserWindows = windows;
  SetExportServices(&GetFileCommandServices());
  const dk_FileSpec folder(dir_.file("images"), true);
  OpenDocument(&folder, kOpenFolder);
  ASSERT_EQ(windows->Count(), 1u);
  zut_BrowserWin* window = zut_BrowserWin::OpenWindows().front();
  struct Status : CP_CommandStatus {
    // Starts at -1, so a status request that calls neither method can be told from one that
    // disables the command.
    int enabled = -1;
    void EnableCommand(CommandT) override { enabled = 1; }
    void DisableCommand(CommandT) override { enabled = 0; }
    void SetCommandCheck(CommandT, bool) override {}
    void SetCommandText(CommandT, const std::string&) override {}
  } status;
  EXPECT_TRUE(window->ProcessCommandStatus(cmd::DicomSend, status));
  EXPECT_EQ(status.enabled, 1);
  std::string described;
  // Used instead of a SendScript because a single look is enough. It replaces whatever hook was
  // installed before.
  DCMSendDialog::SetShownHook([&](DCMSendDialog& d) {
    described = d.GetScopeText();
    // The click is posted to the event queue, so it happens once the dialog's event loop is
    // running and not while the dialog is still being shown.
    QTimer::singleShot(0, [&d] { d.GetCancelButton()->Click(); });
  });
  // Returns only after the dialog has closed, so the description is filled in by the time it is
  // checked below.
  EXPECT_EQ(window->ObeyCommand(cmd::DicomSend), 0);
  // Both files share series "1", so the window's current sequence holds the two of them, and the
  // dialog opens on the sequence rather than on one file.
  EXPECT_EQ(described.rfind("Sequence \"", 0), 0u) << described;
  EXPECT_NE(described.find("containing 2 files"), std::string::npos) << described;
}

}  // namespace
