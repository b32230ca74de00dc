// Reference lines of slices on a sagittal localiser: projection, hit testing, drawing,
// orientation counting and rendering the localiser. Every expected position below is worked
// out by hand from the geometry in the comments.
//
// The localiser: sagittal, rows along +y, columns along -z, normal -x, its first pixel at
// (0, -128, 128), 1 mm pixels unless said otherwise. A point (x, y, z) lies at column
// h = y + 128 and row v = 128 - z.

#include "dicom_model/dk_ReferenceLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom_model/dk_LocaliserElem.h"
#include "media/QuickDraw.h"
#include "sequence_fixtures.h"
#include "test_image_source.h"

namespace {

using modeltest::FileOf;
using modeltest::MakeSequenceOf;
using modeltest::ModelFile;
using testdata::Tag;

constexpr Tag kPosition{0x0020, 0x0032};
constexpr Tag kOrientation{0x0020, 0x0037};
constexpr Tag kSpacing{0x0028, 0x0030};
constexpr Tag kImageType{0x0008, 0x0008};
const char* const kAxial = "1\\0\\0\\0\\1\\0";
const char* const kSagittal = "0\\1\\0\\0\\0\\-1";

dk_LocaliserPlane SagittalPlane(double spacing = 1) {
  dk_LocaliserPlane p;
  p.row[1] = 1;
  p.column[2] = -1;
  p.normal[0] = -1;
  p.origin[1] = -128;
  p.origin[2] = 128;
  p.first = p.second = spacing;
  return p;
}

ModelFile Slice(const char* orientation, const char* position, uint16_t rows, uint16_t columns,
                const char* spacing = "1\\1") {
  ModelFile m = FileOf("CT", 1, {{kOrientation, orientation}, {kSpacing, spacing}});
  if (position != nullptr) m.extra.emplace_back(kPosition, position);
  m.rows = rows;
  m.columns = columns;
  return m;
}

media::Point P(int v, int h) { return {static_cast<int16_t>(v), static_cast<int16_t>(h)}; }

std::string Text(media::Point p) {
  return "(" + std::to_string(p.v) + ", " + std::to_string(p.h) + ")";
}

// 32-bit pixels as 0xRRGGBB.
uint32_t PixelAt(media::GWorldPtr world, int v, int h) {
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  media::LockPixels(pm);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const uint8_t* p = base + size_t(v) * media::GetPixRowBytes(pm) + 4 * size_t(h);
  return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct World {
  explicit World(int side) {
    const media::Rect r{0, 0, static_cast<int16_t>(side), static_cast<int16_t>(side)};
    EXPECT_EQ(media::noErr,
              media::QTNewGWorld(&world, media::k32ARGBPixelFormat, &r, nullptr, nullptr, 0));
  }
  World() = default;
  ~World() {
    if (world != nullptr) media::DisposeGWorld(world);
  }
  media::GWorldPtr world = nullptr;
};

TEST(ReferenceLines, PerpendicularSlicesProjectToASegment) {
  modeltest::TestSourceFactory factory;
  const struct {
    const char* name;
    ModelFile file;
    media::Point from, to;
  } cases[] = {
      // 400 columns 0.5 mm apart, 100 rows 2 mm apart: 200 x 200 mm at z = 20 from y = -100.
      {"axial", Slice(kAxial, "-100\\-100\\20", 100, 400, "2\\0.5"), P(108, 28), P(108, 228)},
      // Corners at -0.7 mm round to 0; 199.3 to 199.
      {"rounding", Slice(kAxial, "-100\\-128.7\\128.7", 200, 200), P(0, 0), P(0, 199)},
      // Without a position the slice starts at the patient origin.
      {"no position", Slice(kAxial, nullptr, 200, 200), P(128, 128), P(128, 328)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    auto s = MakeSequenceOf(dir, {c.file});
    media::Point quad[4];
    ASSERT_EQ(media::noErr, ComputeReferenceLine(quad, SagittalPlane(), s.get(), 0));
    media::Point segment[2];
    ASSERT_TRUE(ClipSegmentToRect(quad, segment))
        << Text(quad[0]) << Text(quad[1]) << Text(quad[2]) << Text(quad[3]);
    EXPECT_EQ(c.from, segment[0]) << Text(segment[0]);
    EXPECT_EQ(c.to, segment[1]) << Text(segment[1]);
  }
}

TEST(ReferenceLines, TheTwoPixelBandAroundASegmentHits) {
  const struct {
    media::Point a, b;
    std::vector<std::pair<media::Point, bool>> points;
  } cases[] = {
      // Level: rows 106 to 109, columns 26 to 229.
      {P(108, 28),
       P(108, 228),
       {{P(108, 100), true},
        {P(106, 100), true},
        {P(109, 100), true},
        {P(110, 100), false},
        {P(105, 100), false},
        {P(108, 26), true},
        {P(108, 25), false},
        {P(108, 229), true},
        {P(108, 230), false}}},
      // Rising: at row 30 the band runs from column 27 to 32.
      {P(10, 10),
       P(50, 50),
       {{P(30, 30), true},
        {P(30, 27), true},
        {P(30, 32), true},
        {P(30, 33), false},
        {P(30, 26), false}}},
      // Falling: at row 30 from column 28 to 31.
      {P(10, 50),
       P(50, 10),
       {{P(30, 30), true},
        {P(30, 28), true},
        {P(30, 31), true},
        {P(30, 32), false},
        {P(30, 27), false}}},
      // Upright, first end lower: at row 30 columns 19 and 20.
      {P(50, 20),
       P(10, 20),
       {{P(30, 19), true}, {P(30, 20), true}, {P(30, 21), false}, {P(30, 18), false}}},
  };
  for (const auto& c : cases) {
    const media::Point segment[2] = {c.a, c.b};
    for (const auto& [point, hit] : c.points)
      EXPECT_EQ(hit, IntersectSegmentWithRect(point, segment))
          << Text(c.a) << "-" << Text(c.b) << " at " << Text(point);
  }
}

TEST(ReferenceLines, AParallelSliceCoversItsRectangle) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // 20 columns along +y and 10 rows along -z from (10, -50, 50): columns 78..97, rows 78..87.
  auto s = MakeSequenceOf(dir, {Slice(kSagittal, "10\\-50\\50", 10, 20)});
  media::Point quad[4];
  ASSERT_EQ(media::noErr, ComputeReferenceLine(quad, SagittalPlane(), s.get(), 1));
  const media::Point expected[4] = {P(78, 78), P(78, 98), P(88, 98), P(88, 78)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], quad[i]) << i << Text(quad[i]);
  media::Point segment[2];
  EXPECT_FALSE(ClipSegmentToRect(quad, segment));
  const std::pair<media::Point, bool> points[] = {
      {P(83, 88), true},  {P(78, 78), true},  {P(87, 97), true},  {P(83, 77), false},
      {P(77, 88), false}, {P(88, 88), false}, {P(83, 98), false},
  };
  for (const auto& [point, hit] : points)
    EXPECT_EQ(hit, ClipPointToRect(quad, point)) << Text(point);
}

TEST(ReferenceLines, DrawnEdgesCoverTheirEndsWithATwoPixelPen) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequenceOf(dir, {Slice(kSagittal, "10\\-50\\50", 10, 20)});
  World w(256);
  {
    media::GWorldSaver saver(w.world);
    media::ForeColor(media::redColor);
    ASSERT_EQ(media::noErr, ComputeReferenceLineForFrame(SagittalPlane(), s.get(), 1));
    media::PenState pen;
    media::GetPenState(&pen);
    EXPECT_EQ(1, pen.pnSize.h);
    EXPECT_EQ(1, pen.pnSize.v);
  }
  // The four edges of (78, 78)-(88, 98), each two pixels wide: rows 78..89, columns 78..99
  // but for the corner that no edge reaches.
  const uint32_t red = PixelAt(w.world, 78, 88);
  EXPECT_NE(0u, red);
  const struct {
    int v, h;
    bool drawn;
  } pixels[] = {{78, 88, true},  {79, 88, true},  {89, 88, true},  {88, 88, true},
                {83, 78, true},  {83, 79, true},  {83, 98, true},  {83, 99, true},
                {78, 78, true},  {89, 98, true},  {89, 99, false}, {83, 88, false},
                {77, 88, false}, {90, 88, false}, {83, 77, false}, {83, 100, false},
                {80, 80, false}};
  for (const auto& p : pixels)
    EXPECT_EQ(p.drawn, PixelAt(w.world, p.v, p.h) == red) << p.v << ", " << p.h;
}

