// Windowing a 512×512 16-bit frame into 8-bit grey: the VOI blitter beside DCMTK's DicomImage
// with the same windows and beside a memory copy of the frame's 16-bit bytes, in one run. The
// window alternates between two centres, so that every frame pays for its window (the blitter's
// table, where it uses one, is rebuilt; DicomImage recomputes its output). The blitter's table
// path (the computed ramp turned off) and the 256-bit path are shown for reference, and an 8-bit
// frame windowed through its 256-entry table beside a copy of its bytes. Ends with its goal
// lines.

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "components/ByteLookup.h"
#include "components/VoiBlitter.h"
#include "components/VoiRamp.h"

namespace {

constexpr int kSize = 512;
constexpr int32_t kCentre = 1500, kWidth = 2000;
constexpr int kRuns = 15, kFramesPerRun = 20;

std::vector<uint16_t> Ramp() {
  std::vector<uint16_t> v(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      v[y * kSize + x] = static_cast<uint16_t>((x * 7 + y * 5) % 4096);
  return v;
}

// The best of kRuns, per frame, in microseconds.
double PerFrame(const std::function<void(int)>& frame) {
  double best = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerRun; ++i) frame(i);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / kFramesPerRun);
  }
  return best;
}

}  // namespace

int main() {
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
  const auto values = Ramp();
  std::vector<uint8_t> src(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    src[2 * i] = static_cast<uint8_t>(values[i] >> 8);
    src[2 * i + 1] = static_cast<uint8_t>(values[i]);
  }
  std::vector<uint8_t> dst(values.size()), copy(src.size());
  bool ok = true;

  const double memcpyUs = PerFrame([&](int) {
    std::memcpy(copy.data(), src.data(), src.size());
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  dicom::VoiBlitterState s;
  s.mode = 0;
  auto blit = [&](int i) {
    int32_t low = 0, high = 0;
    ok = ok && dicom::ComputeWindowBounds(s, kCentre + (i & 1), kWidth, &low, &high) == 0;
    dicom::LutSource lut;
    lut.low = low;
    lut.high = high;
    ok = ok &&
         dicom::BlitGrey16To8(lut, kSize, kSize, src.data(), kSize * 2, dst.data(), kSize) == 0;
    asm volatile("" : : "r"(dst.data()) : "memory");
  };
  const double blitterUs = PerFrame(blit);
  dicom::SetVoiRampWideEnabled(false);
  const double narrowUs = PerFrame(blit);
  dicom::SetVoiRampWideEnabled(true);
  dicom::SetVoiRampEnabled(false);
  const double tableUs = PerFrame(blit);
  dicom::SetVoiRampEnabled(true);

  // An 8-bit frame (an XA, say) windowed through its 256-entry table, beside a copy of its bytes.
  std::vector<uint8_t> grey8(values.size()), grey8Out(values.size());
  for (size_t i = 0; i < values.size(); ++i) grey8[i] = static_cast<uint8_t>(values[i] >> 4);
  const double memcpy8Us = PerFrame([&](int) {
    std::memcpy(grey8Out.data(), grey8.data(), grey8.size());
    asm volatile("" : : "r"(grey8Out.data()) : "memory");
  });
  auto blit8 = [&](int i) {
    ok = ok && dicom::BlitGrey8(kSize, kSize, 40 + (i & 1), 200, grey8.data(), kSize,
                                grey8Out.data(), kSize) == 0;
    asm volatile("" : : "r"(grey8Out.data()) : "memory");
  };
  const double blit8Us = PerFrame(blit8);
  const dicom::ByteLookupPath path8 = dicom::CurrentByteLookupPath();
  dicom::LimitByteLookupPath(dicom::ByteLookupPath::kAvx2);
  const double blit8Avx2Us = PerFrame(blit8);
  dicom::LimitByteLookupPath(dicom::ByteLookupPath::kBytewise);
  const double blit8BytewiseUs = PerFrame(blit8);
  dicom::LimitByteLookupPath(dicom::ByteLookupPath::kVbmi);

  DcmDataset dataset;
  dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  dataset.putAndInsertUint16(DCM_Rows, kSize);
  dataset.putAndInsertUint16(DCM_Columns, kSize);
  dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
  dataset.putAndInsertUint16(DCM_BitsStored, 16);
  dataset.putAndInsertUint16(DCM_HighBit, 15);
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  dataset.putAndInsertUint16Array(DCM_PixelData, values.data(), values.size());
  DicomImage image(&dataset, EXS_LittleEndianExplicit);
  if (image.getStatus() != EIS_Normal) {
    std::fprintf(stderr, "DicomImage could not be made\n");
    return 1;
  }
  const double dcmtkUs = PerFrame([&](int i) {
    image.setWindow(kCentre + (i & 1), kWidth);
    ok = ok && image.getOutputData(dst.data(), dst.size(), 8, 0) != 0;
    asm volatile("" : : "r"(dst.data()) : "memory");
  });
  if (!ok) {
    std::fprintf(stderr, "a blit failed\n");
    return 1;
  }
  {
    int32_t low = 0, high = 0;
    ok = ok && dicom::ComputeWindowBounds(s, kCentre, kWidth, &low, &high) == 0;
    std::printf("window %d..%d computed by: %s\n", low, high, dicom::VoiRampPathName(low, high));
  }
  std::printf("memcpy of the 16-bit frame: %.1f us\n", memcpyUs);
  std::printf("VOI blitter: %.1f us (256-bit registers at most %.1f us, table path %.1f us)\n",
              blitterUs, narrowUs, tableUs);
  std::printf("DCMTK DicomImage: %.1f us\n", dcmtkUs);
  static const char* const kPaths[] = {"byte by byte", "AVX2", "AVX-512 VBMI"};
  std::printf(
      "8-bit frame: windowed %.1f us (%s; AVX2 at most %.1f us, byte by byte %.1f us), memcpy of "
      "its bytes %.1f us\n",
      blit8Us, kPaths[static_cast<int>(path8)], blit8Avx2Us, blit8BytewiseUs, memcpy8Us);
  std::printf("goal\tvoi_window/dcmtk_vs_blitter\t%.2f\t>=3\n", dcmtkUs / blitterUs);
  std::printf("goal\tvoi_window/blitter_vs_memcpy\t%.2f\t<=2\n", blitterUs / memcpyUs);
  return 0;
}
