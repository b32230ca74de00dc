#pragma once
// The loops of the 16-bit value pipeline that run over every value, with AVX2 where the
// processor has it (chosen at run time) and the same results without: reading the stored
// samples, adding the rescale intercept, and the last steps in one pass (the sign shift, the
// complement, the statistics and the big-endian 16-bit samples delivered).

#include <cstddef>
#include <cstdint>

namespace dicom {

struct GreyDelivery16 {
  const int32_t* values = nullptr;  // width × height, rows packed
  // Or, when `samples` is set, the values read from 16-bit samples (rows packed) as ReadGrey16
  // reads them, with `add` added as AddToGrey16 adds it: the whole pipeline in one pass.
  const uint8_t* samples = nullptr;
  bool bigEndian = false;
  int32_t lowBit = 0;
  uint32_t mask = 0, signBit = 0;
  int32_t add = 0;
  int32_t width = 0, height = 0;
  uint8_t* out = nullptr;  // big-endian samples, rows outRowBytes apart
  int64_t outRowBytes = 0;
  bool shift = false;  // v - sub first
  int32_t sub = 0;
  bool complement = false;  // then base - v
  int32_t base = 0;
  // Statistics of the shifted and complemented values: 0 none, 1 all values, 2 all but zeros.
  int32_t statistics = 0;
  // Answers: the smallest and largest counted value (lo > hi when none was counted).
  int32_t lo = INT32_MAX, hi = INT32_MIN;
};

// Each value v becomes w = (complement ? base - (v - sub) : v - sub) (sub 0 without the shift,
// in 32-bit arithmetic), w goes into the statistics and is delivered clamped to 0..65535. The
// values and the delivered samples do not overlap.
void DeliverGrey16(GreyDelivery16* d);
// The same without AVX2, for tests that compare both.
void DeliverGrey16Portable(GreyDelivery16* d);

// n 16-bit samples (big- or little-endian) to values: (raw >> lowBit) & mask, sign-extended from
// signBit when it is not 0.
void ReadGrey16(const uint8_t* data, size_t n, bool bigEndian, int32_t lowBit, uint32_t mask,
                uint32_t signBit, int32_t* values);
// The same for n samples held in the low 16 bits of 32-bit words (a decoder's output), as
// ReadGrey16 reads them from their little-endian bytes; the words and values do not overlap.
void ReadGrey16Words(const int32_t* words, size_t n, int32_t lowBit, uint32_t mask,
                     uint32_t signBit, int32_t* values);
// Adds `add` to n values that lie within -65536..65536 (so that no sum leaves 32 bits when
// |add| < 2^31 - 2^16); answers the smallest sum.
int32_t AddToGrey16(int32_t* values, size_t n, int32_t add);

}  // namespace dicom
