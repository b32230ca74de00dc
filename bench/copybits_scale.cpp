// Scaled copies through CopyBits, against a plain memory copy of the bytes written.
//   copybits_scale --benchmark_counters_tabular=true
// Ends with its goal line: the averaging halving of 2048² 8-bit grey into 32-bit against a memory
// copy of the 32-bit bytes written, both timed (best of several) in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/bench_timing.h"
#include "media/CopyBits.h"

namespace {

using namespace media;

// The result code of the call is dropped. g starts as null, and callers test the pointer instead.
GWorldPtr MakeWorld(OSType format, int w, int h) {
  GWorldPtr g = nullptr;
  // The edges go in as top, left, bottom, right, so the height comes before the width.
  Rect r = MakeRect(0, 0, h, w);
  QTNewGWorld(&g, format, &r, nullptr, nullptr, 0);
  return g;
}

void Fill(GWorldPtr w) {
  PixMap* pm = w->portPixMap;
  auto* p = reinterpret_cast<uint8_t*>(pm->baseAddr);
  // Covers whole rows, padding included, with a pattern that depends only on the index, so each
  // run scales the same pixels. The product is 64-bit and its low byte after the shift is kept:
  // bytes 0, 1 and 2 become 0, 187 and 119.
  for (int64_t i = 0; i < pm->rowBytesFull * RectHeight(pm->bounds); ++i)
    p[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
}

void ScaledCopy(benchmark::State& state, OSType srcFormat, int srcSize, int dstSize, int16_t mode) {
  GWorldPtr src = MakeWorld(srcFormat, srcSize, srcSize);
  GWorldPtr dst = MakeWorld(32, dstSize, dstSize);
  if (!src || !dst) {
    state.SkipWithError("no world");
    return;
  }
  Fill(src);
  for (auto _ : state) {
    (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, mode, nullptr);
    benchmark::DoNotOptimize(dst->portPixMap->baseAddr);
    benchmark::ClobberMemory();
  }
  // Counts destination bytes only, as MemoryCopy does, so the two rates compare directly even when
  // the source is larger or smaller.
  state.SetBytesProcessed(int64_t(state.iterations()) * dst->portPixMap->rowBytesFull * dstSize);
  DisposeGWorld(src);
  DisposeGWorld(dst);
}

void MemoryCopy(benchmark::State& state, int dstSize) {
  const size_t bytes = size_t(dstSize) * dstSize * 4;
  // Filling both vectors touches their pages before the loop, which keeps first-touch page faults
  // out of the timing.
  std::vector<uint8_t> a(bytes, 1), b(bytes, 0);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    // Nothing reads b afterwards, so without this and the clobber the compiler could drop the
    // copy.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// 'b16g' 512 x 512 scaled up into 32-bit 1024 x 1024.
BENCHMARK_CAPTURE(ScaledCopy, b16g_512_to_32_1024_fast, k16GrayPixelFormat, 512, 1024, srcCopy);
BENCHMARK_CAPTURE(ScaledCopy, b16g_512_to_32_1024_averaging, k16GrayPixelFormat, 512, 1024,
                  ditherCopy);
BENCHMARK_CAPTURE(MemoryCopy, memcpy_1024_32bit, 1024);
// 8-bit grey 2048 x 2048 into 32-bit, at the same size and halved.
BENCHMARK_CAPTURE(ScaledCopy, grey8_2048_to_32_2048_fast, 40, 2048, 2048, srcCopy);
BENCHMARK_CAPTURE(MemoryCopy, memcpy_2048_32bit, 2048);
// The halved cases write 1024 x 1024 pixels, so their baseline is memcpy_1024_32bit, not the 2048
// one.
BENCHMARK_CAPTURE(ScaledCopy, grey8_2048_to_32_1024_fast, 40, 2048, 1024, srcCopy);
BENCHMARK_CAPTURE(ScaledCopy, grey8_2048_to_32_1024_averaging, 40, 2048, 1024, ditherCopy);

double BestMs(const std::function<void()>& work) { return bench::BestMs(20, work); }

// The return value tells only whether the worlds could be made. The measured ratio does not change
// it and is left to the printed line.
int Goals() {
  GWorldPtr src = MakeWorld(40, 2048, 2048);
  GWorldPtr dst = MakeWorld(32, 1024, 1024);
  if (!src || !dst) return 1;
  Fill(src);
  // Must match the pixel bytes of dst: 1024 * 1024 * 4 = 4194304.
  const size_t bytes = size_t(1024) * 1024 * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 0);
  const double copy = BestMs([&] {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  });
  const double averaging = BestMs([&] {
    (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
    benchmark::DoNotOptimize(dst->portPixMap->baseAddr);
    benchmark::ClobberMemory();
  });
  DisposeGWorld(src);
  DisposeGWorld(dst);
  std::printf("memcpy of 1024x1024 32-bit: %.3f ms; averaging 2048x2048 grey to it: %.3f ms\n",
              copy, averaging);
  // Tab-separated name, ratio and limit. A copy of 0.5 ms against averaging of 1.2 ms prints 2.40.
  std::printf("goal\tcopybits_scale/grey8_2048_to_1024_averaging_vs_memcpy\t%.2f\t<=3\n",
              averaging / copy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so whatever is left ends the run before anything
  // is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Goals is not a registered benchmark, so it runs whatever filter was given.
  return Goals();
}
