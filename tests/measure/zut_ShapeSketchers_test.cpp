// The sketchers driven the way a user draws: a press, moves and a release posted to the real
// frame grid's view with a measurement tool chosen. The shape lands on the current frame at the
// image points under the mouse, is announced once finished, and leaves no trace when the mouse
// did not move.

#include "measure/zut_ShapeSketchers.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "kit/CP_KeyState.h"
#include "measure/EllipseMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/PolygonMeasurement.h"
#include "measure/RectMeasurement.h"
#include "measure/TextMeasurement.h"
#include "measure/zut_MouseDownTools.h"
#include "measure/zut_ToolFrameGrid.h"
#include "media/MediaTypes.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using measure::ImagePoint;

struct ShapeMessages : dk_M_Listener {
  struct Heard {
    int32_t code;
    BaseMeasurement* shape;
  };
  std::vector<Heard> heard;
  std::vector<std::vector<int16_t>> crops;  // the rectangles of family 30 code 49
  int32_t ListenToMessage(dk_Message* m) override {
    if (m->family == kMsgFamilyDisplayChanged && m->code == kMsgCodeSelectAll) {
      const auto* r = m->payload.Object<const media::Rect>();
      if (r != nullptr) crops.push_back({r->top, r->left, r->bottom, r->right});
    }
    if (m->family == kMsgFamilyShapesChanged)
      heard.push_back({m->code, m->payload.Object<BaseMeasurement>()});
    return 0;
  }
};

class SketcherGridTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    CP_KeyState::Reset();
    CP_MouseTracker::SetStepPacing(0);
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 100;
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 400;
    const std::string path = dir_.file("ct");
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    sequence_ = doctest::MakeSequence({path});
    ASSERT_NE(sequence_, nullptr);
    sequence_->GetViewState()->layoutRows = 1;
    sequence_->GetViewState()->layoutColumns = 1;
    sequence_->GetViewState()->showMeasurements = 1;
    zut_FrameGridProps props;
    props.bottom = 300;
    props.right = 300;
    props.side = kGridSideRight;
    props.barsBySide = 1;
    ASSERT_EQ(grid_.Create(props, &root_), media::noErr);
    dk_M_Broadcaster::AddListener(&grid_, &messages_);
    grid_.SetSequence(sequence_.get());
    ASSERT_TRUE(grid_.Update(kGridChangeCellSize));
    ASSERT_TRUE(grid_.IsViewActive());
    ASSERT_TRUE(grid_.HasRenderedFrame());
    ASSERT_TRUE(grid_.GetFrameView()->ItemImageRectInView(1, &image_));
    ASSERT_GT(image_.width, 50);
  }
  void TearDown() override {
    CP_KeyState::Reset();
    CP_MouseTracker::SetStepPacing(16);
  }

  FrameShapesMgr& Shapes() { return grid_.CurrentFrameInfo()->shapes; }

  // The image point under a view point, found independently of the sketchers.
  ImagePoint ImageAt(CP_Point p) {
    int32_t item = 0;
    media::Point cell{};
    EXPECT_TRUE(grid_.GetFrameView()->ItemPointFromViewPoint(p, &item, &cell));
    FrameGridTransDoc transform(1, grid_.GetFrameDoc(), nullptr, &grid_.GetViewer());
    GridPoint image;
    EXPECT_TRUE(transform.TransformPoint(cell, &image));
    return image;
  }
  // A point of the image in the view, in percent of its height and width.
  CP_Point At(int32_t pv, int32_t ph) {
    return CP_Point{image_.top + pv * (image_.height - 1) / 100,
                    image_.left + ph * (image_.width - 1) / 100};
  }
  // The shapes announced as finished (the frame-change notices carry none).
  std::vector<BaseMeasurement*> Announced() const {
    std::vector<BaseMeasurement*> out;
    for (const auto& h : messages_.heard)
      if (h.code == kMsgCodeShapeAddedOrChanged && h.shape != nullptr) out.push_back(h.shape);
    return out;
  }

  void Drag(int32_t tool, CP_Point from, const std::vector<CP_Point>& path,
            Qt::KeyboardModifiers mods = Qt::NoModifier) {
    grid_.GetFrameView()->SetToolCode(tool);
    QWidget* w = grid_.GetFrameView()->GetWidget();
    for (const CP_Point& p : path) Post(w, QEvent::MouseMove, p, Qt::LeftButton, mods);
    const CP_Point end = path.empty() ? from : path.back();
    Post(w, QEvent::MouseButtonRelease, end, Qt::NoButton, mods);
    const QPointF local(from.h, from.v);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                  Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
    EXPECT_FALSE(CP_MouseTracker::IsTracking());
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
  ShapeMessages messages_;
  CP_Frame image_;
};

