/*
 * Gathers facts about the machine from Linux sources such as os-release, /proc and the account
 * database, and passes documents and addresses on to the desktop. The text parsers take their
 * input as arguments while thin wrappers read the real files, so parsing can be tried on any text.
 * Opening goes through one shared opener function that a caller can replace. The feature flags
 * stay false until InitSystemFlags runs, so that call must come before code that reads them.
 */
#include "app/zut_SystemInfo.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "sys/InstanceChannel.h"
#include "sys/SystemServices.h"

bool gThemedPanels = false;
bool gWindows7OrLater = false;
bool gWindows2000OrLater = false;
std::string gWebSiteAddress = "https://ostrel.example/";

namespace {

// Copies to the end of the stream instead of asking for a size, because files under /proc commonly
// report a size of zero. An unreadable file gives the same empty text as an empty one.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string UnquoteOsReleaseValue(std::string value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  // The size test keeps a lone quote from matching itself as both ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// "\040" and the other octal escapes of the mount table.
std::string DecodeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits one byte (\377 is 255). For "\040" the
    // digits give 0 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

ShellOpener& CurrentOpener() {
  static ShellOpener opener;
  return opener;
}

bool OpenWithShell(const std::string& target, bool isLocalFile) {
  if (target.empty()) return false;
  // An installed opener replaces the desktop entirely: its false is the final answer, with no
  // second try.
  if (CurrentOpener()) return CurrentOpener()(target, isLocalFile);
  return sys::OpenWithDesktop(target, isLocalFile);
}

}  // namespace

void InitSystemFlags() {
  gWindows7OrLater = IsWindows7OrLater();
  gThemedPanels = IsWindows2000ReleaseOrLater();
  gWindows2000OrLater = true;
}

std::string ApplicationNameFromModulePath(const std::string& modulePath) {
  size_t slash = modulePath.rfind('/');
  std::string name = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  size_t dot = name.rfind('.');
  // The npos test must come first, since a name without a dot would otherwise move the pointer out
  // of the string. "/opt/v/Viewer.EXE" gives "Viewer", while "viewer.bin" keeps its ending.
  if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".exe") == 0) name.resize(dot);
  return name;
}

std::string GetApplicationName() { return ApplicationNameFromModulePath(sys::ModulePath()); }

std::string OsReleasePrettyName(const std::string& osReleaseText) {
  std::string pretty, name, version;
  std::istringstream in(osReleaseText);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Finding '=' proves that the line is not empty, so line[0] can be read. A key that appears
    // twice keeps its last value.
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string key = line.substr(0, eq);
    std::string value = UnquoteOsReleaseValue(line.substr(eq + 1));
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
    if (key == "VERSION") version = value;
  }
  if (!pretty.empty()) return pretty;
  if (name.empty()) return {};
  return version.empty() ? name : name + " " + version;
}

std::string GetSystemVersionName() {
  std::string name = OsReleasePrettyName(ReadWholeFile("/etc/os-release"));
  // Tried whenever the first file yields no name, not just when it is absent.
  if (name.empty()) name = OsReleasePrettyName(ReadWholeFile("/usr/lib/os-release"));
  if (name.empty()) name = "Linux";
  utsname uts{};
  if (uname(&uts) == 0) name += std::string(", kernel ") + uts.release + " " + uts.machine;
  return name;
}

void GetWindowsVersionName(std::string& text) { text = GetSystemVersionName(); }

bool IsWow64() { return false; }
bool IsWindowsNT() { return true; }
bool IsWindows7OrLater() { return true; }
bool IsWindows2000ReleaseOrLater() { return true; }

int32_t GetUserPrivilegeLevel() {
  // The effective user decides, so a program started with root's rights by an ordinary user counts
  // as an administrator.
  uid_t uid = geteuid();
  if (uid == 0) return 2;
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes then serve. The buffer must
  // outlive pw, whose strings point into it.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the account does not exist, so both are tested.
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) != 0 || !result) return 0;
  if (strcmp(pw.pw_name, "nobody") == 0) return 0;
  // The first call only counts the groups. If the second fails it returns -1, the loop does not
  // run and the level is 1.
  int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
      group* g = getgrgid(groups[static_cast<size_t>(i)]);
      if (!g) continue;
      if (strcmp(g->gr_name, "sudo") == 0 || strcmp(g->gr_name, "wheel") == 0 ||
          strcmp(g->gr_name, "admin") == 0) {
        return 2;
      }
    }
  }
  return 1;
}

std::string GetUserNameString() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* result = nullptr;
  std::string name;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
      pw.pw_name) {
    name = pw.pw_name;
  } else if (const char* env = getenv("USER")) {
    name = env;
  }
  if (name.empty()) return "Unknown";
  if (name.size() > 127) name.resize(127);
  return name;
}

std::vector<ScreenDescription> GetScreenDescriptions() {
  std::vector<ScreenDescription> screens;
  for (const sys::ScreenInfo& screen : sys::Screens()) {
    ScreenDescription d;
    d.name = screen.name;
    d.width = screen.width;
    d.height = screen.height;
    d.depth = screen.depth;
    d.devicePixelRatio = screen.devicePixelRatio;
    screens.push_back(d);
  }
  return screens;
}

