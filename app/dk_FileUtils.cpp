#include "app/dk_FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "kit/CP_Exceptions.h"
#include "media/AtomicFile.h"
#include "sys/FileDescriptor.h"
#include "sys/InstanceChannel.h"
#include "sys/SystemServices.h"

const char* const kLockFileName = "ZUT_LockFile.txt";
const char* const kQueryResultsName = "Query_Results";
const char* const kRetrievedFilesName = "Retrieved_Files";
const char* const kCacheFolderName = "OstrelOE";

namespace {

struct RunTempFolder {
  bool made = false;
  dk_FileSpec folder;
  bool queryResultsMade = false;
  dk_FileSpec queryResults;
  bool retrievedFilesMade = false;
  dk_FileSpec retrievedFiles;
  uint32_t counter = 0;
  // The lock file, held locked while the run lasts: a later start tells a live run's folder
  // from one a crashed run left by it.
  std::unique_ptr<sys::FileDescriptor> lock;
  std::string parentOverride;
  std::function<uint32_t()> numberSource;
};

constexpr char kRunFolderPrefix[] = "Varnelbox Temp_";
// A run folder while it is readied, before its lock is taken: "<prefix><run folder's name>.XXXXXX".
constexpr char kStagingPrefix[] = ".ostrel-making ";
// A folder being readied younger than this may belong to a start that has not locked it yet.
constexpr time_t kStagingAgeSeconds = 60;
// The removal's thread's nice value: a killed run's spooled frames (hundreds of megabytes) take
// seconds to delete on a busy machine.
constexpr int kLeftoverRemovalNice = 10;
// Well past a cold start's first image (under a second): a nice value keeps no deletion off disk.
constexpr std::chrono::milliseconds kLeftoverRemovalDelay = std::chrono::seconds(10);

RunTempFolder& TempState() {
  static RunTempFolder state;
  return state;
}

// How many numbers are tried when the folder's name is taken.
constexpr int kTempFolderAttempts = 64;

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool IsHiddenName(const char* name) { return name[0] == '.'; }

// $TMPDIR when it names an absolute path, else /tmp.
std::string SystemTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') {
    std::string folder = tmp;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return "/tmp";
}

// The folder of this program's run folders in the user's cache folder, private to the user:
// made with mode 0700, or tightened to it when it is the user's own real folder. Empty when it
// cannot be had (no home, another user's folder, a link under its name).
std::string PrivateCacheFolder() {
  std::string cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (home != nullptr && home[0] == '/') {
    cache = JoinPath(home, ".cache");
  }
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  // Room for the run folders' names within the longest path a folder may have.
  if (cache.empty() || cache.size() > 900) return {};
  // The cache folder itself may not exist yet on a fresh account.
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  const std::string folder = JoinPath(cache, kCacheFolderName);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

// The folder run folders are made in: the one a test set, else the private folder in the user's
// cache folder, else (no home, no usable cache folder) the system's temporary folder.
std::string RunFolderParent() {
  const RunTempFolder& s = TempState();
  if (!s.parentOverride.empty()) return s.parentOverride;
  std::string cache = PrivateCacheFolder();
  return cache.empty() ? SystemTemporaryFolder() : cache;
}

// Whole path components: "/tmp/a" holds "/tmp/a/b", not "/tmp/ab".
bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

SaveFileChooser& CurrentChooser() {
  static SaveFileChooser chooser;
  return chooser;
}

int32_t CountSuffixBelow(const std::string& folder, const std::string& suffix, int depth) {
  // Deep trees are real, cycles are not possible without following links; the limit only
  // guards the stack.
  if (depth > 256) return 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int32_t count = 0;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = JoinPath(folder, entry->d_name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      count += CountSuffixBelow(path, suffix, depth + 1);
    } else if (!IsHiddenName(entry->d_name)) {
      size_t n = strlen(entry->d_name);
      if (n >= suffix.size() &&
          memcmp(entry->d_name + n - suffix.size(), suffix.data(), suffix.size()) == 0) {
        ++count;
      }
    }
  }
  closedir(dir);
  return count;
}

