// The query/retrieve dialog operated as a user would, with stand-in tools: its buttons with and
// without a node, one run at a time, a run stopped when the dialog closes, queries that fill
// the results table, and retrieves of several ticked rows with one failing.

#include "net/DCMNetQueryDialog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_DicomElem.h"
#include "kit/CP_ChasingArrows.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "net/dk_NetModalRun.h"
#include "net/dk_NetTools.h"
#include "net_test_support.h"
#include "tables/ZUTRecallPopup.h"
#include "tables/zut_QueryResultsTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/charset_files.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using nettest::NetTest;

// Steps played against the running dialog: each waits (bounded) until its condition holds,
// then acts. When a step's wait runs out the dialog is closed and the test fails.
class Script {
 public:
  // `ready` is asked again on each tick until it holds, `act` then runs once, and `what` appears
  // in the timeout message.
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  explicit Script(DCMNetQueryDialog& dialog) : dialog_(dialog) {}
  void Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  void Do(std::string what, std::function<void()> act) {
    Then(
        std::move(what), [] { return true; }, std::move(act));
  }
  // Plays the steps once the dialog runs.
  void Install() {
    // The hook and the timer both hold `this`, so the script has to outlive the dialog's Run. The
    // timer starts only when the dialog shows, and the first step's 30 seconds count from there.
    DCMNetQueryDialog::SetShownHook([this](DCMNetQueryDialog&) {
      timer_ = std::make_unique<QTimer>();
      QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
      timer_->start(10);
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    });
  }
  // True as soon as the last step has been begun. Tests check it beside Run's result because a
  // timed-out script also closes the dialog, which by itself could look like an ordinary cancel.
  bool Finished() const { return next_ == steps_.size(); }

 private:
  void Tick() {
    // Ticks that arrive while an act is still running, or while there is no dialog, are dropped,
    // so steps never overlap.
    if (busy_ || dialog_.GetDialog() == nullptr) return;
    if (next_ == steps_.size()) {
      timer_->stop();
      return;
    }
    // This reference points into the vector and stays in use while the step acts. An act must
    // therefore not add steps, since growing the vector could move them.
    Step& step = steps_[next_];
    if (!step.ready()) {
      if (std::chrono::steady_clock::now() > deadline_) {
        ADD_FAILURE() << "timed out waiting for: " << step.what;
        timer_->stop();
        // Without this the modal run would go on with nobody left to end it, and the test would
        // hang instead of failing.
        dialog_.GetDialog()->AttemptClose();
      }
      return;
    }
    // Advanced before the act runs, so that a last step which closes the dialog already counts as
    // played when Run returns.
    ++next_;
    // The next step's 30 seconds start here, so the time this act takes is part of them.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    busy_ = true;  // an act may run a nested loop (a modal dialog) that ticks again
    step.act();
    busy_ = false;
  }

  DCMNetQueryDialog& dialog_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool busy_ = false;
  std::unique_ptr<QTimer> timer_;
  std::chrono::steady_clock::time_point deadline_;
};

