#pragma once
// Real archives for the network tests, started by the tests on the loopback interface:
// DCMTK's dcmqrscp with a small configuration and Orthanc with a configuration written here,
// each on a free port, loaded with two fixture studies, and stopped at the end. Every wait is
// bounded.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_ChildProcess.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/file_limits.h"

namespace nettest {

// Whether this test program runs in a network of its own (LoopbackNetwork_test.cpp).
bool InPrivateNetwork();

// A TCP port on 127.0.0.1 that nobody listens on now.
inline int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t length = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

inline bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// One study of the fixtures: its patient, date, description, modality and image files.
struct FixtureStudy {
  std::string patientName, patientID, birthDate, studyDate, description, modality, uid;
  std::vector<std::string> files;
};

// Two studies written with DCMTK: 3 CT images of DOE^JANE (2024-03-15) and 2 MR images of
// ROE^RICHARD (2023-01-01), the second without a referring physician, as many studies are.
inline std::vector<FixtureStudy> WriteFixtureStudies(const std::string& folder) {
  std::vector<FixtureStudy> studies = {
      {"DOE^JANE",
       "P1",
       "19700102",
       "20240315",
       "CHEST",
       "CT",
       "1.2.826.0.1.3680043.9.7433.53.1",
       {}},
      {"ROE^RICHARD",
       "P2",
       "19651231",
       "20230101",
       "HEAD",
       "MR",
       "1.2.826.0.1.3680043.9.7433.53.2",
       {}},
  };
  const int counts[] = {3, 2};
  for (size_t s = 0; s < studies.size(); ++s) {
    FixtureStudy& st = studies[s];
    for (int i = 0; i < counts[s]; ++i) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 16;
      spec.modality = st.modality;
      spec.extra = {{{0x0010, 0x0010}, st.patientName},
                    {{0x0010, 0x0020}, st.patientID},
                    {{0x0010, 0x0030}, st.birthDate},
                    {{0x0008, 0x0020}, st.studyDate},
                    {{0x0008, 0x0030}, "101010"},
                    {{0x0008, 0x1030}, st.description},
                    {{0x0008, 0x0050}, "ACC" + std::to_string(s)},

                    {{0x0020, 0x000D}, st.uid},
                    {{0x0020, 0x000E}, st.uid + ".1"},
                    {{0x0020, 0x0013}, std::to_string(i + 1)}};
      if (s == 0) spec.extra.push_back({{0x0008, 0x0090}, "WHO^DOCTOR"});
      const std::string path = folder + "/" + st.modality + std::to_string(i) + ".dcm";
      const std::string problem = testdata::WriteDicom(path, spec);
      EXPECT_EQ(problem, "");
      st.files.push_back(path);
    }
  }
  return studies;
}

// The data set of a DICOM file as stored: the bytes after the file meta information, found by
// its group length; empty when the file has no meta information of that form.
inline std::string DataSetBytes(const std::string& path) {
  const std::string bytes = testdata::ReadWholeFile(path);
  if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0) return std::string();
  if (bytes.compare(132, 6, std::string("\x02\x00\x00\x00UL", 6)) != 0) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 140;
  const size_t groupLength = p[0] | (p[1] << 8) | (p[2] << 16) | (size_t{p[3]} << 24);
  const size_t start = 144 + groupLength;
  return start <= bytes.size() ? bytes.substr(start) : std::string();
}

// An archive process, its output kept for the test's messages.
class Archive : public CP_ChildProcess::Listener {
 public:
  Archive() : process_(this) {}
  ~Archive() override { process_.Stop(); }

  void ChildOutput(const std::string& piece, bool) override { output += piece; }
  void ChildEnded(int32_t exitCode) override {
    ended = true;
    output += "\n(ended with " + std::to_string(exitCode) + ")\n";
  }

  // Starts it and waits until it accepts connections on `port` (at most 30 seconds).
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& folder, int port) {
    std::string error;
    if (!process_.Start(program, args, folder, &error)) {
      output += error;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts(port)) {
      if (ended || std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
  }
  void Stop() { process_.Stop(); }

  std::string output;
  bool ended = false;

 private:
  CP_ChildProcess process_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace nettest