TEST_F(SketcherGridTest, ALineDragMakesAFinishedSelectedLineOnTheFrame) {
  const CP_Point from = At(10, 15), to = At(60, 75);
  Drag(9, from, {At(30, 40), to});
  ASSERT_EQ(Shapes().List().Count(), 1);
  auto* line = dynamic_cast<measure::LineMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->start, ImageAt(from));
  EXPECT_EQ(line->end, ImageAt(to));
  EXPECT_EQ(Shapes().GetCurrentShape(), line);
  EXPECT_EQ(line->selected, 1);
  EXPECT_EQ(line->edit, 1);
  EXPECT_EQ(line->draggedPart, kShapePartNone);
  EXPECT_EQ(line->labelPosition, measure::kLabelInMiddle);
  EXPECT_EQ(Announced(), std::vector<BaseMeasurement*>{line});
}

TEST_F(SketcherGridTest, AClickWithoutADragLeavesNoShapeAndSendsNothing) {
  for (int32_t tool : {9, 11, 12, 13, 17}) {
    SCOPED_TRACE(tool);
    Drag(tool, At(40, 40), {});
    EXPECT_EQ(Shapes().List().Count(), 0);
    EXPECT_EQ(Shapes().currentIndex, 0);
    EXPECT_TRUE(messages_.heard.empty());
  }
}

TEST_F(SketcherGridTest, ALineDraggedBeyondTheImageEndsOnItsBorderAlongTheLine) {
  // From the middle of the left side to twice the image's width to the right and half a height
  // down: the line leaves through the right side half way down from where it started.
  const CP_Point from{image_.top + image_.height / 4, image_.left};
  const CP_Point far{from.v + image_.width, from.h + 2 * image_.width};
  Drag(9, from, {far});
  ASSERT_EQ(Shapes().List().Count(), 1);
  auto* line = dynamic_cast<measure::LineMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(line, nullptr);
  const ImagePoint expected =
      ImageAt(CP_Point{from.v + (image_.width - 1) / 2, image_.left + image_.width - 1});
  EXPECT_NEAR(line->end.h, expected.h, 1);
  EXPECT_NEAR(line->end.v, expected.v, 1);
}

TEST_F(SketcherGridTest, EachAreaAndArrowToolMakesItsOwnKind) {
  struct Case {
    int32_t tool;
    uint32_t kind;
  } cases[] = {{11, measure::kKindRectangle},
               {12, measure::kKindEraser},
               {13, measure::kKindEllipse},
               {17, measure::kKindArrow},
               {9, measure::kKindLine}};
  int32_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    Drag(c.tool, At(5 + count * 10, 10), {At(40 + count * 10, 90)});
    ASSERT_EQ(Shapes().List().Count(), ++count);
    BaseMeasurement* made = Shapes().GetShapeAt(count);
    EXPECT_EQ(made->GetKind(), c.kind);
    EXPECT_EQ(Shapes().GetCurrentShape(), made);
    // Only the new shape stays selected.
    EXPECT_EQ(Shapes().GetTopSelectedShape(), made);
    for (int32_t k = 1; k < count; ++k) EXPECT_EQ(Shapes().GetShapeAt(k)->selected, 0);
  }
  auto* rect = dynamic_cast<measure::RectMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(rect, nullptr);
  EXPECT_FALSE(rect->IsEmpty());
}

TEST_F(SketcherGridTest, APressOnTheSelectedLinesEndMovesThatEndInsteadOfDrawingANewLine) {
  const CP_Point from = At(10, 10), to = At(50, 60);
  Drag(9, from, {to});
  ASSERT_EQ(Shapes().List().Count(), 1);
  auto* line = dynamic_cast<measure::LineMeasurement*>(Shapes().GetShapeAt(1));
  const ImagePoint start = line->start;
  const CP_Point moved = At(70, 30);
  Drag(9, to, {At(60, 45), moved});
  ASSERT_EQ(Shapes().List().Count(), 1);
  EXPECT_EQ(line->start, start);
  EXPECT_EQ(line->end, ImageAt(moved));
  EXPECT_EQ(Announced(), (std::vector<BaseMeasurement*>{line, line}));
}

