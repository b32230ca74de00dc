// The export dialog's thumbnail: its crop rectangle goes in and out in the coordinates of the
// full frame, whatever size the picture is shown at.

#include "measure/zut_ThumbViewer.h"

#include <gtest/gtest.h>

#include <memory>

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
