// The one-pass end of the 16-bit value pipeline: shift, complement, statistics and big-endian
// delivery, with AVX2 and without, against the steps written out one by one.

#include "components/DicomGreyDelivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Checks that delivering 16-bit grey values in one pass gives the same bytes and the same lowest
// and highest value as plain loops run one after the other. A Steps holds one choice of shift,
// complement and statistics; Reference applies it step by step, and the first test compares both
// delivery functions with the result. The second test covers the reading of samples alone. The
// third joins the two: samples read, offset and delivered as values give the expected bytes, which
// a delivery straight from the samples must repeat.
struct Steps {
  bool shift;
  // Subtracted, so a negative number raises the values: with -1024 a value of -1025 becomes -1. It
  // counts only when shift is set.
  int32_t sub;
  bool complement;
  // The complement is base - v, so base 4095 turns 0 into 4095 and 4095 into 0.
  int32_t base;
  // 0 gathers no range, 1 takes in all values, 2 leaves out those that are zero after shift and
  // complement.
  int32_t statistics;
};

// The steps as separate passes over the values, as the pipeline was first written.
void Reference(std::vector<int64_t> values, const Steps& s, std::vector<uint8_t>* out, int32_t* lo,
               int32_t* hi) {
  *lo = INT32_MAX;
  *hi = INT32_MIN;
  // Shift comes before complement, and the order shows in the result: with sub -2048 and base
  // 6143, a value of 4095 becomes 6143 and then 0. Complemented first, it would end at 4096.
  for (int64_t& v : values) {
    if (s.shift) v -= s.sub;
    if (s.complement) v = int64_t{s.base} - v;
  }
  // The range is taken after shift and complement but before the clamp, so lo can be negative and
  // hi above 65535. In mode 2 the zero test looks at the finished value: 1024 with sub 1024
  // becomes 0 and is skipped.
  for (int64_t v : values) {
    if (s.statistics == 0 || (s.statistics == 2 && v == 0)) continue;
    *lo = std::min<int32_t>(*lo, int32_t(v));
    *hi = std::max<int32_t>(*hi, int32_t(v));
  }
  out->clear();
  for (int64_t v : values) {
    // Clamped first, then written high byte first: -1 gives 00 00, 1023 gives 03 FF and 70000
    // gives FF FF. Without the clamp the casts would keep the low 16 bits, and 65536 would come
    // out as 0.
    const int64_t c = std::clamp<int64_t>(v, 0, 65535);
    out->push_back(uint8_t(c >> 8));
    out->push_back(uint8_t(c));
  }
}

TEST(DicomGreyDelivery, OnePassEqualsTheStepsWithAndWithoutAvx2) {
  // Values on both sides of every clamp and of zero, in a row long enough for vector loops and
  // with a tail, over three rows with padded row bytes.
  constexpr int32_t kWidth = 37, kHeight = 3;
  std::vector<int32_t> values;
  const int32_t edges[] = {-70000, -1025, -1, 0, 1, 1023, 1024, 4095, 65535, 65536, 200000};
  // The first 11 values are the edges. The rest run through the formula, which can give -2000 to
  // 67999 and so crosses both ends of the clamp again: i = 71 gives 67367, i = 72 gives -1656.
  for (int32_t i = 0; i < kWidth * kHeight; ++i)
    values.push_back(i < int32_t(std::size(edges)) ? edges[i] : (i * 977) % 70000 - 2000);
  const Steps cases[] = {
      {false, 0, false, 0, 0},    {false, 0, false, 0, 1},    {false, 0, false, 0, 2},
      {true, -1024, false, 0, 1}, {true, -1024, false, 0, 2}, {true, 1024, false, 0, 2},
      {false, 0, true, 4095, 1},  {false, 0, true, 4095, 2},  {true, -2048, true, 6143, 2},
      {true, -70000, true, 0, 1},
  };
  for (const Steps& s : cases) {
    SCOPED_TRACE(testing::Message() << s.shift << " " << s.sub << " " << s.complement << " "
                                    << s.base << " " << s.statistics);
    std::vector<uint8_t> expected;
    int32_t lo = 0, hi = 0;
    Reference(std::vector<int64_t>(values.begin(), values.end()), s, &expected, &lo, &hi);
    for (bool portable : {false, true}) {
      SCOPED_TRACE(portable ? "portable" : "chosen at run time");
      constexpr int64_t kRowBytes = 2 * kWidth + 6;
      // The fill byte marks what was not written: the 6 bytes after the 74 of each row must still
      // hold it after the delivery.
      std::vector<uint8_t> out(kRowBytes * kHeight, 0xEE);
      dicom::GreyDelivery16 d;
      d.values = values.data();
      d.width = kWidth;
      d.height = kHeight;
      d.out = out.data();
      d.outRowBytes = kRowBytes;
      d.shift = s.shift;
      d.sub = s.sub;
      d.complement = s.complement;
      d.base = s.base;
      d.statistics = s.statistics;
      portable ? dicom::DeliverGrey16Portable(&d) : dicom::DeliverGrey16(&d);
      // Reference writes its rows without gaps, so the rows are joined without their padding
      // before the two are compared.
      std::vector<uint8_t> packed;
      for (int32_t y = 0; y < kHeight; ++y) {
        packed.insert(packed.end(), out.begin() + y * kRowBytes,
                      out.begin() + y * kRowBytes + 2 * kWidth);
        // The padding after each row is left alone.
        for (int64_t k = 2 * kWidth; k < kRowBytes; ++k) EXPECT_EQ(out[y * kRowBytes + k], 0xEE);
      }
      EXPECT_EQ(packed, expected);
      // With statistics 0 Reference leaves lo and hi at their starting extremes, which say nothing
      // about the values, so the range is not compared.
      if (s.statistics != 0) {
        EXPECT_EQ(d.lo, lo);
        EXPECT_EQ(d.hi, hi);
      }
    }
  }
}

}  // namespace

