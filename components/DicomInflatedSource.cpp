#include "components/DicomInflatedSource.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_Budgets.h"
#include "sys/TerminationSignals.h"

namespace dicom {

namespace {

constexpr size_t kInChunk = size_t{64} << 10;
constexpr size_t kOutChunk = size_t{256} << 10;
// A spooled copy ranks with the frames a window keeps, and makes room as a frame being shown
// makes it: only data of a lower rank goes for it (imaging/zut_ImageBuffer.h).
constexpr uint32_t kCopyPriority = 2;
// A copy kept after its last parser ranks with the frames of sequences no longer shown.
constexpr uint32_t kKeptCopyPriority = 1;
constexpr uint32_t kCopyEvictionLimit = 3;

std::atomic<uint64_t> gInMemoryForTesting{0};
std::atomic<uint64_t> gInflations{0};

uint64_t InMemoryLimit() {
  const uint64_t test = gInMemoryForTesting.load();
  return test != 0 ? test : kInflatedInMemory;
}

// One lock for the copies and their list: a read never meets an eviction or an inflation of its
// copy half-way. Recursive, since making room for one copy may evict another.
std::recursive_mutex& CopiesLock() {
  static auto* lock = new std::recursive_mutex();
  return *lock;
}

// A file without a name in the run's temporary folder, the spool's one home: nothing of it stays
// behind however the program ends, and parsers never compete for a name.
int OpenSpoolFile() {
  dk_FileSpec folder;
  if (CreateRunTempFolder(folder) != media::noErr) return -1;
  int fd = ::open(folder.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a name of the folder's, given up at once.
  dk_FileSpec spec;
  if (MakeTempFileSpec(spec, "Inflated") != media::noErr) return -1;
  fd = ::open(spec.Path().c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::unlink(spec.Path().c_str());
  return fd;
}

bool AllZero(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// A data set inflated, shared by the parsers of its file. Its bytes are in memory, in a spool
// file, or (a spooled copy evicted) nowhere until they are read again.
class InflatedCopy final : public CacheBudgetClient {
 public:
  explicit InflatedCopy(uint64_t from) : from_(from) {}
  ~InflatedCopy() override {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    if (fd_ >= 0) ::close(fd_);
  }
  InflatedCopy(const InflatedCopy&) = delete;
  InflatedCopy& operator=(const InflatedCopy&) = delete;

  uint64_t Size() const { return size_; }
  // The parsers' sources that read it.
  void AddReader() {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    ++readers_;
  }
  void RemoveReader() {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    --readers_;
  }
  // A copy whose inflation again failed or was stopped: it holds nothing any more.
  bool Lost() const {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    return lost_ != media::noErr;
  }

  // Inflates the data set from `original`, again after an eviction (the same bytes must come).
  media::OSErr Inflate(DicomByteSource* original) {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    ++gInflations;
    DropBytes();
    ++pins_;
    uint64_t inflated = 0;
    media::OSErr err = Run(original, &inflated);
    --pins_;
    if (err == media::noErr && complete_ && inflated != size_) err = media::ioErr;  // changed
    if (err != media::noErr) {
      DropBytes();
      // Its parsers already know its size and where its elements lie: what they read next
      // fails with this, never comes from bytes that are not there. A parser made later gets a
      // copy of its own.
      if (complete_) lost_ = err;
      return err;
    }
    size_ = inflated;
    complete_ = true;
    lastUse_ = NextCacheUseStamp();
    return media::noErr;
  }

  // Reads n bytes at `at` of the inflated data, inflating them again from `original` when the
  // spool gave them up.
  media::OSErr Read(DicomByteSource* original, uint64_t at, size_t n, uint8_t* p) {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    if (lost_ != media::noErr) return lost_;
    if (at > size_ || n > size_ - at) return media::eofErr;
    lastUse_ = NextCacheUseStamp();
    if (inFile_ && fd_ < 0) {
      const media::OSErr err = Inflate(original);
      if (err != media::noErr) return err;
    }
    if (fd_ < 0) {
      if (at > memory_.size() || n > memory_.size() - at) return media::ioErr;
      std::memcpy(p, memory_.data() + at, n);
      return media::noErr;
    }
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return media::ioErr;
      if (got == 0) return media::eofErr;
      p += got;
      at += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return media::noErr;
  }

  // Only the disk is this holder's to give back: what stays in memory is small and goes with
  // its parsers.
  bool Oldest(Budget budget, uint32_t evictionLimit, uint32_t* priority,
              uint32_t* lastUse) const override {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    if (!Evictable(budget, evictionLimit)) return false;
    *priority = Priority();
    *lastUse = lastUse_;
    return true;
  }
  bool ReleaseOldest(Budget budget, uint32_t evictionLimit) override {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    if (!Evictable(budget, evictionLimit)) return false;
    ::close(fd_);
    fd_ = -1;
    spool_.GiveBackAll();
    return true;
  }
  int64_t ReleasableBytes(Budget budget, uint32_t evictionLimit) const override {
    const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
    return Evictable(budget, evictionLimit) ? spool_.bytes() : 0;
  }
  void ReleaseMemoryUnusedSince(int64_t /*sinceMs*/) override {}

 private:
  uint32_t Priority() const { return readers_ > 0 ? kCopyPriority : kKeptCopyPriority; }
  bool Evictable(Budget budget, uint32_t evictionLimit) const {
    return budget == Budget::kDisk && fd_ >= 0 && pins_ == 0 && complete_ &&
           Priority() < evictionLimit;
  }

  void DropBytes() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    inFile_ = false;
    spool_.GiveBackAll();
    std::vector<uint8_t>().swap(memory_);
  }

  media::OSErr Run(DicomByteSource* original, uint64_t* inflated) {
    const uint64_t end = original->Size();
    if (from_ > end) return media::eofErr;
    // A deflated series may inflate a hundredfold, as a crafted stream may: only what the spool
    // could not hold is refused.
    const auto budget = static_cast<uint64_t>(std::max<int64_t>(SpoolDiskBudget(), 0));
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return media::memFullErr;
    std::vector<uint8_t> in(kInChunk), chunk(kOutChunk);
    uint64_t at = from_;
    media::OSErr err = media::noErr;
    for (;;) {
      // Hundreds of megabytes take seconds: a signal that ends the program ends this too.
      if (sys::TerminationRequested()) {
        err = media::userCanceledErr;
        break;
      }
      if (zs.avail_in == 0) {
        if (at >= end) break;  // a stream cut short: what came out of it is kept
        const auto n = static_cast<size_t>(std::min<uint64_t>(in.size(), end - at));
        err = original->ReadAt(at, n, in.data());
        if (err != media::noErr) break;
        at += n;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      const int zr = inflate(&zs, Z_NO_FLUSH);
      const size_t produced = chunk.size() - zs.avail_out;
      if (produced > 0) {
        if (produced > budget - std::min(budget, *inflated)) {
          err = kInflatedTooLargeErr;
          break;
        }
        err = Append(chunk.data(), produced, *inflated);
        if (err != media::noErr) break;
        *inflated += produced;
      }
      if (zr == Z_STREAM_END) break;
      if (zr == Z_OK) continue;
      if (zr == Z_BUF_ERROR && zs.avail_in == 0) continue;  // it wants more of the stream
      err = zr == Z_MEM_ERROR ? media::memFullErr : media::codecBadDataErr;
      break;
    }
    inflateEnd(&zs);
    // The spool file gets its whole length (its last bytes may be a hole).
    if (err == media::noErr && fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(*inflated)) != 0)
      err = errno == ENOSPC ? media::dskFulErr : media::ioErr;
    return err;
  }

  // Appends inflated bytes at `at`: to memory while the data set is small, else to the spool
  // file, where runs of zeros are left as holes that take no disk.
  media::OSErr Append(const uint8_t* p, size_t n, uint64_t at) {
    if (!inFile_ && at + n <= InMemoryLimit()) {
      memory_.insert(memory_.end(), p, p + n);
      return media::noErr;
    }
    if (!inFile_) {
      fd_ = OpenSpoolFile();
      if (fd_ < 0) return media::ioErr;
      inFile_ = true;
      const media::OSErr err = WriteSparse(memory_.data(), memory_.size(), 0);
      if (err != media::noErr) return err;
      std::vector<uint8_t>().swap(memory_);
    }
    return WriteSparse(p, n, at);
  }

  media::OSErr WriteSparse(const uint8_t* p, size_t n, uint64_t at) {
    for (size_t done = 0; done < n; done += kOutChunk) {
      const size_t piece = std::min(kOutChunk, n - done);
      if (AllZero(p + done, piece)) continue;
      const media::OSErr err = Write(p + done, piece, at + done);
      if (err != media::noErr) return err;
    }
    return media::noErr;
  }

  // Room is made before the bytes are counted and written: what the budget cannot hold, even
  // with every other cache's evictable data gone, is refused.
  media::OSErr Write(const uint8_t* p, size_t n, uint64_t at) {
    if (!spool_.Take(static_cast<int64_t>(n), kCopyEvictionLimit)) return kInflatedTooLargeErr;
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(at));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno == ENOSPC ? media::dskFulErr : media::ioErr;
      if (put == 0) return media::dskFulErr;
      p += put;
      at += static_cast<uint64_t>(put);
      n -= static_cast<size_t>(put);
    }
    return media::noErr;
  }

  const uint64_t from_;
  uint64_t size_ = 0;
  bool complete_ = false;             // inflated whole once: size_ holds
  media::OSErr lost_ = media::noErr;  // what every read answers once inflating again failed
  std::vector<uint8_t> memory_;
  bool inFile_ = false;  // the bytes belong in a spool file (fd_ -1: evicted)
  int fd_ = -1;
  int pins_ = 0;     // inflations under way: not evicted
  int readers_ = 0;  // sources of parsers that read it
  uint32_t lastUse_ = 0;
  // The bytes the spool file holds on disk.
  BudgetAccount spool_{Budget::kDisk};
};

// What the parsers of one file read: the file's bytes before `prefix`, the shared copy after.
class InflatedSource final : public DicomByteSource {
 public:
  InflatedSource(DicomByteSource* original, std::shared_ptr<InflatedCopy> copy, uint64_t prefix)
      : original_(original), copy_(std::move(copy)), prefix_(prefix) {
    copy_->AddReader();
  }
  ~InflatedSource() override { copy_->RemoveReader(); }
  InflatedSource(const InflatedSource&) = delete;
  InflatedSource& operator=(const InflatedSource&) = delete;

