// Echo, query and retrieve against real archives on the loopback interface: DCMTK's dcmqrscp
// and Orthanc, each loaded with two fixture studies. The runs go through the real runner and
// tools (echoscu, findscu, movescu from the PATH); the retrieved files are compared with what
// the archive was given and opened in a browser window, as the viewer opens them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_ChildProcess.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "media/Resources.h"
#include "net/DCMNetQueryDialog.h"
#include "net/dk_QueryRuns.h"
#include "net_peers.h"
#include "net_test_support.h"
#include "tables/zut_QueryResultsTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/charset_files.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_PrefsDialog.h"

namespace {

namespace fs = std::filesystem;
using nettest::Archive;
using nettest::FixtureStudy;
using nettest::RunDialog;

enum class ArchiveKind { Dcmqrscp, Orthanc };

std::string KindName(const testing::TestParamInfo<ArchiveKind>& info) {
  return info.param == ArchiveKind::Dcmqrscp ? "dcmqrscp" : "Orthanc";
}

class ArchiveTest : public nettest::NetTest, public testing::WithParamInterface<ArchiveKind> {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    ::mkdir(dir_.file("fixtures").c_str(), 0700);
    studies_ = WriteStudies(dir_.file("fixtures"));
    archivePort_ = nettest::FreeLoopbackPort();
    incomingPort_ = nettest::FreeLoopbackPort();
    ASSERT_GT(archivePort_, 1024);
    ASSERT_GT(incomingPort_, 1024);
    ASSERT_NE(archivePort_, incomingPort_);
    gPrefs->Record().incomingPort = incomingPort_;
    if (GetParam() == ArchiveKind::Dcmqrscp) {
      StartDcmqrscp();
    } else {
      StartOrthanc();
    }
  }
  void TearDown() override {
    archive_.reset();
    zut_BrowserWindowList::DeleteAll();
    zut_AppServices::Reset();
    NetTest::TearDown();
  }

  // The studies the archive is given.
  virtual std::vector<FixtureStudy> WriteStudies(const std::string& folder) {
    return nettest::WriteFixtureStudies(folder);
  }
  // A line of Orthanc's configuration that sets the character set of its answers.
  virtual std::string OrthancEncoding() const { return ""; }

  std::vector<std::string> AllFixtureFiles() const {
    std::vector<std::string> files;
    for (const FixtureStudy& s : studies_)
      files.insert(files.end(), s.files.begin(), s.files.end());
    return files;
  }

