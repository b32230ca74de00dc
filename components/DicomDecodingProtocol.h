#pragma once
// What the viewer and its decoding process (DicomDecodingProcess.h) say to each other. A frame's
// stream and its decoded samples lie in memory that both map (a memory file the viewer makes and
// resizes); requests and answers are single messages on a socket pair, each side's end at a fixed
// descriptor in the decoding process.

#include <cstdint>

#include "components/DicomJpeg2000Stream.h"

namespace dicom::decoding {

// The program the viewer starts, found beside the viewer's own.
constexpr const char* kProgramName = "ostrel-decoder";
// The decoding process's descriptors: its end of the socket pair, and the shared memory.
constexpr int kSocketDescriptor = 3;
constexpr int kMemoryDescriptor = 4;
// Its arguments: the viewer's process id, which it checks is still its parent.
constexpr const char* kParentArgument = "--parent";

constexpr uint32_t kMagic = 0x4F534450;  // "OSDP"
constexpr uint32_t kMaxComponents = 4;

// The decoders the process may use for a stream.
enum Decoders : uint32_t {
  kAnyDecoder = 0,       // OpenJPH where it takes the stream, else OpenJPEG
  kOpenJpegDecoder = 1,  // OpenJPEG alone
};

// Which decoder answered.
enum DecodedBy : uint32_t { kDecodedByNone = 0, kDecodedByOpenJph = 1, kDecodedByOpenJpeg = 2 };

struct Request {
  uint32_t magic = kMagic;
  uint32_t sequence = 0;
  uint64_t memoryBytes = 0;    // the shared memory's size at this request
  uint64_t streamBytes = 0;    // the stream, at the start of the shared memory
  uint64_t samplesOffset = 0;  // where the samples go: width × height × components int32 values
  uint32_t width = 0, height = 0, components = 0;
  uint32_t decoders = kAnyDecoder;
  // The memory the process may hold for its own data (heap, threads, libraries' data; the shared
  // memory aside) while it decodes: the system's data limit, which counts what the process kept
  // from earlier frames. A frame that needs more is answered -108 and the process goes on.
  uint64_t dataLimit = 0;
};

// What the process keeps of its heap between frames: above this, what a frame left is given back
// to the system before the next request. Its data after a frame is therefore at most the larger
// of the request's limit and what it held before the frame, which is at most its data at start
// plus this.
constexpr uint64_t kKeptDataBytes = uint64_t{64} << 20;

struct Answer {
  uint32_t magic = kMagic;
  uint32_t sequence = 0;  // the request's
  int32_t err = 0;
  uint32_t decodedBy = kDecodedByNone;
  uint32_t precision[kMaxComponents] = {};  // in bits, per component
  uint32_t isSigned[kMaxComponents] = {};   // 1 for signed components
};

// Whether OpenJPH is asked first: it decodes codestreams whose code blocks are all HT ones, and
// is kept to reversible ones of up to 16 bits, whose samples are exact whichever decoder makes
// them.
inline bool OpenJphTakes(const J2kCoding& coding) {
  return coding.htOnly && coding.reversible && coding.precision <= 16;
}

}  // namespace dicom::decoding
