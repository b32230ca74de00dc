#include "components/DicomInflatedSource.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_Budgets.h"
#include "sys/TerminationSignals.h"

namespace dicom {

namespace {

constexpr size_t kInChunk = size_t{64} << 10;
constexpr size_t kOutChunk = size_t{256} << 10;

std::atomic<uint64_t> gInMemoryForTesting{0};

uint64_t InMemoryLimit() {
  const uint64_t test = gInMemoryForTesting.load();
  return test != 0 ? test : kInflatedInMemory;
}

// $TMPDIR when it names an absolute path, else /tmp.
std::string SpoolFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

// A file without a name: nothing of it stays behind however the program ends, and parsers on
// several threads never compete for a name.
int OpenSpoolFile() {
  const std::string folder = SpoolFolder();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/ostrel-inflated.XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool AllZero(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

class InflatedSource final : public DicomByteSource {
 public:
  InflatedSource(DicomByteSource* original, uint64_t prefix)
      : original_(original), prefix_(prefix) {}
  ~InflatedSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  InflatedSource(const InflatedSource&) = delete;
  InflatedSource& operator=(const InflatedSource&) = delete;

  uint64_t Size() const override { return prefix_ + inflated_; }
  uint64_t Inflated() const { return inflated_; }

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
    uint64_t at = offset - prefix_;
    if (fd_ < 0) {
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

  // Appends inflated bytes: to memory while the data set is small, else to the spool file,
  // where runs of zeros are left as holes that take no disk.
  media::OSErr Append(const uint8_t* p, size_t n) {
    if (fd_ < 0 && inflated_ + n <= inMemory_) {
      memory_.insert(memory_.end(), p, p + n);
      inflated_ += n;
      return media::noErr;
    }
    if (fd_ < 0) {
      fd_ = OpenSpoolFile();
      if (fd_ < 0) return media::ioErr;
      const media::OSErr err = WriteSparse(memory_.data(), memory_.size(), 0);
      if (err != media::noErr) return err;
      std::vector<uint8_t>().swap(memory_);
    }
    const media::OSErr err = WriteSparse(p, n, inflated_);
    if (err != media::noErr) return err;
    inflated_ += n;
    return media::noErr;
  }

  // Gives the spool file its whole length (its last bytes may be a hole).
  media::OSErr Finish() {
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(inflated_)) != 0)
      return errno == ENOSPC ? media::dskFulErr : media::ioErr;
    return media::noErr;
  }

 private:
  media::OSErr WriteSparse(const uint8_t* p, size_t n, uint64_t at) {
    for (size_t done = 0; done < n; done += kOutChunk) {
      const size_t piece = std::min(kOutChunk, n - done);
      if (AllZero(p + done, piece)) continue;
      const media::OSErr err = Write(p + done, piece, at + done);
      if (err != media::noErr) return err;
    }
    return media::noErr;
  }

  media::OSErr Write(const uint8_t* p, size_t n, uint64_t at) {
    spool_.TakeAnyway(static_cast<int64_t>(n));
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

  DicomByteSource* original_;
  uint64_t prefix_;
  uint64_t inMemory_ = InMemoryLimit();
  uint64_t inflated_ = 0;
  std::vector<uint8_t> memory_;
  int fd_ = -1;
  // The bytes the spool file holds on disk.
  BudgetAccount spool_{Budget::kDisk};
};

}  // namespace

void SetInflatedInMemoryForTesting(uint64_t bytes) { gInMemoryForTesting.store(bytes); }

media::OSErr InflateDataSet(DicomByteSource* original, uint64_t from,
                            std::unique_ptr<DicomByteSource>* out) {
  out->reset();
  const uint64_t end = original->Size();
  if (from > end) return media::eofErr;
  auto source = std::make_unique<InflatedSource>(original, from);
  // A deflated series may inflate a hundredfold, as a crafted stream may: only what the spool
  // could not hold is refused.
  const auto budget = static_cast<uint64_t>(std::max<int64_t>(SpoolDiskBudget(), 0));
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return media::memFullErr;
  std::vector<uint8_t> in(kInChunk), chunk(kOutChunk);
  uint64_t at = from;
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
      if (produced > budget - std::min(budget, source->Inflated())) {
        err = kInflatedTooLargeErr;
        break;
      }
      err = source->Append(chunk.data(), produced);
      if (err != media::noErr) break;
    }
    if (zr == Z_STREAM_END) break;
    if (zr == Z_OK) continue;
    if (zr == Z_BUF_ERROR && zs.avail_in == 0) continue;  // it wants more of the stream
    err = zr == Z_MEM_ERROR ? media::memFullErr : media::codecBadDataErr;
    break;
  }
  inflateEnd(&zs);
  if (err == media::noErr) err = source->Finish();
  if (err != media::noErr) return err;
  *out = std::move(source);
  return media::noErr;
}

}  // namespace dicom