TEST_F(SketcherGridTest, SelectClicksLeaveOnlyTheClickedShapeOrNoneSelected) {
  Drag(11, At(5, 5), {At(30, 30)});
  Drag(13, At(50, 50), {At(80, 80)});
  ASSERT_EQ(Shapes().List().Count(), 2);
  BaseMeasurement* rect = Shapes().GetShapeAt(1);
  BaseMeasurement* oval = Shapes().GetShapeAt(2);
  Shapes().SelectShape(rect);
  ASSERT_EQ(Shapes().selectedCount, 2);
  messages_.heard.clear();

  // A click on the rectangle's side leaves only it selected, and says so.
  Drag(7, At(17, 5), {});
  EXPECT_EQ(rect->selected, 1);
  EXPECT_EQ(oval->selected, 0);
  EXPECT_EQ(Shapes().selectedCount, 1);
  EXPECT_EQ(Shapes().GetCurrentShape(), rect);
  ASSERT_FALSE(messages_.heard.empty());
  EXPECT_EQ(messages_.heard[0].code, kMsgCodeShapeAddedOrChanged);
  EXPECT_EQ(messages_.heard[0].shape, nullptr);

  // Outside the image nothing changes.
  messages_.heard.clear();
  Drag(7, CP_Point{image_.top + 10, image_.Right() + 5}, {});
  EXPECT_EQ(rect->selected, 1);
  EXPECT_TRUE(messages_.heard.empty());

  // On empty image everything is deselected.
  Drag(7, At(40, 10), {});
  EXPECT_EQ(Shapes().selectedCount, 0);
  EXPECT_EQ(rect->selected, 0);
  ASSERT_EQ(messages_.heard.size(), 1u);
  EXPECT_EQ(messages_.heard[0].shape, nullptr);
  EXPECT_EQ(Shapes().List().Count(), 2);
}

TEST_F(SketcherGridTest, ASelectDragOnTheSelectedLinesEndMovesIt) {
  const CP_Point from = At(10, 10), to = At(50, 60);
  Drag(9, from, {to});
  auto* line = dynamic_cast<measure::LineMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(line, nullptr);
  const CP_Point moved = At(75, 20);
  Drag(7, to, {At(65, 40), moved});
  EXPECT_EQ(Shapes().List().Count(), 1);
  EXPECT_EQ(line->start, ImageAt(from));
  EXPECT_EQ(line->end, ImageAt(moved));
}

TEST_F(SketcherGridTest, TwoLinesClickedWithTheAngleToolMakeOneAngleInEitherOrder) {
  Drag(9, At(20, 10), {At(20, 90)});  // A: across
  Drag(9, At(10, 70), {At(90, 70)});  // B: down
  ASSERT_EQ(Shapes().List().Count(), 2);
  BaseMeasurement* a = Shapes().GetShapeAt(1);
  BaseMeasurement* b = Shapes().GetShapeAt(2);
  Shapes().DeselectAll();
  // Away from the crossing, where the angle will be drawn.
  const CP_Point onA = At(20, 15), onB = At(85, 70);

  // The first line clicked is marked, a second click on it unmarks it.
  Drag(10, onA, {});
  EXPECT_EQ(a->pending, 1);
  EXPECT_EQ(a->selected, 1);
  Drag(10, onA, {});
  EXPECT_EQ(a->pending, 0);
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(Shapes().List().Count(), 2);

  // A then B makes the angle.
  Drag(10, onA, {});
  Drag(10, onB, {});
  ASSERT_EQ(Shapes().List().Count(), 3);
  BaseMeasurement* angle = Shapes().GetShapeAt(3);
  EXPECT_EQ(angle->GetKind(), measure::kKindAngle);
  EXPECT_EQ(angle->selected, 1);
  EXPECT_EQ(Shapes().GetCurrentShape(), angle);
  EXPECT_EQ(a->selected + b->selected, 0);
  EXPECT_EQ(a->pending + b->pending, 0);

  // B then A selects the same angle again.
  Shapes().DeselectAll();
  Drag(10, onB, {});
  Drag(10, onA, {});
  EXPECT_EQ(Shapes().List().Count(), 3);
  EXPECT_EQ(angle->selected, 1);
  EXPECT_EQ(Shapes().GetCurrentShape(), angle);
}

