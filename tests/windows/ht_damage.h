#pragma once
// HTJ2K frames of 16 x 16 RGB pixels for the windows' tests: sound ones, and ones whose code block
// makes both HT decoders abort their process (the jpegls_htj2k_frame_fuzz target's reproducer).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace htdamage {

// How the aborting block's SOP marker code stands in its stream: where the COD segment leaves
// SOP markers off (kSopCodeWhereNoneMayBe) or switches them on (kSopCodeWhereSegmentsMayBe),
// both refused by the stream check before any decoder sees them; kWholeSopSegmentInTheBlock makes
// the code a whole segment's (Lsop 4): the stream then passes every check, and OpenJPEG still
// aborts on the block, in the decoding process.
enum class HtDamage {
  kSopCodeWhereNoneMayBe,
  kSopCodeWhereSegmentsMayBe,
  kWholeSopSegmentInTheBlock
};

inline std::vector<uint8_t> AbortingHtStream(HtDamage damage) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) +
                       "/fuzz/corpus/jpegls_htj2k_frame_fuzz/"
                       "repro-ht-decoders-abort-on-sop-marker-cod-leaves-off",
                   std::ios::binary);
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  EXPECT_EQ(stream.size(), 895u);
  if (stream.size() != 895u) return {};
  stream.erase(stream.begin());  // the fuzz target's choice of frame
  const uint8_t cod[] = {0xFF, 0x52}, sod[] = {0xFF, 0x93}, sop[] = {0xFF, 0x91};
  const auto at = std::search(stream.begin(), stream.end(), std::begin(cod), std::end(cod));
  const auto data = std::search(stream.begin(), stream.end(), std::begin(sod), std::end(sod));
  const auto code = std::search(data, stream.end(), std::begin(sop), std::end(sop));
  EXPECT_NE(code, stream.end());
  if (code == stream.end()) return {};
  if (damage != HtDamage::kSopCodeWhereNoneMayBe) at[4] = 0x02;
  if (damage == HtDamage::kWholeSopSegmentInTheBlock) {
    code[2] = 0x00;
    code[3] = 0x04;
  }
  return stream;
}

inline testdata::ImageSpec HtSpec(uint32_t frames) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.bitsAllocated = spec.bitsStored = 8;
  spec.highBit = 7;
  spec.samplesPerPixel = 3;
  spec.photometric = "RGB";
  spec.frames = frames;
  return spec;
}

// Sound HTJ2K streams of `frames` grey frames (every pixel's three samples alike), frame k all
// of grey 20 k.
inline std::vector<std::vector<uint8_t>> SoundHtStreams(const testdata::TempDir& dir,
                                                        uint32_t frames) {
  testdata::ImageSpec spec = HtSpec(frames);
  for (uint32_t k = 1; k <= frames; ++k)
    spec.samples.insert(spec.samples.end(), 16 * 16 * 3, int32_t(20 * k % 256));
  const std::string plain = dir.file("sound.plain"), ht = dir.file("sound.ht");
  EXPECT_EQ("", testdata::WriteDicom(plain, spec));
  EXPECT_EQ("", testdata::ConvertTransferSyntax(plain, ht, testdata::Syntax::Htj2kLossless));
  testdata::EncapsulatedPixelData enc;
  EXPECT_EQ("", testdata::ReadEncapsulated(ht, enc));
  std::filesystem::remove(plain);
  std::filesystem::remove(ht);
  EXPECT_EQ(enc.fragments.size(), frames);
  return enc.fragments;
}

// A 16 x 16 RGB HTJ2K file at `path` of `frames`, one stream each.
inline void WriteHtFrames(const std::string& path, const std::vector<std::vector<uint8_t>>& frames,
                          const std::vector<std::pair<testdata::Tag, std::string>>& extra = {}) {
  testdata::ImageSpec spec = HtSpec(static_cast<uint32_t>(frames.size()));
  spec.extra = extra;
  const std::string plain = path + ".plain";
  ASSERT_EQ("", testdata::WriteDicom(plain, spec));
  ASSERT_EQ("",
            testdata::WriteJpeg2000Frames(plain, path, testdata::Syntax::Htj2kLossless, frames));
  std::filesystem::remove(plain);
}

}  // namespace htdamage
