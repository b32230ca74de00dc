#pragma once
// OpenJPEG decoders made ready ahead of the frames that will use them. A decoder with threads
// starts them when it is made and joins them when it is destroyed, a few tenths of a
// millisecond of every frame spent before and after the decode itself. A reserve that has seen
// one frame makes the next decoder (same kind, same thread count) on a thread of its own while
// the current frame decodes, and destroys used decoders there too, so that frame after frame
// finds its decoder ready. The decoders are made exactly as a frame alone would make them: the
// samples are the same.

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

  // A decoder of that kind with that many threads: the one made ahead when it matches, else one
  // made now. The next is then made ahead alike. Handing the decoder back (its closer does) gives
  // it to the reserve to destroy.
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
  std::condition_variable wake_;
  std::thread worker_;  // started at the second frame: a single frame gains nothing from it
  bool seenFrame_ = false;
  bool stop_ = false;
  bool wanted_ = false;  // a decoder of kind `next_` is to be made ahead
  Kind next_;
  void* ready_ = nullptr;  // made ahead, of kind readyKind_
  Kind readyKind_;
  void* retired_ = nullptr;  // handed back, to be destroyed
};

}  // namespace dicom
