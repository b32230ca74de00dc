// anonymize_large: anonymized copies of files whose bulk is one value the copy overwrites, and
// of deflated files that would inflate far beyond any real file.
//
//   anonymize_large   writes files holding a private value of 32 and of 64 MiB (a vendor's raw
//                     data, which the copy zeroes), a deflated data set of about 500 KB that
//                     inflates to 500 MiB, and one padded past any ratio check (3 MiB of noise,
//                     then zeros: about 3.6 MB that inflate to 500 MiB); copies each in a child
//                     process of its own and prints the time and the child's peak memory over
//                     what it had at its start. It times `dcmdump +M` reading the padded file in
//                     the same run, and opens a folder of four padded files through the viewer's
//                     loader in a child process.
//
// Goal lines: the 64 MiB copy takes about twice the 32 MiB one (the copy is linear in the
// file), its peak memory is a small part of the copy's size (the copy streams), the deflated
// file is refused at once with little memory, the padded one is done or refused with little
// memory in about the time dcmdump takes to read it, and the folder of four opens with little
// memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "export/zut_Anonymize.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaLayer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

bool SetUpComponents() {
  return media::InitializeMediaLayer() == media::noErr &&
         dicom::RegisterDicomComponents() == media::noErr;
}

// Explicit VR little endian elements.
struct Bytes {
  std::vector<uint8_t> b;
  void U16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Header(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
    U16(g);
    U16(e);
    b.push_back(static_cast<uint8_t>(vr[0]));
    b.push_back(static_cast<uint8_t>(vr[1]));
    if (std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "OW") == 0) {
      U16(0);
      U32(length);
    } else {
      U16(static_cast<uint16_t>(length));
    }
  }
  void Text(uint16_t g, uint16_t e, const char* vr, std::string value) {
    if (value.size() % 2) value.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    Header(g, e, vr, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
  }
  void US(uint16_t g, uint16_t e, uint16_t v) {
    Header(g, e, "US", 2);
    U16(v);
  }
};

Bytes FileStart(const char* syntax) {
  Bytes meta;
  meta.Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Text(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.9.7777.49.1");
  meta.Text(0x0002, 0x0010, "UI", syntax);
  Bytes out;
  out.b.assign(128, 0);
  out.b.insert(out.b.end(), {'D', 'I', 'C', 'M'});
  out.Header(0x0002, 0x0000, "UL", 4);
  out.U32(static_cast<uint32_t>(meta.b.size()));
  out.b.insert(out.b.end(), meta.b.begin(), meta.b.end());
  return out;
}

// The data set before the large value: identifying values and a vendor's private block.
Bytes DataSetHead(uint64_t valueSize) {
  Bytes ds;
  ds.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
  ds.Text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.9.7777.49.1");
  ds.Text(0x0008, 0x0060, "CS", "OT");
  ds.Text(0x0009, 0x0010, "LO", "BENCH VENDOR");
  ds.Header(0x0009, 0x1001, "OB", static_cast<uint32_t>(valueSize));
  return ds;
}

Bytes DataSetTail() {
  Bytes ds;
  ds.Text(0x0010, 0x0010, "PN", "BENCH^LARGE^VALUE");
  ds.Text(0x0010, 0x0020, "LO", "BENCH-49");
  ds.Text(0x0010, 0x0030, "DA", "19620315");
  ds.US(0x0028, 0x0010, 2);
  ds.US(0x0028, 0x0011, 2);
  ds.US(0x0028, 0x0100, 8);
  ds.Header(0x7FE0, 0x0010, "OB", 4);
  ds.b.insert(ds.b.end(), {1, 2, 3, 4});
  return ds;
}

// A file whose private value of `valueSize` bytes holds a vendor's pattern.
bool WriteLargeValue(const std::string& path, uint64_t valueSize) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const Bytes start = FileStart("1.2.840.10008.1.2.1");
  const Bytes head = DataSetHead(valueSize);
  out.write(reinterpret_cast<const char*>(start.b.data()),
            static_cast<std::streamsize>(start.b.size()));
  out.write(reinterpret_cast<const char*>(head.b.data()),
            static_cast<std::streamsize>(head.b.size()));
  std::vector<char> block(kMiB);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 26);
  for (uint64_t left = valueSize; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, block.size()));
    out.write(block.data(), n);
    left -= static_cast<uint64_t>(n);
  }
  const Bytes tail = DataSetTail();
  out.write(reinterpret_cast<const char*>(tail.b.data()),
            static_cast<std::streamsize>(tail.b.size()));
  return out.good();
}

