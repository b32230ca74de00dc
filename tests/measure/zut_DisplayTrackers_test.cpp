// The display trackers driven the way a user drives them: a press, moves and a release posted
// to the real frame grid's view, which runs the tool's tracker. Window, pan and zoom drags are
// checked against the values computed from the gesture, the display state is back at its
// mouse-down value after the release, and the message carries the new values.

#include "measure/zut_DisplayTrackers.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dicom_model/dk_DisplayRecords.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "kit/CP_KeyState.h"
#include "measure/AnnotationSet.h"
#include "measure/zut_ToolFrameGrid.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// What the window's controller would get: the display changes, their records taken.
struct DisplayChanges : dk_M_Listener {
  struct Change {
    int32_t code = 0;
    DOWindowRecord window;
    DOBrightnessRecord brightness;
    DOZoomRecord zoom;
    DOPanRecord pan;
  };
  std::vector<Change> heard;
  std::function<void()> onChange;  // runs while the message is delivered
  int32_t ListenToMessage(dk_Message* m) override {
    if (m->family != kMsgFamilyDisplayChanged) return 0;
    Change c;
    c.code = m->code;
    switch (m->code) {
      case kMsgCodeWindowCenterWidth:
        c.window = *TakeRecord<DOWindowRecord>(*m);
        break;
      case kMsgCodeBrightnessContrast:
        c.brightness = *TakeRecord<DOBrightnessRecord>(*m);
        break;
      case kMsgCodeZoom:
        c.zoom = *TakeRecord<DOZoomRecord>(*m);
        break;
      case kMsgCodePan:
        c.pan = *TakeRecord<DOPanRecord>(*m);
        break;
      default:
        return 0;
    }
    heard.push_back(c);
    if (onChange) onChange();
    return 0;
  }
};

struct Notices : CP_M_Listener {
  std::vector<int32_t> codes;
  void ListenToMessage(const CP_Message& m) override {
    if (m.family == 17) codes.push_back(m.code);
  }
};

// Steps on every move: the pan and zoom thresholds are checked move by move.
struct UnpacedSteps {
  UnpacedSteps() { CP_MouseTracker::SetStepPacing(0); }
  ~UnpacedSteps() { CP_MouseTracker::SetStepPacing(16); }
};

class TrackerGridTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    CP_KeyState::Reset();
  }
  void TearDown() override { CP_KeyState::Reset(); }

  // A CT of `size` pixels a side (12 bits in 16) in a 1 x 1 grid of 300 by 300 pixels.
  void Open(uint16_t size, double centre = 1000, double width = 400) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = size;
    spec.modality = "CT";
    spec.windowCenter = centre;
    spec.windowWidth = width;
    const std::string path = dir_.file("ct");
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    sequence_ = doctest::MakeSequence({path});
    ASSERT_NE(sequence_, nullptr);
    sequence_->GetViewState()->layoutRows = 1;
    sequence_->GetViewState()->layoutColumns = 1;
    zut_FrameGridProps props;
    props.bottom = 300;
    props.right = 300;
    props.side = kGridSideRight;
    props.barsBySide = 1;
    ASSERT_EQ(grid_.Create(props, &root_), media::noErr);
    dk_M_Broadcaster::AddListener(&grid_, &changes_);
    grid_.CP_M_Broadcaster::AddListener(&notices_);
    grid_.SetSequence(sequence_.get());
    ASSERT_TRUE(grid_.Update(kGridChangeCellSize));
    ASSERT_TRUE(grid_.IsViewActive());
    ASSERT_TRUE(grid_.HasRenderedFrame());
  }

  FrameDisplayState& Display() { return grid_.CurrentFrameInfo()->display; }
  zut_FrameGridInfoItem* Item() { return grid_.GetFrameDoc()->GetFrameItemRecord(1); }
  CP_Point Centre() {
    CP_Frame image;
    EXPECT_TRUE(grid_.GetFrameView()->ItemImageRectInView(1, &image));
    return CP_Point{image.top + image.height / 2, image.left + image.width / 2};
  }

  // Presses at `from` with the tool, moves through `path` and releases at its last point, as
  // the window system delivers them; returns once the tracker has ended.
  void Drag(int32_t tool, CP_Point from, const std::vector<CP_Point>& path,
            Qt::KeyboardModifiers mods = Qt::NoModifier) {
    grid_.GetFrameView()->SetToolCode(tool);
    QWidget* w = grid_.GetFrameView()->GetWidget();
    for (const CP_Point& p : path) Post(w, QEvent::MouseMove, p, Qt::LeftButton, mods);
    const CP_Point end = path.empty() ? from : path.back();
    Post(w, QEvent::MouseButtonRelease, end, Qt::NoButton, mods);
    Press(w, from, mods);
    QCoreApplication::processEvents();
    EXPECT_FALSE(CP_MouseTracker::IsTracking());
  }

  // The press runs the tracker, which takes the moves and the release posted before it.
  static void Press(QWidget* w, CP_Point at, Qt::KeyboardModifiers mods) {
    const QPointF local(at.h, at.v);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                  Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &e);
  }

  static void Post(QWidget* w, QEvent::Type type, CP_Point at, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers mods) {
    QTimer::singleShot(0, w, [w, type, at, buttons, mods] {
      const QPointF local(at.h, at.v);
      QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, mods);
      QCoreApplication::sendEvent(w, &e);
    });
  }

  testdata::TempDir dir_;
  std::unique_ptr<dk_SequenceBase> sequence_;
  CP_Pane root_{CP_Frame{0, 0, 400, 400}};
  zut_ToolFrameGrid grid_;
  DisplayChanges changes_;
  Notices notices_;
};

