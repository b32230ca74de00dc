#include "media/SharedReadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace media {

// The files with a descriptor open, most recently read first.
class SharedReadFiles {
 public:
  static SharedReadFiles& Get() {
    // Never destroyed: files may still be closed while the process ends.
    static SharedReadFiles* const files = new SharedReadFiles;
    return *files;
  }
  std::mutex mutex;
  std::list<SharedReadFile*> recent;
  size_t limit = kMaxSharedReadFiles;

  // Takes the open descriptor as the most recent. Called with the mutex held.
  void Hold(SharedReadFile* file, int fd) {
    file->fd_ = fd;
    recent.push_front(file);
    file->place_ = recent.begin();
  }
  // Gives back the descriptors read longest ago beyond the limit, of files no one is reading.
  // Called with the mutex held.
  void Trim() {
    for (auto it = recent.end(); recent.size() > limit && it != recent.begin();) {
      --it;
      SharedReadFile* file = *it;
      if (file->users_ > 0) continue;
      ::close(file->fd_);
      file->fd_ = -1;
      it = recent.erase(it);
    }
  }
};

OSErr SharedReadFile::Open(const std::string& path, std::unique_ptr<SharedReadFile>* out) {
  out->reset();
  // Without O_NONBLOCK the open of a named pipe waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fnfErr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fnfErr;
  }
  out->reset(new SharedReadFile(fd, st, path));
  return noErr;
}

SharedReadFile::SharedReadFile(int fd, const struct stat& st, const std::string& path)
    : size_(static_cast<uint64_t>(st.st_size)),
      device_(st.st_dev),
      inode_(st.st_ino),
      modified_(st.st_mtim),
      path_(path) {
  SharedReadFiles& files = SharedReadFiles::Get();
  const std::lock_guard<std::mutex> lock(files.mutex);
  files.Hold(this, fd);
  files.Trim();
}

SharedReadFile::~SharedReadFile() {
  SharedReadFiles& files = SharedReadFiles::Get();
  const std::lock_guard<std::mutex> lock(files.mutex);
  if (fd_ >= 0) {
    ::close(fd_);
    files.recent.erase(place_);
  }
}

int SharedReadFile::Acquire() {
  SharedReadFiles& files = SharedReadFiles::Get();
  const std::lock_guard<std::mutex> lock(files.mutex);
  ++users_;
  if (fd_ >= 0) {
    files.recent.splice(files.recent.begin(), files.recent, place_);
    return fd_;
  }
  const int again = OpenAgain();
  if (again < 0) return -1;
  files.Hold(this, again);
  files.Trim();
  return fd_;
}

void SharedReadFile::Release() {
  const std::lock_guard<std::mutex> lock(SharedReadFiles::Get().mutex);
  --users_;
}

void SharedReadFile::Closed() {
  SharedReadFiles& files = SharedReadFiles::Get();
  const std::lock_guard<std::mutex> lock(files.mutex);
  if (fd_ < 0) return;
  fd_ = -1;
  files.recent.erase(place_);
}

int SharedReadFile::OpenAgain() const {
  const int again = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (again < 0) return -1;
  struct stat st {};
  if (::fstat(again, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device_ ||
      st.st_ino != inode_ || static_cast<uint64_t>(st.st_size) != size_ ||
      st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec) {
    ::close(again);
    return -1;
  }
  return again;
}

size_t SharedReadFile::OpenCount() {
  SharedReadFiles& files = SharedReadFiles::Get();
  const std::lock_guard<std::mutex> lock(files.mutex);
  return files.recent.size();
}

size_t SharedReadFile::SetLimitForTesting(size_t limit) {
  SharedReadFiles& files = SharedReadFiles::Get();
  const std::lock_guard<std::mutex> lock(files.mutex);
  const size_t before = files.limit;
  files.limit = limit;
  files.Trim();
  return before;
}

}  // namespace media