TEST(ReferenceLines, OrientationChangesAlongASequence) {
  modeltest::TestSourceFactory factory;
  const ModelFile axial1 = Slice(kAxial, "0\\0\\0", 4, 4);
  const ModelFile axial2 = Slice(kAxial, "0\\0\\5", 4, 4);
  const ModelFile sagittal = Slice(kSagittal, "0\\0\\0", 4, 4);
  const struct {
    const char* name;
    std::vector<ModelFile> files;
    int32_t expected;
  } cases[] = {
      {"parallel", {axial1, axial2, axial1}, 1},
      {"one turn", {axial1, axial2, sagittal, sagittal}, 2},
      {"there and back", {axial1, sagittal, axial2}, 3},
  };
  for (const auto& c : cases) {
    testdata::TempDir dir;
    auto s = MakeSequenceOf(dir, c.files);
    EXPECT_EQ(c.expected, CountOrientationChanges(s.get())) << c.name;
  }
}

TEST(ReferenceLines, FindsTheLocaliserFramePerpendicularToTheSlices) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto axialLocaliser = MakeSequenceOf(dir, {Slice(kAxial, "0\\0\\0", 4, 4)}, "la");
  auto sagittalLocaliser = MakeSequenceOf(dir, {Slice(kSagittal, "0\\0\\0", 4, 4)}, "ls");
  // A sagittal localiser first, then axial slices: the current frame 1 is a localiser, so the
  // first ordinary (axial) frame stands for the sequence.
  ModelFile scout = Slice(kSagittal, "0\\0\\0", 4, 4);
  scout.extra.emplace_back(kImageType, "ORIGINAL\\PRIMARY\\LOCALIZER");
  auto slices = MakeSequenceOf(
      dir, {scout, Slice(kAxial, "0\\0\\0", 4, 4), Slice(kAxial, "0\\0\\5", 4, 4)}, "s");
  slices->BuildEndLocaliserList();
  ASSERT_EQ(2, slices->GetFirstNonLocaliserFrame());

  dk_DicomBaseElem both;
  dk_DicomBaseElem::AppendChild(&both, std::make_unique<dk_LocaliserElem>(axialLocaliser.get(), 1));
  dk_DicomBaseElem::AppendChild(&both,
                                std::make_unique<dk_LocaliserElem>(sagittalLocaliser.get(), 1));
  EXPECT_EQ(2, FindPerpendicularLocaliserFrame(slices.get(), &both));
  dk_DicomBaseElem axialOnly;
  dk_DicomBaseElem::AppendChild(&axialOnly,
                                std::make_unique<dk_LocaliserElem>(axialLocaliser.get(), 1));
  EXPECT_EQ(1, FindPerpendicularLocaliserFrame(slices.get(), &axialOnly));
}