TEST_F(TrackerGridTest, AWindowDragOf256PixelsWidensByTheMaximumOverTheGain) {
  Open(64);
  const FrameDisplayState before = Display();
  const double m = std::round(before.maxWindowWidth);
  ASSERT_GT(m, 1000);
  struct Case {
    Qt::KeyboardModifiers mods;
    double divisor;
  };
  const Case cases[] = {{Qt::NoModifier, 2},
                        {Qt::ControlModifier, 32},
                        {Qt::AltModifier, 8},
                        {Qt::MetaModifier, 8},
                        {Qt::ControlModifier | Qt::AltModifier, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " mods " << c.mods);
    changes_.heard.clear();
    const CP_Point from = Centre();
    Drag(5, from, {CP_Point{from.v, from.h + 256}}, c.mods);
    ASSERT_EQ(changes_.heard.size(), 1u);
    EXPECT_EQ(changes_.heard[0].code, kMsgCodeWindowCenterWidth);
    EXPECT_FLOAT_EQ(changes_.heard[0].window.width,
                    static_cast<float>(std::round(before.windowWidth) + std::round(m / c.divisor)));
    EXPECT_NEAR(changes_.heard[0].window.centre, before.windowCentre, 1.0);
    // The frame is back as it was; only the controller makes the change last.
    EXPECT_EQ(Display().windowWidth, before.windowWidth);
    EXPECT_EQ(Display().windowCentre, before.windowCentre);
  }
  // Downward lowers the centre by the same amount.
  changes_.heard.clear();
  const CP_Point from = Centre();
  Drag(5, from, {CP_Point{from.v + 256, from.h}});
  ASSERT_EQ(changes_.heard.size(), 1u);
  EXPECT_NEAR(changes_.heard[0].window.centre, before.windowCentre - m / 2, 1.0);
  EXPECT_FLOAT_EQ(changes_.heard[0].window.width, before.windowWidth);
}

TEST_F(TrackerGridTest, TheWindowChangesOnScreenDuringTheDragAndThePanelHearsOfIt) {
  Open(64);
  UnpacedSteps unpaced;
  const CP_Point from = Centre();
  media::GWorldPtr world = grid_.GetFrameView()->GetPixelWorld();
  grid_.GetFrameView()->Refresh();
  media::RGBColor before{};
  ASSERT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(world), from.h, from.v, &before));
  media::RGBColor during{};
  // Read the screen while the drag is on: after the last move, before the release.
  notices_.codes.clear();
  grid_.GetFrameView()->SetToolCode(5);
  QWidget* w = grid_.GetFrameView()->GetWidget();
  Post(w, QEvent::MouseMove, CP_Point{from.v, from.h + 256}, Qt::LeftButton, Qt::NoModifier);
  QTimer::singleShot(0, w, [&] {
    EXPECT_TRUE(media::GetPixelRGB(media::GetGWorldPixMap(world), from.h, from.v, &during));
  });
  Post(w, QEvent::MouseButtonRelease, CP_Point{from.v, from.h + 256}, Qt::NoButton, Qt::NoModifier);
  Press(w, from, Qt::NoModifier);
  QCoreApplication::processEvents();
  // The middle of the ramp lies above the file's window (white); the wider window greys it.
  EXPECT_EQ(before.red, 0xFFFF);
  EXPECT_LT(during.red, 0xF800);
  EXPECT_NE(std::find(notices_.codes.begin(), notices_.codes.end(), 9), notices_.codes.end());
}