// Writes a study-level response with just a name and a study UID. The ASSERTs end this helper
// only; the calling test goes on after a failure.
void WriteResponse(const std::string& path, const std::string& name, const std::string& uid) {
  DcmFileFormat file;
  DcmDataset* data = file.getDataset();
  ASSERT_TRUE(data->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY").good());
  ASSERT_TRUE(data->putAndInsertString(DCM_PatientName, name.c_str()).good());
  ASSERT_TRUE(data->putAndInsertString(DCM_StudyInstanceUID, uid.c_str()).good());
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. A pid of 0 would
// address the caller's own process group, so it counts as "not gone". A process that has ended but
// has not been reaped still counts as there.
bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0; }

class QueryDialogTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Stands in for the folder choice, so that Retrieve goes ahead without anyone picking a
    // folder. A test may replace it with one that cancels.
    DCMNetQueryDialog::SetRetrieveFolderChooser([] { return media::noErr; });
    ::mkdir(dir_.file("responses").c_str(), 0700);
  }
  void TearDown() override {
    // The hooks are static and would outlive the test, and the shown hook points at a Script on
    // the finished test's stack.
    DCMNetQueryDialog::SetShownHook({});
    DCMNetQueryDialog::SetRetrieveFolderChooser({});
    zut_AppServices::Reset();
    NetTest::TearDown();
  }

  // A findscu that answers with the responses written into "responses".
  std::string AnsweringFindscu() const {
    // The pattern stands outside the quotes so that the shell expands it, while the folder's path
    // stays quoted. With no response files cp fails, but its message is dropped and the script
    // still exits 0: a successful query with no results.
    return "cp \"" + dir_.file("responses") + "\"/*.dcm . 2>/dev/null\nexit 0\n";
  }
  // Three studies found, all ticked by clicks in their check-box column.
  void QueryAndTickAll(Script& script, DCMNetQueryDialog& d) {
    // Only adds steps; nothing is clicked until Install and Run. The calling test must have
    // written the three responses and set up the answering findscu.
    script.Do("query", [&d] { d.GetQueryButton()->Click(); });
    script.Then(
        "query finished", [&d] { return d.GetOperation() == 0; },
        [&d] {
          zut_QueryResultsTable* table = d.GetResultsTable();
          // Ends this step if the rows are not there, so that no cell of a missing row is clicked.
          ASSERT_EQ(table->CountRows(), 3);
          // Results alone do not enable Retrieve; it takes a ticked row.
          EXPECT_FALSE(d.GetRetrieveButton()->IsEnabled());
          for (int32_t r = 1; r <= 3; ++r) {
            // Rows and columns count from 1, and the check boxes are in column 1. The point takes
            // its vertical coordinate first, so the click falls in the middle of the cell.
            const CP_Frame box = table->GetCellRect(CP_TableCell{r, 1});
            table->HandleMouseDown(CP_Point{box.top + box.height / 2, box.left + box.width / 2}, 0);
          }
          EXPECT_EQ(table->CountCheckedRows(), 3);
          EXPECT_TRUE(d.GetRetrieveButton()->IsEnabled());
        });
  }
  void WriteThreeResponses() {
    // The three study UIDs differ, because files with the same UID would share one row.
    WriteResponse(dir_.file("responses") + "/a.dcm", "ABLE^ANN", "1.2.3.1");
    WriteResponse(dir_.file("responses") + "/b.dcm", "BAKER^BOB", "1.2.3.2");
    WriteResponse(dir_.file("responses") + "/c.dcm", "CHARLIE^CY", "1.2.3.3");
  }
};

