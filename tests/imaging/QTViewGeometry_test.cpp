/*
 * Checks the arithmetic that places an image in a view frame, fits its zoom, and converts points
 * and rectangles between port, frame and image, then loads and draws a native picture. Geometry
 * tests fill the public fields through Showing and compare the results with numbers worked out by
 * hand. Image size, extent, frame, scroll position and state are plain shared fields, so a test
 * that changes the zoom directly must bring the extent in line itself. Points and rectangles are
 * given vertical coordinate first.
 */
#include "imaging/QTViewGeometry.h"

#include <gtest/gtest.h>

#include "imaging/zut_NativePictureDoc.h"
#include "imaging/zut_PictWriter.h"
#include "imaging_test_support.h"

using namespace media;
using namespace imaging_test;

namespace {

// A view that keeps a zoom of its own, as the localizer view does.
class ZoomingGeometry : public QTViewGeometry {
 public:
  Fixed GetZoom() const override { return zoom_; }
  OSErr SetZoom(Fixed zoom) override {
    zoom_ = zoom;
    return noErr;
  }

 private:
  Fixed zoom_ = fixed1;
};

// Sets the extent equal to the image size, which is right for a zoom of 1. The type is a parameter
// so that the same setup serves the fixed base zoom and the adjustable one.
template <typename G>
G Showing(int32_t w, int32_t h, int16_t frameW, int16_t frameH) {
  G g;
  g.imageWidth = w;
  g.imageHeight = h;
  g.extentWidth = w;
  g.extentHeight = h;
  g.frameWidth = frameW;
  g.frameHeight = frameH;
  g.state = kViewImagePresent;
  return g;
}

TEST(QTViewGeometry, DrawnAreaIsCentredWhenSmallerThanTheFrame) {
  // The spare room is split evenly: (300 - 50) / 2 = 125 above and (300 - 100) / 2 = 100 to the
  // left.
  QTViewGeometry g = Showing<QTViewGeometry>(100, 50, 300, 300);
  Rect r;
  g.GetImageDrawRect(&r);
  EXPECT_EQ(r, MakeRect(125, 100, 175, 200));
  g.centerImage = false;
  g.GetImageDrawRect(&r);
  EXPECT_EQ(r, MakeRect(0, 0, 50, 100));
  // A larger image fills the frame.
  QTViewGeometry big = Showing<QTViewGeometry>(1000, 800, 300, 200);
  big.GetImageDrawRect(&r);
  EXPECT_EQ(r, MakeRect(0, 0, 200, 300));
  big.state = kViewPortAttached;
  big.GetImageDrawRect(&r);
  EXPECT_EQ(r, Rect{});
  // Starts with ones so that the zero result proves the call cleared it when there is no image.
  Rect32 visible{1, 1, 1, 1};
  big.GetVisibleImageRect(&visible);
  EXPECT_EQ(visible, Rect32{});
}

TEST(QTViewGeometry, ZoomToFitByModeWithinItsLimits) {
  // A 400 x 100 image in a 200 x 200 frame has ratios 1/2 and 2: plain fit takes the smaller, the
  // width mode 1/2 and the height mode 2. Plain fit is held between 1/20 and 16, and an unknown
  // mode such as 9 fails and leaves the zoom at 1.
  struct Case {
    int32_t mode;
    int32_t w, h;
    int16_t fw, fh;
    Fixed zoom;
    OSErr err;
  } cases[] = {
      {kZoomFit, 4000, 4000, 100, 100, FixRatio(1, 20), noErr},  // not 1/40
      {kZoomFit, 2, 2, 400, 400, Long2Fix(16), noErr},           // not 200
      {kZoomFit, 400, 100, 200, 200, fixed1 / 2, noErr},
      {kZoomFitWidth, 400, 100, 200, 200, fixed1 / 2, noErr},
      {kZoomFitHeight, 400, 100, 200, 200, Long2Fix(2), noErr},
      {kZoomFitNoEnlarge, 50, 40, 200, 200, fixed1, noErr},
      {kZoomFitNoEnlarge, 400, 100, 200, 200, fixed1 / 2, noErr},
      {kZoomNone, 400, 100, 200, 200, fixed1, noErr},
      {9, 400, 100, 200, 200, fixed1, paramErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.w << " x " << c.h);
    ZoomingGeometry g = Showing<ZoomingGeometry>(c.w, c.h, c.fw, c.fh);
    g.zoomMode = c.mode;
    EXPECT_EQ(g.ZoomToFit(), c.err);
    EXPECT_EQ(g.GetZoom(), c.zoom);
    // The extent is the image size times the zoom, rounded to the nearest whole number because a
    // Fixed cannot hold 1/20 exactly. 4000 at 1/20 gives 200.
    EXPECT_EQ(g.extentWidth, static_cast<int32_t>(std::llround(c.w * Fix2X(c.zoom))));
  }
  // The base zoom never changes, and with it the extent.
  QTViewGeometry base = Showing<QTViewGeometry>(4000, 4000, 100, 100);
  base.zoomMode = kZoomFit;
  base.scrollH = 3000;
  EXPECT_EQ(base.ZoomToFit(), noErr);
  EXPECT_EQ(base.extentWidth, 4000);
  EXPECT_EQ(base.scrollH, 3000);
  // A smaller extent brings the scroll position back inside it.
  ZoomingGeometry zoomed = Showing<ZoomingGeometry>(4000, 4000, 100, 100);
  zoomed.zoomMode = kZoomFit;
  zoomed.scrollH = 3000;
  ASSERT_EQ(zoomed.ZoomToFit(), noErr);
  EXPECT_EQ(zoomed.extentWidth, 200);
  // The furthest scroll position is extent minus frame, 200 - 100 = 100, so 3000 is pulled back to
  // 100.
  EXPECT_EQ(zoomed.scrollH, 100);
}

TEST(QTViewGeometry, PortConversionsReportOutsideButStillConvert) {
  QTViewGeometry g = Showing<QTViewGeometry>(100, 50, 300, 300);
  // The offset is added on the way to the port and taken away on the way back: (130, 150) becomes
  // (140, 170).
  g.originOffset = MakePoint(10, 20);
  Point p = MakePoint(130, 150);
  EXPECT_EQ(g.ImageToPortPoint(&p), noErr);
  EXPECT_EQ(p, MakePoint(140, 170));
  EXPECT_EQ(g.PortToImagePoint(&p), noErr);
  EXPECT_EQ(p, MakePoint(130, 150));
  Point outside = MakePoint(310, 20);  // just below the frame in the port
  // Less the offset, 310 is row 300, one past the last frame row 299. The point is still
  // converted, so callers may use it despite the error.
  EXPECT_EQ(g.PortToImagePoint(&outside), kPointOutsideErr);
  EXPECT_EQ(outside, MakePoint(300, 0));
  Point notDrawn = MakePoint(5, 5);  // inside the frame, outside the image
  EXPECT_EQ(g.ImageToPortPoint(&notDrawn), kPointOutsideErr);
  EXPECT_EQ(notDrawn, MakePoint(15, 25));
  Rect r = MakeRect(130, 110, 140, 120);
  EXPECT_EQ(g.ImageToPortRect(&r), noErr);
  EXPECT_EQ(r, MakeRect(140, 130, 150, 140));
  EXPECT_EQ(g.PortToImageRect(&r), noErr);
  EXPECT_EQ(r, MakeRect(130, 110, 140, 120));
  // The bottom edge 5 lies above the top edge 10, which both directions refuse.
  Rect inverted = MakeRect(10, 10, 5, 20);
  EXPECT_EQ(g.ImageToPortRect(&inverted), paramErr);
  EXPECT_EQ(g.PortToImageRect(&inverted), paramErr);
}

TEST(QTViewGeometry, DrawnPointsMapToImagePixelsAndBack) {
  ZoomingGeometry g = Showing<ZoomingGeometry>(100, 50, 300, 300);
  ASSERT_EQ(g.SetZoom(Long2Fix(2)), noErr);
  // Setting the zoom on this class just stores it, so the extent is doubled by hand to match.
  g.extentWidth = 200;
  g.extentHeight = 100;
  Rect drawn;
  g.GetImageDrawRect(&drawn);
  EXPECT_EQ(drawn, MakeRect(100, 50, 200, 250));
  Rect32 visible;
  g.GetVisibleImageRect(&visible);
  // The visible area is given in unscaled image pixels, hence 100 x 50 and not the drawn 200 x
  // 100.
  EXPECT_EQ(visible.right, 100);
  EXPECT_EQ(visible.bottom, 50);
  Rect source;
  g.GetVisibleSourceRect(&source);
  EXPECT_EQ(source, MakeRect(0, 0, 50, 100));
  Point image;
  // Take away the corner of the drawn area and divide by the zoom: (150 - 100) / 2 = 25 and (150 -
  // 50) / 2 = 50.
  ASSERT_EQ(g.MapPointToImage(MakePoint(150, 150), &image), noErr);
  EXPECT_EQ(image, MakePoint(25, 50));
  Point back;
  ASSERT_EQ(g.MapPointFromImage(image, &back), noErr);
  EXPECT_EQ(back, MakePoint(150, 150));
  EXPECT_EQ(g.MapPointToImage(MakePoint(10, 10), &image), kPointOutsideErr);
  Rect mapped;
  EXPECT_EQ(g.MapRectFromImage(MakeRect(10, 20, 30, 40), &mapped), noErr);
  // The other way multiplies first: top 10 * 2 + 100 = 120 and left 20 * 2 + 50 = 90.
  EXPECT_EQ(mapped, MakeRect(120, 90, 160, 130));
  EXPECT_EQ(g.MapRectFromImage(MakeRect(30, 20, 10, 40), &mapped), paramErr);
}

class NativePictureDoc : public MediaTest {};

TEST_F(NativePictureDoc, LoadsDrawsAndRefusesWhatItCannotShow) {
  zut_NativePictureDoc closed(0);
  EXPECT_EQ(closed.LoadPicture(128), paramErr);
  EXPECT_EQ(closed.state(), kNativePictureNotLoaded);

  World src = MakeWorld(32, 6, 4);
  FillRandom(src.get(), 12);
  Handle pict = nullptr;
  ASSERT_EQ(MakePictFromPixMap(src->portPixMap, &pict), noErr);
  // The data has to look like a PICT file, with 512 bytes ahead of the picture itself.
  std::string resource(512, '\0');
  resource.append(*pict, static_cast<size_t>(GetHandleSize(pict)));
  DisposeHandle(pict);

  zut_NativePictureDoc doc;
  World dst = MakeWorld(32, 6, 4);
  // Before a load there is nothing to draw, so Draw fails and the size is 0.
  EXPECT_EQ(doc.Draw(dst->portPixMap, nullptr, dst->portRect, 0, nullptr), paramErr);
  EXPECT_EQ(doc.GetWidth(), 0);
  ASSERT_EQ(doc.LoadPictureData(resource), noErr);
  EXPECT_EQ(doc.state(), kNativePictureLoaded);
  EXPECT_EQ(doc.GetWidth(), 6);
  EXPECT_EQ(doc.GetHeight(), 4);
  ASSERT_EQ(doc.Draw(dst->portPixMap, nullptr, dst->portRect, 0, nullptr), noErr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(Pixel(dst.get(), x, y) & 0xFFFFFF, Pixel(src.get(), x, y) & 0xFFFFFF);
  // A part of the picture, given in 32-bit coordinates (left, top, right, bottom).
  const Rect32 part{2, 1, 4, 3};
  const Rect corner = MakeRect(0, 0, 2, 2);
  // A 2 x 2 part goes to a 2 x 2 corner, so nothing is scaled and pixel (0, 0) must equal source
  // pixel (2, 1).
  ASSERT_EQ(doc.Draw(dst->portPixMap, &part, corner, 0, nullptr), noErr);
  EXPECT_EQ(Pixel(dst.get(), 0, 0) & 0xFFFFFF, Pixel(src.get(), 2, 1) & 0xFFFFFF);

  // 100 bytes are fewer than the leading 512, so the load fails. It also drops the picture loaded
  // before, as the state and the width show.
  EXPECT_EQ(doc.LoadPictureData(std::string(100, '\0')), paramErr);
  EXPECT_EQ(doc.state(), kNativePictureNotLoaded);
  EXPECT_EQ(doc.GetWidth(), 0);
  EXPECT_EQ(doc.LoadPicture(32000), paramErr);  // no such resource
}

}  // namespace