  uint64_t Size() const override { return prefix_ + copy_->Size(); }

  media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) override {
    if (offset > Size() || n > Size() - offset) return media::eofErr;
    auto* p = static_cast<uint8_t*>(buffer);
    if (offset < prefix_) {
      // The meta group is read from the file itself.
      const auto head = static_cast<size_t>(std::min<uint64_t>(n, prefix_ - offset));
      const media::OSErr err = original_->ReadAt(offset, head, p);
      if (err != media::noErr) return err;
      p += head;
      offset += head;
      n -= head;
    }
    if (n == 0) return media::noErr;
    return copy_->Read(original_, offset - prefix_, n, p);
  }

 private:
  DicomByteSource* original_;
  std::shared_ptr<InflatedCopy> copy_;
  uint64_t prefix_;
};

// The copies of files, while any parser holds them.
struct CopyKey {
  SourceIdentity file;
  uint64_t from = 0;
  friend auto operator<=>(const CopyKey&, const CopyKey&) = default;
};

std::map<CopyKey, std::weak_ptr<InflatedCopy>>& SharedCopies() {
  static auto* copies = new std::map<CopyKey, std::weak_ptr<InflatedCopy>>();
  return *copies;
}

// The copy of the file opened last stays after its last parser, until another file's copy is
// opened or the spool wants its room: a file is opened several times in a row while a folder is
// read and shown (its header, its list record, its frames), and inflating it each time would
// write its hundreds of megabytes again and again.
std::shared_ptr<InflatedCopy>& KeptCopy() {
  static auto* kept = new std::shared_ptr<InflatedCopy>();
  return *kept;
}

}  // namespace