TEST_F(QueryDialogTest, WithoutANodeTheRunButtonsAreDisabled) {
  // All three tools are there, so the missing node is what disables the buttons.
  UseTools({{"echoscu", "exit 0\n"}, {"findscu", "exit 0\n"}, {"movescu", "exit 0\n"}});
  DCMNetQueryDialog d;
  Script script(d);
  script.Do("look", [&d] {
    EXPECT_FALSE(d.GetTestButton()->IsEnabled());
    EXPECT_FALSE(d.GetQueryButton()->IsEnabled());
    EXPECT_FALSE(d.GetRetrieveButton()->IsEnabled());
    // The popup shows one explaining item instead of an empty menu, and is disabled so that it
    // cannot be chosen.
    ASSERT_EQ(d.GetNodePopup()->GetMenu()->CountItems(), 1);
    EXPECT_EQ(d.GetNodePopup()->GetMenu()->GetItem(1)->text, "No DICOM Servers were found");
    EXPECT_FALSE(d.GetNodePopup()->IsEnabled());
    EXPECT_EQ(d.GetNodeLabel(), "");
    // A press of a disabled button starts nothing, and a message the dialog gets does not
    // wake the buttons.
    d.GetTestButton()->Click();
    d.HandleControlMessage(DCMNetQueryDialog::kDateChosen);
    EXPECT_FALSE(d.GetTestButton()->IsEnabled());
    EXPECT_EQ(d.GetOperation(), 0);
    d.GetCancelButton()->Click();
  });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  // The missing node is told in the popup only; no alert comes up.
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(QueryDialogTest, TestRunsAloneAndAQueryKeepsTestFromStarting) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  // The echo ends at once, while the find sleeps long enough to be still running when it is
  // aborted.
  UseTools({{"echoscu", "exit 0\n"}, {"findscu", "sleep 30\n"}, {"movescu", "exit 0\n"}});
  DCMNetQueryDialog d;
  Script script(d);
  script.Do("test", [&d] {
    EXPECT_EQ(d.GetNodeLabel(), "TESTQR @ 127.0.0.1 : 11112");
    d.GetTestButton()->Click();
    // These checks follow the click within the same act, so they see the dialog in its running
    // state before the script's next tick.
    EXPECT_EQ(d.GetOperation(), kNetEcho);
    EXPECT_EQ(d.GetTestButton()->GetTitle(), "Abort");
    EXPECT_TRUE(d.GetTestIndicator()->IsAnimating());
    EXPECT_FALSE(d.GetQueryButton()->IsEnabled());
    EXPECT_FALSE(d.GetCancelButton()->IsEnabled());
  });
  script.Then(
      "test ended", [&d] { return d.GetOperation() == 0; },
      [&d] {
        EXPECT_EQ(d.GetTestStatus(), "Test successful");
        EXPECT_EQ(d.GetTestButton()->GetTitle(), "Test");
        EXPECT_FALSE(d.GetTestIndicator()->IsAnimating());
        d.GetQueryButton()->Click();
        EXPECT_EQ(d.GetOperation(), kNetQuery);
        EXPECT_EQ(d.GetStatus1(), "query running");
        EXPECT_TRUE(d.GetQueryIndicator()->IsAnimating());
        // While the query runs, messages keep Test disabled and a Test message starts nothing.
        d.HandleControlMessage(DCMNetQueryDialog::kDateChosen);
        EXPECT_FALSE(d.GetTestButton()->IsEnabled());
        EXPECT_FALSE(d.GetRetrieveButton()->IsEnabled());
        // Sending the message directly goes round the disabled button, so the dialog itself has to
        // refuse a second run.
        d.HandleControlMessage(DCMNetQueryDialog::kTestMessage);
        EXPECT_EQ(d.GetOperation(), kNetQuery);
        EXPECT_EQ(d.GetQueryButton()->GetTitle(), "Abort");
        // The button that started the query now aborts it, and the operation is back to 0 by the
        // time the click returns.
        d.GetQueryButton()->Click();  // Abort
        EXPECT_EQ(d.GetOperation(), 0);
        EXPECT_EQ(d.GetStatus1(), "query aborted");
        EXPECT_EQ(d.GetQueryButton()->GetTitle(), "Query");
        EXPECT_TRUE(d.GetTestButton()->IsEnabled());
        d.GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  const std::string log = nettest::ReadFile(QueryLogPath());
  EXPECT_NE(log.find("findscu aborted by the user"), std::string::npos) << log;
}

TEST_F(QueryDialogTest, ClosingTheDialogDuringARunStopsTheTool) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  const std::string pidFile = dir_.file("findscu.pid");
  // The shell writes its own pid and then becomes the sleep through exec, keeping that pid.
  // Without exec the sleep would be a child process, and the pid in the file would not be the one
  // to watch.
  UseTools({{"findscu", "echo $$ > \"" + pidFile + "\"\nexec sleep 60\n"}});
  DCMNetQueryDialog d;
  Script script(d);
  script.Do("query", [&d] { d.GetQueryButton()->Click(); });
  // Waits for the file to have content, not just to exist, since the shell creates it before
  // writing the pid.
  script.Then(
      "findscu started", [&] { return !nettest::ReadFile(pidFile).empty(); },
      [&d] { d.GetDialog()->AttemptClose(); });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  // The leading "0" keeps std::stol from throwing on an empty file. The pid is then 0, which
  // ProcessGone never accepts, so the test fails cleanly instead.
  const pid_t pid = static_cast<pid_t>(std::stol("0" + nettest::ReadFile(pidFile)));
  // The tool may take a moment to end after Run returns. Ten seconds is far less than its sleep of
  // 60, so a tool that was not stopped cannot pass by ending on its own.
  EXPECT_TRUE(nettest::PumpUntil([pid] { return ProcessGone(pid); }, std::chrono::seconds(10)))
      << "findscu " << pid << " still runs";
  EXPECT_EQ(gQueryRunner, nullptr);
  EXPECT_NE(nettest::ReadFile(QueryLogPath()).find("findscu aborted by the user"),
            std::string::npos);
}

TEST_F(QueryDialogTest, AQueryFillsTheTableAndOneThatFindsNothingSaysSo) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  AddNode("OTHER", "127.0.0.1", 11113, "Other");
  UseTools({{"findscu", AnsweringFindscu()}});
  WriteResponse(dir_.file("responses") + "/b.dcm", "BAKER^BOB", "1.2.3.2");
  WriteResponse(dir_.file("responses") + "/a.dcm", "ABLE^ANN", "1.2.3.1");
  // Same study UID as a.dcm: three response files make two rows.
  WriteResponse(dir_.file("responses") + "/a2.dcm", "ABLE^ANN", "1.2.3.1");
  DCMNetQueryDialog d;
  Script script(d);
  script.Do("query", [&d] {
    d.GetPatientNameField()->SetText("b");
    d.GetQueryButton()->Click();
  });
  script.Then(
      "query finished", [&d] { return d.GetOperation() == 0; },
      [&] {
        EXPECT_EQ(d.GetStatus1(), "query finished");
        // A cleared status line holds one blank, not an empty text.
        EXPECT_EQ(d.GetStatus2(), " ");
        ASSERT_EQ(d.GetResultsTable()->CountRows(), 2);
        EXPECT_STREQ(d.GetResultsTable()->GetRow(1)->patientName, "ABLE ANN");
        EXPECT_NE(nettest::ReadFile(QueryLogPath()).find("(0010,0010)=*b*"), std::string::npos);
        // Another node: the results and the status lines go.
        d.GetNodePopup()->SetValue(2);
        // The choice reaches the preferences at once, counted from 1 as in the popup.
        EXPECT_EQ(gPrefs->Record().queryNode, 2);
        EXPECT_EQ(d.GetNodeLabel(), "OTHER @ 127.0.0.1 : 11113");
        EXPECT_EQ(d.GetResultsTable()->CountRows(), 0);
        EXPECT_EQ(d.GetStatus1(), " ");
        ::system(("rm -f \"" + dir_.file("responses") + "\"/*.dcm").c_str());
        // With the responses deleted, the tool copies nothing but still succeeds. The click sets
        // the operation before this step ends, so the next step waits for this query and not for
        // the one before.
        d.GetQueryButton()->Click();
      });
  script.Then(
      "empty query finished", [&d] { return d.GetOperation() == 0; },
      [&d] {
        EXPECT_EQ(d.GetStatus1(), "query finished");
        EXPECT_EQ(d.GetStatus2(), "no results found");
        d.GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
}

// The studies a query finds name their patients as the patient list names the same files':
// each run of carets one blank, empty trailing groups gone, in the file's own character set.
// The result list once showed "Drag^Test" where the list showed "Drag Test".
TEST_F(QueryDialogTest, AResultNamesItsPatientAsThePatientListNamesTheSameFile) {
  ASSERT_TRUE(doctest::SetUpComponents());
  AddNode("TESTQR", "127.0.0.1", 11112);
  UseTools({{"findscu", AnsweringFindscu()}});
  const std::string responses = dir_.file("responses");
  // In the second case the two carets become one blank and the three at the end vanish:
  // "DOE^^JOHN^^^" is listed as "DOE JOHN".
  const struct {
    const char *name, *characterSet, *listed;
  } cases[] = {
      {"Drag^Test", "", "Drag Test"},
      {"DOE^^JOHN^^^", "", "DOE JOHN"},
      {"Wang^XiaoDong=\u738b^\u5c0f\u6771=", "ISO_IR 192", "Wang XiaoDong=\u738b \u5c0f\u6771"},
  };
  std::map<std::string, std::string> expected;  // by Study Instance UID
  int n = 0;
  for (const auto& c : cases) {
    // A study UID of its own for each case keeps the studies apart and serves as the key under
    // which the three maps are compared.
    const std::string uid = "1.2.826.0.1.3680043.9.7433.109." + std::to_string(++n);
    testdata::ImageSpec spec;
    spec.extra = {{{0x0010, 0x0010}, c.name}, {{0x0020, 0x000D}, uid}};
    // The character set attribute is left out altogether when a case names none.
    if (*c.characterSet != '\0') spec.extra.push_back({{0x0008, 0x0005}, c.characterSet});
    ASSERT_EQ(testdata::WriteDicom(responses + "/" + std::to_string(n) + ".dcm", spec), "");
    expected[uid] = c.listed;
  }
  // A Japanese name in ISO 2022 with its escapes, as pydicom ships it.
  if (const std::string charsets = testdata::CharsetFolder(); !charsets.empty()) {
    // Added only where the character set files are installed; elsewhere the test runs with the
    // cases above.
    const std::string copy = responses + "/chrH31.dcm";
    std::filesystem::copy_file(charsets + "/chrH31.dcm", copy);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(copy.c_str()).good());
    OFString uid;
    // This file was not written here, so its UID is read from the copy.
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid).good());
    expected[uid.c_str()] = testdata::ListedName(
        "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce="
        "\u3084\u307e\u3060^\u305f\u308d\u3046");
  }

  // The patient list's road.
  dk_PatientListRoot root;
  ASSERT_EQ(root.LoadFileSet(nullptr, dk_FileSpec(responses, true), false), media::noErr);
  std::map<std::string, std::string> listed;
  // The first level of the tree holds patients and the second their studies, which the casts below
  // rely on. Each study is entered with its patient's name.
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next())
    for (dk_DicomBaseElem* st = p->FirstChild(); st != nullptr; st = st->Next())
      listed[static_cast<dk_Study*>(st)->studyInstanceUID] =
          static_cast<dk_Patient*>(p)->patientName;
  EXPECT_EQ(listed, expected);

  // The query's road, through the dialog.
  std::map<std::string, std::string> found;
  DCMNetQueryDialog d;
  Script script(d);
  script.Do("query", [&d] { d.GetQueryButton()->Click(); });
  script.Then(
      "query finished", [&d] { return d.GetOperation() == 0; },
      [&] {
        for (int32_t r = 1; r <= d.GetResultsTable()->CountRows(); ++r)
          found[d.GetResultsTable()->GetRow(r)->studyUID] =
              d.GetResultsTable()->GetRow(r)->patientName;
        d.GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(found, expected);
  // Both roads read the same folder of files, so the two maps must agree study by study.
  EXPECT_EQ(found, listed);
}

TEST_F(QueryDialogTest, ThreeTickedRowsRunThreeRetrievesAndOneCopyAndAFailedRowIsNamed) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  WriteThreeResponses();
  const std::string runs = dir_.file("runs.txt");
  const std::string chosen = dir_.file("chosen");
  // Each run notes its study and how many files the chosen folder holds by then; the study
  // 1.2.3.2 fails after receiving nothing.
  const std::string movescu =
      "for a in \"$@\"; do case \"$a\" in 0020,000d=*) uid=${a#0020,000d=};; esac; done\n"
      "echo \"$uid $(ls \"" +
      chosen + "\" | wc -l)\" >> \"" + runs +
      "\"\n"
      "[ \"$uid\" = 1.2.3.2 ] && exit 1\n"
      "echo data > \"$uid.dcm\"\nexit 0\n";
  UseTools({{"findscu", AnsweringFindscu()}, {"movescu", movescu}});
  DCMNetQueryDialog d;
  Script script(d);
  QueryAndTickAll(script, d);
  script.Do("retrieve", [&d] {
    // With the box off the dialog stays up after the retrieve, so its status lines can be read.
    d.GetOpenBox()->SetValue(CP_CheckBox::kOff);
    d.GetRetrieveButton()->Click();
    EXPECT_EQ(d.GetOperation(), kNetRetrieve);
    EXPECT_EQ(d.GetRetrieveButton()->GetTitle(), "Abort");
    EXPECT_TRUE(d.GetRetrieveButton()->IsEnabled());
    EXPECT_FALSE(d.GetTestButton()->IsEnabled());
  });
  script.Then(
      "retrieve finished", [&d] { return d.GetOperation() == 0; },
      [&d] {
        // Three ticked rows leave the counter at 4, one past the last.
        EXPECT_EQ(d.GetRetrieveCounter(), 4);
        // The first line still reads as it did after the query; the failed row is named in the
        // second.
        EXPECT_EQ(d.GetStatus1(), "query finished");
        EXPECT_EQ(d.GetStatus2(), "not retrieved: BAKER BOB");  // as the list names the patient
        EXPECT_EQ(d.GetRetrieveButton()->GetTitle(), "Retrieve");
        d.GetCancelButton()->Click();
      });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(nettest::ReadFile(runs), "1.2.3.1 0\n1.2.3.2 0\n1.2.3.3 0\n");
  std::vector<std::string> copied = testdata::FolderEntries(chosen);
  // The order of a folder listing is not relied on.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"1.2.3.1.dcm", "1.2.3.3.dcm"}));
}