// Read before every large frame buffer is made, so it is parsed in place without streams.
bool ParseMemInfo(std::string_view text, MemoryStatus& status) {
  status = {};
  bool haveTotal = false;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty()) {
    // Without a final newline, find gives npos and min turns it into the rest of the text; the
    // second min keeps remove_prefix from going past the end.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    size_t i = 0;
    while (i < line.size() && space(line[i])) ++i;
    const size_t keyStart = i;
    while (i < line.size() && !space(line[i])) ++i;
    const std::string_view key = line.substr(keyStart, i - keyStart);
    while (i < line.size() && space(line[i])) ++i;
    uint64_t value = 0;
    bool digits = false, believed = true;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      digits = true;
      // kB values beyond 2^54 would overflow the byte count; such a line is not believed.
      value = value * 10 + static_cast<uint64_t>(line[i] - '0');
      // UINT64_MAX >> 10 is 2^54 - 1, the largest kB count that still fits after the
      // multiplication by 1024. Testing after each digit also keeps value itself from wrapping.
      if (value > (UINT64_MAX >> 10)) believed = false;
      if (!believed) break;
    }
    if (key.empty() || !digits || !believed) continue;
    if (key == "MemTotal:") {
      status.totalBytes = value * 1024;
      haveTotal = true;
    } else if (key == "MemAvailable:") {
      status.availableBytes = value * 1024;
    }
  }
  return haveTotal;
}

MemoryStatus GetMemoryStatus() {
  MemoryStatus status;
  // The two lines wanted come first; a short read still holds them.
  char text[4096];
  ssize_t got = -1;
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    got = ::read(fd, text, sizeof text);
    ::close(fd);
  }
  if (got > 0 && ParseMemInfo(std::string_view(text, static_cast<size_t>(got)), status))
    return status;
  // Reached when /proc/meminfo cannot be read or has no usable MemTotal. These counts are in
  // pages: 1000 pages of 4096 bytes give 4096000 bytes. Both factors are widened before the
  // product.
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  long available = sysconf(_SC_AVPHYS_PAGES);
  if (pages > 0 && pageSize > 0) {
    status.totalBytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    if (available > 0)
      status.availableBytes = static_cast<uint64_t>(available) * static_cast<uint64_t>(pageSize);
  }
  return status;
}

void SetShellOpener(ShellOpener opener) { CurrentOpener() = std::move(opener); }

bool ShellOpenDocument(const std::string& path) { return OpenWithShell(path, true); }

bool dk_URLHandler::OpenURL(const std::string& address) {
  address_ = address;
  return OpenWithShell(address_, false);
}

std::string GetSpecialFolderPath(SpecialFolder folder) {
  sys::StandardFolder kind = sys::StandardFolder::Documents;
  switch (folder) {
    case SpecialFolder::Documents:
      kind = sys::StandardFolder::Documents;
      break;
    case SpecialFolder::Desktop:
      kind = sys::StandardFolder::Desktop;
      break;
    case SpecialFolder::Pictures:
      kind = sys::StandardFolder::Pictures;
      break;
    case SpecialFolder::Downloads:
      kind = sys::StandardFolder::Downloads;
      break;
    case SpecialFolder::Home:
      kind = sys::StandardFolder::Home;
      break;
    case SpecialFolder::AppData:
      kind = sys::StandardFolder::AppData;
      break;
    case SpecialFolder::Temp:
      kind = sys::StandardFolder::Temp;
      break;
  }
  return sys::StandardFolderPath(kind);
}

std::vector<MountEntry> ParseMountTable(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    // Splitting comes before decoding: a space in a mount point arrives as \040, and decoding
    // first would break the path into two fields. Lines with fewer than three fields are skipped.
    if (!(fields >> device >> mountPoint >> type)) continue;
    entries.push_back({DecodeMountField(mountPoint), type});
  }
  return entries;
}

std::string MountPointOf(const std::string& absolutePath) {
  std::string best = "/";
  for (const MountEntry& e : ParseMountTable(ReadWholeFile("/proc/self/mounts"))) {
    const std::string& m = e.mountPoint;
    // Only a strictly longer mount point can replace the best so far, so the order of the table
    // does not matter.
    if (m.size() <= best.size() || m.empty() || m[0] != '/') continue;
    // The match must end at a path boundary: for "/media/cdrom/a", "/media/cd" is refused because
    // an 'r' follows it, and "/media/cdrom" is taken.
    if (absolutePath.compare(0, m.size(), m) == 0 &&
        (absolutePath.size() == m.size() || absolutePath[m.size()] == '/')) {
      best = m;
    }
  }
  return best;
}

std::string dk_Volume::GetRootPath() const {
  if (mountPoint_.empty()) return {};
  return mountPoint_.back() == '/' ? mountPoint_ : mountPoint_ + "/";
}

std::string dk_Volume::GetDisplayName() const {
  std::string root = mountPoint_;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return {};
  if (root == "/") return root;
  // Trailing slashes are gone by now, so "/media/cdrom/" gives "cdrom" and not an empty name.
  size_t slash = root.rfind('/');
  return slash == std::string::npos ? root : root.substr(slash + 1);
}

bool dk_Volume::IsOpticalDisc() const {
  // Trailing slashes are cut because the mount table lists its points without them; the root keeps
  // its single slash.
  std::string root = mountPoint_;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string type;
  for (const MountEntry& e : ParseMountTable(ReadWholeFile("/proc/self/mounts"))) {
    if (e.mountPoint == root) type = e.type;  // the last mount over a point is the visible one
  }
  return type == "iso9660" || type == "udf";
}