// A deflated file whose data set inflates to `inflated` bytes, nearly all of them zeros of a
// private value, deflated as hard as deflate can; the value's first `noise` bytes are random
// (a padded bomb: too little gain for a ratio check to see it).
bool WriteDeflateBomb(const std::string& path, uint64_t inflated, uint64_t* fileSize,
                      uint64_t noise = 0) {
  const Bytes start = FileStart("1.2.840.10008.1.2.1.99");
  const Bytes tail = DataSetTail();
  const Bytes head = DataSetHead(inflated);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(start.b.data()),
            static_cast<std::streamsize>(start.b.size()));
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<uint8_t> chunk(1 << 16);
  const auto feed = [&](const uint8_t* data, size_t n, int flush) {
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      out.write(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::streamsize>(chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  feed(head.b.data(), head.b.size(), Z_NO_FLUSH);
  std::mt19937 random(96);
  std::vector<uint8_t> block(kMiB, 0);
  for (uint64_t done = 0; done < inflated;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(inflated - done, block.size()));
    for (size_t i = 0; i < n; ++i)
      block[i] = done + i < noise ? static_cast<uint8_t>(random() >> 24) : 0;
    feed(block.data(), n, Z_NO_FLUSH);
    done += n;
  }
  feed(tail.b.data(), tail.b.size(), Z_FINISH);
  deflateEnd(&zs);
  out.close();
  *fileSize = fs::file_size(path);
  return out.good();
}

struct Run {
  bool ok = false;
  int result = 0;      // the work's error code
  double ms = 0;       // wall time of the work
  double peakMiB = 0;  // the child's peak resident memory over its start
};

// Runs `work` in a child process and measures it.
Run InChild(const std::function<media::OSErr()>& work) {
  Run run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const media::OSErr err = work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double report[3] = {static_cast<double>(err), took.count(),
                              static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0};
    const ssize_t written = write(pipeFds[1], report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(pipeFds[1]);
  double report[3] = {};
  const ssize_t got = pid > 0 ? read(pipeFds[0], report, sizeof report) : -1;
  close(pipeFds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  run.ok =
      got == static_cast<ssize_t>(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.result = static_cast<int>(report[0]);
  run.ms = report[1];
  run.peakMiB = report[2];
  return run;
}

// Copies `source` into `copy` in a child process and measures it.
Run CopyInChild(const std::string& source, const std::string& copy) {
  return InChild(
      [&] { return AnonymizeFileSpec(dk_FileSpec(source, false), dk_FileSpec(copy, false)); });
}

// The best of three copies.
Run BestOf3(const std::string& source, const std::string& copy) {
  Run best;
  for (int i = 0; i < 3; ++i) {
    fs::remove(copy);
    const Run run = CopyInChild(source, copy);
    if (!run.ok) return run;
    if (i == 0 || run.ms < best.ms) best = run;
  }
  return best;
}

// Opens `folder` through the viewer's loader (as the Open command does) in a child process: the
// files it listed are the result.
Run LoadInChild(const std::string& folder) {
  return InChild([&] {
    InstallImageSourceFactory();
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    auto root = std::make_unique<dk_PatientListRoot>();
    const media::OSErr err = root->LoadFileSet(nullptr, dk_FileSpec(folder, true), false);
    return err;
  });
}

// The best of three runs of `dcmdump +M path`, its output thrown away; 0 when it cannot run.
double DcmdumpMs(const std::string& path) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execlp("dcmdump", "dcmdump", "+M", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 127)
      return 0;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (i == 0 || took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main() {
  if (!SetUpComponents()) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("anonymize_large." + std::to_string(getpid()));
  fs::create_directories(root);
  const std::string v32 = (root / "value32.dcm").string(), v64 = (root / "value64.dcm").string();
  const std::string bomb = (root / "bomb.dcm").string();
  const std::string padded = (root / "padded.dcm").string();
  const fs::path folder = root / "four";
  fs::create_directories(folder);
  uint64_t bombSize = 0, paddedSize = 0;
  if (!WriteLargeValue(v32, 32 * kMiB) || !WriteLargeValue(v64, 64 * kMiB) ||
      !WriteDeflateBomb(bomb, 500 * kMiB, &bombSize) ||
      !WriteDeflateBomb(padded, 500 * kMiB, &paddedSize, 3 * kMiB)) {
    std::fprintf(stderr, "the files could not be written\n");
    fs::remove_all(root);
    return 1;
  }
  const Run r32 = BestOf3(v32, (root / "copy32.dcm").string());
  const Run r64 = BestOf3(v64, (root / "copy64.dcm").string());
  const Run rBomb = BestOf3(bomb, (root / "copybomb.dcm").string());
  const bool bombWritten = fs::exists(root / "copybomb.dcm");
  const Run rPadded = BestOf3(padded, (root / "copypadded.dcm").string());
  const double dcmdumpMs = DcmdumpMs(padded);
  // The folder's four files are the same padded file under four names.
  for (int i = 1; i <= 4; ++i)
    fs::copy_file(padded, folder / ("padded" + std::to_string(i) + ".dcm"));
  Run rFolder;
  for (int i = 0; i < 3; ++i) {
    const Run run = LoadInChild(folder.string());
    if (i == 0 || !run.ok || run.peakMiB < rFolder.peakMiB) rFolder = run;
    if (!run.ok) break;
  }
  const double copy64MiB = fs::exists(root / "copy64.dcm")
                               ? static_cast<double>(fs::file_size(root / "copy64.dcm")) / kMiB
                               : 0;
  fs::remove_all(root);
  if (!r32.ok || !r64.ok || !rBomb.ok || r32.result != 0 || r64.result != 0) {
    std::fprintf(stderr, "a copy failed: %d %d\n", r32.result, r64.result);
    return 1;
  }
  std::printf(
      "anonymize_large\t32 MiB value %.1f ms, peak +%.1f MiB\t64 MiB value %.1f ms, peak +%.1f "
      "MiB\n",
      r32.ms, r32.peakMiB, r64.ms, r64.peakMiB);
  std::printf(
      "anonymize_large\tdeflated %.0f KB (500 MiB inflated): result %d in %.1f ms, peak +%.1f "
      "MiB%s\n",
      static_cast<double>(bombSize) / 1000.0, rBomb.result, rBomb.ms, rBomb.peakMiB,
      bombWritten ? ", a copy was written" : "");
  std::printf(
      "anonymize_large\tpadded %.0f KB (3 MiB of noise, 500 MiB inflated): result %d in %.1f "
      "ms, peak +%.1f MiB; dcmdump +M %.1f ms\n",
      static_cast<double>(paddedSize) / 1000.0, rPadded.result, rPadded.ms, rPadded.peakMiB,
      dcmdumpMs);
  std::printf("anonymize_large\tfolder of four padded files loaded: result %d, peak +%.1f MiB\n",
              rFolder.result, rFolder.peakMiB);
  std::printf("goal\tanonymize/large_value_64_vs_32\t%.2f\t<=2.5\n", r64.ms / r32.ms);
  std::printf("goal\tanonymize/large_value_64_peak_over_output\t%.2f\t<=2\n",
              copy64MiB > 0 ? r64.peakMiB / copy64MiB : 99.0);
  std::printf("goal\tanonymize/deflate_bomb_refused\t%d\t==1\n",
              rBomb.result == kInflatedTooLargeErr && !bombWritten ? 1 : 0);
  std::printf("goal\tanonymize/deflate_bomb_ms\t%.1f\t<=2000\n", rBomb.ms);
  std::printf("goal\tanonymize/deflate_bomb_peak_MiB\t%.1f\t<=64\n", rBomb.peakMiB);
  // Done or refused: a copy made, or the refusal's own reason; any other ending fails the goal.
  const bool paddedEnded =
      rPadded.ok && (rPadded.result == media::noErr || rPadded.result == kInflatedTooLargeErr);
  std::printf("goal\tanonymize/padded_bomb_done_or_refused_peak_MiB\t%.1f\t<=64\n",
              paddedEnded ? rPadded.peakMiB : 99999.0);
  std::printf("goal\tanonymize/padded_bomb_vs_dcmdump\t%.2f\t<=2\n",
              dcmdumpMs > 0 && paddedEnded ? rPadded.ms / dcmdumpMs : 99.0);
  std::printf("goal\tload_folder/four_padded_bombs_peak_MiB\t%.1f\t<=256\n",
              rFolder.ok ? rFolder.peakMiB : 99999.0);
  return 0;
}
