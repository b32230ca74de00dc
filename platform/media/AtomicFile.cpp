#include "media/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "media/Files.h"

namespace media {

namespace {

OSErr ErrorOf(int error) { return WriteErrorCode(error); }

class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Made exclusively, so that an existing file or link of that name is never written through.
  OSErr Create(const std::string& folder, const std::string& name, mode_t mode) {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(device()));
      std::string candidate = folder + "/." + name + suffix;
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ >= 0) {
        path_ = std::move(candidate);
        return noErr;
      }
      if (errno != EEXIST && errno != EINTR) return ErrorOf(errno);
    }
    return ioErr;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  [[nodiscard]] OSErr Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? noErr : ErrorOf(errno);
  }
  // After the rename the name belongs to the new file.
  void Release() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

OSErr WriteAll(int fd, const char* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorOf(errno);
    }
    if (n == 0) return ioErr;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return noErr;
}

// Replaces the file at `path` with what `fill` writes into the temporary file.
// With syncNew false a file that did not exist before is not flushed to the disk: nothing is
// lost if it is not complete after a crash, and a flush per file would dominate a walk that
// writes many small new files.
// With ownerOnly the file ends up readable and writable by its owner alone (0600), whatever
// its mode was, and is never readable by others on the way.
template <typename Fill>
OSErr ReplaceAtomically(const std::string& path, Fill fill, bool syncNew = true,
                        bool ownerOnly = false,
                        const std::function<OSErr(const std::string&)>& check = {}) {
  if (path.empty() || path.back() == '/') return paramErr;
  std::string target = path;
  struct stat old {};
  bool exists = ::lstat(target.c_str(), &old) == 0;
  if (exists && S_ISLNK(old.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) != nullptr) {
      target = resolved;
      exists = ::stat(target.c_str(), &old) == 0;
    } else {
      exists = false;  // a dangling link is replaced by the file
    }
  }
  if (exists && !S_ISREG(old.st_mode)) return paramErr;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  TemporaryFile temp;
  OSErr err = temp.Create(folder, name, ownerOnly ? 0600 : 0666);
  if (err != noErr) return err;
  if (exists) {
    // Another owner's file written by root stays theirs; an ordinary user cannot give a file
    // away, and then the file becomes theirs as any new file would.
    (void)::fchown(temp.fd(), old.st_uid, old.st_gid);  // root only
  }
  if (ownerOnly || exists) {
    const mode_t mode = ownerOnly ? 0600 : old.st_mode & 07777;
    if (::fchmod(temp.fd(), mode) != 0) return ErrorOf(errno);
  }
  err = fill(temp.fd());
  if (err != noErr) return err;
  const bool sync = exists || syncNew;
  if (sync && ::fsync(temp.fd()) != 0) return ErrorOf(errno);
  err = temp.Close();
  if (err != noErr) return err;
  if (check) {
    err = check(temp.path());
    if (err != noErr) return err;
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return ErrorOf(errno);
  temp.Release();
  if (!sync) return noErr;
  // The rename itself reaches the disk with the folder; a failure here loses nothing written.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // best effort: nothing is lost
    ::close(dir);
  }
  return noErr;
}

}  // namespace

OSErr WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  if (data == nullptr && size > 0) return paramErr;
  return ReplaceAtomically(
      path, [&](int fd) { return WriteAll(fd, static_cast<const char*>(data), size); });
}

OSErr WriteFilePrivately(const std::string& path, const void* data, size_t size) {
  if (data == nullptr && size > 0) return paramErr;
  return ReplaceAtomically(
      path, [&](int fd) { return WriteAll(fd, static_cast<const char*>(data), size); },
      /*syncNew=*/true, /*ownerOnly=*/true);
}

OSErr WriteFileAtomicallyWith(const std::string& path,
                              const std::function<OSErr(const AtomicFileSink&)>& fill,
                              const std::function<OSErr(const std::string&)>& check) {
  if (!fill) return paramErr;
  return ReplaceAtomically(
      path,
      [&](int fd) {
        const AtomicFileSink sink = [fd](const void* data, size_t size) {
          if (data == nullptr && size > 0) return paramErr;
          return WriteAll(fd, static_cast<const char*>(data), size);
        };
        return fill(sink);
      },
      /*syncNew=*/false, /*ownerOnly=*/false, check);
}

OSErr CopyFileAtomically(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno == ENOENT ? fnfErr : ioErr;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return paramErr;
  }
  const OSErr err = ReplaceAtomically(destination, [in](int out) {
    char buffer[1 << 16];
    while (true) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ioErr;
      if (n == 0) return noErr;
      const OSErr written = WriteAll(out, buffer, static_cast<size_t>(n));
      if (written != noErr) return written;
    }
  });
  ::close(in);
  return err;
}

}  // namespace media