TEST_F(QueryDialogTest, WithTheOpenBoxACompleteRetrieveClosesAndOpensTheFolder) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  WriteThreeResponses();
  // All three runs write the same file name, so a single file is left in the chosen folder.
  UseTools({{"findscu", AnsweringFindscu()}, {"movescu", "echo data > got.dcm\nexit 0\n"}});
  std::vector<std::string> opened;
  // Records the request instead of opening anything; the fixture's Reset in TearDown removes this
  // lambda, which refers to a local.
  zut_AppServices::Get().openDocument = [&opened](const dk_FileSpec* spec, int32_t kind) {
    opened.push_back(spec->GetPath());
    EXPECT_EQ(kind, kOpenFolder);
  };
  DCMNetQueryDialog d;
  Script script(d);
  QueryAndTickAll(script, d);
  script.Do("retrieve", [&d] {
    d.GetOpenBox()->SetValue(CP_CheckBox::kOn);
    d.GetRetrieveButton()->Click();
  });
  // No step closes the dialog. The script's timer stops after its last step, so Run returns only
  // because the dialog closes itself, and with noErr instead of userCanceledErr.
  script.Install();
  EXPECT_EQ(d.Run(), media::noErr);
  EXPECT_TRUE(script.Finished());
  // Three retrieved rows open the folder once.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], dir_.file("chosen"));
  EXPECT_EQ(testdata::FolderEntries(dir_.file("chosen")), std::vector<std::string>{"got.dcm"});
}

