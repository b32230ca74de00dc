// The media-layer probe: version checks, and counts and subtypes read from the component
// registry.

#include "app/zut_MediaProbe.h"

#include <gtest/gtest.h>

#include "media/Components.h"
#include "media/MediaLayer.h"

namespace {

// Accepts the open and close selectors alone, which is all that OpenComponent and CloseComponent
// need from it below.
media::ComponentResult NothingEntry(const media::ComponentParameters& p, void*) {
  return p.what == media::kComponentOpenSelect || p.what == media::kComponentCloseSelect
             ? media::noErr
             : media::badComponentSelector;
}

TEST(MediaProbeTest, VersionAndComponentRegistry) {
  (void)media::RegisterBuiltInComponents();
  EXPECT_TRUE(IsQuickTime4OrLater());
  // The major version is the top byte of the version number.
  EXPECT_EQ(GetQuickTimeVersion() >> 24, 7);
  EXPECT_TRUE(IsDecompressorPresent(media::MakeFourCC("raw ")));
  EXPECT_FALSE(IsDecompressorPresent(media::MakeFourCC("zzzz")));

  // Taken before the registration and compared as differences, because the registry already holds
  // the built-in components and their number is not fixed here.
  const int32_t decompressors = CountImageDecompressors();
  const int32_t compressors = CountImageCompressors();
  media::ComponentDescription cd;
  // The type decides which count moves: an 'imco' component raises the compressors by one and
  // leaves the decompressors as they were.
  cd.componentType = media::MakeFourCC("imco");
  cd.componentSubType = media::MakeFourCC("tst1");
  media::Component c =
      media::RegisterComponent(cd, NothingEntry, media::registerComponentGlobal, "test", "");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CountImageCompressors(), compressors + 1);
  EXPECT_EQ(CountImageDecompressors(), decompressors);
  EXPECT_EQ(GetComponentSubType(c), media::MakeFourCC("tst1"));
  media::ComponentInstance ci = media::OpenComponent(c);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(GetComponentSubType(ci), media::MakeFourCC("tst1"));
  (void)media::CloseComponent(ci);
  // Taken out again so that the registry does not keep the test component after this test.
  EXPECT_EQ(media::UnregisterComponent(c), media::noErr);
  EXPECT_EQ(GetComponentSubType(media::Component{}), 0u);
}

}  // namespace
