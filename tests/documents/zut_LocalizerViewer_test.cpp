// The localizer viewer: its image shrunk to fit the view and never enlarged, drawn on black,
// presses reported as image pixels, the document's refusal of bad source rectangles, and the
// frame picked by repeated clicks at one point of the localizer.

#include "documents/zut_LocalizerViewer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "documents/zut_LocaliserFrameDrawer.h"
#include "documents/zut_LocalizerClickPicker.h"
#include "grid_test_support.h"
#include "kit/CP_Scroller.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

const media::RGBColor kRed{0xFFFF, 0, 0};
const media::RGBColor kBlue{0, 0, 0xFFFF};

// A width x height image, red on its left half and blue on its right.
OwnedGWorld TwoColourImage(int16_t width, int16_t height) {
  media::GWorldPtr w = nullptr;
  const media::Rect bounds{0, 0, height, width};
  EXPECT_EQ(media::NewGWorld(&w, 32, &bounds, nullptr, nullptr, 0), media::noErr);
  media::GWorldSaver saver(w);
  const media::Rect left{0, 0, height, static_cast<int16_t>(width / 2)};
  const media::Rect right{0, static_cast<int16_t>(width / 2), height, width};
  media::RGBForeColor(&kRed);
  media::PaintRect(&left);
  media::RGBForeColor(&kBlue);
  media::PaintRect(&right);
  media::ForeColor(media::blackColor);
  return OwnedGWorld(w);
}

bool Near(const media::RGBColor& a, const media::RGBColor& b) {
  auto close = [](uint16_t x, uint16_t y) { return (x > y ? x - y : y - x) < 0x1000; };
  return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue);
}

struct Heard : CP_M_Listener {
  std::vector<media::Point> payloads;  // {-1, -1} for a press that carried no point
  void ListenToMessage(const CP_Message& m) override {
    if (m.family == localizer_msg::kFamily && m.code == localizer_msg::kPressed) {
      payloads.push_back(m.payload.Point() ? *m.payload.Point() : media::Point{-1, -1});
    }
  }
};

class LocalizerViewerTest : public grid_test::MediaFixture {
 protected:
  // A viewer whose view is side x side (no scroll bars: the image always fits).
  void Create(uint8_t viewOption = 0, int16_t side = 100) {
    zut_ViewerProps props;
    props.bottom = props.right = side;
    props.centre = 1;
    props.viewOption = viewOption;
    ASSERT_EQ(viewer_.Create(&root_, props), media::noErr);
    ASSERT_TRUE(viewer_.IsReady());
    viewer_.AddListener(&heard_);
    EXPECT_FALSE(viewer_.GetScroller()->HasHorizontalBar());
    EXPECT_FALSE(viewer_.GetScroller()->HasVerticalBar());
    ASSERT_EQ(viewer_.GetView()->GetFrame().width, side);
    ASSERT_EQ(viewer_.GetView()->GetFrame().height, side);
  }
  void Paint() { viewer_.GetView()->Refresh(); }
  media::RGBColor At(int16_t h, int16_t v) {
    return grid_test::PixelAt(viewer_.GetView()->GetPixelWorld(), h, v);
  }

  CP_Pane root_{CP_Frame{0, 0, 300, 300}};
  zut_LocalizerViewer viewer_;
  Heard heard_;
};

