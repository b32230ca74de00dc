// Flips and quarter turns of a 2048 x 2048 16-bit grey frame, each against a plain memory copy
// of the frame's bytes timed in the same run, turn about. Ends with one goal line per transform.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/zut_PixelTransforms.h"

using namespace media;

namespace {

constexpr int kSide = 2048;
constexpr int kRuns = 15;

GWorldPtr MakeWorld() {
  GWorldPtr g = nullptr;
  const Rect r = MakeRect(0, 0, kSide, kSide);
  if (QTNewGWorld(&g, k16GrayPixelFormat, &r, nullptr, nullptr, 0) != noErr) return nullptr;
  PixMap* pm = g->portPixMap;
  auto* p = reinterpret_cast<uint8_t*>(pm->baseAddr);
  for (int64_t i = 0; i < pm->rowBytesFull * kSide; ++i)
    p[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return g;
}

}  // namespace

int main() {
  GWorldPtr a = MakeWorld();
  GWorldPtr b = MakeWorld();
  if (!a || !b) {
    std::fprintf(stderr, "no world\n");
    return 1;
  }
  const size_t bytes = static_cast<size_t>(a->portPixMap->rowBytesFull) * kSide;
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  auto copy = [&] {
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" : : "r"(to.data()) : "memory");
  };
  bool ok = true;
  auto check = [&](OSErr err) { ok = ok && err == noErr; };
  struct Entry {
    const char* name;
    std::function<void()> work;
  } entries[] = {
      {"flip_horizontal", [&] { check(FlipGWorldHorizontal(a)); }},
      {"flip_vertical", [&] { check(FlipGWorldVertical(a)); }},
      {"rotate_180", [&] { check(RotateGWorld180(a)); }},
      {"rotate_90", [&] { check(RotateGWorld90(b, a)); }},
  };
  std::vector<std::pair<const char*, double>> ratios;
  for (const Entry& e : entries) {
    // The copy and the transform take turns, so that a busy spell of the machine falls on both
    // alike; the best of each.
    double copyMs = 1e30, ms = 1e30;
    for (int r = 0; r < kRuns; ++r) {
      copyMs = std::min(copyMs, bench::BestMs(1, copy));
      ms = std::min(ms, bench::BestMs(1, e.work));
    }
    std::printf("%s: %.3f ms, memcpy of %zu bytes: %.3f ms\n", e.name, ms, bytes, copyMs);
    ratios.emplace_back(e.name, ms / copyMs);
  }
  DisposeGWorld(a);
  DisposeGWorld(b);
  if (!ok) {
    std::fprintf(stderr, "a transform failed\n");
    return 1;
  }
  for (const auto& [name, ratio] : ratios)
    std::printf("goal\tpixel_transforms/%s_vs_memcpy\t%.2f\t<=3\n", name, ratio);
  return 0;
}
