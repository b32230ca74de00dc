#pragma once
// Where the parser's bytes come from: a file, a block of memory, or (through an adapter) a
// media-layer data handler. Reads never reach past Size().

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomParserCalls.h"
#include "media/MediaTypes.h"

namespace dicom {

// One read of a batch: `size` bytes at `offset` into `buffer`; `read` says whether they came.
struct ByteRange {
  uint64_t offset = 0;
  size_t size = 0;
  void* buffer = nullptr;
  bool read = false;
};

class DicomByteSource {
 public:
  virtual ~DicomByteSource() = default;
  virtual uint64_t Size() const = 0;
  // False for bytes that are no file's (memory).
  virtual bool Identity(SourceIdentity* out) const {
    (void)out;
    return false;
  }
  // Reads n bytes at offset into buffer; eofErr (nothing guaranteed in buffer) when
  // offset + n lies beyond Size().
  [[nodiscard]] virtual media::OSErr ReadAt(uint64_t offset, size_t n, void* buffer) = 0;
  // Reads each range as ReadAt would and marks those that came whole. A file asks for them all
  // at once, where ReadAt costs a system call each.
  virtual void ReadRanges(ByteRange* ranges, size_t count);
  // ReadRanges for what the caller expects to be its last reads for a while: a file may give
  // its descriptor back in the same system call and open itself again (the same file, or
  // nothing) should it be read later. Not while another thread reads the source.
  virtual void ReadLastRanges(ByteRange* ranges, size_t count) { ReadRanges(ranges, count); }
};

// Tests only: the calling thread's batches ask the kernel for closes it refuses, as a kernel
// without closes through its ring does.
void RefuseRingClosesForTesting(bool refuse);

// Opens a file for reading; fnfErr when it cannot be opened. Its descriptor is one of the few
// the program's files share (media/SharedReadFile.h): given back while others are read, the
// file is opened again when it is read next, only as the same, unchanged file.
[[nodiscard]] media::OSErr OpenFileByteSource(const std::string& path,
                                              std::unique_ptr<DicomByteSource>* out);
// A copy of the bytes.
std::unique_ptr<DicomByteSource> MakeMemoryByteSource(const void* data, size_t size);
// Takes the bytes over without copying them.
std::unique_ptr<DicomByteSource> MakeOwningByteSource(std::vector<uint8_t>&& bytes);
// Reads another source's bytes without copying; the bytes must outlive the source.
std::unique_ptr<DicomByteSource> MakeBorrowedByteSource(const void* data, size_t size);

}  // namespace dicom
