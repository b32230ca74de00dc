// Pictures from picture files: the file header skipped, frames checked, and drawing scaled
// into an offscreen.

#include "tables/zut_WinPicture.h"

#include <gtest/gtest.h>

#include <string>

#include "media/Picture.h"
#include "media/QuickDraw.h"

namespace {

// A picture file: 512 header bytes, then a picture of a 10 by 10 frame whose left half is red.
std::string PictureFile() {
  media::CGrafPtr savedPort = nullptr;
  media::GDHandle savedDevice = nullptr;
  media::GetGWorld(&savedPort, &savedDevice);
  const media::Rect bounds = media::MakeRect(0, 0, 10, 10);
  media::GWorldPtr world = nullptr;
  EXPECT_EQ(0, media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
  media::SetGWorld(world, nullptr);
  media::PicHandle pic = media::OpenPicture(&bounds);
  const media::RGBColor red{0xFFFF, 0, 0};
  media::RGBForeColor(&red);
  const media::Rect left = media::MakeRect(0, 0, 10, 5);
  media::PaintRect(&left);
  EXPECT_EQ(media::ClosePicture(), media::noErr);
  media::SetGWorld(savedPort, savedDevice);
  media::DisposeGWorld(world);
  std::string file(512, '\0');
  if (pic != nullptr) file.append(*pic, static_cast<size_t>(media::GetHandleSize(pic)));
  media::KillPicture(pic);
  return file;
}

TEST(WinPicture, DrawsThePictureScaledIntoAnOffscreen) {
  zut_WinPicture picture(PictHandleFromFileBytes(PictureFile()));
  ASSERT_TRUE(picture.HasPicture());
  EXPECT_EQ(10, picture.GetHeight());
  EXPECT_EQ(10, picture.GetWidth());
  media::GWorldPtr world = nullptr;
  ASSERT_EQ(media::noErr, picture.DrawToOffscreen(20, 40, &world));
  ASSERT_NE(nullptr, world);
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  media::RGBColor leftPixel{}, rightPixel{};
  ASSERT_TRUE(media::GetPixelRGB(pm, 5, 10, &leftPixel));
  ASSERT_TRUE(media::GetPixelRGB(pm, 35, 10, &rightPixel));
  EXPECT_GT(leftPixel.red, 0xE000);
  EXPECT_LT(leftPixel.green, 0x2000);
  EXPECT_GT(rightPixel.green, 0xE000);  // white where the picture drew nothing
  media::DisposeGWorld(world);
}

TEST(WinPicture, RefusesWhatCannotBeDrawn) {
  // Not longer than the file header.
  EXPECT_EQ(nullptr, PictHandleFromFileBytes(std::string(512, 'x')));
  EXPECT_EQ(nullptr, PictHandleFromFileBytes(""));
  EXPECT_EQ(nullptr, LoadPictFromRCData(-31000));

  // A frame 0 wide (size, then top 0, left 0, bottom 10, right 0, big-endian).
  std::string flat(512, '\0');
  flat += std::string("\0\x0a\0\0\0\0\0\x0a\0\0", 10);
  zut_WinPicture none(PictHandleFromFileBytes(flat));
  EXPECT_FALSE(none.HasPicture());
  media::GWorldPtr world = reinterpret_cast<media::GWorldPtr>(1);
  EXPECT_EQ(media::paramErr, none.DrawToOffscreen(10, 10, &world));
  EXPECT_EQ(nullptr, world);

  zut_WinPicture good(PictHandleFromFileBytes(PictureFile()));
  EXPECT_EQ(media::paramErr, good.DrawToOffscreen(0, 10, &world));
  EXPECT_EQ(media::paramErr, good.DrawToOffscreen(10, -1, &world));
  EXPECT_EQ(media::paramErr, good.DrawToOffscreen(10, 10, nullptr));
  EXPECT_EQ(nullptr, world);
}

}  // namespace