media::OSErr GetSubFolder(bool& made, dk_FileSpec& spec, const char* name, dk_FileSpec& out) {
  out = dk_FileSpec();
  RunTempFolder& s = TempState();
  if (!s.made) {
    dk_FileSpec folder;
    if (CreateRunTempFolder(folder) != media::noErr) return media::noErr;
  }
  if (!made) {
    EnsureFolderExists(s.folder.Path(), name);
    spec = dk_FileSpec(JoinPath(s.folder.Path(), name), true);
    made = true;
  }
  out = spec;
  return media::noErr;
}

bool EnterFolder(const dk_FileSpec& folder) {
  const std::string& path = folder.Path();
  if (path.empty() || path.size() > 1024) return false;
  return chdir(path.c_str()) == 0;
}

}  // namespace

bool IsExistingFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string XdgUserFolder(const char* variable, const char* belowHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/" + belowHome;
}

bool IsSafeFileName(const std::string& name) {
  constexpr size_t kMaxNameBytes = 255;
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool EnsureFolderExists(const std::string& parent, const std::string& name) {
  std::string path = JoinPath(parent, name);
  if (IsExistingFolder(path)) return true;
  if (mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsExistingFolder(path))) return true;
  CP_THROW_PLATFORM(errno);
}

media::OSErr CreateDirectoryForSpec(const dk_FileSpec* spec) {
  if (!spec || spec->IsEmpty()) return media::paramErr;
  if (IsExistingFolder(spec->Path())) return media::noErr;
  if (mkdir(spec->Path().c_str(), 0777) == 0) return media::noErr;
  // A folder that refuses, or a full disk, is told as such: the user can choose another.
  switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
      return media::wPrErr;
    case ENOSPC:
    case EDQUOT:
      return media::dskFulErr;
    default:
      return kCreateFolderErr;
  }
}

void FromProgramFolder(dk_FileSpec& out) {
  std::string module = sys::ModulePath();
  size_t slash = module.rfind('/');
  std::string folder =
      slash == std::string::npos ? std::string(".") : module.substr(0, slash == 0 ? 1 : slash);
  out = dk_FileSpec(folder, true);
}

std::string GetFileSpecName(const dk_FileSpec& spec) { return spec.GetTitleText(); }

std::string GetFileSpecPath(const dk_FileSpec& spec) { return spec.GetLongPathText(); }

std::string TextAfterLastColon(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return {};
  return text.substr(colon + 1);
}

media::OSErr FindDicomdirInFolder(dk_FileSpec& out, const dk_FileSpec& folder) {
  std::string exact = JoinPath(folder.Path(), "DICOMDIR");
  struct stat st {};
  if (!folder.IsEmpty() && stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    out = dk_FileSpec(exact, false);
    return media::noErr;
  }
  DIR* dir = folder.IsEmpty() ? nullptr : opendir(folder.Path().c_str());
  if (!dir) return media::fnfErr;
  media::OSErr result = media::fnfErr;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, "DICOMDIR") != 0) continue;
    std::string path = JoinPath(folder.Path(), entry->d_name);
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      out = dk_FileSpec(path, false);
      result = media::noErr;
      break;
    }
  }
  closedir(dir);
  return result;
}

media::OSErr CountFolderEntries(const dk_FileSpec& folder, int32_t& count) {
  count = 0;
  DIR* dir = folder.IsEmpty() ? nullptr : opendir(folder.Path().c_str());
  if (!dir) return media::paramErr;
  errno = 0;
  int32_t n = 0;
  while (readdir(dir)) ++n;
  bool failed = errno != 0;
  closedir(dir);
  if (failed) return media::paramErr;
  count = n;
  return media::noErr;
}

