// The text tool's in-place edit on the real frame grid: a press with the tool places an empty
// comment and opens the field over it; confirming typed text keeps it, confirming nothing
// removes it; the sequence changing, the frame's shapes going or the grid going while the
// field is open end the edit without touching what is gone.

#include "tables/TextMeasurementEditor.h"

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
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Idler.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "measure/TextMeasurement.h"
#include "measure/zut_ToolFrameGrid.h"
#include "media/Resources.h"
#include "tables/zut_StaticEditText.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// Records the shapes named by added-or-changed messages, in order and with repeats, so a test can
// tell one notice from two. The pointers are not owned and are only compared, since a shape may be
// gone by the time the list is looked at.
struct ShapeMessages : dk_M_Listener {
  std::vector<BaseMeasurement*> finished;
  int32_t ListenToMessage(dk_Message* m) override {
    if (m->family == kMsgFamilyShapesChanged && m->code == kMsgCodeShapeAddedOrChanged &&
        m->payload.Object<BaseMeasurement>() != nullptr)
      finished.push_back(m->payload.Object<BaseMeasurement>());
    return 0;
  }
};

class TextEditTest : public testing::Test {
 protected:
  // The order matters: the components and the resource file come before the sequences and the
  // grid, and the grid gets its sequence only after the edit starter and the listener are in
  // place. Update must have rendered a frame before the image's place in the view can be asked
  // for.
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    CP_KeyState::Reset();
    sequence_ = Sequence("a");
    other_ = Sequence("b");
    zut_FrameGridProps props;
    props.bottom = 300;
    props.right = 300;
    props.side = kGridSideRight;
    props.barsBySide = 1;
    grid_ = std::make_unique<zut_ToolFrameGrid>();
    ASSERT_EQ(grid_->Create(props, root_.get()), media::noErr);
    grid_->SetTextEditStarter(&StartTextMeasurementEdit);
    dk_M_Broadcaster::AddListener(grid_.get(), &messages_);
    grid_->SetSequence(sequence_.get());
    ASSERT_TRUE(grid_->Update(kGridChangeCellSize));
    ASSERT_TRUE(grid_->HasRenderedFrame());
    // Taken once for the whole test. The click positions are computed from it, so a test that
    // changes the layout would need to read it again. Items count from 1.
    ASSERT_TRUE(grid_->GetFrameView()->ItemImageRectInView(1, &image_));
  }
  // Runs what an edit left queued while the grid and the sequences still exist, because the
  // members are destroyed only after this. The key state is shared by the whole process and must
  // not leak into the next test.
  void TearDown() override {
    CP_DeferredTask_RunAll();
    CP_KeyState::Reset();
  }
  static void CP_DeferredTask_RunAll() {
    // Running a task may queue another, hence the rounds; five at most, so tasks that keep queuing
    // cannot hang the test.
    for (int k = 0; k < 5 && CP_M_DeferredTask::AnyPending(); ++k) CP_M_DeferredTask::RunPending();
  }

  // Makes a one-image sequence of 100 by 100 pixels with a 1 by 1 layout, so item 1 is the only
  // cell, and with measurements shown. It uses EXPECT because ASSERT needs a void function; a
  // failed load therefore comes back as null.
  std::unique_ptr<dk_SequenceBase> Sequence(const std::string& name) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 100;
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 400;
    const std::string path = dir_.file(name);
    EXPECT_EQ("", testdata::WriteDicom(path, spec));
    std::unique_ptr<dk_SequenceBase> s = doctest::MakeSequence({path});
    if (s) {
      s->GetViewState()->layoutRows = s->GetViewState()->layoutColumns = 1;
      s->GetViewState()->showMeasurements = 1;
    }
    return s;
  }

  // Goes through the sequence and not through the grid, so the shapes can still be read after the
  // grid shows another sequence or is gone.
  FrameShapesMgr& Shapes() { return sequence_->GetFrameInfo(1)->shapes; }
  // Halfway down the image and a third across it. CP_Point takes the vertical coordinate first.
  CP_Point Middle() const {
    return CP_Point{image_.top + image_.height / 2, image_.left + image_.width / 3};
  }

  // A press and release with the text tool.
  void Click(CP_Point at) {
    grid_->GetFrameView()->SetToolCode(16);
    QWidget* w = grid_->GetFrameView()->GetWidget();
    // Queued before the press is sent, because sendEvent returns only when the press is handled.
    // If that handling runs an event loop, the release arrives inside it; otherwise processEvents
    // below delivers it.
    QTimer::singleShot(0, w, [w, at] {
      const QPointF local(at.h, at.v);
      QMouseEvent e(QEvent::MouseButtonRelease, local, w->mapToGlobal(local), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &e);
    });
    const QPointF local(at.h, at.v);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
  }

  // A hidden field still among the sub-panes counts as closed, so this turns null as soon as an
  // edit ends. It needs the grid to be alive.
  zut_InplaceEditField* OpenField() const {
    for (const auto& pane : grid_->GetFrameView()->GetSubPanes())
      if (auto* f = dynamic_cast<zut_InplaceEditField*>(pane.get()))
        if (f->IsShownSelf()) return f;
    return nullptr;
  }

  testdata::TempDir dir_;
  std::unique_ptr<dk_SequenceBase> sequence_, other_;
  std::unique_ptr<CP_Pane> root_ = std::make_unique<CP_Pane>(CP_Frame{0, 0, 400, 400});
  // Declared after root_ and the sequences, so it is destroyed before the pane it was created in
  // and the data it shows.
  std::unique_ptr<zut_ToolFrameGrid> grid_;
  ShapeMessages messages_;
  CP_Frame image_;
};