TEST_F(LocalizerViewerTest, ImagesShrinkToFitTheViewAndAreNeverEnlarged) {
  Create();
  struct Case {
    int16_t width, height;
    media::Fixed scale;
    CP_Frame drawn;  // centred in the 100 x 100 view
  };
  const Case cases[] = {
      {200, 100, media::fixed1 / 2, {25, 0, 100, 50}},
      {50, 40, media::fixed1, {30, 25, 50, 40}},
      {100, 400, media::fixed1 / 4, {0, 37, 25, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(viewer_.SetImage(TwoColourImage(c.width, c.height)), media::noErr);
    Paint();
    QTLocalaView* view = viewer_.GetView();
    EXPECT_EQ(view->GetScale(), c.scale);
    EXPECT_EQ(view->GetImageDrawRect(), c.drawn);
    const CP_Frame& d = c.drawn;
    // Red on the left of the drawn image, blue on its right, black around it.
    EXPECT_TRUE(Near(At(d.left + 2, d.top + d.height / 2), kRed));
    EXPECT_TRUE(Near(At(d.Right() - 3, d.top + d.height / 2), kBlue));
    if (d.top > 0) {
      EXPECT_TRUE(Near(At(50, d.top - 1), media::RGBColor{0, 0, 0}));
    }
    if (d.left > 0) {
      EXPECT_TRUE(Near(At(d.left - 1, 50), media::RGBColor{0, 0, 0}));
    }
  }
}

TEST_F(LocalizerViewerTest, AnEmptyViewerShowsItsPlaceholderOnBlack) {
  Create(0, 200);
  EXPECT_EQ(viewer_.GetView()->GetPlaceholder(), res::LocalizerPlaceholder);
  Paint();
  // The 168 x 54 bitmap centred in the 200 x 200 view: grey text on black, black around it.
  int grey = 0;
  for (int16_t v = 73; v < 127; ++v) {
    for (int16_t h = 16; h < 184; ++h) grey += !Near(At(h, v), media::RGBColor{0, 0, 0});
  }
  EXPECT_GT(grey, 50);
  for (int16_t h = 0; h < 200; h += 7) {
    EXPECT_TRUE(Near(At(h, 10), media::RGBColor{0, 0, 0}));
    EXPECT_TRUE(Near(At(h, 190), media::RGBColor{0, 0, 0}));
  }
}

TEST_F(LocalizerViewerTest, FitModesScaleTheImage) {
  Create();
  ASSERT_EQ(viewer_.SetImage(TwoColourImage(400, 50)), media::noErr);
  Paint();
  QTLocalaView* view = viewer_.GetView();
  struct Case {
    int32_t mode;
    media::Fixed scale;
    media::OSErr err;
  };
  const Case cases[] = {
      {kFitWidth, media::fixed1 / 4, media::noErr},   // 100 / 400
      {kFitHeight, media::fixed1 * 2, media::noErr},  // 100 / 50
      {kFitShrinkBoth, media::fixed1 / 4, media::noErr},
      {kFitShrinkToView, media::fixed1 / 4, media::noErr},
      {9, media::fixed1 / 4, media::paramErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    view->SetFitMode(c.mode);
    EXPECT_EQ(view->ApplyFitMode(), c.err);
    EXPECT_EQ(view->GetScale(), c.scale);
    // The scrolled image follows the scale.
    EXPECT_EQ(view->GetImageWidth(), (int64_t{400} * c.scale + 0x8000) >> 16);
    EXPECT_EQ(view->GetImageHeight(), (int64_t{50} * c.scale + 0x8000) >> 16);
  }
  // A tiny image is enlarged no more than sixteen times by the height fit.
  ASSERT_EQ(viewer_.SetImage(TwoColourImage(2, 2)), media::noErr);
  Paint();
  view->SetFitMode(kFitHeight);
  ASSERT_EQ(view->ApplyFitMode(), media::noErr);
  EXPECT_EQ(view->GetScale(), media::fixed1 * 16);
  EXPECT_EQ(view->GetImageWidth(), 32);
}

TEST_F(LocalizerViewerTest, APressIsReportedAsTheImagePixelUnderIt) {
  Create();
  ASSERT_EQ(viewer_.SetImage(TwoColourImage(200, 100)), media::noErr);
  Paint();
  QTLocalaView* view = viewer_.GetView();
  // Drawn at half size from row 25: image pixel (row 30, column 70) is at (40, 35).
  view->HandleMouseDown(CP_Point{40, 35}, 0);
  ASSERT_EQ(heard_.payloads.size(), 1u);
  const auto [v, h] = heard_.payloads[0];
  EXPECT_EQ(std::make_pair(v, h), std::make_pair(int16_t{30}, int16_t{70}));
  // The bottom-right edge is inside and gives the last pixel; outside the image nothing.
  view->HandleMouseDown(CP_Point{75, 100}, 0);
  ASSERT_EQ(heard_.payloads.size(), 2u);
  EXPECT_EQ(std::make_pair(heard_.payloads[1].v, heard_.payloads[1].h),
            std::make_pair(int16_t{99}, int16_t{199}));
  view->HandleMouseDown(CP_Point{10, 50}, 0);
  EXPECT_EQ(heard_.payloads.size(), 2u);
  // Without an image a press reports nothing.
  ASSERT_EQ(viewer_.SetImage(OwnedGWorld()), media::noErr);
  Paint();
  view->HandleMouseDown(CP_Point{50, 50}, 0);
  EXPECT_EQ(heard_.payloads.size(), 2u);
  EXPECT_EQ(view->GetViewState(), 1);
}

TEST_F(LocalizerViewerTest, AViewThatLeavesItsSurroundingsPaintsNothingAroundTheImage) {
  Create(1);
  media::GWorldPtr world = viewer_.GetView()->GetPixelWorld();
  ASSERT_NE(world, nullptr);
  {
    media::GWorldSaver saver(world);
    const media::RGBColor green{0, 0xFFFF, 0};
    media::RGBForeColor(&green);
    const media::Rect all{0, 0, 100, 100};
    media::PaintRect(&all);
    media::ForeColor(media::blackColor);
  }
  ASSERT_EQ(viewer_.SetImage(TwoColourImage(50, 40)), media::noErr);
  viewer_.GetView()->InvalidateAll();
  viewer_.GetView()->UpdateNow();
  EXPECT_TRUE(Near(At(5, 5), media::RGBColor{0, 0xFFFF, 0}));
  EXPECT_TRUE(Near(At(30, 50), kRed));
}

TEST_F(LocalizerViewerTest, TheDocumentRefusesSourcesOutsideItsImage) {
  LocalaOffscreenDoc doc;
  grid_test::World target(50, 50);
  const media::Rect destination{0, 0, 50, 50};
  media::PixMapHandle pm = media::GetGWorldPixMap(target.w);
  EXPECT_EQ(doc.Draw(pm, nullptr, &destination, kDocTransferMode, nullptr), media::paramErr);
  EXPECT_EQ(doc.GetWidth(), 0);
  EXPECT_EQ(doc.SetOffscreen(OwnedGWorld()), media::paramErr);
  ASSERT_EQ(doc.SetOffscreen(TwoColourImage(20, 10)), media::noErr);
  EXPECT_EQ(doc.GetWidth(), 20);
  EXPECT_EQ(doc.GetHeight(), 10);
  const DocRect bad[] = {{0, 0, 10, 40000}, {-1, 0, 10, 20}, {0, 0, 11, 20}, {0, 0, 10, 21}};
  for (const DocRect& r : bad) {
    EXPECT_EQ(doc.Draw(pm, &r, &destination, kDocTransferMode, nullptr), media::paramErr);
  }
  const DocRect right{0, 10, 10, 20};
  ASSERT_EQ(doc.Draw(pm, &right, &destination, kDocTransferMode, nullptr), media::noErr);
  EXPECT_TRUE(Near(grid_test::PixelAt(target.w, 5, 5), kBlue));
}

// The whole road: a sagittal localizer rendered through the viewer document with the lines of
// axial slices drawn on it, shown in the viewer at half size, and clicks on a line that pick
// the slices there one after the other.
TEST_F(LocalizerViewerTest, ClicksOnTheShownLocalizerPickTheSlicesWhoseLinesPassThere) {
  ASSERT_TRUE(doctest::SetUpComponents());
  testdata::TempDir dir;
  // The localizer: 256 x 256 pixels of 1 mm, rows along +y, columns along -z, first pixel at
  // (0, -128, 128): a point (x, y, z) lies at row 128 - z, column y + 128.
  testdata::ImageSpec scout;
  scout.rows = scout.columns = 256;
  scout.modality = "CT";
  scout.extra = {{testdata::Tag{0x0020, 0x0037}, "0\\1\\0\\0\\0\\-1"},
                 {testdata::Tag{0x0020, 0x0032}, "0\\-128\\128"},
                 {testdata::Tag{0x0028, 0x0030}, "1\\1"}};
  const std::string scoutPath = dir.file("scout");
  ASSERT_EQ("", testdata::WriteDicom(scoutPath, scout));
  auto localizer = doctest::MakeSequence({scoutPath});
  ASSERT_NE(localizer, nullptr);
  dk_LocaliserPlane plane;
  plane.row[1] = 1;
  plane.column[2] = -1;
  plane.normal[0] = -1;
  plane.origin[1] = -128;
  plane.origin[2] = 128;
  plane.first = plane.second = 1;
  // Axial slices 8 x 8 of 32 mm pixels from (-128, -128, z): their lines run along row 128 - z.
  std::vector<std::string> paths;
  for (const char* z : {"0", "40", "1"}) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.extra = {{testdata::Tag{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {testdata::Tag{0x0020, 0x0032}, std::string("-128\\-128\\") + z},
                  {testdata::Tag{0x0028, 0x0030}, "32\\32"}};
    paths.push_back(dir.file(std::string("ax") + z));
    ASSERT_EQ("", testdata::WriteDicom(paths.back(), spec));
  }
  auto slices = doctest::MakeSequence(paths);
  ASSERT_NE(slices, nullptr);

  zut_ImageBuffer cache;
  bool busy = false;
  zut_LocaliserFrameDrawer drawer(&cache, &busy);
  media::GWorldPtr image = nullptr;
  ASSERT_EQ(RenderLocaliserWithReferenceLines(localizer.get(), 1, drawer, &image, nullptr),
            media::noErr);
  OwnedGWorld owned(image);
  const media::RGBColor orange{0xFFFF, 0x8888, 0};
  {
    media::GWorldSaver saver(image);
    media::RGBForeColor(&orange);
    for (int32_t f = 1; f <= 3; ++f) {
      ASSERT_EQ(ComputeReferenceLineForFrame(plane, slices.get(), f), media::noErr);
    }
    media::ForeColor(media::blackColor);
  }
  Create(0, 128);
  ASSERT_EQ(viewer_.SetImage(std::move(owned)), media::noErr);
  Paint();
  EXPECT_EQ(viewer_.GetView()->GetScale(), media::fixed1 / 2);
  // The line of the slice at z = 40 (row 88, 2 pixels wide) shows on view row 44.
  EXPECT_TRUE(Near(At(50, 44), orange));
  EXPECT_FALSE(Near(At(50, 40), orange));

  zut_LocalizerClickPicker picker;
  std::vector<int32_t> picked;
  struct Listener : CP_M_Listener {
    std::function<void(const CP_Payload&)> onPoint;
    void ListenToMessage(const CP_Message& m) override {
      if (m.family == localizer_msg::kFamily && m.code == localizer_msg::kPressed) {
        onPoint(m.payload);
      }
    }
  } window;
  window.onPoint = [&](const CP_Payload& payload) {
    ASSERT_NE(payload.Point(), nullptr);
    picked.push_back(picker.Click(*payload.Point(), 1, 3, [&](int32_t f, media::Point p) {
      return ReferenceLinePassesNear(plane, slices.get(), f, p);
    }));
  };
  viewer_.AddListener(&window);
  // View (64, 50) is image pixel (128, 100): on the lines of z = 0 and z = 1, not z = 40.
  for (int i = 0; i < 3; ++i) viewer_.GetView()->HandleMouseDown(CP_Point{64, 50}, 0);
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_NE(picked[0], picked[1]);
  EXPECT_EQ(picked[0], picked[2]);
  viewer_.GetView()->HandleMouseDown(CP_Point{44, 50}, 0);
  ASSERT_EQ(picked.size(), 4u);
  EXPECT_TRUE(picked[3] != picked[0] && picked[3] != picked[1] && picked[3] >= 1);
}

TEST(LocalizerClicks, RepeatedClicksAtOnePointStepThroughTheFramesThere) {
  // Frames 2, 4 and 5 pass through (10, 10); frame 3 passes only through (20, 20).
  const std::set<int32_t> atTen{2, 4, 5};
  auto hits = [&](int32_t frame, media::Point p) {
    return p.v == 10 ? atTen.count(frame) != 0 : p.v == 20 && frame == 3;
  };
  zut_LocalizerClickPicker picker;
  const media::Point ten{10, 10}, twenty{20, 20}, nowhere{99, 99};
  std::vector<int32_t> picked;
  for (int i = 0; i < 7; ++i) picked.push_back(picker.Click(ten, 1, 6, hits));
  EXPECT_EQ(picked, (std::vector<int32_t>{2, 4, 5, 2, 4, 5, 2}));
  // Another point starts over; a point without lines picks nothing.
  EXPECT_EQ(picker.Click(twenty, 1, 6, hits), 3);
  EXPECT_EQ(picker.Click(twenty, 1, 6, hits), 3);
  EXPECT_EQ(picker.Click(ten, 1, 6, hits), 2);
  EXPECT_EQ(picker.Click(nowhere, 1, 6, hits), 0);
  // Only the sequence's range counts.
  EXPECT_EQ(picker.Click(ten, 3, 4, hits), 4);
  EXPECT_EQ(picker.Click(ten, 3, 4, hits), 4);
  // A first click at the origin is a first click.
  zut_LocalizerClickPicker fresh;
  EXPECT_EQ(fresh.Click(media::Point{0, 0}, 1, 3, [](int32_t f, media::Point) { return f > 1; }),
            2);
}

TEST(LocalizerClicks, AxialSlicesOnASagittalLocalizer) {
  ASSERT_TRUE(doctest::SetUpComponents());
  // The localizer: rows along +y, columns along -z, first pixel at (0, -128, 128), 1 mm
  // pixels; a point (x, y, z) lies at row 128 - z, column y + 128. Axial slices 8 x 8 of
  // 32 mm pixels from (-128, -128, z) cut it along row 128 - z.
  dk_LocaliserPlane plane;
  plane.row[1] = 1;
  plane.column[2] = -1;
  plane.normal[0] = -1;
  plane.origin[1] = -128;
  plane.origin[2] = 128;
  plane.first = plane.second = 1;
  testdata::TempDir dir;
  std::vector<std::string> paths;
  const char* const z[] = {"0", "40", "1", "-1"};
  for (int i = 0; i < 4; ++i) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.extra = {{testdata::Tag{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {testdata::Tag{0x0020, 0x0032}, std::string("-128\\-128\\") + z[i]},
                  {testdata::Tag{0x0028, 0x0030}, "32\\32"}};
    paths.push_back(dir.file("ax" + std::to_string(i)));
    ASSERT_EQ("", testdata::WriteDicom(paths.back(), spec));
  }
  auto sequence = doctest::MakeSequence(paths);
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), 4);
  // Which frames run along rows 127..129 (z = 1, 0, -1) and which along row 88 (z = 40).
  std::vector<int32_t> near;
  for (int32_t f = 1; f <= 4; ++f) {
    media::Point quad[4];
    ASSERT_EQ(ComputeReferenceLine(quad, plane, sequence.get(), f), media::noErr);
    ASSERT_TRUE(quad[0].v == 88 || (quad[0].v >= 127 && quad[0].v <= 129)) << quad[0].v;
    if (quad[0].v != 88) near.push_back(f);
  }
  ASSERT_EQ(near.size(), 3u);
  zut_LocalizerClickPicker picker;
  auto hits = [&](int32_t frame, media::Point p) {
    return ReferenceLinePassesNear(plane, sequence.get(), frame, p);
  };
  const media::Point click{128, 100};
  std::vector<int32_t> picked;
  for (int i = 0; i < 4; ++i) picked.push_back(picker.Click(click, 1, 4, hits));
  EXPECT_EQ(picked, (std::vector<int32_t>{near[0], near[1], near[2], near[0]}));
  // Row 88 holds only the slice at z = 40; three rows away from everything, nothing.
  const int32_t far = picker.Click(media::Point{88, 50}, 1, 4, hits);
  EXPECT_TRUE(far >= 1 && std::find(near.begin(), near.end(), far) == near.end());
  EXPECT_EQ(picker.Click(media::Point{110, 50}, 1, 4, hits), 0);
}

}  // namespace
