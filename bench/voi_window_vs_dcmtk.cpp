// Windowing a 512×512 16-bit frame into 8-bit grey: the VOI blitter beside DCMTK's DicomImage
// with the same window.

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "components/VoiBlitter.h"

namespace {

constexpr int kSize = 512;
constexpr double kCentre = 1500, kWidth = 2000;

std::vector<uint16_t> Ramp() {
  std::vector<uint16_t> v(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      v[y * kSize + x] = static_cast<uint16_t>((x * 7 + y * 5) % 4096);
  return v;
}

// state.range(0) 1: the window changes every time (two windows alternate), so the blitter's
// table is rebuilt per blit as DicomImage rebuilds its output.
void BM_VoiBlitter(benchmark::State& state) {
  const auto values = Ramp();
  std::vector<uint8_t> src(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    src[2 * i] = static_cast<uint8_t>(values[i] >> 8);
    src[2 * i + 1] = static_cast<uint8_t>(values[i]);
  }
  std::vector<uint8_t> dst(values.size());
  dicom::VoiBlitterState s;
  s.mode = 0;
  const bool changing = state.range(0) != 0;
  int32_t turn = 0;
  for (auto _ : state) {
    int32_t low = 0, high = 0;
    const int32_t centre = static_cast<int32_t>(kCentre) + (changing ? (turn ^= 1) : 0);
    (void)dicom::ComputeWindowBounds(s, centre, static_cast<int32_t>(kWidth), &low, &high);
    dicom::LutSource lut;
    lut.low = low;
    lut.high = high;
    (void)dicom::BlitGrey16To8(lut, kSize, kSize, src.data(), kSize * 2, dst.data(), kSize);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_VoiBlitter)->Arg(0)->Arg(1);

void BM_DcmtkDicomImage(benchmark::State& state) {
  const auto values = Ramp();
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
    state.SkipWithError("DicomImage could not be made");
    return;
  }
  std::vector<uint8_t> dst(values.size());
  for (auto _ : state) {
    image.setWindow(kCentre, kWidth);
    image.getOutputData(dst.data(), dst.size(), 8, 0);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_DcmtkDicomImage);

}  // namespace

BENCHMARK_MAIN();
