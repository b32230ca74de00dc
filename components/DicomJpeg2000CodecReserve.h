#pragma once
// OpenJPEG decoders made ready ahead of the frames that will use them. A decoder with threads
// starts them when it is made and joins them when it is destroyed, a few tenths of a
// millisecond of every frame spent before and after the decode itself. A reserve that has seen
// one frame makes the next decoder (same kind, same thread count) on a thread of its own as soon
// as a frame's decoder is handed back, while the caller delivers that frame, and destroys the
// used one there too; nothing of it runs beside a decode's own threads, so that frame after
// frame finds its decoder ready without slowing the decode. The decoders are made exactly as a
// frame alone would make them: the samples are the same.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace dicom {

class J2kCodecReserve;

// An OpenJPEG decoder (opj_codec_t), destroyed by its reserve when it has one.
struct J2kCodecCloser {
  J2kCodecReserve* reserve = nullptr;
  void operator()(void* codec) const;
};
using J2kCodec = std::unique_ptr<void, J2kCodecCloser>;

// A decoder set up as every frame is decoded: quiet, default parameters, `threads` threads when
// more than one (a library built without threads decodes on the caller's thread). Null without
// memory.
J2kCodec MakeJ2kCodec(bool jp2, int32_t threads);

// Not shared by threads: one caller decodes through it at a time.
class J2kCodecReserve {
 public:
  J2kCodecReserve() = default;
  ~J2kCodecReserve();  // its thread stopped, every decoder it holds destroyed
  J2kCodecReserve(const J2kCodecReserve&) = delete;
  J2kCodecReserve& operator=(const J2kCodecReserve&) = delete;

  // A decoder of that kind with that many threads: the one made ahead (waited for while it is
  // being made) when it matches, else one made now. Handing it back (its closer does) gives it
  // to the reserve to destroy, and has the next made ahead alike.
  J2kCodec Take(bool jp2, int32_t threads);

 private:
  friend struct J2kCodecCloser;
  void Retire(void* codec);
  void Work();

  struct Kind {
    bool jp2 = false;
    int32_t threads = 0;
    bool operator==(const Kind&) const = default;
  };
  std::mutex mutex_;
  std::condition_variable wake_;  // the worker's
  std::condition_variable made_;  // a Take waiting for the decoder being made
  std::thread worker_;  // started at the second frame: a single frame gains nothing from it
  bool seenFrame_ = false;
  bool stop_ = false;
  Kind last_;            // of the last decoder taken
  bool wanted_ = false;  // a decoder of kind `next_` is to be made ahead
  Kind next_;
  bool making_ = false;    // the worker is making one of kind `next_`
  void* ready_ = nullptr;  // made ahead, of kind readyKind_
  Kind readyKind_;
  void* retired_ = nullptr;  // handed back, to be destroyed
};

}  // namespace dicom
