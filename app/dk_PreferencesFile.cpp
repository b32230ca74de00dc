/*
 * Keeps preference data as whole files in one private folder, which is worked out afresh on each
 * call from the override or the XDG configuration folder. Creating and writing first make sure
 * that folder exists; reading, testing and copying aside do not, and fail when it is missing.
 * Reads and writes move the complete block, so no file stays open between calls. The override is
 * the only state kept here, and it redirects every later path.
 */
#include "app/dk_PreferencesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/dk_FileUtils.h"
#include "media/AtomicFile.h"
#include "sys/FileDescriptor.h"

namespace {

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

// The folder holds the paths of the folders the user opened and the user's own tables: it is
// the user's alone (0700), as are the configuration folders made on the way to it. A folder
// found open to others is closed.
bool MakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path made;
  // Makes each prefix in turn: for /home/u/.config it tries /, /home, /home/u and then
  // /home/u/.config. EEXIST is the usual answer for the upper ones.
  for (const auto& part : std::filesystem::path(folder)) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back when a plain file has the name, so only this test proves there is a
  // folder.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
    (void)::chmod(folder.c_str(), 0700);  // where it cannot be, the file itself is still 0600
  return true;
}

}  // namespace

std::string PreferencesFolder() {
  // Setting an empty override brings back the XDG folder.
  if (!FolderOverride().empty()) return FolderOverride();
  return XdgUserFolder("XDG_CONFIG_HOME", ".config") + "/OstrelOE";
}

void SetPreferencesFolder(const std::string& folder) { FolderOverride() = folder; }

std::string dk_PreferencesFile::PathOf(const std::string& fileName) const {
  return PreferencesFolder() + "/" + fileName;
}

bool dk_PreferencesFile::Exists(const std::string& fileName) const {
  if (fileName.empty()) return false;
  struct stat st {};
  return ::stat(PathOf(fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

media::OSErr dk_PreferencesFile::Create(const std::string& fileName) const {
  if (fileName.empty()) return media::paramErr;
  if (!MakeFolder(PreferencesFolder())) return media::ioErr;
  // An existing file counts as success and keeps its contents.
  if (Exists(fileName)) return media::noErr;
  sys::FileDescriptor fd(
      ::open(PathOf(fileName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return fd.get() >= 0 ? media::noErr : media::ioErr;
}

media::OSErr dk_PreferencesFile::ReadAll(const std::string& fileName, std::string* block) const {
  if (!block) return media::paramErr;
  // Emptied before anything can fail, so an error never leaves old bytes with the caller.
  block->clear();
  if (fileName.empty()) return media::paramErr;
  sys::FileDescriptor fd(::open(PathOf(fileName).c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file gives fnfErr, which lets a caller tell it from one that exists but can't
  // be opened.
  if (fd.get() < 0) return errno == ENOENT ? media::fnfErr : media::ioErr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return media::ioErr;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxPreferencesFileSize)
    return media::ioErr;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // One read may return fewer bytes than asked: with 100 wanted and 60 received, the next asks for
  // 40 at offset 60.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return media::ioErr;
    if (n == 0) break;  // the file shrank while being read: what is there is the file
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  *block = std::move(bytes);
  return media::noErr;
}

media::OSErr dk_PreferencesFile::WriteAll(const std::string& fileName,
                                          const std::string& block) const {
  if (fileName.empty()) return media::paramErr;
  if (!MakeFolder(PreferencesFolder())) return media::ioErr;
  // The file holds the paths of the folders the user opened: it is the user's alone.
  return media::WriteFilePrivately(PathOf(fileName), block.data(), block.size());
}

std::string dk_PreferencesFile::KeepCopy(const std::string& fileName, const std::string& stamp,
                                         const std::string& block) const {
  if (fileName.empty() || fileName.find('/') != std::string::npos) return {};
  for (int n = 1; n < 100; ++n) {
    // With stamp "S", "prefs" is tried as "prefs S", then "prefs S 2", up to "prefs S 99". O_EXCL
    // keeps earlier copies from being overwritten.
    std::string path = PathOf(fileName) + " " + stamp;
    if (n > 1) path += " " + std::to_string(n);
    sys::FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    size_t put = 0;
    while (put < block.size()) {
      const ssize_t w = ::write(fd.get(), block.data() + put, block.size() - put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      put += static_cast<size_t>(w);
    }
    // The path is returned only once every byte is written and synced; a partial copy is removed,
    // and the empty answer means none was kept.
    if (put == block.size() && ::fsync(fd.get()) == 0) return path;
    ::unlink(path.c_str());
    return {};
  }
  return {};
}