TEST_F(SketcherGridTest, EachPolygonClickAddsAVertexAndAClickOnTheFirstClosesIt) {
  const CP_Point a = At(10, 10), b = At(10, 60), c = At(60, 40);
  for (const CP_Point& p : {a, b, c}) Drag(14, p, {});
  ASSERT_EQ(Shapes().List().Count(), 1);
  auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(polygon, nullptr);
  EXPECT_EQ(polygon->pending, 1);
  EXPECT_EQ(polygon->points, (std::vector<ImagePoint>{ImageAt(a), ImageAt(b), ImageAt(c)}));
  // No frame change is told while it is being built.
  for (const auto& h : messages_.heard) EXPECT_NE(h.shape, nullptr);

  Drag(14, a, {});
  EXPECT_EQ(polygon->pending, 0);
  EXPECT_EQ(polygon->closed, 1);
  EXPECT_EQ(polygon->PointCount(), 3);
  bool frameChanged = false;
  for (const auto& h : messages_.heard) frameChanged = frameChanged || h.shape == nullptr;
  EXPECT_TRUE(frameChanged);
  EXPECT_EQ(Shapes().List().Count(), 1);
}

TEST_F(SketcherGridTest, APixelValueProbeReadsThePixelWhereItIsDropped) {
  const CP_Point at = At(40, 60);
  Drag(15, At(20, 20), {at});
  ASSERT_EQ(Shapes().List().Count(), 1);
  auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(probe, nullptr);
  EXPECT_NEAR(probe->position.v, ImageAt(at).v, 1);
  EXPECT_NEAR(probe->position.h, ImageAt(at).h, 1);
  EXPECT_EQ(probe->samplingGrid, nullptr);
  EXPECT_EQ(Announced(), std::vector<BaseMeasurement*>{probe});
}

TEST_F(SketcherGridTest, TheCalibrationLineHandsItsLengthToTheDialogAndIsGoneAfterwards) {
  // An existing selected line is never edited by the calibration tool: a press on its end
  // draws a new calibration line.
  Drag(9, At(10, 10), {At(10, 60)});
  ASSERT_EQ(Shapes().List().Count(), 1);
  BaseMeasurement* line = Shapes().GetShapeAt(1);
  messages_.heard.clear();

  std::vector<float> lengths;
  int32_t shapesDuringDialog = -1;
  uint32_t kindDuringDialog = 0;
  grid_.SetCalibrationRunner([&](dk_SequenceBase* sequence, float length) {
    EXPECT_EQ(sequence, sequence_.get());
    lengths.push_back(length);
    // The line shows while the dialog asks.
    shapesDuringDialog = Shapes().List().Count();
    kindDuringDialog = Shapes().GetCurrentShape()->GetKind();
  });
  const CP_Point from = At(10, 60), to = At(80, 60);
  Drag(8, from, {At(40, 60), to});
  ASSERT_EQ(lengths.size(), 1u);
  // No pixel spacing: the length in pixels between the image points under the mouse.
  EXPECT_FLOAT_EQ(lengths[0], float(ImageAt(to).v - ImageAt(from).v));
  EXPECT_EQ(shapesDuringDialog, 2);
  EXPECT_EQ(kindDuringDialog, measure::kKindCalibration);
  ASSERT_EQ(Shapes().List().Count(), 1);
  EXPECT_EQ(Shapes().GetShapeAt(1), line);
  // Nobody is told of a line that is gone at once.
  EXPECT_TRUE(Announced().empty());

  // A click without a drag asks nothing.
  Drag(8, At(50, 50), {});
  EXPECT_EQ(lengths.size(), 1u);
  EXPECT_EQ(Shapes().List().Count(), 1);
}

