// The clipboard carries an image's pixels and a text unchanged.

#include "kit/CP_Clipboard.h"

#include <gtest/gtest.h>

#include "media/QuickDraw.h"

namespace {

// Puts a small image on the clipboard and reads it back pixel by pixel, then does the same with a
// text, and checks the answers when there is no image to read or none to put.
TEST(Clipboard, ImageAndTextComeBackAsTheyWent) {
  media::GWorldPtr world = nullptr;
  const media::Rect bounds = media::MakeRect(0, 0, 3, 4);
  ASSERT_EQ(media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), media::noErr);
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  for (int v = 0; v < 3; ++v) {
    for (int h = 0; h < 4; ++h) {
      // Gives each of the 12 pixels its own colour, so swapped rows or columns would show: v = 1,
      // h = 2 gives 6 * 0x1111 = 0x6666 as red and 0x9999 as blue.
      const uint16_t c = static_cast<uint16_t>((v * 4 + h) * 0x1111);
      ASSERT_TRUE(media::SetPixelRGB(
          pm, h, v, media::RGBColor{c, 0xFFFF, static_cast<uint16_t>(0xFFFF - c)}));
    }
  }
  ASSERT_EQ(CP_Clipboard::PutImage(world), media::noErr);
  media::GWorldPtr back = nullptr;
  ASSERT_EQ(CP_Clipboard::GetImage(&back), media::noErr);
  media::Rect b;
  media::GetPortBounds(back, &b);
  EXPECT_EQ(b, bounds);
  for (int v = 0; v < 3; ++v) {
    for (int h = 0; h < 4; ++h) {
      media::RGBColor x, y;
      ASSERT_TRUE(media::GetPixelRGB(pm, h, v, &x));
      ASSERT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(back), h, v, &y));
      EXPECT_EQ(x, y) << h << "," << v;
    }
  }
  media::DisposeGWorld(back);
  media::DisposeGWorld(world);

  CP_Clipboard::PutText("Window: 400/40 \xC2\xB5");
  EXPECT_EQ(CP_Clipboard::GetText(), "Window: 400/40 \xC2\xB5");
  // Text holds no image.
  EXPECT_EQ(CP_Clipboard::GetImage(&back), media::paramErr);
  // Before the call `back` still held the pointer to the disposed world, so the failing GetImage
  // has to clear it.
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(CP_Clipboard::PutImage(nullptr), media::paramErr);
}

}  // namespace
