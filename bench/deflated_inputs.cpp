// What a few hundred kilobytes of deflated data may cost the program that opens them, each
// opened alone by the program started again (offscreen, with folders of its own), beside an
// ordinary small file as the baseline: a file whose 700 frames of ones inflate to 350 MiB, and
// files of 47 million empty items of one sequence or 47 million empty private elements (their
// peak memory is big_inputs' goal; here it is a figure beside the disk each holds); and a folder
// of six of the first kind, shown (goal: the disk that the spool and the temporary folder hold
// together, at its most, within the spool's budget). The first kind, opened alone, is also played
// in a loop (it plays by itself, else Play starts it): what the program writes once its first loop
// is over, per second, is a goal too (at most 1 MB/s: its frames and its inflated copy must not
// evict each other loop after loop). The inputs are made here; `deflated_inputs
// REPRODUCERS_FOLDER` takes deflate_350MiB_ones.dcm, deflate_47M_empty_items.dcm and
// deflate_47M_empty_elements.dcm from that folder instead. Build it in a Release tree (see README)
// for real numbers.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Entry.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridBaseView.h"
#include "kit/CP_Commander.h"
#include "resources/resources_init.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Deflated inputs that claim much: what opening them costs the program.

namespace deflated {

// Little-endian explicit VR elements.
struct Bytes {
  std::string b;
  void U16(uint16_t v) { b.append({static_cast<char>(v), static_cast<char>(v >> 8)}); }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Header(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
    U16(g);
    U16(e);
    b.append(vr, 2);
    const std::string v(vr, 2);
    if (v == "OB" || v == "OW" || v == "SQ") {
      U16(0);
      U32(length);
    } else {
      U16(static_cast<uint16_t>(length));
    }
  }
  void Text(uint16_t g, uint16_t e, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    Header(g, e, vr, static_cast<uint32_t>(value.size()));
    b += value;
  }
  void US(uint16_t g, uint16_t e, uint16_t v) {
    Header(g, e, "US", 2);
    U16(v);
  }
};

// What the data set holds between its patient and its image: the kinds of input.
enum class Kind { Ones, EmptyItems, EmptyElements, Small };

constexpr uint32_t kFrames = 700;             // of 512 x 512 16-bit ones: 350 MiB
constexpr uint64_t kEmptyRecords = 47185920;  // 8 bytes each: 360 MiB

// A deflated file of the kind, instance `n` of one series, written as it is deflated: the
// hundreds of megabytes it inflates to are never held.
bool Write(const fs::path& path, Kind kind, int n) {
  const std::string uid = "1.2.826.0.1.3680043.9.7433.102." + std::to_string(n);
  Bytes meta;
  meta.Header(0x0002, 0x0001, "OB", 2);
  meta.b.append({0, 1});
  meta.Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Text(0x0002, 0x0003, "UI", uid);
  meta.Text(0x0002, 0x0010, "UI",
            kind == Kind::Small ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.1.99");
  Bytes file;
  file.b.assign(128, '\0');
  file.b += "DICM";
  file.Header(0x0002, 0x0000, "UL", 4);
  file.U32(static_cast<uint32_t>(meta.b.size()));
  file.b += meta.b;
  Bytes head;
  head.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
  head.Text(0x0008, 0x0018, "UI", uid);
  head.Text(0x0008, 0x0060, "CS", "OT");
  head.Text(0x0009, 0x0010, "LO", "BENCH VENDOR");
  head.Text(0x0010, 0x0010, "PN", "BENCH^DEFLATED");
  head.Text(0x0010, 0x0020, "LO", "DEFL102");
  head.Text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7433.102.100");
  head.Text(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7433.102.200");
  head.Text(0x0020, 0x0013, "IS", std::to_string(n));
  const bool ones = kind == Kind::Ones;
  const uint16_t side = ones ? 512 : 8;
  Bytes image;
  image.US(0x0028, 0x0002, 1);
  image.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  if (ones) image.Text(0x0028, 0x0008, "IS", std::to_string(kFrames));
  image.US(0x0028, 0x0010, side);
  image.US(0x0028, 0x0011, side);
  image.US(0x0028, 0x0100, 16);
  image.US(0x0028, 0x0101, 16);
  image.US(0x0028, 0x0102, 15);
  image.US(0x0028, 0x0103, 0);
  const uint64_t pixels = uint64_t{side} * side * 2 * (ones ? kFrames : 1);
  image.Header(0x7FE0, 0x0010, "OW", static_cast<uint32_t>(pixels));
  std::string record;
  uint64_t records = 0;
  Bytes tail;
  if (kind == Kind::EmptyItems) {
    head.Header(0x0009, 0x1020, "SQ", 0xFFFFFFFF);
    record = std::string("\xFE\xFF\x00\xE0\0\0\0\0", 8);
    records = kEmptyRecords;
    tail.b = std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8);
  } else if (kind == Kind::EmptyElements) {
    record = std::string("\x09\x00\x30\x10LO\0\0", 8);
    records = kEmptyRecords;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.b.data(), static_cast<std::streamsize>(file.b.size()));
  if (kind == Kind::Small) {
    const std::string rest = head.b + image.b + std::string(pixels, '\x01');
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    return static_cast<bool>(out);
  }
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<char> chunk(1 << 16);
  const auto feed = [&](const std::string& data, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  feed(head.b, Z_NO_FLUSH);
  std::string block;
  if (records > 0) {
    for (int i = 0; i < 1 << 17; ++i) block += record;  // 1 MiB
    for (uint64_t done = 0; done < records; done += 1 << 17)
      feed(records - done >= (1u << 17) ? block : block.substr(0, (records - done) * 8),
           Z_NO_FLUSH);
    feed(tail.b, Z_NO_FLUSH);
  }
  feed(image.b, Z_NO_FLUSH);
  block.assign(size_t{1} << 20, ones ? '\x01' : '\x00');
  for (uint64_t done = 0; done < pixels; done += block.size())
    feed(pixels - done >= block.size() ? block : block.substr(0, pixels - done), Z_NO_FLUSH);
  feed(std::string(), Z_FINISH);
  deflateEnd(&zs);
  return static_cast<bool>(out);
}

int64_t StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atoll(line.c_str() + n + 1);
  return 0;
}

// The disk that files under the folders take, named or not (the unnamed ones this process
// holds open), each file once.
int64_t DiskHeld(const std::vector<std::string>& folders) {
  std::map<std::pair<dev_t, ino_t>, int64_t> files;
  const auto under = [&](const std::string& path) {
    for (const std::string& f : folders)
      if (!f.empty() && path.compare(0, f.size() + 1, f + "/") == 0) return true;
    return false;
  };
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    struct stat st {};
    if (linkError || !under(target) || ::stat(entry.path().c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    files[{st.st_dev, st.st_ino}] = static_cast<int64_t>(st.st_blocks) * 512;
  }
  for (const std::string& folder : folders) {
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        files[{st.st_dev, st.st_ino}] = static_cast<int64_t>(st.st_blocks) * 512;
    }
  }
  int64_t total = 0;
  for (const auto& [file, bytes] : files) total += bytes;
  return total;
}

// What this process has written so far (every write, to any file), in bytes.
int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

// Opens the file or folder as the Open command does and waits until its first image is painted
// or it was refused, then for the program to rest a moment; with `loop`, plays the sequence
// shown until its first loop is over and measures what is written in the next seconds.
class Opener {
 public:
  Opener(std::string path, bool folder, bool loop)
      : path_(std::move(path)), folder_(folder), loop_(loop) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }
  int alerts = 0;
  bool shown = false;
  bool failed = false;
  double seconds = 0;
  double loopWritesMBps = -1;  // after the first loop; -1 when not measured

 private:
  void Step() {
    if (gApp == nullptr || !gStartupDone || done_) return;
    const double now = Now();
    if (start_ == 0) {
      SetAlertPresenter([this](const AlertContent&) {
        ++alerts;
        return int16_t{0};
      });
      start_ = now;
      const dk_FileSpec spec(path_, folder_);
      OpenDocument(&spec, folder_ ? kOpenFolder : kOpenAsFile);
      return;
    }
    if (restFrom_ == 0) {
      const auto& windows = zut_BrowserWin::OpenWindows();
      if (!windows.empty() && !windows.front()->IsLoading()) {
        zut_BrowserWin* win = windows.front();
        if (win->GetFrameGrid() != nullptr &&
            win->GetController().GetCurrentSequence() != nullptr) {
          win->GetFrameGrid()->GetView()->UpdateNow();
          shown = true;
          restFrom_ = now;
        }
      } else if (windows.empty() && alerts > 0) {
        restFrom_ = now;
      }
      if (restFrom_ == 0 && now - start_ > kTimeoutSeconds) {
        failed = true;
        restFrom_ = now;
      }
      return;
    }
    // What the program does after the first image (reading ahead, the rest of a folder) counts.
    if (now - restFrom_ < kRestSeconds) return;
    if (loop_ && shown && !Looped(now)) return;
    seconds = restFrom_ - start_;
    done_ = true;
    zut_BrowserWindowList::DeleteAll();
    gApp->DispatchCommand(kit_cmd::Quit);
  }

  // Plays the sequence shown; true once the writes after its first loop are measured (or the
  // run could not be measured).
  bool Looped(double now) {
    const auto& windows = zut_BrowserWin::OpenWindows();
    if (windows.empty()) return true;
    zut_BrowserWin* win = windows.front();
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    if (sequence == nullptr || win->GetFrameGrid() == nullptr) return true;
    if (playFrom_ == 0) {
      playFrom_ = now;
      if (!win->GetFrameGrid()->IsCineRunning()) (void)win->ObeyCommand(cmd::Play);
    }
    if (!win->GetFrameGrid()->IsCineRunning()) return now - playFrom_ > kLoopTimeoutSeconds;
    const int32_t frame = sequence->GetCurrentFrame();
    if (loopEnd_ == 0 && frame < lastFrame_) {
      loopEnd_ = now;
      writtenAtLoopEnd_ = BytesWritten();
    }
    lastFrame_ = frame;
    if (loopEnd_ == 0) return now - playFrom_ > kLoopTimeoutSeconds;
    if (now - loopEnd_ < kMeasuredSeconds) return false;
    loopWritesMBps =
        static_cast<double>(BytesWritten() - writtenAtLoopEnd_) / 1e6 / (now - loopEnd_);
    return true;
  }

  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static constexpr double kTimeoutSeconds = 120;
  static constexpr double kRestSeconds = 3;
  static constexpr double kLoopTimeoutSeconds = 300;
  static constexpr double kMeasuredSeconds = 15;
  std::string path_;
  bool folder_;
  bool loop_;
  double playFrom_ = 0, loopEnd_ = 0;
  int32_t lastFrame_ = 0;
  int64_t writtenAtLoopEnd_ = 0;
  QTimer timer_;
  bool done_ = false;
  double start_ = 0, restFrom_ = 0;
};

// The child: opens (and plays, with `loop`), then prints its figures on one line.
int RunOne(char* program, const std::string& path, bool folder, bool loop) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, &program);
  ostrel::InitResources();
  InstallProgramServices();
  zut_AppServices::Get().runOpenDialog = [](OpenDialogChoice&) { return media::userCanceledErr; };
  std::vector<std::string> folders;
  for (const char* name : {"XDG_CACHE_HOME", "TMPDIR"})
    if (const char* folder = std::getenv(name)) folders.emplace_back(folder);
  std::atomic<bool> sampling{true};
  std::atomic<int64_t> mostDisk{0};
  std::thread sampler([&] {
    while (sampling) {
      const int64_t held = DiskHeld(folders);
      if (held > mostDisk) mostDisk = held;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Opener opener(path, folder, loop);
  char* entryArgv[] = {program, nullptr};
  (void)ProgramEntry(1, entryArgv, zut_EntryOptions{false});
  sampling = false;
  sampler.join();
  std::printf("figures %lld %lld %d %d %.1f %.3f\n", static_cast<long long>(StatusKb("VmHWM")),
              static_cast<long long>(mostDisk.load()), opener.alerts, opener.shown ? 1 : 0,
              opener.seconds, opener.loopWritesMBps);
  return opener.failed ? 1 : 0;
}

struct Figures {
  bool ok = false;
  long long peakKb = 0, disk = 0;
  int alerts = 0, shown = 0;
  double seconds = 0;
  double loopWritesMBps = -1;
};

// The program started again on the input, with a home, cache and temporary folder of its own,
// removed after.
Figures RunChild(const std::string& self, const fs::path& work, const fs::path& input, bool folder,
                 bool loop = false) {
  Figures out;
  const fs::path home = work / "home";
  std::error_code ec;
  fs::remove_all(home, ec);
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    const fs::path dir = home / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    env.emplace_back(name, dir.string());
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("HOME", home.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(self.c_str(), self.c_str(),
          folder ? "--open-folder"
          : loop ? "--open-and-loop"
                 : "--open",
          input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t at = text.find("figures ");
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, "figures %lld %lld %d %d %lf %lf", &out.peakKb, &out.disk,
                  &out.alerts, &out.shown, &out.seconds, &out.loopWritesMBps) == 6)
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  fs::remove_all(home, ec);
  return out;
}

// Each input opened alone, then the folder of six; `reproducers`, when given, holds the files
// the goals were set on.
bool Goals(const std::string& self, const fs::path& root, const std::string& reproducers) {
  const fs::path work = root / "deflated";
  fs::create_directories(work);
  const struct {
    const char* name;
    Kind kind;
    const char* reproducer;
  } inputs[] = {
      {"small_native_baseline", Kind::Small, nullptr},
      {"deflate_350MiB_ones", Kind::Ones, "deflate_350MiB_ones.dcm"},
      {"deflate_47M_empty_items", Kind::EmptyItems, "deflate_47M_empty_items.dcm"},
      {"deflate_47M_empty_elements", Kind::EmptyElements, "deflate_47M_empty_elements.dcm"},
  };
  bool ok = true;
  for (const auto& input : inputs) {
    fs::path path = work / (std::string(input.name) + ".dcm");
    if (!reproducers.empty() && input.reproducer != nullptr) {
      path = fs::path(reproducers) / input.reproducer;
    } else if (!Write(path, input.kind, 1)) {
      std::fprintf(stderr, "could not write %s\n", input.name);
      return false;
    }
    const bool loop = input.kind == Kind::Ones;
    const Figures f = RunChild(self, work, path, false, loop);
    std::printf(
        "open %s\t%lld KB file\t%s\tpeak %.0f MB\tspool and temporary at most %.0f MB"
        "\t%d alerts\t%.1f s\n",
        input.name, static_cast<long long>(fs::file_size(path) / 1024),
        f.shown ? "shown" : "refused", f.peakKb / 1024.0, f.disk / 1048576.0, f.alerts, f.seconds);
    if (loop) {
      std::printf("play %s in a loop\twritten after the first loop %.2f MB/s\n", input.name,
                  f.loopWritesMBps);
      std::printf("goal\tdeflated_inputs/deflated_writes_mb_per_s_after_first_loop\t%.2f\t<=1\n",
                  f.loopWritesMBps);
      ok = ok && f.loopWritesMBps >= 0;
    }
    ok = ok && f.ok;
  }
  const fs::path folder = work / "six";
  fs::create_directories(folder);
  for (int n = 1; n <= 6; ++n) {
    const fs::path file = folder / ("ones" + std::to_string(n) + ".dcm");
    if (!reproducers.empty()) {
      fs::copy_file(fs::path(reproducers) / "deflate_350MiB_ones.dcm", file,
                    fs::copy_options::overwrite_existing);
    } else if (!Write(file, Kind::Ones, n)) {
      return false;
    }
  }
  const Figures f = RunChild(self, work, folder, true);
  std::printf(
      "open a folder of six deflate_350MiB_ones\t%s\tpeak %.0f MB\tspool and temporary at "
      "most %.0f MB\t%.1f s\n",
      f.shown ? "shown" : "not shown", f.peakKb / 1024.0, f.disk / 1048576.0, f.seconds);
  std::printf(
      "goal\tdeflated_inputs/folder_of_six_deflate_350MiB_spool_and_temporary_MB\t%.0f\t<=%lld\n",
      f.disk / 1048576.0, static_cast<long long>(kSpoolDiskBudget >> 20));
  std::error_code ec;
  fs::remove_all(work, ec);
  return ok && f.ok;
}

}  // namespace deflated

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 &&
      (std::strcmp(argv[1], "--open") == 0 || std::strcmp(argv[1], "--open-folder") == 0 ||
       std::strcmp(argv[1], "--open-and-loop") == 0))
    return deflated::RunOne(argv[0], argv[2], std::strcmp(argv[1], "--open-folder") == 0,
                            std::strcmp(argv[1], "--open-and-loop") == 0);
  const std::string reproducers = argc == 2 ? argv[1] : "";
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root = fs::temp_directory_path() / ("deflated_inputs." + std::to_string(getpid()));
  fs::create_directories(root);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const bool opened = deflated::Goals(self, root, reproducers);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!opened) {
    std::fprintf(stderr, "an input was not opened as expected\n");
    return 1;
  }
  return 0;
}