void SetInflatedInMemoryForTesting(uint64_t bytes) { gInMemoryForTesting.store(bytes); }

uint64_t InflationCountForTesting() { return gInflations.load(); }

media::OSErr InflateDataSet(DicomByteSource* original, uint64_t from,
                            std::unique_ptr<DicomByteSource>* out) {
  out->reset();
  if (from > original->Size()) return media::eofErr;
  const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
  auto& copies = SharedCopies();
  std::erase_if(copies, [](const auto& entry) { return entry.second.expired(); });
  CopyKey key;
  key.from = from;
  const bool shared = original->Identity(&key.file);
  if (shared) {
    const auto found = copies.find(key);
    if (found != copies.end()) {
      std::shared_ptr<InflatedCopy> copy = found->second.lock();
      if (copy != nullptr && !copy->Lost()) {
        KeptCopy() = copy;
        *out = std::make_unique<InflatedSource>(original, std::move(copy), from);
        return media::noErr;
      }
    }
  }
  // The copy kept for another file gives its room back before this one is written.
  if (KeptCopy() != nullptr) KeptCopy().reset();
  auto copy = std::make_shared<InflatedCopy>(from);
  const media::OSErr err = copy->Inflate(original);
  if (err != media::noErr) return err;
  if (shared) {
    copies[key] = copy;
    KeptCopy() = copy;
  }
  *out = std::make_unique<InflatedSource>(original, std::move(copy), from);
  return media::noErr;
}

void ForgetKeptInflatedCopyForTesting() {
  const std::lock_guard<std::recursive_mutex> lock(CopiesLock());
  KeptCopy().reset();
}

}  // namespace dicom
