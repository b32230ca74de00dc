// Cine from the frame cache, headless, on the system clock served every millisecond as the
// precise timer does: a 96-frame 512 x 512 8-bit XA run and a 100-frame 512 x 512 16-bit CT run,
// each requested at 30 and at 60 frames per second. Every drawn frame is decoded from the
// movie's in-memory sample into the raw offscreen and copied to a 32-bit window world, as the
// grid shows it. Reports frames drawn per second and dropped frames (frames the shown sequence
// skipped), beside the baseline of the per-frame work alone, timed in the same run.
// Ends with one goal line per run at 60 fps: no frame dropped. A frame is dropped only when a
// timer turn comes later than a frame time (the longest wait is reported): the movie keeps to
// its clock rather than fall behind.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "documents/zut_CachedFramesMovie.h"
#include "documents/zut_CinePlayer.h"
#include "documents/zut_PictureCache.h"
#include "imaging/COffscreen.h"
#include "media/CopyBits.h"
#include "media/Fixed.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"

namespace {

constexpr int16_t kSide = 512;
constexpr int32_t kFrameMs = 33;  // the movie's own frame time; the requested rate sets the speed

// Frames generated once and kept as the cache keeps decoded frames.
class MemoryCache : public zut_PictureCache {
 public:
  MemoryCache(int32_t count, media::OSType format) {
    const int64_t rowBytes = media::PixelRowBytes(format, kSide);
    for (int32_t f = 1; f <= count; ++f) {
      std::vector<uint8_t>& pixels = frames_[f];
      pixels.resize(static_cast<size_t>(rowBytes) * kSide);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + f * 13);
    }
  }
  bool HasFrame(int32_t frameKey, uint32_t) override { return frames_.count(frameKey) != 0; }
  media::OSErr GetFrame(int32_t frameKey, uint32_t, media::GWorldPtr destination) override {
    auto it = frames_.find(frameKey);
    if (it == frames_.end()) return media::paramErr;
    media::PixMapHandle pm = media::GetGWorldPixMap(destination);
    media::PixelsStateSaver lock(pm);
    auto* base = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
    const size_t rowBytes = it->second.size() / kSide;
    for (int32_t row = 0; row < kSide; ++row) {
      std::memcpy(base + row * media::GetPixRowBytes(pm), it->second.data() + row * rowBytes,
                  rowBytes);
    }
    return media::noErr;
  }
  media::OSErr StoreFrame(media::GWorldPtr, int32_t, uint32_t, uint32_t, uint32_t) override {
    return media::paramErr;
  }
  bool GetFrameInfo(int32_t, uint32_t, FrameVoiRecord*) override { return false; }
  bool SetFrameInfo(int32_t, uint32_t, const FrameVoiRecord&) override { return false; }

 private:
  std::map<int32_t, std::vector<uint8_t>> frames_;
};

class Sequence : public zut_CineSequence, public zut_CachedFramesSource {
 public:
  Sequence(int32_t count, float rate) : count_(count), rate_(rate) {}
  int32_t GetFrameCount() override { return count_; }
  void GetFrameCacheKey(int32_t index, int32_t* frameNumber, uint32_t* key) override {
    *frameNumber = index;
    *key = 1;
  }
  float GetFrameDuration(int32_t) override { return kFrameMs; }
  float GetTimeOfFrame(int32_t i) override { return static_cast<float>((i - 1) * kFrameMs); }
  int32_t GetFrameAtTime(float t) override {
    return t > 0 ? std::min(static_cast<int32_t>(t / kFrameMs) + 1, count_) : 0;
  }
  float GetPlaybackRate() override { return rate_; }
  int32_t GetPlaybackSpeed() override { return media::X2Fix(rate_ * kFrameMs / 1000.0); }
  void SetPlaybackRate(float fps) override { rate_ = fps; }
  int32_t CountFramesWithFlags(int32_t) override { return 0; }
  int32_t GetCurrentFrame() override { return current_; }
  void SetCurrentFrame(int32_t i) override {
    current_ = i;
    shown.push_back(i);
  }
  std::vector<int32_t> shown;

 private:
  int32_t count_;
  float rate_;
  int32_t current_ = 1;
};

