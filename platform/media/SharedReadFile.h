#pragma once
// Regular files opened for reading whose descriptors are few, shared out among all of them: a
// series of thousands of files, each opened by its parser and its importer and read now and
// then, must not run the process out of descriptors. Beyond kMaxSharedReadFiles the file read
// longest ago closes its descriptor and, when it is read next, opens the file again, only when
// its path still leads to the same unchanged file (device, inode, size, modification time).
// A file being read (a Use held) keeps its descriptor. Safe to use from several threads.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "media/MediaTypes.h"

namespace media {

constexpr size_t kMaxSharedReadFiles = 64;

class SharedReadFile {
 public:
  // A regular file at the path (a pipe or a device is refused without waiting on it); null
  // with fnfErr when it cannot be opened or is no regular file.
  [[nodiscard]] static OSErr Open(const std::string& path, std::unique_ptr<SharedReadFile>* out);
  ~SharedReadFile();
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;

  // The file's length when it was opened: a file opened again has it too.
  uint64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }
  // What the file was when it was opened: two opens of one unchanged file answer the same.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }
  const struct timespec& Modified() const { return modified_; }

  // The descriptor for the length of a read; -1 when the file, given back, could not be
  // opened again as the same file.
  class Use {
   public:
    explicit Use(SharedReadFile& file) : file_(file), fd_(file.Acquire()) {}
    ~Use() { file_.Release(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    int fd() const { return fd_; }
    // The descriptor is gone (the kernel closed it along with reads it was given): it is
    // neither used nor closed again; a later read opens the file again.
    void Closed() { file_.Closed(); }

   private:
    SharedReadFile& file_;
    const int fd_;
  };

  // The shared descriptors open now, and (tests only) another limit, answering the old one.
  static size_t OpenCount();
  static size_t SetLimitForTesting(size_t limit);

 private:
  friend class SharedReadFiles;
  SharedReadFile(int fd, const struct stat& st, const std::string& path);
  int Acquire();
  void Release();
  void Closed();
  int OpenAgain() const;

  // Guarded by the shared list's lock.
  int fd_ = -1;
  int users_ = 0;
  std::list<SharedReadFile*>::iterator place_;

  uint64_t size_;
  dev_t device_;
  ino_t inode_;
  struct timespec modified_;
  std::string path_;
};

}  // namespace media
