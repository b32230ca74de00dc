// Sending a generated series of 20 files through the send dialog with DCMTK's dcmsend to real
// archives on the loopback interface: DCMTK's storescp and Orthanc. Every file arrives, with its
// data set as it was sent.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QTimer>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomElem.h"
#include "export/zut_FileScope.h"
#include "kit/CP_ChildProcess.h"
#include "kit/CP_PushButton.h"
#include "net/zut_DICOMSendDialog.h"
#include "net_peers.h"
#include "net_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

using nettest::Archive;

// A parameterised fixture writes a small CT series, keeps the data set bytes of its files in
// sent_, starts the chosen archive on port_ and registers it as a node. The test loads the same
// folder into a patient tree, hands the series to the send dialog and works its buttons from a
// timer, because Run returns only once the dialog is closed. Both archives store below the
// "received" folder, so one comparison of its contents with sent_ serves for either. The archive
// has to be started before the dialog sends, and the shown hook set before Run.
enum class Peer { Storescp, Orthanc };

// gtest appends this to the test name, as in
// Peers/SendPeerTest.ATwentyFileSeriesArrivesWhole/storescp, and accepts only letters, digits and
// underscores in it.
std::string PeerName(const testing::TestParamInfo<Peer>& info) {
  return info.param == Peer::Storescp ? "storescp" : "Orthanc";
}

// The log check at the end of the test spells out "file 20" itself, so it has to change together
// with this number.
constexpr int kSeriesFiles = 20;

// The data sets of every regular file below a folder.
std::multiset<std::string> DataSetsBelow(const std::string& folder) {
  // A multiset ignores the names and order an archive gives its files but still counts copies: a
  // file stored twice makes the comparison fail.
  std::multiset<std::string> sets;
  // With an error code, a folder that cannot be opened gives an empty set instead of an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = nettest::DataSetBytes(e.path().string());
    if (!bytes.empty()) sets.insert(bytes);
  }
  return sets;
}