class PaintingDrawer : public dk_LocaliserFrameDrawer {
 public:
  media::OSErr LoadFrame(dk_SequenceBase* sequence) override {
    loadedFrame = sequence->GetCurrentFrame();
    return media::noErr;
  }
  media::Rect GetImageBounds() override { return {0, 0, 1024, 1024}; }
  dk_FrameSize GetAspectSize() override { return aspect; }
  media::OSErr DrawFrame(const media::Rect& into) override {
    const media::RGBColor grey{0x4000, 0x4000, 0x4000};
    media::RGBForeColor(&grey);
    media::PaintRect(&into);
    return media::noErr;
  }
  media::OSErr DrawOverlays(dk_SequenceBase*, media::GWorldPtr, const media::Rect&) override {
    ++overlays;
    return media::noErr;
  }
  dk_FrameSize aspect{1024, 1024};  // height, width
  int32_t loadedFrame = 0;
  int overlays = 0;
};

TEST(ReferenceLines, ALargeLocaliserRendersAtMost512AndTheLineFollowsTheScale) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // 1024 x 1024 pixels of 0.5 mm: the same 512 mm square as above, drawn at 1 mm per pixel.
  ModelFile localiser = Slice(kSagittal, "0\\-128\\128", 1024, 1024, "0.5\\0.5");
  auto loc = MakeSequenceOf(dir, {localiser, localiser}, "loc");
  auto slice = MakeSequenceOf(dir, {Slice(kAxial, "-100\\-100\\20", 200, 200)}, "ax");
  PaintingDrawer drawer;
  media::GWorldPtr out = nullptr;
  media::Rect frameRect;
  ASSERT_EQ(media::noErr,
            RenderLocaliserWithReferenceLines(loc.get(), 2, drawer, &out, &frameRect));
  World owner;
  owner.world = out;
  EXPECT_EQ(2, drawer.loadedFrame);
  EXPECT_EQ(1, drawer.overlays);
  media::Rect bounds;
  media::GetPortBounds(owner.world, &bounds);
  EXPECT_EQ((media::Rect{0, 0, 512, 512}), bounds);
  EXPECT_EQ((media::Rect{0, 0, 512, 512}), frameRect);
  {
    media::GWorldSaver saver(owner.world);
    media::ForeColor(media::redColor);
    ASSERT_EQ(media::noErr, ComputeReferenceLineForFrame(SagittalPlane(1.0), slice.get(), 0));
  }
  // z = 20 lies on row 108; y from -100 to 100 on columns 28 to 228.
  const uint32_t grey = 0x404040;
  const uint32_t red = PixelAt(owner.world, 108, 100);
  EXPECT_NE(grey, red);
  EXPECT_EQ(red, PixelAt(owner.world, 109, 100));
  EXPECT_EQ(red, PixelAt(owner.world, 108, 28));
  EXPECT_EQ(red, PixelAt(owner.world, 108, 228));
  EXPECT_EQ(grey, PixelAt(owner.world, 107, 100));
  EXPECT_EQ(grey, PixelAt(owner.world, 110, 100));
  EXPECT_EQ(grey, PixelAt(owner.world, 108, 27));
  EXPECT_EQ(grey, PixelAt(owner.world, 108, 229));
  EXPECT_EQ(grey, PixelAt(owner.world, 400, 400));
}

