#include "components/DicomByteSource.h"

#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "media/SharedReadFile.h"

namespace dicom {

namespace {

// io_uring rings, one lent to each thread that reads in batches, made at its first batch: a
// batch then costs one system call, where a pread each costs one each (ten small reads far
// apart in a file took four times as long as preads as in one batch). A thread never waits for
// another's batch. A ring outlives its thread and goes to the next thread: making one costs the
// kernel a millisecond of work on every core (it patches its code when the first ring of the
// machine appears, and again when the last goes), which threads that come and go must not
// cause. Without a ring (a kernel or sandbox that refuses them, or a ring that failed) every
// read is a pread.
class ReadRing {
 public:
  // The ring lent to the calling thread, or null.
  static ReadRing* ForThisThread() {
    // A child of fork shares the rings' memory with its parent: it reads without them.
    if (Forked().load(std::memory_order_relaxed)) return nullptr;
    thread_local const Lease lease;
    return lease.ring != nullptr && lease.ring->ready_ ? lease.ring : nullptr;
  }

  ReadRing(const ReadRing&) = delete;
  ReadRing& operator=(const ReadRing&) = delete;

  // Reads ranges [0, count) of the file, marking those read whole. With `thenClose` the last
  // batch also closes `fd`; true when it did (the descriptor is then the kernel's: it is not
  // to be used or closed again).
  bool Read(int fd, ByteRange* ranges, size_t count, bool thenClose = false) {
    // The close needs an entry of the last batch.
    const size_t perBatch = thenClose ? kEntries - 1 : kEntries;
    bool closed = false;
    for (size_t first = 0; first < count && ready_; first += perBatch) {
      const size_t n = std::min(count - first, perBatch);
      closed = ReadBatch(fd, ranges + first, n, thenClose && first + n == count);
    }
    return closed;
  }

 private:
  static constexpr size_t kEntries = 64;

  // The rings no thread holds. Never destroyed: threads may still read while the process ends.
  struct Pool {
    std::mutex mutex;
    std::vector<ReadRing*> idle;
    std::vector<ReadRing*> failed;
  };
  static Pool& ThePool() {
    static Pool* const pool = new Pool;
    return *pool;
  }
  static std::atomic<bool>& Forked() {
    static std::atomic<bool> forked{false};
    return forked;
  }

  // A thread's ring, from the pool or made, back to the pool when the thread ends.
  struct Lease {
    ReadRing* ring = nullptr;
    Lease() {
      static const bool watched =
          pthread_atfork(nullptr, nullptr, [] { Forked().store(true); }) == 0;
      if (!watched) return;
      {
        Pool& pool = ThePool();
        const std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.idle.empty()) {
          ring = pool.idle.back();
          pool.idle.pop_back();
          return;
        }
      }
      ring = new (std::nothrow) ReadRing;
    }
    ~Lease() {
      // In a child of fork the pool's lock may have been copied held by another thread.
      if (ring == nullptr || Forked().load(std::memory_order_relaxed)) return;
      if (!ring->made_) {
        delete ring;
        return;
      }
      Pool& pool = ThePool();
      const std::lock_guard<std::mutex> lock(pool.mutex);
      // A ring that failed may still have reads landing: it is kept, never used again.
      (ring->ready_ ? pool.idle : pool.failed).push_back(ring);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
  };

  ReadRing() { made_ = ready_ = io_uring_queue_init(kEntries, &ring_, 0) == 0; }

  // True when `close` was asked for and submitted.
  bool ReadBatch(int fd, ByteRange* ranges, size_t count, bool close) {
    size_t queued = 0;
    for (; queued < count; ++queued) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (sqe == nullptr) break;
      const ByteRange& r = ranges[queued];
      io_uring_prep_read(sqe, fd, r.buffer, static_cast<unsigned>(r.size), r.offset);
      io_uring_sqe_set_data64(sqe, queued);
    }
    // Behind the reads, unordered: each read takes its own hold of the file when the kernel
    // first issues it, which for every entry of a submission happens in order, so the close
    // cannot pull the file from under a read of the batch.
    if (close && queued == count) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (sqe != nullptr) {
        io_uring_prep_close(sqe, fd);
        // A field the close must leave zero makes the kernel refuse it, as one that knows no
        // close through a ring does.
        if (refuseCloseForTesting) sqe->off = 1;
        io_uring_sqe_set_data64(sqe, kCloseEntry);
        ++queued;
      } else {
        close = false;
      }
    } else {
      close = false;
    }
    bool refused = false;
    const int submitted = io_uring_submit_and_wait(&ring_, static_cast<unsigned>(queued));
    // Every submitted read is waited for before the buffers go back to the caller.
    for (int done = 0; done < submitted;) {
      io_uring_cqe* cqe = nullptr;
      const int err = io_uring_wait_cqe(&ring_, &cqe);
      if (err == -EINTR) continue;
      if (err < 0) {
        // Reads may still land in their buffers: the ring is left alone and not used again.
        // A close it was given is the kernel's to finish.
        ready_ = false;
        return close && !refused && submitted == static_cast<int>(queued);
      }
      const uint64_t i = io_uring_cqe_get_data64(cqe);
      if (i < count) ranges[i].read = cqe->res >= 0 && size_t(cqe->res) == ranges[i].size;
      // A close refused (a kernel without it, a malformed entry) leaves the descriptor open;
      // one the kernel carried out gives it back whatever it answers.
      if (i == kCloseEntry)
        refused = cqe->res == -EINVAL || cqe->res == -EOPNOTSUPP || cqe->res == -EBADF;
      io_uring_cqe_seen(&ring_, cqe);
      ++done;
    }
    if (submitted != static_cast<int>(queued)) {
      // Reads left in the ring would be submitted with the next batch, into buffers long gone.
      // The close, queued last, is among what was left.
      io_uring_queue_exit(&ring_);
      made_ = ready_ = false;
      return false;
    }
    return close && !refused;
  }

