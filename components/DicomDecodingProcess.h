#pragma once
// The program's decoding process. High-Throughput JPEG 2000 frames are decoded there rather than
// in the viewer: both HT decoders this system offers (OpenJPEG's and OpenJPH) abort their process
// on some damaged code blocks, and no check of the stream beforehand can rule that out. The
// process is the program `ostrel-decoder`, found beside the running program (else in the build's
// program folder, where tests and benchmarks find it); it is started on first use with an argument
// vector, fed and answered through shared memory, bounded in memory and in time, killed with the
// viewer, and started again for the next frame when it has died. A frame whose decode ends it is
// damaged; nothing else is lost. One frame is decoded at a time; callers on other threads wait.

#include <cstddef>
#include <cstdint>

#include "components/DicomJpeg2000Stream.h"
#include "media/MediaTypes.h"

namespace dicom {

// Asked while a frame is decoded elsewhere, every few tens of milliseconds and once as soon as the
// frame is handed over: an answer other than 0 stops the decode (the process is killed) and is the
// decode's answer. Stop and quitting reach a decode that way.
struct DecodePoll {
  media::OSErr (*ask)(void* context) = nullptr;
  void* context = nullptr;
  [[nodiscard]] media::OSErr Ask() const { return ask != nullptr ? ask(context) : 0; }
};

// The samples of a decoded frame, as the decoding process left them in the memory it shares.
struct DecodedFrameView {
  const int32_t* samples = nullptr;  // width × height × components values, colour-by-pixel
  uint32_t width = 0, height = 0, components = 0;
  uint32_t precision[4] = {};  // per component, in bits
  bool isSigned[4] = {};
  bool byOpenJph = false;  // else OpenJPEG decoded it
};

// One frame through the decoding process. While the object lives, the process is its own and the
// view's samples stay in place; it gives the process back when destroyed.
class DecodingProcessFrame {
 public:
  DecodingProcessFrame();
  ~DecodingProcessFrame();
  DecodingProcessFrame(const DecodingProcessFrame&) = delete;
  DecodingProcessFrame& operator=(const DecodingProcessFrame&) = delete;

  // Decodes a JPEG 2000 stream (a bare codestream or a JP2 file) that must be `width` × `height`
  // with `components` (1..4) components. 0 with the samples in view(); -8969 for a stream that
  // does not decode or does not match the frame, and for one whose decode ended the process or
  // outlasted its time; -108 when the process or the shared memory cannot be had, or the decode
  // needs more memory than the process may hold; the poll's answer when it stopped the decode.
  [[nodiscard]] media::OSErr Decode(const uint8_t* data, size_t size, uint32_t width,
                                    uint32_t height, uint32_t components, DecodePoll poll = {});
  // The same for a stream CheckJ2kHeader has passed for this frame, saying `coding`.
  [[nodiscard]] media::OSErr DecodeChecked(const uint8_t* data, size_t size, uint32_t width,
                                           uint32_t height, uint32_t components,
                                           const J2kCoding& coding, DecodePoll poll = {});
  const DecodedFrameView& view() const { return view_; }

 private:
  DecodedFrameView view_;
};

struct DecodingProcessLimits {
  // The memory the process may hold for its own data (heap and threads; the shared memory aside)
  // while decoding a frame: `baseBytes` plus `bytesPerSample` for every sample of the frame, at
  // most `mostBytes`.
  uint64_t baseBytes = uint64_t{256} << 20;
  uint64_t bytesPerSample = 24;
  uint64_t mostBytes = uint64_t{8} << 30;
  // The time a frame may take: `baseMs` plus `msPerMegasample` for every million samples.
  int64_t baseMs = 10000;
  int64_t msPerMegasample = 400;
};
// The limits of frames handed over from now on; the defaults until then.
void SetDecodingProcessLimits(const DecodingProcessLimits& limits);
DecodingProcessLimits GetDecodingProcessLimits();

// Ends the decoding process, if one runs (a frame it is decoding then answers -8969), and gives
// back the shared memory; the next frame starts a new one.
void StopDecodingProcess();

// The decoding process's id; 0 when none runs.
int64_t DecodingProcessId();

// Where the decoding process's program is looked for: beside the running program, then in the
// build's program folder. Empty when neither holds it.
const char* DecodingProcessProgram();

}  // namespace dicom