TEST_F(QueryDialogTest, ACancelledFolderChoiceStartsNoRetrieve) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  WriteThreeResponses();
  UseTools({{"findscu", AnsweringFindscu()}, {"movescu", "exit 0\n"}});
  // Replaces the chooser set in SetUp, which accepts the folder.
  DCMNetQueryDialog::SetRetrieveFolderChooser([] { return media::userCanceledErr; });
  DCMNetQueryDialog d;
  Script script(d);
  QueryAndTickAll(script, d);
  script.Do("retrieve", [&d] {
    d.GetRetrieveButton()->Click();
    // The folder is asked for before any tool starts, so a cancel leaves no operation and no
    // runner behind.
    EXPECT_EQ(d.GetOperation(), 0);
    EXPECT_EQ(gQueryRunner, nullptr);
    d.GetCancelButton()->Click();
  });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  EXPECT_EQ(nettest::ReadFile(QueryLogPath()).find("movescu"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(QueryDialogTest, ADateRangeCancelledSendsNoDateAndTodaySendsToday) {
  AddNode("TESTQR", "127.0.0.1", 11112);
  // This findscu prints the arguments it was given, which puts the keys that were sent into the
  // log.
  UseTools({{"findscu", nettest::kPrintArguments}});
  DCMNetQueryDialog d;
  // The range dialog is cancelled as soon as it shows.
  SetNetDialogHook([&d](CP_Dialog& range) {
    // The query dialog itself must be let through, or the hook would cancel it as well.
    if (&range == d.GetDialog()) return;
    // Queued, because the range dialog's modal run begins only after the hook has returned.
    QTimer::singleShot(0, [&range] { range.EndModal(CP_Dialog::kCancel); });
  });
  Script script(d);
  script.Do("range", [&d] {
    // Choosing the range runs its dialog inside this call, so the lines below already see the
    // outcome of the cancel.
    d.GetDatePopup()->SetValue(DCMNetQueryDialog::kDateRange);
    EXPECT_EQ(d.GetDateText(), "");
    // The filter counts as on even though no range was given; its text is empty, and so is the
    // date key that is sent.
    EXPECT_EQ(d.GetDateFilter().filterOn, 1);
    d.GetQueryButton()->Click();
  });
  script.Then(
      "query with no date", [&d] { return d.GetOperation() == 0; },
      [&d] {
        d.GetDatePopup()->SetValue(DCMNetQueryDialog::kToday);
        EXPECT_EQ(d.GetDateText(), DateFilterText(d.GetDateFilter(), true, std::time(nullptr)));
        EXPECT_NE(d.GetDateText(), "");
        d.GetQueryButton()->Click();
      });
  script.Then(
      "query of today", [&d] { return d.GetOperation() == 0; },
      [&d] { d.GetCancelButton()->Click(); });
  script.Install();
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  // The hook refers to `d`, which ends with this test.
  SetNetDialogHook({});
  EXPECT_TRUE(script.Finished());
  const std::string log = nettest::ReadFile(QueryLogPath());
  // The second argument is false here for the form that is sent, and true above for the text on
  // screen.
  const std::string today =
      "[(0008,0020)=" + DateFilterText(d.GetDateFilter(), false, std::time(nullptr)) + "]";
  // The closing bracket right after the equals sign shows that the first query's date key had no
  // value.
  EXPECT_NE(log.find("[(0008,0020)=]"), std::string::npos) << log;
  EXPECT_NE(log.find(today), std::string::npos) << log;
}

}  // namespace