namespace {

// Every 16-bit pattern read as stored bits of several layouts, against the bits taken apart by
// hand: the value of bits [lowBit, lowBit + bitsStored), negative when signed and its top bit set.
TEST(DicomGreyDelivery, ReadingSamplesEqualsTakingTheirBitsApart) {
  // Both buffers hold the same 65536 samples in two byte orders: 0x1234 is 34 12 in the first and
  // 12 34 in the second.
  std::vector<uint8_t> little, big;
  for (uint32_t raw = 0; raw < 65536; ++raw) {
    little.push_back(uint8_t(raw));
    little.push_back(uint8_t(raw >> 8));
    big.push_back(uint8_t(raw >> 8));
    big.push_back(uint8_t(raw));
  }
  struct Layout {
    int32_t bitsStored, lowBit;
    bool isSigned;
  };
  for (const Layout l :
       {Layout{16, 0, false}, Layout{16, 0, true}, Layout{12, 0, false}, Layout{12, 0, true},
        Layout{12, 4, true}, Layout{10, 2, false}, Layout{1, 15, false}}) {
    SCOPED_TRACE(testing::Message() << l.bitsStored << " " << l.lowBit << " " << l.isSigned);
    // The mask applies after the shift down by lowBit, so it starts at bit 0: 12 stored bits give
    // 0xFFF. The sign bit is counted from there as well, 0x800 for signed 12-bit data; 0 stands
    // for unsigned.
    const uint32_t mask = (1u << l.bitsStored) - 1;
    const uint32_t signBit = l.isSigned ? 1u << (l.bitsStored - 1) : 0;
    std::vector<int32_t> expected;
    for (uint32_t raw = 0; raw < 65536; ++raw) {
      const int64_t bits = (raw >> l.lowBit) & mask;
      const bool negative = l.isSigned && (bits >> (l.bitsStored - 1)) != 0;
      // Two's complement by hand: signed 12 bits at lowBit 4 read 0xFFF0 as 0xFFF, whose top bit
      // is set, so the value is 0xFFF - 4096 = -1.
      expected.push_back(int32_t(negative ? bits - (int64_t{1} << l.bitsStored) : bits));
    }
    for (bool isBig : {false, true}) {
      std::vector<int32_t> got(65536);
      // The count is in samples, not bytes: 65536 samples come from 131072 bytes.
      dicom::ReadGrey16((isBig ? big : little).data(), got.size(), isBig, l.lowBit, mask, signBit,
                        got.data());
      EXPECT_EQ(got, expected) << (isBig ? "big-endian" : "little-endian");
    }
    // The same samples in the low half of 32-bit words, whatever the high half holds.
    std::vector<int32_t> words, got(65536);
    // The shift binds tighter than the or, so the product lands in the high half and the low half
    // stays raw: 1 becomes 0x9E370001. A reader that let high bits through would differ from the
    // expected values.
    for (uint32_t raw = 0; raw < 65536; ++raw) words.push_back(int32_t(raw | (raw * 40503u) << 16));
    dicom::ReadGrey16Words(words.data(), words.size(), l.lowBit, mask, signBit, got.data());
    EXPECT_EQ(got, expected) << "words";
  }
}

}  // namespace