class Host : public zut_CineHost {
 public:
  Host(Sequence* sequence, media::Movie movie, media::GWorldPtr raw, media::GWorldPtr window)
      : sequence_(sequence), movie_(movie), raw_(raw), window_(window) {}
  bool IsReadyForCine() override { return true; }
  zut_CineSequence* GetCineSequence() override { return sequence_; }
  int32_t GetCurrentItem() override { return 1; }
  int32_t GetItemCount() override { return 1; }
  bool AreAllFramesCached() override { return true; }
  bool CanDrawMovieDirect(int32_t) override { return false; }
  int16_t GetCineReadinessMode() override { return 1; }
  media::OSErr GetCineMovie(int32_t, bool, media::Movie* movie) override {
    *movie = movie_;
    return media::noErr;
  }
  media::OSErr PrepareMovieWorld(media::Movie movie, int32_t, bool) override {
    return media::SetMovieGWorld(movie, raw_, nullptr);
  }
  void RestoreMovieWorld(media::Movie movie) override {
    (void)media::SetMovieGWorld(movie, nullptr, nullptr);
  }
  media::OSErr ShowDrawnFrame(int32_t) override { return ShowRaw(); }
  media::OSErr ShowRaw() {
    const media::Rect r{0, 0, kSide, kSide};
    return media::CopyBits(media::GetGWorldPixMap(raw_), media::GetGWorldPixMap(window_), &r, &r,
                           media::srcCopy, nullptr);
  }
  bool IsUpKeyHeld() override { return false; }
  bool IsDownKeyHeld() override { return false; }
  void BroadcastCine(int32_t) override {}
  void SetScrollingEnabled(bool) override {}
  void FinishCine(int32_t, int32_t) override {}

 private:
  Sequence* sequence_;
  media::Movie movie_;
  media::GWorldPtr raw_;
  media::GWorldPtr window_;
};

OwnedGWorld MakeWorld(media::OSType format) {
  media::GWorldPtr w = nullptr;
  const media::Rect bounds{0, 0, kSide, kSide};
  if (media::QTNewGWorld(&w, format, &bounds, nullptr, nullptr, 0) != media::noErr) return nullptr;
  return OwnedGWorld(w);
}

struct Result {
  double drawnPerSecond = 0;
  int32_t dropped = 0;
  double workMs = 0;  // the baseline: one frame's decode and copy, best of a pass
};

Result Play(const char* name, int32_t count, media::OSType format, float rate) {
  Result result;
  MemoryCache cache(count, format);
  Sequence sequence(count, rate);
  media::MovieOwner movie;
  if (BuildCachedFramesMovie(&cache, &sequence, kSide, kSide, format, &movie) != media::noErr) {
    std::printf("%s: movie not built\n", name);
    result.dropped = -1;
    return result;
  }
  OwnedGWorld raw = MakeWorld(format);
  OwnedGWorld window = MakeWorld(media::k32ARGBPixelFormat);
  Host host(&sequence, movie.get(), raw.get(), window.get());

  // Baseline: each frame decoded and shown with no clock in the way.
  (void)media::SetMovieGWorld(movie.get(), raw.get(), nullptr);
  double best = 1e30;
  for (int32_t f = 1; f <= count; ++f) {
    const auto start = std::chrono::steady_clock::now();
    (void)media::SetMovieTimeValue(movie.get(), (f - 1) * kFrameMs);
    (void)media::MoviesTask(movie.get(), 0);
    (void)host.ShowRaw();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  result.workMs = best;
  (void)media::SetMovieGWorld(movie.get(), nullptr, nullptr);

  zut_CinePlayer player(&host);
  if (player.PlayCine(1, true, kCinePlayOnce) != media::noErr) {
    result.dropped = -1;
    return result;
  }
  // A 1 ms precise timer: one idle turn at each millisecond.
  auto next = std::chrono::steady_clock::now();
  auto last = next;
  double longestTurnGapMs = 0;
  while (player.IsServing()) {
    const auto now = std::chrono::steady_clock::now();
    longestTurnGapMs = std::max(
        longestTurnGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    player.Idle();
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  result.drawnPerSecond = player.GetMeasuredFrameRate();
  for (size_t i = 1; i < sequence.shown.size(); ++i) {
    const int32_t step = sequence.shown[i] - sequence.shown[i - 1];
    if (step > 1) {
      result.dropped += step - 1;
      std::printf("%s: after frame %d came frame %d\n", name, sequence.shown[i - 1],
                  sequence.shown[i]);
    }
  }
  if (!sequence.shown.empty()) {
    result.dropped += sequence.shown.front() - 1 + count - sequence.shown.back();
  }
  std::printf("%-4s %5.1f fps requested: %6.2f frames drawn per second, %d dropped of %d; "
              "per-frame work %.2f ms beside a frame time of %.2f ms; longest wait between timer "
              "turns %.1f ms\n",
              name, rate, result.drawnPerSecond, result.dropped, count, result.workMs,
              1000.0 / rate, longestTurnGapMs);
  player.StopCine(false);
  return result;
}

}  // namespace

int main() {
  if (media::InitializeMediaLayer() != media::noErr) return 1;
  struct Run {
    const char* name;
    int32_t count;
    media::OSType format;
  };
  const Run runs[] = {{"xa", 96, media::k8IndexedGrayPixelFormat},
                      {"ct", 100, media::k16GrayPixelFormat}};
  std::vector<std::pair<const char*, Result>> at60;
  for (const Run& run : runs) {
    (void)Play(run.name, run.count, run.format, 30);
    at60.emplace_back(run.name, Play(run.name, run.count, run.format, 60));
  }
  for (const auto& [name, r] : at60) {
    std::printf("goal\tcine_play/%s_dropped_at_60fps\t%d\t<=0\n", name, r.dropped);
  }
  return 0;
}
