/*
 * Feeds unusable effect descriptions to a decompression sequence and checks that they come back as
 * error codes, with the sequence still able to end normally. A description is built as an atom
 * container, flattened to bytes and passed as the frame's data.
 */
#include "media/Effects.h"

#include <gtest/gtest.h>

#include <memory>

#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::MakeWorld;
using test_support::World;

// Stores the effect type high byte first whatever the host's byte order, so 0x61626364 becomes 61
// 62 63 64. The caller disposes the container.
QTAtomContainer EffectDescription(FourCC what) {
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  const uint8_t be[4] = {static_cast<uint8_t>(what >> 24), static_cast<uint8_t>(what >> 16),
                         static_cast<uint8_t>(what >> 8), static_cast<uint8_t>(what)};
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kEffectWhatAtomType, 1, 0, 4, be, nullptr),
            noErr);
  return c;
}

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeMediaLayer(), noErr); }
};

// A description naming a source the sequence does not have, and bytes that are no container.
TEST_F(EffectsTest, BadEffectRequestsGiveErrorCodes) {
  World src = MakeWorld(32, 2, 2);
  World dst = MakeWorld(32, 2, 2);
  ImageDescriptionHandle d = nullptr;
  ASSERT_EQ(MakeImageDescriptionForPixMap(src->portPixMap, &d), noErr);
  d->cType = kGenericEffectType;
  QTAtomContainer named = EffectDescription(kGenericEffectType);
  ASSERT_EQ(
      QTInsertChild(named, kParentAtomIsContainer, kEffectSourceAtomType, 1, 0, 4, "srcZ", nullptr),
      noErr);
  std::string bytes;
  // Flattening copies the container into the string, so the container can go before the frame is
  // decompressed.
  ASSERT_EQ(QTFlattenAtomContainer(named, &bytes), noErr);
  (void)QTDisposeAtomContainer(named);
  ImageSequence seq = 0;
  ASSERT_EQ(DecompressSequenceBegin(&seq, d, dst.get(), nullptr, nullptr, nullptr, srcCopy, nullptr,
                                    0, codecNormalQuality, nullptr),
            noErr);
  // Beginning the sequence succeeds because the source name is met only in the frame's data. No
  // source was ever added, so srcZ cannot be found.
  EXPECT_EQ(DecompressSequenceFrameS(seq, bytes.data(), static_cast<int64_t>(bytes.size()), 0,
                                     nullptr, nullptr),
            paramErr);
  const char junk[12] = {0, 0, 0, 99, 'x', 'x', 'x', 'x', 1, 2, 3, 4};
  // Which error comes back is left open; only noErr is ruled out.
  EXPECT_NE(DecompressSequenceFrameS(seq, junk, sizeof junk, 0, nullptr, nullptr), noErr);
  EXPECT_EQ(CDSequenceEnd(seq), noErr);
  DisposeImageDescription(d);
}

}  // namespace
}  // namespace media