TEST_F(SketcherGridTest, TheCropToolSendsTheNewRectangleOnlyWhenItChanged) {
  const CP_Point a = At(10, 20), b = At(60, 70);
  Drag(4, a, {At(30, 40), b});
  // The rectangle goes to the controller; the drawn shape stays on no list.
  EXPECT_EQ(Shapes().List().Count(), 0);
  ASSERT_EQ(messages_.crops.size(), 1u);
  const ImagePoint ia = ImageAt(a), ib = ImageAt(b);
  const std::vector<int16_t> drawn{int16_t(ia.v), int16_t(ia.h), int16_t(ib.v), int16_t(ib.h)};
  EXPECT_EQ(messages_.crops[0], drawn);

  // As the controller would: the frame's crop is that rectangle. A click on its corner that
  // does not move it sends nothing.
  grid_.CurrentFrameInfo()->crop =
      measure::MakeCropMeasurement(media::Rect{drawn[0], drawn[1], drawn[2], drawn[3]});
  messages_.crops.clear();
  Drag(4, a, {});
  EXPECT_TRUE(messages_.crops.empty());

  // A press away from it clears it first.
  Drag(4, At(85, 85), {});
  ASSERT_FALSE(messages_.crops.empty());
  EXPECT_EQ(messages_.crops[0], (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST(SketcherFactory, AnswersASketcherForEachDrawnKindOnly) {
  struct Kind : BaseMeasurement {
    explicit Kind(uint32_t k) : kind(k) {}
    std::unique_ptr<BaseMeasurement> Clone() const override { return nullptr; }
    uint32_t GetKind() const override { return kind; }
    uint32_t kind;
  };
  CP_Pane view(CP_Frame{0, 0, 10, 10});
  const char with[][5] = {"arro", "crop", "eras", "eyed", "line", "oval", "poly", "rect", "text"};
  const char without[][5] = {"klbr", "angl", "usrg", "anot", "xxxx"};
  for (const auto& k : with) {
    Kind shape(media::MakeFourCC(k));
    EXPECT_NE(SketcherForMeasurement(&shape, &view), nullptr) << k;
  }
  for (const auto& k : without) {
    Kind shape(media::MakeFourCC(k));
    EXPECT_EQ(SketcherForMeasurement(&shape, &view), nullptr) << k;
  }
  EXPECT_EQ(SketcherForMeasurement(nullptr, &view), nullptr);
}

TEST(SketcherGeometry, ShiftTurnsTheLineToTheNearestEighthTurnKeepingItsLength) {
  struct Case {
    CP_Point point, expected;
  } cases[] = {
      {{100, 150}, {100, 150}},  // already horizontal
      {{103, 150}, {100, 150}},  // nearly horizontal
      {{55, 140}, {58, 142}},    // up and right: 45 degrees, length 60
      {{150, 98}, {150, 100}},   // nearly straight down
      {{90, 60}, {100, 59}},     // nearly straight left (length 41.2)
  };
  const CP_Point from{100, 100};
  for (const Case& c : cases) {
    const CP_FinePoint got = SnapToEighthTurn(CP_FinePoint::At(from), CP_FinePoint::At(c.point), 1);
    EXPECT_EQ(got, CP_FinePoint::At(c.expected)) << c.point.v << "," << c.point.h;
  }
}

// On a screen of two pixels to a unit the line ends on the image's last screen pixel, half a
// unit inside its last unit, and a place between units inside the image stays where it is.
TEST(SketcherGeometry, PinningKeepsTheDirectionOfTheLine) {
  const CP_Frame image{10, 10, 201, 101};  // pixels 10..110 down, 10..210 across
  struct Case {
    double ratio;
    CP_FinePoint from, point, expected;
  } cases[] = {
      {1, {60, 110}, {60, 400}, {60, 210}},         // straight right
      {1, {60, 110}, {260, 110}, {110, 110}},       // straight down
      {1, {10, 10}, {210, 410}, {110, 210}},        // the diagonal to the far corner
      {1, {60, 60}, {0, 90}, {10, 85}},             // out through the top
      {1, {60, 60}, {50, 100}, {50, 100}},          // inside: unchanged
      {2, {60, 110}, {60, 400}, {60, 210.5}},       // straight right, to the last screen pixel
      {2, {60, 110}, {260, 110}, {110.5, 110}},     // straight down
      {2, {60, 60}, {50.5, 100.5}, {50.5, 100.5}},  // inside: unchanged
      {2, {60, 60}, {60, 9.5}, {60, 10}},           // just out on the left
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PinToImageAlongLine(c.from, c.point, image, c.ratio), c.expected)
        << "ratio " << c.ratio << ": " << c.point.v << "," << c.point.h;
  }
}

}  // namespace
