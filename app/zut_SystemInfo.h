#pragma once
// What the program tells about the system it runs on (name, version text, user, privileges,
// screens, memory) and what it hands to the desktop shell (documents, addresses, special
// folders). Everything fails quietly: false, 0, "Unknown" or an empty text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Set once by InitSystemFlags before any window exists. Every supported Linux desktop
// takes the newer look and the newer dialogs.
extern bool gThemedPanels;
extern bool gWindows7OrLater;
extern bool gWindows2000OrLater;
void InitSystemFlags();

// The maker's web site, opened by "Visit Website".
extern std::string gWebSiteAddress;

// The program file's name without its folder; an extension reading ".exe" in any case is
// removed.
std::string GetApplicationName();
std::string ApplicationNameFromModulePath(const std::string& modulePath);

// The system's name and version for the system report, e.g.
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64 x86_64".
std::string GetSystemVersionName();
// Reads PRETTY_NAME (else NAME and VERSION) of an os-release text; empty when neither is
// there. Quoted values lose their quotes and backslash escapes.
std::string OsReleasePrettyName(const std::string& osReleaseText);

// The same text written into text (replacing what it held).
void GetWindowsVersionName(std::string& text);

bool IsWow64();
bool IsWindowsNT();
bool IsWindows7OrLater();
bool IsWindows2000ReleaseOrLater();

// 2 for an administrator (root, or a member of sudo, wheel or admin), 1 for a user, 0 for a
// guest (the nobody account) or when the account cannot be read.
int32_t GetUserPrivilegeLevel();
// The current user's name (at most 127 characters), "Unknown" when it cannot be had.
std::string GetUserNameString();

struct ScreenDescription {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  double devicePixelRatio = 1.0;
};
// The screens the interface can use; none without a display.
std::vector<ScreenDescription> GetScreenDescriptions();

struct MemoryStatus {
  uint64_t totalBytes = 0;
  uint64_t availableBytes = 0;
};
MemoryStatus GetMemoryStatus();
// Reads MemTotal and MemAvailable (kB) of a /proc/meminfo text; false when MemTotal is missing.
bool ParseMemInfo(std::string_view text, MemoryStatus& status);

// Hands addresses and documents to the desktop. Tests install their own opener; an empty
// function restores the desktop's.
using ShellOpener = std::function<bool(const std::string& urlOrPath, bool isLocalFile)>;
void SetShellOpener(ShellOpener opener);
bool ShellOpenDocument(const std::string& path);

class dk_URLHandler {
 public:
  dk_URLHandler() = default;
  explicit dk_URLHandler(const std::string& address) : address_(address) {}
  virtual ~dk_URLHandler() = default;
  // Hands the address to the desktop's browser; false when nothing could open it (no browser,
  // no desktop opener) or the address is empty.
  bool OpenURL(const std::string& address);

 private:
  std::string address_;
};

enum class SpecialFolder { Documents, Desktop, Pictures, Downloads, Home, AppData, Temp };
// The folder the desktop uses for that purpose; empty when it has none.
std::string GetSpecialFolderPath(SpecialFolder folder);

// One mounted volume, given by its mount point (drives have no letters here).
class dk_Volume {
 public:
  explicit dk_Volume(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {}
  virtual ~dk_Volume() = default;
  // The mount point with a trailing separator ("/" or "/media/cdrom/"); empty when unknown.
  std::string GetRootPath() const;
  // The volume's name as a file manager shows it: the mount point's last component, or
  // "/" for the root file system.
  std::string GetDisplayName() const;
  // iso9660 or udf.
  bool IsOpticalDisc() const;

 private:
  std::string mountPoint_;
};

// The mount point of the file system that holds an absolute path (the longest matching mount
// in the mount table); "/" when none matches.
std::string MountPointOf(const std::string& absolutePath);
// Mount points and file-system types as the mount table lists them ("\040" and the like
// decoded).
struct MountEntry {
  std::string mountPoint;
  std::string type;
};
std::vector<MountEntry> ParseMountTable(const std::string& text);
