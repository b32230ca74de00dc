// Sending 200 small generated CT files to DCMTK's storescp on the loopback interface through the
// viewer's send runs (one dcmsend run, one association, per file, each started when the
// previous one has ended) beside one dcmsend call over the same files, in the same run.
// Ends with one goal line.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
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

constexpr int kFiles = 200;
constexpr int kSide = 64;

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
  for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint16_t>((p * 7 + i) & 0xFFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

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
  ~Process() override { process_.Stop(); }
  bool Start(const std::string& program, const std::vector<std::string>& args) {
    std::string error;
    return process_.Start(program, args, std::string(), &error);
  }
  void ChildOutput(const std::string&, bool) override {}
  void ChildEnded(int32_t code) override {
    ended = true;
    exitCode = code;
  }
  bool ended = false;
  int32_t exitCode = -1;

 private:
  CP_ChildProcess process_;
};

// Takes each run's end notice and ends the modal wait for it.
class EndWaiter : public CP_Dialog {
 public:
  EndWaiter() : CP_Dialog(nullptr, nullptr, 0, 0, 10, 10) {}
  void HandleWindowMessage(uint32_t message, intptr_t payload) override {
    if (message == kMsgChildProcessEnded) {
      code = static_cast<int32_t>(payload);
      EndModal(1);
    }
  }
  int32_t code = -1;
};

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::InitResources();

  char folderTemplate[] = "/tmp/ostrel-send-bench-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const std::string root = folderTemplate;
  const std::string files = root + "/files";
  std::filesystem::create_directories(files);
  std::filesystem::create_directories(root + "/received-runs");
  std::filesystem::create_directories(root + "/received-one");
  SetNodeConfigurationPath(root + "/no-nodes.conf");
  SetNetLogFolder(root + "/logs");

  SendList list(kFiles);
  std::vector<std::string> oneCall;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = files + "/ct" + std::to_string(1000 + i) + ".dcm";
    if (!WriteFile(path, i)) return 1;
    list[static_cast<size_t>(i)].SetPath(path);
    oneCall.push_back(path);
  }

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
  auto receiveInto = [&](const std::string& folder) {
    auto p = std::make_unique<Process>();
    if (!p->Start(storescp, {"-aet", "STORE", "-od", folder, std::to_string(port)})) return p;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Accepts(port) && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return p;
  };

  // The viewer's send runs, one file after the other.
  auto archive = receiveInto(root + "/received-runs");
  EndWaiter waiter;
  int failures = 0;
  const auto runsStart = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kFiles; ++i) {
    waiter.code = -1;
    if (StartSendOfFile(i, &waiter, nullptr, list) != media::noErr) return 1;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&waiter] { waiter.EndModal(2); });
    limit.start(30000);
    (void)waiter.RunModal();
    failures += waiter.code != 0 ? 1 : 0;
    EndSendRun();
  }
  const std::chrono::duration<double, std::milli> runsMs =
      std::chrono::steady_clock::now() - runsStart;
  archive.reset();

  // One dcmsend call over the same files.
  archive = receiveInto(root + "/received-one");
  Process one;
  std::vector<std::string> args = {"-aet",  "BENCH",     "-aec",
                                   "STORE", "127.0.0.1", std::to_string(port)};
  args.insert(args.end(), oneCall.begin(), oneCall.end());
  const auto oneStart = std::chrono::steady_clock::now();
  if (!one.Start(dcmsend, args)) return 1;
  const auto deadline = oneStart + std::chrono::seconds(120);
  while (!one.ended && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const std::chrono::duration<double, std::milli> oneMs =
      std::chrono::steady_clock::now() - oneStart;
  archive.reset();

  const size_t viaRuns = CountFiles(root + "/received-runs");
  const size_t viaOne = CountFiles(root + "/received-one");
  std::printf("send runs: %d files in %.0f ms (%.1f ms per file), %zu received, %d failed\n",
              kFiles, runsMs.count(), runsMs.count() / kFiles, viaRuns, failures);
  std::printf("one dcmsend: %d files in %.0f ms, %zu received, exit code %d\n", kFiles,
              oneMs.count(), viaOne, one.exitCode);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (viaRuns != kFiles || viaOne != kFiles || failures != 0) {
    std::fprintf(stderr, "not every file arrived\n");
    return 1;
  }
  std::printf("goal\tsend/one_dcmsend\t%.2f\t<=4\n", runsMs.count() / oneMs.count());
  return 0;
}
