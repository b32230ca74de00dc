// The export dialog's thumbnail: its crop rectangle goes in and out in the coordinates of the
// full frame, whatever size the picture is shown at.

#include "measure/zut_ThumbViewer.h"

#include <gtest/gtest.h>

#include <memory>

#include "kit/CP_Cursor.h"
#include "kit/CP_Pane.h"
#include "measure/RectMeasurement.h"

namespace {

class ThumbViewer : public testing::Test {
 protected:
  // A viewer showing a picture of 256 x 128: a 512 x 256 frame fitted into the thumbnail.
  void SetUp() override {
    ASSERT_EQ(media::noErr, viewer_.Create(&parent_, CP_Frame{0, 0, 256, 256}));
    std::unique_ptr<COffscreen> picture;
    ASSERT_EQ(media::noErr, NewOffscreen(&picture, 32, 256, 128));
    ASSERT_EQ(media::noErr, viewer_.GetDocument().SetOffscreen(std::move(picture)));
  }
  CP_Pane parent_{CP_Frame{0, 0, 300, 300}};
  zut_ThumbViewer viewer_;
  const media::Rect frame_ = media::MakeRect(0, 0, 256, 512);
};

TEST_F(ThumbViewer, ACropGoesInAndComesBackInTheFramesCoordinates) {
  EXPECT_TRUE(viewer_.GetCropRectInView(frame_) == media::Rect{});  // no crop yet
  viewer_.SetCropArea(media::MakeRect(20, 10, 70, 110), frame_);
  EXPECT_TRUE(viewer_.GetCropBoundsInDocument() == media::MakeRect(10, 5, 35, 55));
  EXPECT_TRUE(viewer_.GetCropRectInView(frame_) == media::MakeRect(20, 10, 70, 110));
  // An empty reference changes nothing and answers nothing.
  viewer_.SetCropArea(media::MakeRect(0, 0, 10, 10), media::Rect{});
  EXPECT_TRUE(viewer_.GetCropRectInView(frame_) == media::MakeRect(20, 10, 70, 110));
  EXPECT_TRUE(viewer_.GetCropRectInView(media::Rect{}) == media::Rect{});
}

TEST_F(ThumbViewer, ANewCropReplacesEveryShapeAndIsTheSelectedOne) {
  zutOffscreenDoc& doc = viewer_.GetDocument();
  measure::CropMeasurement* first = zut_ThumbViewer::CreateCropMeasurement(doc);
  ASSERT_NE(nullptr, first);
  measure::CropMeasurement* second = zut_ThumbViewer::CreateCropMeasurement(doc);
  EXPECT_EQ(doc.GetShapes().Count(), 1);
  EXPECT_EQ(zut_ThumbViewer::GetCropMeasurement(doc), second);
  zutOffscreenDoc empty;
  EXPECT_EQ(nullptr, zut_ThumbViewer::CreateCropMeasurement(empty));
}

TEST_F(ThumbViewer, APressStartsNoDragWithAnotherToolOrOffThePicture) {
  QTThumbView* view = viewer_.GetView();
  ASSERT_NE(nullptr, view);
  const media::Rect drawn = view->GetImageDrawRect();
  EXPECT_TRUE(drawn == media::MakeRect(64, 0, 192, 256));
  view->SetTool(0);
  viewer_.HandleMouseDown(CP_Point{100, 100});
  EXPECT_EQ(nullptr, zut_ThumbViewer::GetCropMeasurement(viewer_.GetDocument()));
  view->SetTool(kThumbCropTool);
  viewer_.HandleMouseDown(CP_Point{10, 100});  // above the picture
  EXPECT_EQ(nullptr, zut_ThumbViewer::GetCropMeasurement(viewer_.GetDocument()));
}

}  // namespace

namespace {

// The thumbnail's cursor: the arrow, except with the crop tool over the picture while a crop is
// shown, where the crop's own cursor for the part under the pointer shows.
TEST_F(ThumbViewer, TheCropShowsItsCursorOverThePictureWithTheCropTool) {
  QTThumbView* view = viewer_.GetView();
  ASSERT_NE(nullptr, view);
  // The crop of the frame's middle: picture rows 64 + 20..64 + 60, columns 40..200 of the view.
  viewer_.SetCropArea(media::MakeRect(40, 80, 120, 400), frame_);
  ASSERT_NE(nullptr, zut_ThumbViewer::GetCropMeasurement(viewer_.GetDocument()));
  struct Case {
    int32_t tool;
    CP_Point at;
    int16_t cursor;
    const char* where;
  } cases[] = {{kThumbCropTool, CP_Point{104, 120}, 800, "inside the crop"},
               {kThumbCropTool, CP_Point{84, 40}, 803, "its top left corner"},
               {kThumbCropTool, CP_Point{84, 200}, 804, "its top right corner"},
               {kThumbCropTool, CP_Point{84, 120}, 801, "its top edge"},
               {kThumbCropTool, CP_Point{170, 120}, CP_Cursor::kArrow, "outside the crop"},
               {kThumbCropTool, CP_Point{20, 120}, CP_Cursor::kArrow, "above the picture"},
               {0, CP_Point{104, 120}, CP_Cursor::kArrow, "another tool"}};
  for (const Case& c : cases) {
    view->SetTool(c.tool);
    EXPECT_EQ(view->CursorAt(c.at), c.cursor) << c.where;
  }
}

}  // namespace
