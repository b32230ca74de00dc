#include "components/DicomByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dicom {

namespace {

class FileByteSource final : public DicomByteSource {
 public:
  FileByteSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileByteSource() override { ::close(fd_); }
  uint64_t Size() const override { return size_; }
  media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) override {
    if (offset > size_ || n > size_ - offset) return media::eofErr;
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return media::ioErr;
      if (got == 0) return media::eofErr;  // the file shrank under us
      p += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return media::noErr;
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemoryByteSource final : public DicomByteSource {
 public:
  explicit MemoryByteSource(std::vector<uint8_t>&& bytes) : copy_(std::move(bytes)) {
    data_ = copy_.data();
    size_ = copy_.size();
  }
  MemoryByteSource(const void* data, size_t size, bool copy) {
    if (copy) {
      copy_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      data_ = copy_.data();
    } else {
      data_ = static_cast<const uint8_t*>(data);
    }
    size_ = size;
  }
  uint64_t Size() const override { return size_; }
  media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) override {
    if (offset > size_ || n > size_ - offset) return media::eofErr;
    if (n > 0) std::memcpy(buffer, data_ + offset, n);
    return media::noErr;
  }

 private:
  std::vector<uint8_t> copy_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

media::OSErr OpenFileByteSource(const std::string& path, std::unique_ptr<DicomByteSource>* out) {
  out->reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return media::fnfErr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return media::fnfErr;
  }
  *out = std::make_unique<FileByteSource>(fd, static_cast<uint64_t>(st.st_size));
  return media::noErr;
}

std::unique_ptr<DicomByteSource> MakeOwningByteSource(std::vector<uint8_t>&& bytes) {
  return std::make_unique<MemoryByteSource>(std::move(bytes));
}

std::unique_ptr<DicomByteSource> MakeMemoryByteSource(const void* data, size_t size) {
  return std::make_unique<MemoryByteSource>(data, size, true);
}

std::unique_ptr<DicomByteSource> MakeBorrowedByteSource(const void* data, size_t size) {
  return std::make_unique<MemoryByteSource>(data, size, false);
}

}  // namespace dicom
