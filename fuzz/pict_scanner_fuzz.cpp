// Walks arbitrary bytes as PICT data in every scan mode and through the depth probe.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/zut_PictDepthProbe.h"
#include "imaging/zut_PictScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (PictScanMode mode : {PictScanMode::kColorTable, PictScanMode::kRepairDirect,
                            PictScanMode::kImageDescription, PictScanMode::kDeepest}) {
    // Each mode starts from a fresh copy of the input, because the scan gets a writable pointer:
    // whatever one mode changes in the bytes must not reach the next.
    std::vector<uint8_t> bytes(data, data + size);
    PictCursor cursor{bytes.data(), 0, static_cast<int64_t>(bytes.size())};
    PictScanAnswers answers;
    ScanPict(cursor, mode, &answers);
    media::DisposeCTab(answers.colorTable);
  }
  int16_t depth = 0;
  // Depth and table start at zero and null, so the disposal below never sees a stray pointer if
  // the probe stops early.
  media::CTabHandle table = nullptr;
  (void)ProbePictDataDepth(data, static_cast<int64_t>(size), &depth, &table);
  media::DisposeCTab(table);
  return 0;
}