class SendPeerTest : public nettest::NetTest, public testing::WithParamInterface<Peer> {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(doctest::SetUpComponents());
    ::mkdir(dir_.file("series").c_str(), 0700);
    ::mkdir(dir_.file("received").c_str(), 0700);
    // The last file, i = 19, is ct119.dcm with instance number 20 and position 0\0\38; starting
    // the names at 100 keeps name order equal to instance order.
    for (int i = 0; i < kSeriesFiles; ++i) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 16;
      spec.modality = "CT";
      spec.extra = {{{0x0010, 0x0010}, "SEND^SERIES"},
                    {{0x0010, 0x0020}, "S20"},
                    {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.54.20"},
                    {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.54.20.1"},
                    {{0x0020, 0x0011}, "1"},
                    {{0x0020, 0x0013}, std::to_string(i + 1)},
                    {{0x0020, 0x0032}, "0\\0\\" + std::to_string(i * 2)},
                    {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"}};
      const std::string path = dir_.file("series") + "/ct" + std::to_string(100 + i) + ".dcm";
      ASSERT_EQ(testdata::WriteDicom(path, spec), "");
      sent_.insert(nettest::DataSetBytes(path));
    }
    ASSERT_EQ(sent_.size(), static_cast<size_t>(kSeriesFiles));
    port_ = nettest::FreeLoopbackPort();
    ASSERT_GT(port_, 1024);
    if (GetParam() == Peer::Storescp) {
      archive_ = std::make_unique<Archive>();
      ASSERT_TRUE(
          archive_->Start(CP_FindExecutable("storescp", ""),
                          {"-aet", "STORE", "-od", dir_.file("received"), std::to_string(port_)},
                          dir_.path(), port_))
          << archive_->output;
      AddNode("STORE", "127.0.0.1", port_, "storescp");
    } else {
      // An ASSERT that fails in there returns from that method only, so the call stays the last
      // step of SetUp.
      StartOrthanc();
    }
  }
  void TearDown() override {
    // The hook refers to locals of the test body, which are gone by now.
    DCMSendDialog::SetShownHook({});
    EndSendRun();
    root_.reset();
    archive_.reset();
    NetTest::TearDown();
  }

  void StartOrthanc() {
    const std::string program = CP_FindExecutable("Orthanc", "");
    ASSERT_FALSE(program.empty()) << "Orthanc is not installed (run scripts/setup)";
    httpPort_ = nettest::FreeLoopbackPort();
    // Nothing listens on port_ yet, so the second search could have found the same number.
    ASSERT_NE(httpPort_, port_);
    const std::string folder = dir_.file("orthanc");
    ::mkdir(folder.c_str(), 0700);
    // The index has a folder of its own, which keeps the database out of "received", where the
    // stored files are compared. Compression stays off so that those files can be read back as
    // plain DICOM.
    nettest::WriteText(folder + "/orthanc.json",
                       "{\n  \"Name\" : \"OstrelSendTest\",\n  \"StorageDirectory\" : \"" +
                           dir_.file("received") + "\",\n  \"IndexDirectory\" : \"" + folder +
                           "\",\n  \"Plugins\" : [],\n  \"LuaScripts\" : [],\n"
                           "  \"HttpServerEnabled\" : true,\n  \"HttpPort\" : " +
                           std::to_string(httpPort_) +
                           ",\n  \"RemoteAccessAllowed\" : false,\n"
                           "  \"AuthenticationEnabled\" : false,\n"
                           "  \"DicomServerEnabled\" : true,\n  \"DicomAet\" : \"ORTHANC\",\n"
                           "  \"DicomPort\" : " +
                           std::to_string(port_) +
                           ",\n  \"DicomCheckCalledAet\" : false,\n"
                           "  \"StorageCompression\" : false,\n  \"SaveJobs\" : false\n}\n");
    archive_ = std::make_unique<Archive>();
    ASSERT_TRUE(archive_->Start(program, {folder + "/orthanc.json"}, folder, port_))
        << archive_->output;
    // The HTTP port may open later than the DICOM port. After 30 seconds the setup goes on
    // regardless, and a missing server then shows up in the instance count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!nettest::Accepts(httpPort_) && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    AddNode("ORTHANC", "127.0.0.1", port_, "Orthanc");
  }
  // Orthanc's own count of the instances it holds, from its REST interface.
  int OrthancInstanceCount() {
    std::string output;
    const std::string problem =
        testdata::RunProgram({"curl", "-s", "--max-time", "10",
                              "http://127.0.0.1:" + std::to_string(httpPort_) + "/statistics"},
                             output);
    EXPECT_EQ(problem, "") << output;
    const std::string key = "\"CountInstances\" : ";
    const size_t at = output.find(key);
    if (at == std::string::npos) {
      ADD_FAILURE() << output;
      return -1;
    }
    // stoi stops at the first character that is not a digit, so "20," reads as 20.
    return std::stoi(output.substr(at + key.size()));
  }

  std::multiset<std::string> sent_;
  int port_ = 0;
  // Stays 0 for storescp, which is not asked for a count.
  int httpPort_ = 0;
  std::unique_ptr<Archive> archive_;
  // Owns the elements the dialog is given, so it must outlive the dialog, a local of the test
  // body.
  std::unique_ptr<dk_PatientListRoot> root_;
};

TEST_P(SendPeerTest, ATwentyFileSeriesArrivesWhole) {
  root_ = std::make_unique<dk_PatientListRoot>();
  ASSERT_EQ(root_->LoadFileSet(nullptr, dk_FileSpec(dir_.file("series"), true), false),
            media::noErr);
  dk_DicomBaseElem* sequence = root_.get();
  // Four steps down from the root lie the elements whose children are the single files; a
  // shallower tree ends in null and fails the next check.
  for (int level = 0; level < 4 && sequence != nullptr; ++level) sequence = sequence->FirstChild();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->ChildCount(), kSeriesFiles);

  DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSeries, true, dir_.file("series"));
  std::string status;
  std::unique_ptr<QTimer> timer;
  bool started = false;
  DCMSendDialog::SetShownHook([&](DCMSendDialog& running) {
    timer = std::make_unique<QTimer>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The deadline is local to the hook and so is captured by value; the references are to objects
    // that live until Run has returned.
    QObject::connect(timer.get(), &QTimer::timeout, [&running, &started, &status, deadline] {
      if (!started) {
        started = true;
        running.GetSendButton()->Click();
        return;
      }
      // The first tick only clicks Send; later ones wait here until no operation is running or the
      // 120 seconds are over.
      if (running.GetOperation() != 0 && std::chrono::steady_clock::now() < deadline) return;
      // Read before the click on Cancel, which could change it.
      status = running.GetStatus();
      running.GetCancelButton()->Click();
      if (running.GetOperation() != 0) running.GetDialog()->AttemptClose();
    });
    timer->start(20);
  });
  // The dialog is left by Cancel even after a complete transmission, hence this result.
  EXPECT_EQ(d.Run(), media::userCanceledErr);
  // Stops the ticks, which would otherwise go on clicking the finished dialog's buttons whenever
  // events are processed.
  timer.reset();
  EXPECT_EQ(status, "Transmission finished")
      << nettest::ReadFile(SendLogPath()) << archive_->output;
  if (GetParam() == Peer::Orthanc) EXPECT_EQ(OrthancInstanceCount(), kSeriesFiles);
  EXPECT_EQ(DataSetsBelow(dir_.file("received")), sent_) << archive_->output;
  const std::string log = nettest::ReadFile(SendLogPath());
  EXPECT_NE(log.find("--- Sending file 20: "), std::string::npos);
  EXPECT_EQ(log.find("-dn"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Peers, SendPeerTest, testing::Values(Peer::Storescp, Peer::Orthanc),
                         PeerName);

}  // namespace