// For a screen of a pixel ratio the side grows with the ratio, so that a view shrinking it to
// fit still has a pixel of it for each of the screen's; never past four times 512.
TEST(ReferenceLines, ALargeLocaliserRendersAtTheScreensRatio) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  ModelFile localiser = Slice(kSagittal, "0\\-128\\128", 2400, 2400, "0.25\\0.25");
  auto loc = MakeSequenceOf(dir, {localiser}, "loc");
  const struct {
    double ratio;
    int16_t side;
  } cases[] = {{1.0, 512}, {1.5, 768}, {2.0, 1024}, {8.0, 2048}};
  for (const auto& c : cases) {
    PaintingDrawer drawer;
    drawer.aspect = {2400, 2400};
    media::GWorldPtr out = nullptr;
    media::Rect frameRect;
    ASSERT_EQ(media::noErr,
              RenderLocaliserWithReferenceLines(loc.get(), 1, drawer, &out, &frameRect, c.ratio));
    World owner;
    owner.world = out;
    media::Rect bounds;
    media::GetPortBounds(owner.world, &bounds);
    EXPECT_EQ((media::Rect{0, 0, c.side, c.side}), bounds) << c.ratio;
    EXPECT_EQ((media::Rect{0, 0, c.side, c.side}), frameRect) << c.ratio;
  }
}

// A 512-row frame in a sequence whose largest frame is 1024 x 1024: it lands on rows 128..383
// of the 512 x 512 image, framed in black and mid grey, the rest dark grey.
TEST(ReferenceLines, ASmallerFrameIsFramedInItsSequencesPlace) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto loc = MakeSequenceOf(
      dir, {Slice(kSagittal, "0\\0\\0", 1024, 1024), Slice(kSagittal, "0\\0\\0", 512, 1024)});
  PaintingDrawer drawer;
  drawer.aspect = {512, 1024};
  media::GWorldPtr out = nullptr;
  media::Rect frameRect;
  ASSERT_EQ(media::noErr,
            RenderLocaliserWithReferenceLines(loc.get(), 2, drawer, &out, &frameRect));
  World owner;
  owner.world = out;
  EXPECT_EQ((media::Rect{128, 0, 384, 512}), frameRect);
  const struct {
    int v;
    uint32_t colour;
  } rows[] = {{0, 0x3F3F3F},   {125, 0x3F3F3F}, {126, 0x808080}, {127, 0x000000}, {128, 0x404040},
              {383, 0x404040}, {384, 0x000000}, {385, 0x808080}, {386, 0x3F3F3F}, {511, 0x3F3F3F}};
  for (const auto& r : rows)
    for (int h : {0, 255, 511})
      EXPECT_EQ(r.colour, PixelAt(owner.world, r.v, h)) << r.v << ", " << h;
}

TEST(ReferenceLines, ALocaliserSpacingOfZeroDrawsNothing) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequenceOf(dir, {Slice(kAxial, "0\\0\\0", 4, 4)});
  media::Point quad[4];
  EXPECT_EQ(media::paramErr, ComputeReferenceLine(quad, SagittalPlane(0), s.get(), 0));
  EXPECT_EQ(media::paramErr, ComputeReferenceLine(quad, SagittalPlane(), s.get(), 5));
}

}  // namespace