namespace {

// The whole pipeline from the samples in one pass against reading them, adding the intercept and
// delivering the values, for several layouts, byte orders, intercepts and steps, with AVX2 and
// without.
TEST(DicomGreyDelivery, OnePassFromSamplesEqualsReadAddAndDeliver) {
  constexpr int32_t kWidth = 45, kHeight = 4;
  constexpr int64_t kRowBytes = 2 * kWidth + 4;
  std::vector<uint8_t> little, big;
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    // The first four samples are the extremes of both readings: as signed 16-bit values they are
    // 0, -1, -32768 and 32767. The others are spread by the multiplication and cut to 16 bits.
    const auto raw = static_cast<uint16_t>(i < 4 ? (i == 0   ? 0
                                                    : i == 1 ? 0xFFFF
                                                    : i == 2 ? 0x8000
                                                             : 0x7FFF)
                                                 : (i * 40503u) >> 3);
    little.push_back(uint8_t(raw));
    little.push_back(uint8_t(raw >> 8));
    big.push_back(uint8_t(raw >> 8));
    big.push_back(uint8_t(raw));
  }
  struct Layout {
    int32_t bitsStored, lowBit;
    bool isSigned;
  };
  // The third entry drives values below zero after the complement: 1023 less -3072 is 4095, and
  // 1023 - 4095 = -3072, which is delivered as 0.
  const Steps steps[] = {{false, 0, false, 0, 1},
                         {true, -1024, false, 0, 2},
                         {true, -3072, true, 1023, 1},
                         {false, 0, true, 4095, 2},
                         {false, 0, false, 0, 0}};
  for (const Layout l : {Layout{12, 0, false}, Layout{16, 0, true}, Layout{12, 4, true}})
    for (bool isBig : {false, true})
      for (int32_t add : {0, -1024, 3000})
        for (const Steps& s : steps) {
          SCOPED_TRACE(testing::Message() << l.bitsStored << " " << l.lowBit << " " << l.isSigned
                                          << (isBig ? " big" : " little") << " add " << add
                                          << " steps " << s.shift << " " << s.sub << " "
                                          << s.complement << " " << s.base << " " << s.statistics);
          const uint32_t mask = (1u << l.bitsStored) - 1;
          const uint32_t signBit = l.isSigned ? 1u << (l.bitsStored - 1) : 0;
          const std::vector<uint8_t>& samples = isBig ? big : little;
          std::vector<int32_t> values(size_t(kWidth) * kHeight);
          dicom::ReadGrey16(samples.data(), values.size(), isBig, l.lowBit, mask, signBit,
                            values.data());
          (void)dicom::AddToGrey16(values.data(), values.size(), add);
          // Runs one delivery with a new GreyDelivery16, so nothing carries over from the run
          // before. The source is either the samples with their layout and offset, or the finished
          // values; the other group keeps its defaults.
          auto deliver = [&](bool fromSamples, bool portable, std::vector<uint8_t>* out) {
            // The buffer is filled anew for each run and later compared whole, so the padding
            // after the rows must match too.
            out->assign(size_t(kRowBytes) * kHeight, 0xEE);
            dicom::GreyDelivery16 d;
            if (fromSamples) {
              d.samples = samples.data();
              d.bigEndian = isBig;
              d.lowBit = l.lowBit;
              d.mask = mask;
              d.signBit = signBit;
              d.add = add;
            } else {
              d.values = values.data();
            }
            d.width = kWidth;
            d.height = kHeight;
            d.out = out->data();
            d.outRowBytes = kRowBytes;
            d.shift = s.shift;
            d.sub = s.sub;
            d.complement = s.complement;
            d.base = s.base;
            d.statistics = s.statistics;
            portable ? dicom::DeliverGrey16Portable(&d) : dicom::DeliverGrey16(&d);
            return std::pair(d.lo, d.hi);
          };
          std::vector<uint8_t> expected, got;
          // The expected bytes come from the portable delivery of finished values, which the first
          // test holds to the separate steps. The range is compared for statistics 0 too, so both
          // routes must then leave the same lo and hi.
          const auto range = deliver(false, true, &expected);
          for (bool portable : {false, true}) {
            EXPECT_EQ(deliver(true, portable, &got), range) << portable;
            EXPECT_EQ(got, expected) << portable;
          }
        }
}

}  // namespace
