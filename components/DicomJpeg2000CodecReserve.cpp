#include "components/DicomJpeg2000CodecReserve.h"

#include <openjpeg.h>

#include <system_error>
#include <utility>

namespace dicom {

namespace {

void Quiet(const char*, void*) {}

// The decoders are held type-erased, as the header does not include OpenJPEG's.
opj_codec_t* Codec(void* p) { return static_cast<opj_codec_t*>(p); }

}  // namespace

void J2kCodecCloser::operator()(void* codec) const {
  if (reserve != nullptr)
    reserve->Retire(codec);
  else
    opj_destroy_codec(Codec(codec));
}

J2kCodec MakeJ2kCodec(bool jp2, int32_t threads) {
  J2kCodec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return codec;
  opj_set_info_handler(Codec(codec.get()), Quiet, nullptr);
  opj_set_warning_handler(Codec(codec.get()), Quiet, nullptr);
  opj_set_error_handler(Codec(codec.get()), Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(Codec(codec.get()), &params)) return J2kCodec();
  // A library built without threads refuses; it then decodes on the caller's thread, to the same
  // result.
  if (threads > 1) (void)opj_codec_set_threads(Codec(codec.get()), threads);  // see above
  return codec;
}

J2kCodecReserve::~J2kCodecReserve() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  if (ready_ != nullptr) opj_destroy_codec(Codec(ready_));
  if (retired_ != nullptr) opj_destroy_codec(Codec(retired_));
}

J2kCodec J2kCodecReserve::Take(bool jp2, int32_t threads) {
  const Kind kind{jp2, threads};
  void* codec = nullptr;
  void* other = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (seenFrame_ && !worker_.joinable()) {
      try {
        worker_ = std::thread(&J2kCodecReserve::Work, this);
      } catch (const std::system_error&) {
        // Without a thread of its own the reserve makes every decoder when it is asked for.
      }
    }
    seenFrame_ = true;
    last_ = kind;
    // The one being made is ready sooner than one made from the start.
    if (making_ && next_ == kind) made_.wait(lock, [this] { return !making_; });
    if (ready_ != nullptr) {
      (readyKind_ == kind ? codec : other) = std::exchange(ready_, nullptr);
    }
  }
  if (other != nullptr) opj_destroy_codec(Codec(other));
  J2kCodec taken(codec != nullptr ? codec : MakeJ2kCodec(jp2, threads).release());
  if (taken) taken.get_deleter().reserve = this;
  return taken;
}

void J2kCodecReserve::Retire(void* codec) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (worker_.joinable() && retired_ == nullptr) {
      retired_ = codec;
      codec = nullptr;
      if (ready_ == nullptr && !making_) {
        wanted_ = true;
        next_ = last_;
      }
    }
  }
  if (codec == nullptr) {
    wake_.notify_one();
    return;
  }
  opj_destroy_codec(Codec(codec));
}

void J2kCodecReserve::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || retired_ != nullptr || wanted_; });
    // The next decoder first: the caller may soon be waiting for it.
    if (wanted_ && !stop_) {
      const Kind kind = next_;
      wanted_ = false;
      making_ = true;
      lock.unlock();
      J2kCodec made = MakeJ2kCodec(kind.jp2, kind.threads);
      lock.lock();
      making_ = false;
      if (ready_ == nullptr) {
        ready_ = made.release();
        readyKind_ = kind;
      }
      made_.notify_all();
      if (made) {
        lock.unlock();
        made.reset();
        lock.lock();
      }
      continue;
    }
    if (retired_ != nullptr) {
      void* old = std::exchange(retired_, nullptr);
      lock.unlock();
      opj_destroy_codec(Codec(old));
      lock.lock();
      continue;
    }
    if (stop_) return;
  }
}

}  // namespace dicom
