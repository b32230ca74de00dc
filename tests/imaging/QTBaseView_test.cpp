// The picture view as a kit view: its geometry follows the kit's frame, extent and scroll
// position.

#include "imaging/QTBaseView.h"

#include <gtest/gtest.h>

namespace {

TEST(QTBaseView, GeometryFollowsTheKitView) {
  QTBaseView view(CP_Frame{0, 0, 300, 300});
  media::Rect drawn;
  view.CurrentGeometry().GetImageDrawRect(&drawn);
  EXPECT_EQ(drawn, media::Rect{});  // no image yet

  // A 100 x 50 image is centred: its extent is the kit view's image size.
  view.SetImageDimensions(100, 50);
  EXPECT_EQ(view.GetImageWidth(), 100);
  EXPECT_EQ(view.GetImageHeight(), 50);
  view.CurrentGeometry().GetImageDrawRect(&drawn);
  EXPECT_EQ(drawn, media::MakeRect(125, 100, 175, 200));

  // A larger image fills the frame and shows the part the kit view has scrolled to.
  view.SetImageDimensions(500, 400);
  view.ScrollTo(40, 30, false);
  const QTViewGeometry g = view.CurrentGeometry();
  g.GetImageDrawRect(&drawn);
  EXPECT_EQ(drawn, media::MakeRect(0, 0, 300, 300));
  media::Rect source;
  g.GetVisibleSourceRect(&source);
  EXPECT_EQ(source, media::MakeRect(30, 40, 330, 340));

  // Fitting to the frame is done on the view's own geometry once it is in step.
  view.zoomMode = kZoomFit;
  view.SyncGeometry();
  EXPECT_EQ(view.ZoomToFit(), media::noErr);  // the base view keeps its zoom of 1
  EXPECT_EQ(view.GetImageWidth(), 500);

  view.SetImageDimensions(0, 0);
  view.CurrentGeometry().GetImageDrawRect(&drawn);
  EXPECT_EQ(drawn, media::Rect{});
}

}  // namespace