media::OSErr ListFolderFiles(const dk_FileSpec& folder, std::vector<std::string>& names,
                             int32_t& count) {
  names.clear();
  count = 0;
  DIR* dir = folder.IsEmpty() ? nullptr : opendir(folder.Path().c_str());
  if (!dir) return media::paramErr;
  while (dirent* entry = readdir(dir)) {
    if (IsHiddenName(entry->d_name)) continue;
    struct stat st {};
    if (stat(JoinPath(folder.Path(), entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  count = static_cast<int32_t>(names.size());
  return media::noErr;
}

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return {};
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool IsWithinFolder(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return path.front() == '/';
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsSystemPath(const std::string& path) {
  return IsWithinFolder("/proc", path) || IsWithinFolder("/sys", path) ||
         IsWithinFolder("/dev", path);
}

int32_t CountFilesWithSuffix(const dk_FileSpec& folder, const std::string& suffix) {
  if (folder.IsEmpty()) return 0;
  return CountSuffixBelow(folder.Path(), suffix, 0);
}

bool ResolveShortcut(CP_Window* owner, const std::string& shortcutPath, std::string& target) {
  target.clear();
  struct stat st {};
  if (shortcutPath.empty() || lstat(shortcutPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return false;
  char resolved[PATH_MAX];
  if (!realpath(shortcutPath.c_str(), resolved)) return false;
  target = resolved;
  return true;
}

media::OSErr WriteTextFile(const std::string& path, const std::string& text) {
  return media::WriteFileAtomically(path, text.data(), text.size());
}

void SetSaveFileChooser(SaveFileChooser chooser) { CurrentChooser() = std::move(chooser); }

media::OSErr RunSaveTextFileDialog(const std::string& text, const std::string& defaultName,
                                   const std::string& title) {
  std::string path;
  // Without the program's Save dialog there is no one to ask.
  if (!CurrentChooser() || !CurrentChooser()(defaultName, title, path) || path.empty())
    return media::userCanceledErr;
  return WriteTextFile(path, text);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Moves the staging folder to its run folder's name unless that name is taken.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse to replace: a plain rename replaces only an empty folder
  // (never a file or a link), and one that appeared under the name a moment ago is all it
  // could be.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

// Removes `name` in the folder `parent` (a descriptor; AT_FDCWD for a path) with everything
// in it, links taken away without being followed. Other threads may be deleting in it at the
// same time (a quit's own clean-up while the last resort runs) or still adding to it: an entry
// already gone is no failure, and a folder that another thread filled again is emptied again.
// False when something stays.
bool RemoveTreeAt(int parent, const char* name, int depth = 0) {
  // Run folders hold a sub-folder or two; a deeper tree is none of this program's making.
  constexpr int kDeepest = 16;
  constexpr int kPasses = 64;
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth >= kDeepest) return false;
  for (int pass = 0; pass < kPasses; ++pass) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      (void)RemoveTreeAt(::dirfd(dir), entry->d_name, depth + 1);  // the folder's end decides
    }
    ::closedir(dir);
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
  }
  return false;
}

bool RemoveTree(const std::string& path) { return RemoveTreeAt(AT_FDCWD, path.c_str()); }

}  // namespace

namespace {

// What RemoveRunFoldersNow removes, which another thread may call while the folders' own
// thread is busy: the run folder, and where the leftovers of dead runs are still to go.
struct PublishedFolders {
  std::mutex mutex;
  std::string own;
  std::vector<std::string> leftoverParents;
};
PublishedFolders& Published() {
  static auto* published = new PublishedFolders();
  return *published;
}
void PublishRunFolder(const std::string& path) {
  const std::lock_guard<std::mutex> hold(Published().mutex);
  Published().own = path;
}
void PublishLeftoverParents(std::vector<std::string> parents) {
  const std::lock_guard<std::mutex> hold(Published().mutex);
  Published().leftoverParents = std::move(parents);
}

}  // namespace

media::OSErr CreateRunTempFolder(dk_FileSpec& out) {
  RunTempFolder& s = TempState();
  if (s.made) {
    out = s.folder;
    return media::noErr;
  }
  std::string parent = RunFolderParent();
  // Never the working folder in its place: that may be a patient's disc or a shared folder.
  if (parent.size() > 1023 || !IsExistingFolder(parent)) return media::fnfErr;
  uint32_t number = s.numberSource ? s.numberSource() : static_cast<uint32_t>(time(nullptr));
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt, ++number) {
    char name[64];
    snprintf(name, sizeof name, "Varnelbox Temp_%u", number);
    std::string path = JoinPath(parent, name);
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) continue;
    if (errno != ENOENT) return media::fnfErr;
    // The folder is readied under a name no start removes while it is young, its lock taken,
    // and only then given its name: a folder of the run's name whose lock is free is always
    // one whose run has ended, however young it is.
    std::string staging = JoinPath(parent, std::string(kStagingPrefix) + name + ".XXXXXX");
    if (mkdtemp(staging.data()) == nullptr) return media::fnfErr;
    // The mode asked for may have been narrowed by the umask, never widened; make it exact.
    chmod(staging.c_str(), 0700);
    dk_FileSpec stagingFolder(staging, true);
    const int lockFd =
        CreateLockFile(stagingFolder) == media::noErr
            ? open(JoinPath(staging, kLockFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
            : -1;
    // Held until the run ends; the kernel lets go of it when the program dies.
    auto lock = std::make_unique<sys::FileDescriptor>(lockFd);
    int locked = lockFd >= 0 ? flock(lockFd, LOCK_EX) : -1;
    while (locked != 0 && lockFd >= 0 && errno == EINTR) locked = flock(lockFd, LOCK_EX);
    if (locked != 0) {
      lock.reset();
      (void)RemoveTree(staging);
      return media::fnfErr;
    }
    if (!RenameNoReplace(staging, path)) {
      const bool taken = errno == EEXIST || errno == ENOTEMPTY || errno == ENOTDIR;
      lock.reset();
      (void)RemoveTree(staging);
      if (taken) continue;
      return media::fnfErr;
    }
    dk_FileSpec folder(path, true);
    s.lock = std::move(lock);
    s.folder = folder;
    s.made = true;
    PublishRunFolder(path);
    out = folder;
    return media::noErr;
  }
  return media::fnfErr;
}

bool IsRunTempFolderMade() { return TempState().made; }

media::OSErr CreateLockFile(const dk_FileSpec& folder) {
  std::string path = JoinPath(folder.Path(), kLockFileName);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return media::ioErr;
  close(fd);
  return media::noErr;
}

void DeleteLockFile(const dk_FileSpec& folder) {
  unlink(JoinPath(folder.Path(), kLockFileName).c_str());
}

media::OSErr MakeTempFileSpec(dk_FileSpec& out, const std::string& prefix) {
  RunTempFolder& s = TempState();
  if (!s.made) {
    dk_FileSpec folder;
    (void)CreateRunTempFolder(folder);  // `made` tells below
    if (!s.made) return media::fnfErr;
  }
  if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos)
    return media::paramErr;
  // Names beyond NAME_MAX cannot be made; one is refused rather than cut to another name.
  if (prefix.size() + 1 + 10 > NAME_MAX) return media::paramErr;
  for (uint64_t tries = 0; tries <= UINT32_MAX; ++tries) {
    ++s.counter;
    char number[16];
    snprintf(number, sizeof number, "_%08u", s.counter);
    std::string path = JoinPath(s.folder.Path(), prefix + number);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return media::ioErr;
      out = dk_FileSpec(path, false);
      return media::noErr;
    }
  }
  return media::dirFulErr;
}

media::OSErr GetQueryResultsFolder(dk_FileSpec& out) {
  RunTempFolder& s = TempState();
  return GetSubFolder(s.queryResultsMade, s.queryResults, kQueryResultsName, out);
}

media::OSErr GetRetrievedFilesFolder(dk_FileSpec& out) {
  RunTempFolder& s = TempState();
  return GetSubFolder(s.retrievedFilesMade, s.retrievedFiles, kRetrievedFilesName, out);
}

bool SetCurrentDirToQueryResults() {
  dk_FileSpec folder;
  (void)GetQueryResultsFolder(folder);  // an empty folder is refused below
  return EnterFolder(folder);
}

bool SetCurrentDirToRetrievedFiles() {
  dk_FileSpec folder;
  (void)GetRetrievedFilesFolder(folder);  // an empty folder is refused below
  return EnterFolder(folder);
}

void DisposeRunTemporaryFolder() {
  FinishLeftoverRemoval();
  RunTempFolder& s = TempState();
  if (!s.made) return;
  DeleteLockFile(s.folder);
  std::error_code ec;
  // The working directory may be one of the sub-folders; leave it before it goes.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::string folder = s.folder.Path();
  std::string canonical = std::filesystem::weakly_canonical(folder, ec).string();
  if (!ec && IsSameOrInside(cwd.string(), canonical)) {
    std::filesystem::current_path(std::filesystem::path(folder).parent_path(), ec);
  }
  PublishRunFolder("");
  (void)RemoveTree(folder);
  std::string parentOverride = std::move(s.parentOverride);
  auto numberSource = std::move(s.numberSource);
  s = RunTempFolder();
  s.parentOverride = std::move(parentOverride);
  s.numberSource = std::move(numberSource);
}

namespace {

// The folders a start removes, on a thread of its own; never destroyed: a std::thread destroyed
// while it runs would end the program.
std::thread& LeftoverRemoval() {
  static auto* removal = new std::thread();
  return *removal;
}

// What the removal's thread waits on before it starts; never destroyed either, as the thread
// may still wait on it when the program ends.
struct LeftoverRemovalWake {
  std::mutex mutex;
  std::condition_variable changed;
  bool now = false;  // a quit wants the folders gone before it ends
  std::chrono::milliseconds delay = kLeftoverRemovalDelay;
};

LeftoverRemovalWake& LeftoverWake() {
  static auto* wake = new LeftoverRemovalWake();
  return *wake;
}

std::function<void()>& LeftoverRemovalObserver() {
  static std::function<void()> observer;
  return observer;
}

// A run folder's name: the prefix and a number.
bool IsRunFolderName(const std::string& name) {
  const size_t prefix = sizeof kRunFolderPrefix - 1;
  return name.size() > prefix && name.compare(0, prefix, kRunFolderPrefix) == 0 &&
         name.find_first_not_of("0123456789", prefix) == std::string::npos;
}

// A folder being readied for a run: the staging prefix, a run folder's name, '.' and six
// characters.
bool IsStagingFolderName(const std::string& name) {
  const size_t prefix = sizeof kStagingPrefix - 1;
  if (name.size() <= prefix + 7 || name.compare(0, prefix, kStagingPrefix) != 0) return false;
  const size_t dot = name.size() - 7;
  return name[dot] == '.' && IsRunFolderName(name.substr(prefix, dot - prefix));
}

// `own` is this run's folder (empty before it is made).
int32_t RemoveLeftoversIn(const std::string& parent, const std::string& own) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> leftovers;
  const uid_t user = geteuid();
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const bool staging = IsStagingFolderName(name);
    if (!staging && !IsRunFolderName(name)) continue;
    const std::string path = JoinPath(parent, name);
    if (!own.empty() && path == own) continue;
    // Another user's folder, or a link under the name, is not this program's to remove.
    struct stat folder {};
    if (lstat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != user)
      continue;
    // The lock file's age is the folder's (it is made with it and never written); a folder
    // without one has its own.
    time_t made = folder.st_mtime;
    const int fd = open(JoinPath(path, kLockFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const sys::FileDescriptor lock(fd);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      made = st.st_mtime;
    } else if (errno != ENOENT) {
      continue;
    }
    // A run folder gets its name only once its run holds the lock; a folder being readied may
    // not hold it yet.
    if (staging && now - made < kStagingAgeSeconds) continue;
    // A run that lives holds the lock.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    leftovers.push_back(path);
  }
  closedir(dir);
  int32_t removed = 0;
  for (const std::string& path : leftovers)
    if (RemoveTree(path)) ++removed;
  return removed;
}

// Where leftovers are looked for: the run folders' parent and, unless a test set that parent,
// the system's temporary folder, where earlier versions made them.
std::vector<std::string> LeftoverParents() {
  std::vector<std::string> parents{RunFolderParent()};
  if (TempState().parentOverride.empty() && SystemTemporaryFolder() != parents.front())
    parents.push_back(SystemTemporaryFolder());
  return parents;
}

}  // namespace

int32_t RemoveLeftoverRunFolders() {
  const RunTempFolder& s = TempState();
  int32_t removed = 0;
  for (const std::string& parent : LeftoverParents())
    removed += RemoveLeftoversIn(parent, s.made ? s.folder.Path() : std::string());
  return removed;
}

void RemoveRunFoldersNow() {
  PublishedFolders& p = Published();
  const std::lock_guard<std::mutex> hold(p.mutex);
  // The removal a quit would wait for, done here: a thread of its own may be running it too,
  // and what one of them removes the other finds gone.
  for (const std::string& parent : p.leftoverParents) (void)RemoveLeftoversIn(parent, p.own);
  if (!p.own.empty()) (void)RemoveTree(p.own);
}

void StartLeftoverRemoval() {
  FinishLeftoverRemoval();
  const RunTempFolder& s = TempState();
  const std::vector<std::string> parents = LeftoverParents();
  std::string own = s.made ? s.folder.Path() : std::string();
  PublishLeftoverParents(parents);
  try {
    const std::chrono::milliseconds delay = [] {
      const std::lock_guard<std::mutex> lock(LeftoverWake().mutex);
      return LeftoverWake().delay;
    }();
    LeftoverRemoval() = std::thread([parents, own, delay, observer = LeftoverRemovalObserver()] {
      pthread_setname_np(pthread_self(), "ostrel-leftover");
      // Behind the program's own threads: the first image does not wait for a deletion. A
      // program started already lowered (under nice, say) still puts its deletion one step
      // behind itself.
      const auto self = static_cast<id_t>(gettid());
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, self);
      if (errno == 0 && nice < 19)
        (void)setpriority(PRIO_PROCESS, self, std::max(kLeftoverRemovalNice, nice + 1));
      {
        LeftoverRemovalWake& wake = LeftoverWake();
        std::unique_lock<std::mutex> lock(wake.mutex);
        (void)wake.changed.wait_for(lock, delay, [&wake] { return wake.now; });
      }
      if (observer) observer();
      for (const std::string& parent : parents)
        (void)RemoveLeftoversIn(parent, own);  // what stays goes at a later start
    });
  } catch (const std::system_error&) {
    for (const std::string& parent : parents)
      (void)RemoveLeftoversIn(parent, own);  // no thread to be had: the start waits for it
  }
}

void FinishLeftoverRemoval() {
  if (!LeftoverRemoval().joinable()) return;
  LeftoverRemovalWake& wake = LeftoverWake();
  {
    const std::lock_guard<std::mutex> lock(wake.mutex);
    wake.now = true;
  }
  wake.changed.notify_one();
  LeftoverRemoval().join();
  PublishLeftoverParents({});
  const std::lock_guard<std::mutex> lock(wake.mutex);
  wake.now = false;
}

void SetLeftoverRemovalObserver(std::function<void()> observer) {
  LeftoverRemovalObserver() = std::move(observer);
}

std::chrono::milliseconds SetLeftoverRemovalDelay(std::chrono::milliseconds delay) {
  LeftoverRemovalWake& wake = LeftoverWake();
  const std::lock_guard<std::mutex> lock(wake.mutex);
  return std::exchange(wake.delay, delay);
}

void SetRunTempParentFolder(const std::string& folder) { TempState().parentOverride = folder; }

void SetRunTempNumberSource(std::function<uint32_t()> source) {
  TempState().numberSource = std::move(source);
}
