// The About box: the version on the picture, and the first key or click anywhere closes it
// while that key or click still does what it does.

#include "app/zut_AboutBox.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

#include "app_test_support.h"
#include "kit/CP_BorderlessWindow.h"
#include "kit/CP_Commander.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Pane.h"
#include "kit/CP_Window.h"
#include "media/GWorld.h"
#include "media/PixMap.h"

namespace {

// A pane that counts the presses it receives.
class CountingPane : public CP_Pane {
 public:
  using CP_Pane::CP_Pane;
  void HandleMouseDown(const CP_Point&, int32_t) override { ++clicks; }
  int clicks = 0;
};

void Press(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

TEST(AboutBox, ShowsThePictureWithTheVersion) {
  EXPECT_EQ(AboutVersionText(), "v.4.0.9.1480");
  ShowAboutBox();
  ASSERT_NE(gAboutBox, nullptr);
  CP_BorderlessWindow* window = gAboutBox->GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsVisible());
  CP_Pane* root = window->GetRootPane();
  ASSERT_EQ(root->GetSubPanes().size(), 1u);
  CP_Pane* picture = root->GetSubPanes()[0].get();
  EXPECT_EQ(picture->GetFrame(), (CP_Frame{0, 0, 568, 340}));
  picture->Refresh();
  media::PixMapHandle pm = media::GetGWorldPixMap(picture->GetPixelWorld());
  // The picture's dark blue, and white version text in its box at the top right.
  media::RGBColor c{};
  ASSERT_TRUE(media::GetPixelRGB(pm, 5, 5, &c));
  EXPECT_LT(c.red, 0x4000);
  EXPECT_GT(c.blue, c.red);
  int white = 0;
  for (int v = 9; v < 33; ++v)
    for (int h = 415; h < 535; ++h)
      if (media::GetPixelRGB(pm, h, v, &c) && c.red > 0xE000 && c.green > 0xE000) ++white;
  EXPECT_GT(white, 20);
  delete gAboutBox;
  EXPECT_EQ(gAboutBox, nullptr);
}

TEST(AboutBox, TheFirstClickClosesItAndStillActs) {
  CP_Window owner(nullptr);
  CP_Pane root(CP_Frame{0, 0, 200, 100});
  auto* target = root.MakeSubPane<CountingPane>(CP_Frame{10, 10, 50, 30});
  ShowAboutBox();
  ASSERT_NE(gAboutBox, nullptr);
  Press(target->GetWidget(), QPoint(5, 5));
  EXPECT_EQ(gAboutBox, nullptr);
  EXPECT_EQ(target->clicks, 1);
  // Once it is gone, clicks are only clicks.
  Press(target->GetWidget(), QPoint(5, 5));
  EXPECT_EQ(target->clicks, 2);
  QCoreApplication::processEvents();
  CP_M_DeferredTask::RunPending();
}

TEST(AboutBox, AKeyClosesItToo) {
  CP_Pane root(CP_Frame{0, 0, 200, 100});
  ShowAboutBox();
  ASSERT_NE(gAboutBox, nullptr);
  // A second box replaces the first rather than stacking.
  zut_AboutBox* first = gAboutBox;
  ShowAboutBox();
  ASSERT_NE(gAboutBox, nullptr);
  EXPECT_NE(gAboutBox, first);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(root.GetWidget(), &key);
  EXPECT_EQ(gAboutBox, nullptr);
  // A right click does not close it.
  ShowAboutBox();
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(root.GetWidget(), &right);
  EXPECT_NE(gAboutBox, nullptr);
  delete gAboutBox;
  QCoreApplication::processEvents();
  CP_M_DeferredTask::RunPending();
}

}  // namespace

// Help > About, then a click on the picture itself, twice over: the box goes each time and the
// program runs on (the window that receives the click is not destroyed under it).
TEST_F(AppTest, ClicksOnTheAboutPictureCloseItAndTheProgramRunsOn) {
  TestApp app;
  int closed = 0;
  app.onTurn = [&closed](TestApp& a) {
    if (a.turnCount == 4 || a.turnCount == 8) {
      a.DispatchCommand(kit_cmd::About);
    } else if ((a.turnCount == 5 || a.turnCount == 9) && gAboutBox != nullptr &&
               gAboutBox->GetWindow() != nullptr) {
      CP_Pane* root = gAboutBox->GetWindow()->GetRootPane();
      ASSERT_EQ(root->GetSubPanes().size(), 1u);
      Press(root->GetSubPanes()[0]->GetWidget(), QPoint(200, 150));
      if (gAboutBox == nullptr) ++closed;
    }
  };
  app.quitAtTurn = 14;
  app.Run();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(gAboutBox, nullptr);
  EXPECT_GE(app.turnCount, 14u);
}
