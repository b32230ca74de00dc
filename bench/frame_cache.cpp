// Cache hits of 512 x 512 16-bit grey frames, as scrolling through a stack reads them, beside
// a plain memory copy of the same bytes from as many distinct frames, timed in the same run.
// Ends with one goal line: a hit within twice the copy.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "app/dk_FileUtils.h"
#include "bench/bench_timing.h"
#include "imaging/zut_ImageBuffer.h"
#include "media/MediaLayer.h"

using namespace media;

namespace {

constexpr int kSide = 512;
constexpr int kFrames = 100;  // more than the cache keeps open, so hits also reopen files
constexpr int kRounds = 20;
constexpr int kRuns = 7;

double Time(const std::function<void()>& work) { return bench::BestMs(kRuns, work); }

}  // namespace

int main() {
  if (InitializeMediaLayer() != noErr) return 1;
  const Rect bounds = MakeRect(0, 0, kSide, kSide);
  GWorldPtr frame = nullptr;
  GWorldPtr dest = nullptr;
  if (QTNewGWorld(&frame, k16GrayPixelFormat, &bounds, nullptr, nullptr, 0) != noErr ||
      QTNewGWorld(&dest, k16GrayPixelFormat, &bounds, nullptr, nullptr, 0) != noErr) {
    std::fprintf(stderr, "no world\n");
    return 1;
  }
  const size_t bytes = static_cast<size_t>(frame->portPixMap->rowBytesFull) * kSide;
  bool ok = true;
  {
    zut_ImageBuffer cache;
    cache.EnsureScratchBuffer();
    std::vector<std::vector<uint8_t>> copies(kFrames);
    for (int f = 0; f < kFrames; ++f) {
      auto* p = reinterpret_cast<uint8_t*>(frame->portPixMap->baseAddr);
      for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>((i + f) * 2654435761u >> 13);
      copies[f].assign(p, p + bytes);
      FrameStoreRequest r;
      r.world = frame;
      r.frameKey = f + 1;
      r.ownerKey = 1;
      ok = ok && cache.StoreFrame(&r) == noErr;
    }
    std::vector<uint8_t> to(bytes);
    const double copy = Time([&] {
      for (int round = 0; round < kRounds; ++round)
        for (int f = 0; f < kFrames; ++f) {
          std::memcpy(to.data(), copies[f].data(), bytes);
          asm volatile("" : : "r"(to.data()) : "memory");
        }
    });
    const double hits = Time([&] {
      for (int round = 0; round < kRounds; ++round)
        for (int f = 0; f < kFrames; ++f)
          ok = ok && cache.GetFrame(f + 1, 1, dest, nullptr) == noErr;
    });
    ok = ok && std::memcmp(dest->portPixMap->baseAddr, copies[kFrames - 1].data(), bytes) == 0;
    const double per = 1000.0 / (kRounds * kFrames);
    std::printf("memcpy of one frame: %.1f us, cache hit: %.1f us\n", copy * per, hits * per);
    std::printf("goal\tframe_cache/memcpy\t%.2f\t<=2\n", hits / copy);
  }
  DisposeGWorld(frame);
  DisposeGWorld(dest);
  DisposeRunTemporaryFolder();
  if (!ok) {
    std::fprintf(stderr, "a store or read failed\n");
    return 1;
  }
  return 0;
}
