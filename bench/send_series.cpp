// Sending 200 small generated CT files to DCMTK's storescp on the loopback interface through the
// viewer's send runs (as many files as one dcmsend run and association takes, each run started
// when the previous one has ended) beside one storescu association over the same files, taken
// in turns several times in the same run; the medians are compared. The machine's load is
// printed with them. Ends with one goal line.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_PacsNodes.h"
#include "bench/bench_dicom.h"
#include "kit/CP_ChildProcess.h"
#include "kit/CP_Dialog.h"
#include "net/dk_NetLog.h"
#include "net/zut_DICOMSend.h"
#include "resources/resources_init.h"

namespace {

// The same count sizes the send list, ends the loop over the runs and is the number each receiving
// folder must reach for a round to count.
constexpr int kFiles = 200;
constexpr int kSide = 64;

// Gives each file a newly generated instance UID but fixed study and series UIDs, so the files
// form one series of distinct images. storescp names what it stores after the instance UID, so
// repeated UIDs would overwrite each other and the count would fall short.
bool WriteFile(const std::string& path, int i) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.1469.54.1");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.1469.54.2");
  ds->putAndInsertString(DCM_PatientName, "BENCH^SEND");
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i + 1).c_str());
  bench::PutGreyImage(ds, kSide, kSide, 16, 12);
  std::vector<uint16_t> pixels(kSide * kSide);
  // A ramp shifted by the file number and kept within twelve bits: in file 0, pixel 585 gets 4095
  // and pixel 586 gets 4102 & 0xFFF = 6.
  for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint16_t>((p * 7 + i) & 0xFFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// Binding with port 0 lets the kernel choose an unused port, which getsockname then reads back.
// The socket is closed before returning so that storescp can bind the same number. A result of 0
// means that one of the two calls failed.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// Tests for a listener with a bare TCP connection that is closed at once, without a DICOM
// association.
bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A process of the bench's own, its end noted.
class Process : public CP_ChildProcess::Listener {
 public:
  Process() : process_(this) {}
  // storescp keeps listening until it is stopped, so destroying the object is what ends a
  // receiver; archive.reset() relies on this.
  ~Process() override { process_.Stop(); }
  bool Start(const std::string& program, const std::vector<std::string>& args) {
    std::string error;
    return process_.Start(program, args, std::string(), &error);
  }
  void ChildOutput(const std::string&, bool) override {}
  // Sets the flag that viaStorescu polls while it processes events.
  void ChildEnded(int32_t code) override {
    ended = true;
    exitCode = code;
  }
  bool ended = false;
  // Stays -1 until the child has ended, so a child that is still running at the deadline is not
  // taken for a success.
  int32_t exitCode = -1;

 private:
  CP_ChildProcess process_;
};

// Takes each run's end notice and ends the modal wait for it.
class EndWaiter : public CP_Dialog {
 public:
  EndWaiter() : CP_Dialog(nullptr, nullptr, 0, 0, 10, 10) {}
  // The payload's number is the run's exit code. It is stored before the modal loop ends, because
  // viaRuns reads it as soon as RunModal returns.
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
    if (message == kMsgChildProcessEnded) {
      code = payload.Number32();
      EndModal(1);
    }
  }
  int32_t code = -1;
};