// A frame shrunk into its cell is drawn from its nearest pixels while the drag goes on, and at
// full quality again once it ends: nothing of the quick drawing stays on screen.
TEST_F(TrackerGridTest, AShrunkFrameIsDrawnAtFullQualityAgainWhenTheDragEnds) {
  Open(512);
  UnpacedSteps unpaced;
  CP_Frame image;
  ASSERT_TRUE(grid_.GetFrameView()->ItemImageRectInView(1, &image));
  ASSERT_LT(image.width, 512);
  media::GWorldPtr world = grid_.GetFrameView()->GetPixelWorld();
  auto pixels = [&] {
    std::vector<uint16_t> out;
    media::RGBColor c{};
    for (int32_t v = image.top; v < image.Bottom(); v += 3)
      for (int32_t h = image.left; h < image.Right(); h += 3)
        if (media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c)) out.push_back(c.red);
    return out;
  };
  for (int32_t tool : {5, 6}) {  // window, brightness/contrast
    SCOPED_TRACE(tool);
    grid_.GetFrameView()->Refresh();
    const std::vector<uint16_t> before = pixels();
    const CP_Point from = Centre();
    // Out and back: the frame's values end where they began (no controller takes the change).
    Drag(tool, from, {CP_Point{from.v + 40, from.h + 60}, from});
    EXPECT_EQ(pixels(), before);
  }
}

// The steps of a drag after the first redraw only the image and the texts around it: the cell
// must still look exactly as the same state drawn from an erased cell. Out, further, and back
// to the first point: the texts of the wider window (drawn by the middle step) are gone.
TEST_F(TrackerGridTest, DragStepsLeaveTheCellAsAFreshDrawOfTheSameStateWould) {
  // The program's own texts, the window's values among them.
  measure::InstallAnnotationSetBuilder(nullptr);
  struct Uninstall {
    ~Uninstall() { SetAnnotationSetBuilder({}); }
  } uninstall;
  Open(64);
  UnpacedSteps unpaced;
  ASSERT_NE(sequence_->GetViewState()->annotations, nullptr);
  ASSERT_EQ(sequence_->GetViewState()->annotations->showText, 1);
  CP_Frame image;
  ASSERT_TRUE(grid_.GetFrameView()->ItemImageRectInView(1, &image));
  ASSERT_LT(image.width, 200);  // room around the image for the texts
  media::GWorldPtr world = grid_.GetFrameView()->GetPixelWorld();
  auto screen = [&] {
    media::PixMapHandle pm = media::GetGWorldPixMap(world);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pm->baseAddr);
    return std::vector<uint8_t>(bytes, bytes + pm->rowBytesFull * media::RectHeight(pm->bounds));
  };
  // The tracker's steps called one after the other, as its loop calls them: no paint between.
  for (GridTracker tool : {GridTracker::Window, GridTracker::BrightnessContrast}) {
    SCOPED_TRACE(static_cast<int>(tool));
    grid_.GetFrameView()->Refresh();
    const CP_Point from = Centre();
    const CP_Point out{from.v + 30, from.h + 90};
    std::unique_ptr<zut_BaseTracker> tracker = grid_.MakeTracker(tool);
    ASSERT_NE(tracker, nullptr);
    tracker->BeginTracking(from);
    tracker->ContinueTracking(out);
    const std::vector<uint8_t> first = screen();
    tracker->ContinueTracking(CP_Point{from.v + 60, from.h + 200});
    const std::vector<uint8_t> middle = screen();
    tracker->ContinueTracking(out);
    const std::vector<uint8_t> last = screen();
    tracker->EndTracking(out);
    EXPECT_NE(first, middle);
    EXPECT_TRUE(first == last) << "the third step differs from the first at the same values";
  }
}

