#pragma once
// A small DICOM file with an overlay plane, for the tests of what draws overlay planes.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/components/parser_test_support.h"

namespace overlaytest {

// A black 64 x 64 image whose overlay plane covers its top half.
inline std::vector<uint8_t> ImageWithTopHalfOverlay() {
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  d.Str(0x0008, 0x0060, "CS", "MR");
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  d.US(0x0028, 0x0010, 64).US(0x0028, 0x0011, 64);
  d.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 12).US(0x0028, 0x0102, 11).US(0x0028, 0x0103, 0);
  d.US(0x6000, 0x0010, 64).US(0x6000, 0x0011, 64).Str(0x6000, 0x0040, "CS", "G");
  d.Elem(0x6000, 0x0050, "SS", std::vector<uint8_t>{1, 0, 1, 0});
  d.US(0x6000, 0x0100, 1).US(0x6000, 0x0102, 0);
  std::vector<uint8_t> bits(64 * 64 / 8, 0);
  std::fill(bits.begin(), bits.begin() + 32 * 64 / 8, 0xFF);
  d.Elem(0x6000, 0x3000, "OW", bits);
  d.Header(0x7FE0, 0x0010, "OW", 64 * 64 * 2);
  d.Raw(std::vector<uint8_t>(64 * 64 * 2, 0));
  return d.bytes;
}

}  // namespace overlaytest