// Looks at the top level of the folder alone. The iterator throws if the folder is missing, so
// fresh() has to have created it.
size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform that is already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::InitResources();

  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char folderTemplate[] = "/tmp/ostrel-send-bench-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const std::string root = folderTemplate;
  const std::string files = root + "/files";
  std::filesystem::create_directories(files);
  std::filesystem::create_directories(root + "/received-runs");
  std::filesystem::create_directories(root + "/received-one");
  SetNodeConfigurationPath(root + "/no-nodes.conf");
  SetNetLogFolder(root + "/logs");

  // The list and oneCall receive the same paths in the same order, so both ways send identical
  // data.
  SendList list(kFiles);
  std::vector<std::string> oneCall;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = files + "/ct" + std::to_string(1000 + i) + ".dcm";
    if (!WriteFile(path, i)) return 1;
    list[static_cast<size_t>(i)].SetPath(path);
    oneCall.push_back(path);
  }

  // Chosen once: the node entry and every storescp started below use this port, so one receiver
  // must be gone before the next can listen.
  const int port = FreePort();
  gPrefs = new zut_Prefs("ostrel-send-bench", "unused-prefs");
  gPrefs->SetDefaults();
  std::strcpy(gPrefs->Record().stationAETitle, "BENCH");
  PacsEntry node;
  std::snprintf(node.mnemonic, sizeof node.mnemonic, "storescp");
  std::snprintf(node.aeTitle, sizeof node.aeTitle, "STORE");
  std::snprintf(node.address, sizeof node.address, "127.0.0.1");
  node.port = port;
  node.hasSend = 1;
  gPrefs->StoredNodes().push_back(node);

  const std::string storescp = CP_FindExecutable("storescp", "");
  const std::string dcmsend = CP_FindExecutable("dcmsend", "");
  if (storescp.empty() || dcmsend.empty()) {
    std::fprintf(stderr, "storescp and dcmsend (DCMTK) are needed\n");
    return 1;
  }
  // Starts storescp and polls until it accepts connections, for at most 20 seconds. The process is
  // returned even if it did not start or did not answer; the round then shows it as a failed send
  // or a short file count.
  auto receiveInto = [&](const std::string& folder) {
    auto p = std::make_unique<Process>();
    if (!p->Start(storescp, {"-aet", "STORE", "-od", folder, std::to_string(port)})) return p;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Accepts(port) && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return p;
  };

  const std::string storescu = CP_FindExecutable("storescu", "");
  if (storescu.empty()) {
    std::fprintf(stderr, "storescu (DCMTK) is needed\n");
    return 1;
  }
  auto loadAverage = [] {
    // getloadavg returns the number of samples it filled in, or -1 on failure; -1.0 is passed on
    // for an unknown load.
    double load[3] = {0, 0, 0};
    return ::getloadavg(load, 3) > 0 ? load[0] : -1.0;
  };
  // Empties the folder of the previous round's files, which would otherwise be counted as arrivals
  // of this one.
  auto fresh = [&](const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
  };
  EndWaiter waiter;
  // The viewer's send runs over the list; the time, and the files received.
  auto viaRuns = [&](int* failures) {
    fresh(root + "/received-runs");
    auto archive = receiveInto(root + "/received-runs");
    // The clock starts once the receiver answers, so its start-up is not part of the time.
    const auto start = std::chrono::steady_clock::now();
    // The step is at the end of the body, since each run reports how many files it took. With runs
    // of 80, first would go 0, 80, 160 and then 200, which ends the loop.
    for (int32_t first = 0; first < kFiles;) {
      waiter.code = -1;
      int32_t count = 0;
      if (StartSendOfFiles(first, &waiter, nullptr, list, &count) != media::noErr) return -1.0;
      // Local to the pass, so each run has its own two minutes and a leftover timer cannot end the
      // next run's wait. On timeout waiter.code is still -1, and that is what TakeSendResults
      // gets.
      QTimer limit;
      limit.setSingleShot(true);
      QObject::connect(&limit, &QTimer::timeout, [&waiter] { waiter.EndModal(2); });
      limit.start(120000);
      (void)waiter.RunModal();
      *failures += TakeSendResults(first, count, waiter.code, list);
      EndSendRun();
      // Moves on by at least one file, so a count of 0 cannot make the loop endless.
      first += std::max(count, 1);
    }
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    // Stopped after the time is taken and before the files are counted; this also frees the port
    // for the next receiver.
    archive.reset();
    return CountFiles(root + "/received-runs") == kFiles ? ms.count() : -1.0;
  };
  // One storescu association over the same files.
  auto viaStorescu = [&]() {
    fresh(root + "/received-one");
    auto archive = receiveInto(root + "/received-one");
    Process one;
    std::vector<std::string> args = {"-aet",  "BENCH",     "-aec",
                                     "STORE", "127.0.0.1", std::to_string(port)};
    // The files follow the peer and port on a single command line, which is what makes storescu
    // send them over one association.
    args.insert(args.end(), oneCall.begin(), oneCall.end());
    const auto start = std::chrono::steady_clock::now();
    if (!one.Start(storescu, args)) return -1.0;
    const auto deadline = start + std::chrono::seconds(120);
    while (!one.ended && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    archive.reset();
    // Needs both a clean exit and the full number of files; -1.0 marks failure, as no real time is
    // negative.
    return one.exitCode == 0 && CountFiles(root + "/received-one") == kFiles ? ms.count() : -1.0;
  };
  // Odd, so the median is a measured value: with seven rounds, v[3] is the fourth smallest.
  constexpr int kRounds = 7;
  std::vector<double> runs, ones;
  int failures = 0;
  const double loadBefore = loadAverage();
  // Alternating the two ways within each round lets a change in machine load touch both of them.
  for (int round = 0; round < kRounds; ++round) {
    const double r = viaRuns(&failures);
    const double o = viaStorescu();
    if (r < 0 || o < 0) {
      std::fprintf(stderr, "not every file arrived (round %d)\n", round + 1);
      return 1;
    }
    runs.push_back(r);
    ones.push_back(o);
    std::printf("round %d: send runs %.0f ms, one storescu association %.0f ms\n", round + 1, r, o);
  }
  const double loadAfter = loadAverage();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double runsMs = median(runs), oneMs = median(ones);
  std::printf("send runs: %d files, median %.0f ms (%.1f ms per file), %d failed\n", kFiles, runsMs,
              runsMs / kFiles, failures);
  std::printf("one storescu association: %d files, median %.0f ms\n", kFiles, oneMs);
  std::printf("load average (1 min) before %.2f, after %.2f, on %ld cores\n", loadBefore, loadAfter,
              ::sysconf(_SC_NPROCESSORS_ONLN));
  // This counter adds up over all rounds and is separate from the check for arrived files: a file
  // can arrive and still be reported as not sent.
  if (failures != 0) {
    std::fprintf(stderr, "some files were reported as not sent\n");
    return 1;
  }
  // Medians of 520 ms and 400 ms would give 1.30. The limit is printed for the reader of the line;
  // the exit code does not depend on it.
  std::printf("goal\tsend/one_storescu_association\t%.2f\t<=1.3\n", runsMs / oneMs);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