TEST_F(TextEditTest, ConfirmedTextStaysOnTheCommentAndEmptyTextRemovesIt) {
  Click(Middle());
  ASSERT_EQ(Shapes().List().Count(), 1);
  auto* comment = dynamic_cast<measure::TextMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->GetText(), "");
  EXPECT_EQ(comment->selected, 1);
  zut_InplaceEditField* field = OpenField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->GetFrame().width, TextMeasurementEditor::kFieldWidth);
  // The field opens 14 pixels above the point that was pressed.
  EXPECT_EQ(field->GetFrame().top, Middle().v - 14);
  field->SetText("Left kidney");
  field->EndEdit();
  EXPECT_EQ(comment->GetText(), "Left kidney");
  // Exactly one message for the whole edit: placing the empty comment must not be reported as
  // well.
  EXPECT_EQ(messages_.finished, std::vector<BaseMeasurement*>{comment});
  EXPECT_EQ(OpenField(), nullptr);
  CP_DeferredTask_RunAll();
  EXPECT_EQ(Shapes().List().Count(), 1);
  // The deferred tasks have to run first. Then the editor has let go of its reference and only the
  // one of the frame's list is left.
  EXPECT_EQ(comment->ReferenceCount(), 1);

  // A second comment confirmed empty goes again.
  Click(CP_Point{image_.top + 10, image_.left + 10});
  ASSERT_EQ(Shapes().List().Count(), 2);
  field = OpenField();
  ASSERT_NE(field, nullptr);
  field->EndEdit();
  // Checked before the deferred tasks run: the empty comment leaves the list within EndEdit
  // itself. The message count below stays at 1, so it was never announced.
  EXPECT_EQ(Shapes().List().Count(), 1);
  EXPECT_EQ(Shapes().GetShapeAt(1), comment);
  EXPECT_EQ(messages_.finished.size(), 1u);
  CP_DeferredTask_RunAll();
}

TEST_F(TextEditTest, APressOutsideTheImagePlacesNothing) {
  Click(CP_Point{image_.top + 5, image_.Right() + 5});
  EXPECT_EQ(Shapes().List().Count(), 0);
  EXPECT_EQ(OpenField(), nullptr);
}

TEST_F(TextEditTest, TheSequenceChangingDuringTheEditKeepsTheTextOnItsOwnFrame) {
  Click(Middle());
  auto* comment = dynamic_cast<measure::TextMeasurement*>(Shapes().GetShapeAt(1));
  ASSERT_NE(comment, nullptr);
  zut_InplaceEditField* field = OpenField();
  ASSERT_NE(field, nullptr);
  // The grid moves to the other sequence while the field is open. The text must still reach the
  // comment it was opened for, and the new frame must get no shape.
  grid_->SetSequence(other_.get());
  ASSERT_TRUE(grid_->Update(kGridChangeCellSize));
  field->SetText("Liver");
  field->EndEdit();
  EXPECT_EQ(comment->GetText(), "Liver");
  EXPECT_EQ(other_->GetFrameInfo(1)->shapes.List().Count(), 0);
  CP_DeferredTask_RunAll();
}

TEST_F(TextEditTest, TheFramesShapesGoingDuringTheEditDropTheCommentQuietly) {
  Click(Middle());
  zut_InplaceEditField* field = OpenField();
  ASSERT_NE(field, nullptr);
  // No pointer to the comment is kept in this test, because nothing guarantees that it outlives
  // the edit.
  Shapes().ReleaseAll();  // the comment now lives only by the editor's reference
  field->SetText("Spleen");
  field->EndEdit();
  EXPECT_TRUE(messages_.finished.empty());
  CP_DeferredTask_RunAll();
}

TEST_F(TextEditTest, TheWindowClosingDuringTheEditEndsItAtTheNextIdlePass) {
  Click(Middle());
  ASSERT_NE(OpenField(), nullptr);
  ASSERT_EQ(Shapes().List().Count(), 1);
  // The window closes: the grid goes, then the panes with its view and the field.
  grid_.reset();
  root_.reset();
  // No EndEdit is called here, so the idle pass is what notices that the view is gone and finishes
  // the edit.
  CP_M_Idler::RunIdlePass();
  // Nothing was typed where anyone could read it: the comment goes.
  EXPECT_EQ(Shapes().List().Count(), 0);
  CP_DeferredTask_RunAll();
}

}  // namespace