  void StartDcmqrscp() {
    const std::string folder = dir_.file("dcmqrscp");
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/db").c_str(), 0700);
    nettest::WriteText(folder + "/qr.cfg",
                       "NetworkTCPPort  = " + std::to_string(archivePort_) +
                           "\nMaxPDUSize      = 16384\nMaxAssociations = 16\n"
                           "HostTable BEGIN\nVIEWER = (VIEWER, 127.0.0.1, " +
                           std::to_string(incomingPort_) +
                           ")\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                           "AETable BEGIN\nTESTQR   db   RW   (200, 1024mb)   ANY\nAETable END\n");
    std::vector<std::string> index = {"dcmqridx", folder + "/db"};
    for (const std::string& f : AllFixtureFiles()) index.push_back(f);
    std::string output;
    ASSERT_EQ(testdata::RunProgram(index, output), "") << output;
    archive_ = std::make_unique<Archive>();
    ASSERT_TRUE(archive_->Start(CP_FindExecutable("dcmqrscp", ""), {"-c", folder + "/qr.cfg"},
                                folder, archivePort_))
        << archive_->output;
    AddNode("TESTQR", "127.0.0.1", archivePort_, "dcmqrscp");
  }

  void StartOrthanc() {
    const std::string program = CP_FindExecutable("Orthanc", "");
    ASSERT_FALSE(program.empty()) << "Orthanc is not installed (run scripts/setup)";
    const std::string folder = dir_.file("orthanc");
    ::mkdir(folder.c_str(), 0700);
    nettest::WriteText(folder + "/orthanc.json",
                       "{\n"
                       "  \"Name\" : \"OstrelTest\",\n"
                       "  \"StorageDirectory\" : \"" +
                           folder +
                           "/db\",\n"
                           "  \"IndexDirectory\" : \"" +
                           folder +
                           "/db\",\n"
                           "  \"Plugins\" : [],\n"
                           "  \"LuaScripts\" : [],\n"
                           "  \"HttpServerEnabled\" : false,\n"
                           "  \"RemoteAccessAllowed\" : false,\n"
                           "  \"DicomServerEnabled\" : true,\n"
                           "  \"DicomAet\" : \"ORTHANC\",\n"
                           "  \"DicomPort\" : " +
                           std::to_string(archivePort_) +
                           ",\n"
                           "  \"DicomCheckCalledAet\" : false,\n"
                           "  \"DicomModalities\" : { \"viewer\" : [ \"VIEWER\", \"127.0.0.1\", " +
                           std::to_string(incomingPort_) +
                           " ] },\n"
                           "  \"StorageCompression\" : false,\n" +
                           OrthancEncoding() +
                           "  \"SaveJobs\" : false\n"
                           "}\n");
    archive_ = std::make_unique<Archive>();
    ASSERT_TRUE(archive_->Start(program, {folder + "/orthanc.json"}, folder, archivePort_))
        << archive_->output;
    std::vector<std::string> store = {
        "storescu", "-aet", "LOADER", "-aec", "ORTHANC", "127.0.0.1", std::to_string(archivePort_)};
    for (const std::string& f : AllFixtureFiles()) store.push_back(f);
    std::string output;
    ASSERT_EQ(testdata::RunProgram(store, output), "") << output << archive_->output;
    AddNode("ORTHANC", "127.0.0.1", archivePort_, "Orthanc");
  }

  // Runs one tool through a run function and waits for its end; the exit code.
  int32_t RunToEnd(const std::function<media::OSErr(RunDialog&)>& start) {
    RunDialog dialog;
    EXPECT_EQ(start(dialog), media::noErr);
    EXPECT_TRUE(dialog.WaitForEnd()) << archive_->output;
    return dialog.endings.empty() ? -99 : dialog.endings.back();
  }

  int32_t Query(const QueryFilters& filters) {
    ClearQueryResults(&table_);
    const int32_t code = RunToEnd([&](RunDialog& d) { return RunFindscu(filters, &d); });
    EndQueryRun();
    ReadQueryResults(&table_);
    return code;
  }

  std::string ArchiveTitle() const {
    return GetParam() == ArchiveKind::Dcmqrscp ? "TESTQR" : "ORTHANC";
  }

  std::vector<FixtureStudy> studies_;
  int archivePort_ = 0;
  int incomingPort_ = 0;
  std::unique_ptr<Archive> archive_;
  zut_QueryResultsTable table_{CP_Frame{0, 0, 800, 300}};
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_P(ArchiveTest, EchoQueryAndRetrieveBringAStudyIntoTheViewer) {
  // Echo.
  EXPECT_EQ(RunToEnd([](RunDialog& d) { return RunEcho(gQueryRunner, &d, &d, false); }), 0);
  EndEcho(gQueryRunner);

  // A query with every filter empty lists both studies.
  ASSERT_EQ(Query(QueryFilters{}), 0) << nettest::ReadFile(QueryLogPath());
  ASSERT_EQ(table_.CountRows(), 2) << nettest::ReadFile(QueryLogPath());
  for (int32_t r = 1; r <= 2; ++r) {
    const FixtureStudy& expected = studies_[static_cast<size_t>(r - 1)];
    const QueryResultRow* row = table_.GetRow(r);
    SCOPED_TRACE(expected.patientName);
    EXPECT_EQ(row->patientName, testdata::ListedName(expected.patientName));
    EXPECT_STREQ(row->patientID, expected.patientID.c_str());
    EXPECT_STREQ(row->studyDate, expected.studyDate.c_str());
    EXPECT_STREQ(row->birthDate, expected.birthDate.c_str());
    EXPECT_STREQ(row->description, expected.description.c_str());
    EXPECT_STREQ(row->studyUID, expected.uid.c_str());
    // dcmqrscp does not count a study's images: it leaves out (0020,1208).
    const int32_t images =
        GetParam() == ArchiveKind::Orthanc ? static_cast<int32_t>(expected.files.size()) : 0;
    EXPECT_EQ(row->images, images);
    EXPECT_TRUE(table_.IsRetrievable(r));
  }

  // A name and a date range narrow it to one study.
  QueryFilters doe;
  doe.patientName = "DOE";
  ASSERT_EQ(Query(doe), 0);
  ASSERT_EQ(table_.CountRows(), 1);
  EXPECT_STREQ(table_.GetRow(1)->patientName, "DOE JANE");
  QueryFilters year;
  year.date.filterOn = 1;
  year.date.dateRange = 1;
  std::strcpy(year.date.rangeStart, "01/01/23");
  std::strcpy(year.date.rangeEnd, "12/31/23");
  ASSERT_EQ(Query(year), 0);
  ASSERT_EQ(table_.CountRows(), 1);
  EXPECT_STREQ(table_.GetRow(1)->patientName, "ROE RICHARD");

  // Retrieve the first study, ticked in the table as the user ticks it.
  ASSERT_EQ(Query(QueryFilters{}), 0);
  const CP_Frame box = table_.GetCellRect(CP_TableCell{1, 1});
  table_.HandleMouseDown(CP_Point{box.top + box.height / 2, box.left + box.width / 2}, 0);
  ASSERT_EQ(table_.CountCheckedRows(), 1);
  EmptyRetrievedFiles();
  const QueryResultRow& chosen = *table_.GetRow(table_.GetCheckedRow(1));
  EXPECT_EQ(RunToEnd([&](RunDialog& d) { return RunMovescu(chosen, &d); }), 0)
      << nettest::ReadFile(QueryLogPath()) << archive_->output;
  EndQueryRun();

  // Every file of the study arrived, its data set as the archive was given it.
  const std::string received = FolderPath(GetRetrievedFilesFolder);
  std::vector<std::string> names = testdata::FolderEntries(received);
  ASSERT_EQ(names.size(), studies_[0].files.size()) << nettest::ReadFile(QueryLogPath());
  std::map<std::string, std::string> sent;
  for (const std::string& f : studies_[0].files) sent[nettest::DataSetBytes(f)] = f;
  for (const std::string& name : names) {
    const std::string bytes = nettest::DataSetBytes(received + "/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(sent.count(bytes), 1u) << name << " differs from every file sent";
    sent.erase(bytes);
  }

  // Copied into the chosen folder and opened, the study shows as one sequence of 3 frames.
  ASSERT_EQ(CopyRetrievedFiles(), media::noErr);
  EXPECT_EQ(testdata::FolderEntries(dir_.file("chosen")).size(), 3u);
  OpenRetrieveFolder();
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* window = zut_BrowserWin::OpenWindows().front();
  EXPECT_EQ(window->GetController().CountSequences(), 1);
  ASSERT_NE(window->GetController().GetCurrentSequence(), nullptr);
  EXPECT_EQ(window->GetController().GetCurrentSequence()->GetFrameCount(), 3);

  // The log: truncated by the first query, appended to by the later runs, the owner's only.
  const std::string log = nettest::ReadFile(QueryLogPath());
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  const std::string node = " @ 127.0.0.1 : " + std::to_string(archivePort_) + "\n";
  EXPECT_EQ(log.rfind("File created at: ", 0), 0u);
  EXPECT_EQ(count("File created at: "), 1u);
  EXPECT_EQ(count("echoscu called for"), 0u);
  EXPECT_EQ(count("\nfindscu called for " + ArchiveTitle() + node), 4u);
  EXPECT_EQ(count("\nmovescu called for " + ArchiveTitle() + node), 1u);
  EXPECT_EQ(nettest::ModeOf(QueryLogPath()), 0600u);
}

TEST_P(ArchiveTest, AStudyThatDoesNotExistBringsNothing) {
  QueryResultRow row;
  std::strcpy(row.studyUID, "1.2.826.0.1.3680043.9.7433.53.999");
  EmptyRetrievedFiles();
  (void)RunToEnd([&](RunDialog& d) { return RunMovescu(row, &d); });
  EndQueryRun();
  EXPECT_TRUE(testdata::FolderEntries(FolderPath(GetRetrievedFilesFolder)).empty());
}

// The incoming port typed on the preferences' network page is the port the retrieve listens on:
// the archive sends the study to the viewer at that port and only there.
TEST_P(ArchiveTest, TheRetrievePortSetInThePreferencesDialogIsThePortTheRetrieveListensOn) {
  // One archive says it; the retrieve itself is the same for both.
  if (GetParam() != ArchiveKind::Dcmqrscp) GTEST_SKIP() << "tested against dcmqrscp";
  // Another free port first: with it the archive's sends would find nobody listening.
  int other = nettest::FreeLoopbackPort();
  if (other == incomingPort_) other = nettest::FreeLoopbackPort();
  ASSERT_NE(other, incomingPort_);
  gPrefs->Record().incomingPort = other;
  SetPrefsDialogHook([&](CP_Dialog& d) {
    auto* port = dynamic_cast<CP_TextField_SingleLine*>(d.GetRootPane()->FindPaneByNumber('INPT'));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetText(), std::to_string(other));
    port->SetText(std::to_string(incomingPort_));
    QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
  });
  EXPECT_TRUE(RunPreferencesDialog("Preferences", 640, 520));
  SetPrefsDialogHook({});
  EXPECT_EQ(gPrefs->Record().incomingPort, incomingPort_);

  ASSERT_EQ(Query(QueryFilters{}), 0) << nettest::ReadFile(QueryLogPath());
  ASSERT_EQ(table_.CountRows(), 2);
  EmptyRetrievedFiles();
  EXPECT_EQ(RunToEnd([&](RunDialog& d) { return RunMovescu(*table_.GetRow(1), &d); }), 0)
      << nettest::ReadFile(QueryLogPath()) << archive_->output;
  EndQueryRun();
  EXPECT_EQ(testdata::FolderEntries(FolderPath(GetRetrievedFilesFolder)).size(),
            studies_[0].files.size())
      << nettest::ReadFile(QueryLogPath());
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveTest,
                         testing::Values(ArchiveKind::Dcmqrscp, ArchiveKind::Orthanc), KindName);

// An archive that holds a patient written in ISO_IR 100, one written in ISO_IR 192 whose name has
// Japanese groups, and pydicom's Japanese file in ISO 2022 IR 87: each response carries the set
// it is in.
class CharsetArchiveTest : public ArchiveTest {
 protected:
  // Orthanc answers in one set of its own, whatever a study was stored in: as a site whose names
  // hold Japanese sets it, UTF-8 (its default, Latin-1, would drop those letters). dcmqrscp
  // answers each study in the set it was stored in.
  std::string OrthancEncoding() const override { return "  \"DefaultEncoding\" : \"Utf8\",\n"; }
  std::vector<FixtureStudy> WriteStudies(const std::string& folder) override {
    struct Written {
      const char* set;
      std::string name, description;  // as stored
      FixtureStudy study;             // as read (UTF-8)
    };
    const std::vector<Written> written = {
        {"ISO_IR 100",
         "Buc^J\xe9r\xf4me",
         "Contr\xf4le",
         {"Buc^Jérôme",
          "P1",
          "",
          "20240315",
          "Contrôle",
          "CT",
          "1.2.826.0.1.3680043.9.7433.54.1",
          {}}},
        {"ISO_IR 192",
         "Yamada^Tarou=山田^太郎",
         "胸部",
         {"Yamada^Tarou=山田^太郎",
          "P2",
          "",
          "20230101",
          "胸部",
          "MR",
          "1.2.826.0.1.3680043.9.7433.54.2",
          {}}},
    };
    std::vector<FixtureStudy> studies;
    for (const Written& w : written) {
      FixtureStudy study = w.study;
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 16;
      spec.modality = study.modality;
      spec.extra = {{{0x0008, 0x0005}, w.set},
                    {{0x0010, 0x0010}, w.name},
                    {{0x0010, 0x0020}, study.patientID},
                    {{0x0008, 0x0020}, study.studyDate},
                    {{0x0008, 0x1030}, w.description},
                    {{0x0020, 0x000D}, study.uid},
                    {{0x0020, 0x000E}, study.uid + ".1"},
                    {{0x0020, 0x0013}, "1"}};
      const std::string path = folder + "/" + study.patientID + ".dcm";
      EXPECT_EQ(testdata::WriteDicom(path, spec), "");
      study.files.push_back(path);
      studies.push_back(study);
    }
    // A file made by others, in Japanese with ISO 2022 escapes (pydicom's chrH31.dcm).
    const std::string japanese = testdata::CharsetFolder();
    if (!japanese.empty()) {
      const std::string path = folder + "/H31.dcm";
      fs::copy_file(japanese + "/chrH31.dcm", path);
      studies.push_back({"Yamada^Tarou=山田^太郎=やまだ^たろう",
                         "H31EXAMPLE",
                         "",
                         "",
                         "",
                         "OT",
                         "1.3.6.1.4.1.5962.1.2.0.1175775771.5702.0",
                         {path}});
    }
    return studies;
  }
};

// Queried from the query dialog as a user queries: both names and descriptions read right in
// its table, and a name typed with letters outside ASCII goes out with its set declared.
TEST_P(CharsetArchiveTest, TheQueryDialogListsTheNamesOfEverySetRight) {
  DCMNetQueryDialog d;
  std::vector<std::pair<std::string, std::string>> everyone, typed;
  bool closed = false;
  QTimer poll;
  int step = 0;
  const auto rows = [&d] {
    std::vector<std::pair<std::string, std::string>> out;
    for (int32_t r = 1; r <= d.GetResultsTable()->CountRows(); ++r)
      out.emplace_back(d.GetResultsTable()->GetRow(r)->patientName,
                       d.GetResultsTable()->GetRow(r)->description);
    return out;
  };
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (d.GetDialog() == nullptr || closed) return;
    if (step == 0) {
      d.GetQueryButton()->Click();
      step = 1;
    } else if (step == 1 && d.GetOperation() == 0) {
      everyone = rows();
      d.GetPatientNameField()->SetText("Jérôme");
      d.GetQueryButton()->Click();
      step = 2;
    } else if (step == 2 && d.GetOperation() == 0) {
      typed = rows();
      closed = true;
      d.GetCancelButton()->Click();
    }
  });
  DCMNetQueryDialog::SetShownHook([&poll](DCMNetQueryDialog&) { poll.start(20); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (!closed && std::chrono::steady_clock::now() > deadline && d.GetDialog() != nullptr) {
      closed = true;
      d.GetDialog()->AttemptClose();
    }
  });
  guard.start(100);
  (void)d.Run();  // closed by Cancel
  DCMNetQueryDialog::SetShownHook({});
  const std::string log = nettest::ReadFile(QueryLogPath());
  std::vector<std::pair<std::string, std::string>> expected;
  for (const FixtureStudy& study : studies_)
    expected.emplace_back(testdata::ListedName(study.patientName), study.description);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(everyone, expected) << log << archive_->output;
  // The typed name is sent in UTF-8, and the query says so.
  EXPECT_NE(log.find("(0010,0010)=*Jérôme*"), std::string::npos) << log;
  EXPECT_NE(log.find("(0008,0005)=ISO_IR 192"), std::string::npos) << log;
  // Orthanc matches names as read; dcmqrscp compares the stored bytes, which are not the
  // typed ones.
  if (GetParam() == ArchiveKind::Orthanc)
    EXPECT_EQ(typed, (std::vector<std::pair<std::string, std::string>>{{"Buc Jérôme", "Contrôle"}}))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Archives, CharsetArchiveTest,
                         testing::Values(ArchiveKind::Dcmqrscp, ArchiveKind::Orthanc), KindName);

}  // namespace