TEST_F(TrackerGridTest, BrightnessThirtyKeepsATwelveBitFrameInsideItsRange) {
  Open(64);
  UnpacedSteps unpaced;
  const CP_Point from = Centre();
  // round(154 * 100 / 512) = 30 to the right; 52 pixels upward: contrast + round(10.2) = 10.
  std::vector<uint32_t> during;
  grid_.GetFrameView()->SetToolCode(6);
  QWidget* w = grid_.GetFrameView()->GetWidget();
  Post(w, QEvent::MouseMove, CP_Point{from.v - 52, from.h + 154}, Qt::LeftButton, Qt::NoModifier);
  QTimer::singleShot(0, w, [&] {
    media::PixMapHandle pm = grid_.GetViewer().rawOffscreen()->GetPixMap();
    for (int v = 0; v < 64; ++v) {
      for (int h = 0; h < 64; ++h) {
        uint64_t value = 0;
        EXPECT_TRUE(media::GetPixelValue(pm, h, v, &value));
        during.push_back(uint32_t(value));
      }
    }
  });
  Post(w, QEvent::MouseButtonRelease, CP_Point{from.v - 52, from.h + 154}, Qt::NoButton,
       Qt::NoModifier);
  Press(w, from, Qt::NoModifier);
  QCoreApplication::processEvents();
  ASSERT_EQ(changes_.heard.size(), 1u);
  EXPECT_EQ(changes_.heard[0].code, kMsgCodeBrightnessContrast);
  EXPECT_EQ(changes_.heard[0].brightness.brightness, 30);
  EXPECT_EQ(changes_.heard[0].brightness.contrast, 10);
  // The 12 bits stay 12 bits: the lowest sample moved up, nothing went past 4095.
  ASSERT_EQ(during.size(), 64u * 64u);
  EXPECT_LE(*std::max_element(during.begin(), during.end()), 4095u);
  EXPECT_GT(*std::min_element(during.begin(), during.end()), 500u);
  EXPECT_EQ(Display().brightness, 0);
  EXPECT_EQ(Display().contrast, 0);
  EXPECT_FALSE(grid_.GetViewer().HasUnadjustedCopy());
}

TEST_F(TrackerGridTest, AClickWithoutMovingSendsNothingAndChangesNothing) {
  Open(64);
  const FrameDisplayState before = Display();
  for (int32_t tool : {2, 3, 5, 6}) {
    SCOPED_TRACE(tool);
    notices_.codes.clear();
    Drag(tool, Centre(), {});
    EXPECT_TRUE(changes_.heard.empty());
    EXPECT_TRUE(notices_.codes.empty());
    EXPECT_EQ(Display().windowWidth, before.windowWidth);
    EXPECT_EQ(Display().zoom, before.zoom);
    EXPECT_EQ(Display().brightness, before.brightness);
  }
}

TEST_F(TrackerGridTest, ShiftLocksTheFirstAxisItMovesAlong) {
  Open(64);
  UnpacedSteps unpaced;
  const FrameDisplayState before = Display();
  const double m = std::round(before.maxWindowWidth);
  const CP_Point from = Centre();
  // (5, 5) locks the vertical axis: the long move to the right that follows is ignored.
  Drag(5, from, {CP_Point{from.v + 5, from.h + 5}, CP_Point{from.v + 5, from.h + 200}},
       Qt::ShiftModifier);
  ASSERT_EQ(changes_.heard.size(), 1u);
  EXPECT_FLOAT_EQ(changes_.heard[0].window.width, before.windowWidth);
  EXPECT_NEAR(changes_.heard[0].window.centre, before.windowCentre - std::round(m * 5 / 512), 1.0);
}

