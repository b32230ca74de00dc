/*
 * Runs the application's helpers against hand-checked results, mostly as tables where each row is
 * one call and its expected outcome. The geometry part uses two layouts: the media types list v
 * before h and top before left, while the 32-bit types list both low corner values before both
 * high ones. Tests that touch the disk work in a temporary folder of their own, which
 * QTemporaryDir removes when it is destroyed. Out-parameters are often preset to a value no
 * correct answer has, so a helper that writes nothing is noticed.
 */
#include "app/zut_AppHelpers.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kit/CP_Pane.h"
#include "media/AtomContainer.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace {

using media::MakePoint;
using media::MakeRect;

TEST(OSTypeToCStr, WritesFourCharactersAndAZero) {
  char buffer[5];
  // The helper returns the buffer it filled, so it can be used inside an expression. Five bytes
  // are the least it needs: four characters, the trailing space among them, and the zero.
  EXPECT_EQ(OSTypeToCStr(buffer, 'DCM '), buffer);
  EXPECT_STREQ(buffer, "DCM ");
  EXPECT_EQ(OSTypeToCStr(nullptr, 'DCM '), nullptr);
}

// One row of the mapping table. The expected point is compared only when err is noErr, so the
// refused rows leave it empty.
struct MapCase {
  media::Rect source;
  media::Point point;
  media::Rect destination;
  media::OSErr err;
  media::Point expected;
};

class MapPointToRectTable : public testing::TestWithParam<MapCase> {};

TEST_P(MapPointToRectTable, MapsProportionallyWithRounding) {
  const MapCase& c = GetParam();
  // No successful row expects (-1, -1), so a call that reports success without storing a point
  // fails the comparison.
  media::Point result = MakePoint(-1, -1);
  // For the 3 by 3 source, 1 * 10 / 3 = 3.33 gives 3 and 2 * 10 / 3 = 6.67 gives 7. A point on the
  // far edge still maps, 100 of 100 to 20, but 101, a negative coordinate or a source without
  // height gives -190. In the last row 100 * 32000 is 3200000, so the product needs more than 16
  // bits although the result fits.
  EXPECT_EQ(MapPointToRect(&result, c.source, c.point, c.destination), c.err);
  if (c.err == media::noErr) {
    EXPECT_EQ(result.v, c.expected.v);
    EXPECT_EQ(result.h, c.expected.h);
  }
}

// Expected values computed by hand: dst + (p - src) * dstSize / srcSize, rounded half away from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapPointToRectTable,
    testing::Values(
        MapCase{MakeRect(0, 0, 100, 100), MakePoint(50, 25), MakeRect(0, 0, 200, 400), 0,
                MakePoint(100, 100)},
        MapCase{MakeRect(0, 0, 3, 3), MakePoint(1, 2), MakeRect(0, 0, 10, 10), 0, MakePoint(3, 7)},
        MapCase{MakeRect(0, 0, 4, 4), MakePoint(1, 1), MakeRect(0, 0, 2, 2), 0, MakePoint(1, 1)},
        MapCase{MakeRect(0, 0, 100, 100), MakePoint(100, 100), MakeRect(10, 10, 20, 20), 0,
                MakePoint(20, 20)},
        MapCase{MakeRect(0, 0, 100, 100), MakePoint(0, 101), MakeRect(0, 0, 10, 10), -190, {}},
        MapCase{MakeRect(0, 0, 100, 100), MakePoint(-1, 0), MakeRect(0, 0, 10, 10), -190, {}},
        MapCase{MakeRect(0, 0, 0, 100), MakePoint(0, 0), MakeRect(0, 0, 10, 10), -190, {}},
        MapCase{MakeRect(-100, -100, 100, 100), MakePoint(0, 0), MakeRect(0, 0, 32000, 32000), 0,
                MakePoint(16000, 16000)}));