  static constexpr uint64_t kCloseEntry = UINT64_MAX;

 public:
  static thread_local bool refuseCloseForTesting;

 private:
  io_uring ring_{};
  bool made_ = false;
  bool ready_ = false;
};

thread_local bool ReadRing::refuseCloseForTesting = false;

class FileByteSource final : public DicomByteSource {
 public:
  explicit FileByteSource(std::unique_ptr<media::SharedReadFile> file)
      : file_(std::move(file)), size_(file_->Size()) {}
  uint64_t Size() const override { return size_; }
  bool Identity(SourceIdentity* out) const override {
    out->device = static_cast<uint64_t>(file_->Device());
    out->inode = static_cast<uint64_t>(file_->Inode());
    out->size = size_;
    out->modifiedSeconds = static_cast<int64_t>(file_->Modified().tv_sec);
    out->modifiedNanoseconds = static_cast<int64_t>(file_->Modified().tv_nsec);
    return true;
  }
  media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) override {
    if (offset > size_ || n > size_ - offset) return media::eofErr;
    if (n == 0) return media::noErr;
    const media::SharedReadFile::Use use(*file_);
    const int fd = use.fd();
    if (fd < 0) return media::ioErr;
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
      const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return media::ioErr;
      if (got == 0) return media::eofErr;  // the file shrank under us
      p += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return media::noErr;
  }
  void ReadRanges(ByteRange* ranges, size_t count) override { Batch(ranges, count, false); }
  void ReadLastRanges(ByteRange* ranges, size_t count) override { Batch(ranges, count, true); }

 private:
  void Batch(ByteRange* ranges, size_t count, bool release) {
    // Ranges beyond the file are refused as ReadAt refuses them, before the ring sees them.
    size_t inside = 0;
    for (size_t i = 0; i < count; ++i) {
      ByteRange& r = ranges[i];
      r.read = false;
      if (r.offset <= size_ && r.size <= size_ - r.offset && r.size <= UINT32_MAX) ++inside;
    }
    ReadRing* ring = inside == count && count > 1 ? ReadRing::ForThisThread() : nullptr;
    if (ring != nullptr) {
      {
        // The file given back and not found again as it was: nothing is read.
        media::SharedReadFile::Use use(*file_);
        if (use.fd() < 0) return;
        // The close rides with the reads, where on its own it would cost a system call of its
        // own when the parser ends. Without a ring the file stays open: giving it back would
        // save nothing.
        if (ring->Read(use.fd(), ranges, count, release)) use.Closed();
      }
      // A read the ring did not bring whole (a short read, a signal) goes through ReadAt.
      for (size_t i = 0; i < count; ++i)
        if (!ranges[i].read)
          ranges[i].read =
              ReadAt(ranges[i].offset, ranges[i].size, ranges[i].buffer) == media::noErr;
      return;
    }
    DicomByteSource::ReadRanges(ranges, count);
  }

  std::unique_ptr<media::SharedReadFile> file_;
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

void RefuseRingClosesForTesting(bool refuse) { ReadRing::refuseCloseForTesting = refuse; }

void DicomByteSource::ReadRanges(ByteRange* ranges, size_t count) {
  for (size_t i = 0; i < count; ++i)
    ranges[i].read = ReadAt(ranges[i].offset, ranges[i].size, ranges[i].buffer) == media::noErr;
}

media::OSErr OpenFileByteSource(const std::string& path, std::unique_ptr<DicomByteSource>* out) {
  out->reset();
  std::unique_ptr<media::SharedReadFile> file;
  if (const media::OSErr err = media::SharedReadFile::Open(path, &file); err != media::noErr)
    return err;
  *out = std::make_unique<FileByteSource>(std::move(file));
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