TEST_F(TrackerGridTest, PanWaitsForTheFourthPixelThenMovesByAllFour) {
  Open(64);
  UnpacedSteps unpaced;
  // Eight times larger than the frame: the image can move inside its cell.
  Display().fitToWindow = 0;
  Display().zoom = 8 << 16;
  grid_.NotifyFramesChanged({.kind = 0});
  grid_.GetFrameView()->Refresh();
  const int32_t startH = Item()->scrollH, startV = Item()->scrollV;
  const FrameDisplayState before = Display();
  const CP_Point from = Centre();
  int32_t afterThree = -1;
  grid_.GetFrameView()->SetToolCode(2);
  QWidget* w = grid_.GetFrameView()->GetWidget();
  for (int dx = 1; dx <= 3; ++dx) {
    Post(w, QEvent::MouseMove, CP_Point{from.v, from.h - dx}, Qt::LeftButton, Qt::NoModifier);
  }
  QTimer::singleShot(0, w, [&] { afterThree = Item()->scrollH; });
  Post(w, QEvent::MouseMove, CP_Point{from.v, from.h - 4}, Qt::LeftButton, Qt::NoModifier);
  int32_t afterFour = -1;
  QTimer::singleShot(0, w, [&] { afterFour = Item()->scrollH; });
  Post(w, QEvent::MouseButtonRelease, CP_Point{from.v, from.h - 4}, Qt::NoButton, Qt::NoModifier);
  Press(w, from, Qt::NoModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(afterThree, startH);
  // A drag to the left shows more of the right side.
  EXPECT_EQ(afterFour, startH + 4);
  EXPECT_EQ(Item()->scrollV, startV);
  ASSERT_EQ(changes_.heard.size(), 1u);
  EXPECT_EQ(changes_.heard[0].code, kMsgCodePan);
  EXPECT_GT(changes_.heard[0].pan.panX, before.pan[0]);
  EXPECT_EQ(Display().pan[0], before.pan[0]);
  EXPECT_EQ(Display().pan[1], before.pan[1]);
}

TEST_F(TrackerGridTest, AStoredPanSurvivesTheFirstDrawOfTheFrame) {
  Open(64);
  // A frame zoomed and panned towards its lower right before the grid ever drew it.
  Display().fitToWindow = 0;
  Display().zoom = 8 << 16;
  Display().pan[0] = Display().pan[1] = 0xA000;
  grid_.GetFrameDoc()->ForgetAllItemPictures();
  // New item records, as a layout change or another sequence makes them.
  ASSERT_TRUE(grid_.GetFrameDoc()->Rebuild(kGridChangeItemCount));
  grid_.NotifyFramesChanged({.kind = 0});
  grid_.GetFrameView()->Refresh();
  // 512 pixels of image: the centre of the shown part lies at five eighths, 320.
  media::Rect content;
  grid_.GetFrameDoc()->GetCellContentRect(&content);
  EXPECT_NEAR(Item()->scrollH + media::RectWidth(content) / 2.0, 320, 1.0);
  EXPECT_NEAR(Item()->scrollV + media::RectHeight(content) / 2.0, 320, 1.0);
  EXPECT_NEAR(Display().pan[0], 0xA000, 0x100);
}

TEST_F(TrackerGridTest, ZoomKeepsThePressedImagePointAndStopsAt5And1600Percent) {
  Open(1024);
  UnpacedSteps unpaced;
  const CP_Point from{Centre().v + 40, Centre().h - 30};
  media::Point cellPoint{};
  int32_t item = 0;
  ASSERT_TRUE(grid_.GetFrameView()->ItemPointFromViewPoint(from, &item, &cellPoint));
  media::Rect content;
  grid_.GetFrameDoc()->GetCellContentRect(&content);
  GridPoint pressed;
  ASSERT_TRUE(grid_.GetFrameDoc()->ItemPointToImagePoint(1, &pressed, cellPoint, content));
  const int32_t fitted = Display().zoom;

  // 3 pixels do nothing; 60 pixels upward add 60 percent.
  GridPoint underMouse{-1, -1};
  changes_.onChange = [&] {
    (void)grid_.GetFrameDoc()->ItemPointToImagePoint(1, &underMouse, cellPoint, content);
  };
  Drag(3, from, {CP_Point{from.v - 3, from.h}});
  EXPECT_TRUE(changes_.heard.empty());
  Drag(3, from, {CP_Point{from.v - 60, from.h}});
  ASSERT_EQ(changes_.heard.size(), 1u);
  EXPECT_EQ(changes_.heard[0].code, kMsgCodeZoom);
  EXPECT_EQ(changes_.heard[0].zoom.zoom, fitted + (60 << 16) / 100);
  EXPECT_NEAR(underMouse.h, pressed.h, 1);
  EXPECT_NEAR(underMouse.v, pressed.v, 1);
  // Restored: still fitted at mouse-down's zoom.
  EXPECT_EQ(Display().zoom, fitted);
  EXPECT_EQ(Display().fitToWindow, 1);

  changes_.onChange = nullptr;
  changes_.heard.clear();
  std::vector<CP_Point> up, down;
  for (int k = 1; k <= 40; ++k) up.push_back(CP_Point{from.v - 50 * k, from.h});
  for (int k = 1; k <= 10; ++k) down.push_back(CP_Point{from.v + 50 * k, from.h});
  Drag(3, from, up);
  Drag(3, from, down);
  ASSERT_EQ(changes_.heard.size(), 2u);
  EXPECT_EQ(changes_.heard[0].zoom.zoom, kZoomTrackerMaximum);
  EXPECT_EQ(changes_.heard[1].zoom.zoom, kZoomTrackerMinimum);
}

}  // namespace