TEST(Geometry32, MapPointAndRect) {
  Point32 p{1, 1};
  // The source comes first here and the destination last. The sum is rounded as a whole: -10 + 1 *
  // 2 / 4 = -9.5 gives -10, whereas rounding the offset 0.5 to 1 first would give -9.
  MapPoint32({0, 0, 4, 4}, &p, {-10, -10, -8, -8});
  EXPECT_EQ(p, (Point32{-10, -10}));  // -9.5 rounds away from zero
  p = {1, 3};
  MapPoint32({0, 0, 4, 4}, &p, {0, 0, 2, 2});
  EXPECT_EQ(p, (Point32{1, 2}));  // 0.5 -> 1, 1.5 -> 2
  p = {5, 5};
  MapPoint32({0, 0, 0, 0}, &p, {7, 8, 9, 10});  // no source size: onto the destination's corner
  EXPECT_EQ(p, (Point32{7, 8}));
  p = {INT32_MAX, INT32_MAX};
  // The point lies far outside the source and is still mapped, unlike in MapPointToRect. The
  // product needs 62 bits, and the result is held at the int32 limit.
  MapPoint32({0, 0, 1, 1}, &p, {0, 0, INT32_MAX, INT32_MAX});  // no overflow on the way
  EXPECT_EQ(p, (Point32{INT32_MAX, INT32_MAX}));

  Rect32 r{10, 20, 30, 40};
  // The destination comes first and the source last, the reverse of MapPoint32. Mapping from 100
  // to 200 doubles each value, 10 to 20 and 40 to 80; swapped arguments would halve them.
  MapRect32({0, 0, 200, 200}, &r, {0, 0, 100, 100});
  EXPECT_EQ(r, (Rect32{20, 40, 60, 80}));

  Point32 out{};
  // Also destination before source: 50 * 200 / 100 = 100. The checked form returns false for a
  // point beyond the source, such as 101 of 100, and for a source with no extent in one direction.
  EXPECT_TRUE(MapPointChecked({0, 0, 200, 200}, {0, 0, 100, 100}, {50, 100}, &out));
  EXPECT_EQ(out, (Point32{100, 200}));
  EXPECT_FALSE(MapPointChecked({0, 0, 200, 200}, {0, 0, 100, 100}, {50, 101}, &out));
  EXPECT_FALSE(MapPointChecked({0, 0, 200, 200}, {0, 0, 0, 100}, {0, 0}, &out));

  window_geometry::PointF f{};
  // Here the source is first again, and the result keeps its fraction: 1 * 10 / 3 is not rounded.
  // A point outside the source, 3.5 of 3, is refused.
  EXPECT_TRUE(MapPointF({0, 0, 3, 3}, {0, 0, 10, 10}, {1, 2}, &f));
  EXPECT_DOUBLE_EQ(f.x, 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(f.y, 20.0 / 3.0);
  EXPECT_FALSE(MapPointF({0, 0, 3, 3}, {0, 0, 10, 10}, {3.5, 0}, &f));
}

TEST(AppHelpers, RoundHalfAwayFromZeroWithinInt32) {
  // The two values next to the limits round exactly onto them, while 1e300 and -1e300 are clamped.
  // NaN has no nearest integer and is pinned down as INT32_MIN.
  const struct {
    double in;
    int32_t out;
  } cases[] = {{0.5, 1},
               {-0.5, -1},
               {1.49, 1},
               {-2.5, -3},
               {2147483646.6, INT32_MAX},
               {-2147483648.4, INT32_MIN},
               {1e300, INT32_MAX},
               {-1e300, INT32_MIN},
               {std::nan(""), INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfAway(c.in), c.out) << c.in;
}

// The decoders' rounding: a half or more goes up, and negative values go toward zero.
TEST(AppHelpers, RoundHalfUpTakesTheWholePartTowardZeroAndAddsOneFromAHalf) {
  // This is not interchangeable with RoundHalfAway: -0.5 gives 0 here and -1 there. For -1.7 the
  // whole part is -1 and the fraction -0.7 is below a half, so nothing is added.
  const struct {
    double in;
    int64_t out;
  } cases[] = {{0.5, 1}, {0.49, 0}, {2.5, 3}, {-0.5, 0}, {-1.7, -1}, {65534.5, 65535}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(c.in), c.out) << c.in;
}

TEST(Geometry32, SpanAndIntersection) {
  Rect32 r;
  // The corners may come in any order, as the smaller and larger value are picked per coordinate:
  // 2 and 5 from the first pair, 1 and 7 from the second.
  Pt2Rect32({5, 1}, {2, 7}, &r);
  EXPECT_EQ(r, (Rect32{2, 1, 5, 7}));
  struct {
    Rect32 a, b;
    bool nonEmpty;
    Rect32 expected;
  } cases[] = {{{0, 0, 10, 10}, {5, 5, 15, 15}, true, {5, 5, 10, 10}},
               {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {}},  // touching edges
               {{0, 0, 10, 10}, {2, 2, 3, 3}, true, {2, 2, 3, 3}},
               {{0, 0, 10, 10}, {20, 20, 30, 30}, false, {}},
               {{-5, -5, 5, 5}, {-10, 0, 0, 10}, true, {-5, 0, 0, 5}}};
  for (const auto& c : cases) {
    // Starts out nonzero so that the rows without an overlap prove the result is zeroed, not left
    // as it was.
    Rect32 out{1, 1, 1, 1};
    EXPECT_EQ(SectRect32(c.a, c.b, &out), c.nonEmpty);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Geometry16, PinRectMovesWithoutResizing) {
  // The size is kept and only the position changes: the second rectangle is 10 high and 20 wide,
  // so its top goes from -5 to 0 and its left from 90 to 80. One larger than the bounds is aligned
  // at the low edge and sticks out at the far one, as 130 does past 100.
  struct {
    media::Rect rect, expected;
  } cases[] = {
      {MakeRect(10, 10, 20, 20), MakeRect(10, 10, 20, 20)},
      {MakeRect(-5, 90, 5, 110), MakeRect(0, 80, 10, 100)},
      {MakeRect(95, -20, 125, 0), MakeRect(70, 0, 100, 20)},
      {MakeRect(-10, 0, 120, 10), MakeRect(0, 0, 130, 10)},   // taller: the top comes inside
      {MakeRect(0, -30, 10, 140), MakeRect(0, 0, 10, 170)}};  // wider: the left comes inside
  media::Rect bounds = MakeRect(0, 0, 100, 100);
  for (const auto& c : cases) {
    media::Rect out;
    EXPECT_EQ(PinPointToRect(bounds, c.rect, &out), &out);
    EXPECT_EQ(out, c.expected) << c.rect.top << "," << c.rect.left;
  }
}

TEST(Lines, EquationsFromPoints) {
  // Angles run counterclockwise as seen on screen, where y grows downward, so up-right is a
  // quarter of pi. The angle keeps the direction of travel, which the slope loses: going left has
  // slope 0 but angle pi. Vertical lines get a marker slope by direction and intercept 0, so their
  // x is not kept, and two equal points give all zeros.
  struct {
    double x1, y1, x2, y2, slope, intercept, angle;
  } cases[] = {
      {0, 0, 10, 10, 1, 0, 2 * M_PI - M_PI / 4},  // down-right on screen
      {0, 10, 10, 0, -1, 10, M_PI / 4},
      {0, 0, -10, 0, 0, 0, M_PI},
      {1, 2, 3, 2, 0, 2, 0},
      {5, 10, 5, 0, kVerticalSlopeUp, 0, 1.570796327},
      {5, 0, 5, 10, kVerticalSlopeDown, 0, 4.712388981},
      {5, 5, 5, 5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    LineEquation line;
    LineEquationFromPoints(c.x1, c.y1, c.x2, c.y2, &line);
    EXPECT_DOUBLE_EQ(line.slope, c.slope);
    EXPECT_DOUBLE_EQ(line.intercept, c.intercept);
    // The vertical rows give their angles as decimals with nine places, so an exact comparison
    // with pi / 2 or 3 * pi / 2 would fail.
    EXPECT_NEAR(line.angle, c.angle, 1e-8) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    EXPECT_GE(line.angle, 0);
    EXPECT_LT(line.angle, 2 * M_PI);
  }
}

TEST(Lines, ValuesAlongALine) {
  // The fields are slope, intercept and angle, so y = 2 * 3 + 1 = 7, and back again x = (7 - 1) /
  // 2 = 3.
  LineEquation line{2, 1, 0};
  double v = -1;
  EXPECT_TRUE(LineYAtX(line, 3, &v));
  EXPECT_DOUBLE_EQ(v, 7);
  EXPECT_TRUE(LineXAtY(line, 7, &v));
  EXPECT_DOUBLE_EQ(v, 3);
  LineEquation vertical;
  LineEquationFromPoints(5, 0, 5, 10, &vertical);
  // A vertical line has no single y for an x, and its equation does not hold its x either, so both
  // queries fail. Failure also sets the value to 0, and v is reset to -1 in between to show that
  // each call does so.
  EXPECT_FALSE(LineYAtX(vertical, 5, &v));
  EXPECT_EQ(v, 0);
  v = -1;
  EXPECT_FALSE(LineXAtY(vertical, 5, &v));
  EXPECT_EQ(v, 0);
  LineEquation horizontal{0, 4, 0};
  EXPECT_FALSE(LineXAtY(horizontal, 4, &v));  // no single x
  EXPECT_TRUE(LineYAtX(horizontal, 100, &v));
  EXPECT_DOUBLE_EQ(v, 4);
}

TEST(Lines, PinPointAlongLine) {
  media::Rect rect = MakeRect(0, 0, 100, 100);
  LineEquation shallow, steep, vertical;
  LineEquationFromPoints(0, 0, 200, 100, &shallow);  // y = x / 2
  LineEquationFromPoints(0, 0, 100, 200, &steep);    // y = 2x
  LineEquationFromPoints(50, 0, 50, 300, &vertical);
  // The coordinate with the larger excess is clamped and the other is then computed from the line.
  // For (-30, 301) v is 30 outside and h 201, so h becomes 100 and the shallow line gives v = 50;
  // the original v plays no part. The steep line would give 200, which is clamped to 100.
  struct {
    media::Point point;
    const LineEquation* line;
    media::Point expected;
  } cases[] = {
      {MakePoint(40, 60), &shallow, MakePoint(40, 60)},      // inside stays
      {MakePoint(100, 100), &shallow, MakePoint(100, 100)},  // on the bounds stays
      {MakePoint(100, 200), &shallow, MakePoint(50, 100)},   // further out sideways: along the line
      {MakePoint(150, 50), &steep, MakePoint(100, 50)},      // further out below: along the line
      {MakePoint(110, 110), &steep, MakePoint(100, 100)},    // equal excess: clamped
      {MakePoint(150, 50), &vertical, MakePoint(100, 50)},   // vertical line: clamped
      {MakePoint(-30, 301), &shallow, MakePoint(50, 100)},   // v from the line
      {MakePoint(-30, 301), &steep, MakePoint(100, 100)},  // line value clamped into the rectangle
  };
  for (const auto& c : cases) {
    media::Point out;
    ASSERT_TRUE(PinPointToRectAlongLine(c.point, rect, *c.line, &out));
    EXPECT_EQ(out, c.expected) << c.point.v << "," << c.point.h;
  }
  media::Point out;
  // A rectangle without height, or without width as in the next call, is refused.
  EXPECT_FALSE(PinPointToRectAlongLine(MakePoint(1, 1), MakeRect(10, 0, 10, 5), shallow, &out));
  EXPECT_FALSE(PinPointToRectAlongLine(MakePoint(1, 1), MakeRect(0, 5, 10, 5), shallow, &out));
}

// Gives each test an empty folder of its own, so names numbered in one test cannot affect another.
class NumberedFileTest : public testing::Test {
 protected:
  void SetUp() override { root = dir.path().toStdString(); }
  // The stream is a temporary that closes at the end of the statement, so the file is on disk
  // before the next name is requested.
  void Touch(const std::string& name) { std::ofstream(root + "/" + name) << "x"; }
  std::string Make(const std::string& base) {
    dk_FileSpec out;
    EXPECT_EQ(MakeNumberedFileSpec(base, out, dk_FileSpec(root, true)), media::noErr);
    return out.GetFileName();
  }
  QTemporaryDir dir;
  std::string root;
};

TEST_F(NumberedFileTest, NumbersNamesThatExist) {
  EXPECT_EQ(Make("scan.dcm"), "scan.dcm");
  Touch("scan.dcm");
  EXPECT_EQ(Make("scan.dcm"), "scan_1.dcm");
  Touch("scan_1.dcm");
  EXPECT_EQ(Make("scan.dcm"), "scan_2.dcm");
  Touch("README");
  EXPECT_EQ(Make("README"), "README_1");
  Touch("a.abcdefghijklmnopq");  // a 17-character "extension" belongs to the stem
  EXPECT_EQ(Make("a.abcdefghijklmnopq"), "a.abcdefghijklmnopq_1");
  // The stem is shortened so the number and extension survive: 25 letters, "_1" and ".dcm" make 31
  // characters. The same stem without an extension comes out at 30.
  std::string longStem(35, 's');
  Touch(longStem + ".dcm");
  std::string numbered = Make(longStem + ".dcm");
  EXPECT_EQ(numbered, std::string(25, 's') + "_1.dcm");
  EXPECT_EQ(numbered.size(), 31u);
  Touch(longStem);
  EXPECT_EQ(Make(longStem).size(), 30u);
}

TEST_F(NumberedFileTest, RefusesNamesThatAreTooLongOrLeaveTheFolder) {
  dk_FileSpec out;
  // The limit applies to the whole path, so the name's length depends on the folder's: root,
  // separator and name add up to 257 characters.
  EXPECT_EQ(MakeNumberedFileSpec(std::string(256 - root.size(), 'n'), out, dk_FileSpec(root, true)),
            kNameTooLongErr);
  EXPECT_EQ(MakeNumberedFileSpec("../x", out, dk_FileSpec(root, true)), media::paramErr);
  EXPECT_EQ(MakeNumberedFileSpec("", out, dk_FileSpec(root, true)), media::paramErr);
}

// A real (empty) DICOMDIR as DCMTK writes it.
std::string WriteDicomdir(const std::string& path) {
  DcmDicomDir dicomdir(path.c_str(), "TESTSET");
  OFCondition c =
      dicomdir.write(DICOMDIR_DEFAULT_TRANSFERSYNTAX, EET_UndefinedLength, EGL_withoutGL);
  return c.good() ? std::string() : c.text();
}

// Returns an empty string on success and DCMTK's error text otherwise, so a failed assertion shows
// the reason. Saving fills the file's meta header from the dataset, which makes its class CT Image
// Storage, not the directory class.
std::string WriteImageFile(const std::string& path) {
  DcmFileFormat file;
  file.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
  OFCondition c = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
  return c.good() ? std::string() : c.text();
}

TEST(IsDicomdirFile, NeedsTheDirectoryClassAndOptionallyTheName) {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString();
  ASSERT_EQ(WriteDicomdir(root + "/DICOMDIR"), "");
  // The same bytes under another name, so the two answers for this file differ only through the
  // flag that demands the name.
  std::filesystem::copy_file(root + "/DICOMDIR", root + "/dir.dcm");
  ASSERT_EQ(WriteImageFile(root + "/dicomdir"), "");
  EXPECT_TRUE(IsDicomdirFile(dk_FileSpec(root + "/DICOMDIR", false), true));
  EXPECT_FALSE(IsDicomdirFile(dk_FileSpec(root + "/dir.dcm", false), true));
  EXPECT_TRUE(IsDicomdirFile(dk_FileSpec(root + "/dir.dcm", false), false));
  EXPECT_FALSE(IsDicomdirFile(dk_FileSpec(root + "/dicomdir", false), true));
  // Truncated and foreign files are answered, not crashed on.
  std::ifstream in(root + "/DICOMDIR", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cuts leave an empty file, part of the 128-byte preamble, the preamble with its "DICM"
  // mark, and two stumps of the meta header.
  for (size_t cut : {size_t{0}, size_t{100}, size_t{132}, size_t{140}, size_t{150}}) {
    std::ofstream(root + "/cut", std::ios::binary) << bytes.substr(0, std::min(cut, bytes.size()));
    EXPECT_FALSE(IsDicomdirFile(dk_FileSpec(root + "/cut", false), false)) << cut;
  }
  EXPECT_FALSE(IsDicomdirFile(dk_FileSpec(root + "/none", false), false));
  EXPECT_FALSE(IsDicomdirFile(dk_FileSpec(), false));
}

TEST(ClearPixMap, ZeroesEveryPixel) {
  for (media::OSType format :
       {media::OSType{media::k32ARGBPixelFormat}, media::OSType{'b16g'}, media::OSType{8}}) {
    media::GWorldPtr world = nullptr;
    media::Rect bounds = MakeRect(0, 0, 7, 13);
    ASSERT_EQ(media::QTNewGWorld(&world, format, &bounds, nullptr, nullptr, 0), 0);
    media::PixMapHandle pm = media::GetGWorldPixMap(world);
    for (int v = 0; v < 7; ++v) {
      // The values run from 0x5A to 0x6C, so they are nonzero and fit even the 8-bit format.
      for (int h = 0; h < 13; ++h) media::SetPixelValue(pm, h, v, 0x5A + v + h);
    }
    EXPECT_EQ(ClearPixMap(world), media::noErr);
    for (int v = 0; v < 7; ++v) {
      for (int h = 0; h < 13; ++h) {
        uint64_t value = 1;
        ASSERT_TRUE(media::GetPixelValue(pm, h, v, &value));
        EXPECT_EQ(value, 0u) << h << "," << v;
      }
    }
    media::DisposeGWorld(world);
  }
  EXPECT_EQ(ClearPixMap(nullptr), media::paramErr);
}

TEST(FrontWindow, NoneWithoutWindowsOrApplication) { EXPECT_EQ(GetFrontWindow(), nullptr); }

TEST(PaneEnabling, EnableOnlyOrEnableAndActivate) {
  CP_Pane pane(CP_Frame{0, 0, 20, 20});
  // Activated first, so the checks below can show that EnablePane leaves the active state alone.
  pane.Activate();
  // The first and last arguments are opposites in each call on a real pane, and the enabled state
  // matches the last one.
  EnablePane(true, &pane, false);
  EXPECT_FALSE(pane.IsEnabled());
  EXPECT_TRUE(pane.IsActive());
  EnablePane(false, &pane, true);
  EXPECT_TRUE(pane.IsEnabled());

  // Unlike EnablePane, this moves the active state together with the enabled state, in both
  // directions.
  SetPaneEnabled(true, &pane, false);
  EXPECT_FALSE(pane.IsEnabled());
  EXPECT_FALSE(pane.IsActive());
  SetPaneEnabled(false, &pane, true);
  EXPECT_TRUE(pane.IsEnabled());
  EXPECT_TRUE(pane.IsActive());

  // A null pane has to be accepted by both; the test passes if the calls return.
  EnablePane(true, nullptr, true);
  SetPaneEnabled(true, nullptr, false);
}

TEST(MakeEmptyAtomContainer, FillsOrMakesTheFieldsHandle) {
  EXPECT_EQ(MakeEmptyAtomContainer(nullptr), media::paramErr);

  media::QTAtomContainer reference = nullptr;
  ASSERT_EQ(media::QTNewAtomContainer(&reference), media::noErr);
  // The bytes are copied out because the handle is disposed of next; they are the model for an
  // empty container below.
  const std::string empty(*reference, static_cast<size_t>(media::GetHandleSize(reference)));
  (void)media::QTDisposeAtomContainer(reference);

  media::Handle made = nullptr;
  ASSERT_EQ(MakeEmptyAtomContainer(&made), media::noErr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(*made, static_cast<size_t>(media::GetHandleSize(made))), empty);

  // A container with items keeps its handle and loses the items.
  const char data[] = "/tmp/x";
  ASSERT_EQ(media::QTInsertChild(made, 0, 'rFIL', 0, 1, sizeof data, data, nullptr), media::noErr);
  ASSERT_EQ(media::QTCountChildrenOfType(made, 0, 'rFIL'), 1);
  // The handle must stay the same, so other holders of it see the emptied container and not a
  // stale one.
  media::Handle kept = made;
  ASSERT_EQ(MakeEmptyAtomContainer(&made), media::noErr);
  EXPECT_EQ(made, kept);
  EXPECT_EQ(media::QTCountChildrenOfType(made, 0, 'rFIL'), 0);
  // Comparing all bytes, not just the item count, shows that the handle also shrinks back to an
  // empty container's size.
  EXPECT_EQ(std::string(*made, static_cast<size_t>(media::GetHandleSize(made))), empty);
  (void)media::QTDisposeAtomContainer(made);
}

}  // namespace
