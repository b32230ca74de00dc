/*
 * Checks two parts of the open preview: the estimate of how many bytes a picture's pixels take,
 * and the drawing of a scaled-down copy. The estimate is tried on a table of sizes. The drawing is
 * tried on PNG files written to a temporary folder, then on inputs that hold no picture, and its
 * result is read back as one row-by-row array of 32-bit pixels.
 */
#include "app/zut_OpenPreview.h"

#include <QtGui/QImage>
#include <fstream>

#include "app_test_support.h"

TEST(EstimateImagePixelBytes, WholeSixteenByteBlocksPerRow) {
  const struct {
    int32_t width, height, pixelSize;
    int64_t bytes;
  } cases[] = {
      {1, 1, 8, 16},  // one byte still takes a block
      {16, 2, 8, 32},
      {17, 1, 8, 32},
      {4, 1, 24, 16},  // 24-bit pixels count as 32
      {5, 1, 24, 32},
      {4096, 4096, 32, 67108864},
      {32767, 32767, 32, int64_t{32767} * 8192 * 16},  // no 32-bit overflow
      {0, 10, 8, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EstimateImagePixelBytes(c.width, c.height, c.pixelSize), c.bytes)
        << c.width << "x" << c.height << "x" << c.pixelSize;
  }
}

TEST_F(AppTest, PreviewFitsThePictureWithoutEnlargingIt) {
  QTemporaryDir dir;
  // 200 x 100: red on the left half, blue on the right.
  QImage wide(200, 100, QImage::Format_RGB32);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) wide.setPixel(x, y, x < 100 ? 0xFFFF0000u : 0xFF0000FFu);
  }
  const std::string widePath = dir.filePath("wide.png").toStdString();
  ASSERT_TRUE(wide.save(QString::fromStdString(widePath)));
  QImage small(10, 20, QImage::Format_RGB32);
  small.fill(0xFF00FF00u);
  const std::string smallPath = dir.filePath("small.png").toStdString();
  ASSERT_TRUE(small.save(QString::fromStdString(smallPath)));

  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  // The longer side sets the scale: 96 / 200 = 0.48, which gives 96 x 48.
  ASSERT_TRUE(DrawOpenPreview(widePath, 96, 96, &w, &h, &pixels));
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 48);
  // Rows are 96 pixels wide, so this reads row 24, column 10. The colours meet at column 48, well
  // away from both samples.
  EXPECT_EQ(pixels[24 * 96 + 10], 0xFFFF0000u);
  EXPECT_EQ(pixels[24 * 96 + 85], 0xFF0000FFu);

  ASSERT_TRUE(DrawOpenPreview(smallPath, 96, 96, &w, &h, &pixels));
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(pixels[5 * 10 + 5], 0xFF00FF00u);

  const std::string notes = dir.filePath("notes.txt").toStdString();
  std::ofstream(notes) << "not a picture";
  EXPECT_FALSE(DrawOpenPreview(notes, 96, 96, &w, &h, &pixels));
  EXPECT_FALSE(DrawOpenPreview(dir.path().toStdString(), 96, 96, &w, &h, &pixels));
  EXPECT_FALSE(DrawOpenPreview(dir.filePath("gone.png").toStdString(), 96, 96, &w, &h, &pixels));
}
