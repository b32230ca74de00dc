// Measurements hidden from the View menu and a measuring tool pressed on the frame: the tool's
// press shows them again, through the window's own command chain, and the new shape is drawn
// beside the old one.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <functional>
#include <map>
#include <string>

#include "kit/CP_Commander.h"
#include "shape_window_fixture.h"
#include "windows/zut_ImageButton.h"

namespace {

// A status answer as the menu bar records it.
struct StatusRecord : CP_CommandStatus {
  std::map<CommandT, bool> enabled;
  std::map<CommandT, std::string> text;
  void EnableCommand(CommandT c) override { enabled[c] = true; }
  void DisableCommand(CommandT c) override { enabled[c] = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT c, const std::string& t) override { text[c] = t; }
};

class HiddenMeasurementsTest : public shapewindowtest::ShapeWindowTest {
 protected:
  // The tool bar's button that sends `control`, clicked with the mouse.
  void ClickToolButton(int32_t control) {
    zut_ImageButton* button = nullptr;
    std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
      for (const auto& sub : p->GetSubPanes()) {
        if (auto* b = dynamic_cast<zut_ImageButton*>(sub.get()))
          if (b->GetValueMessage() == control) button = b;
        find(sub.get());
      }
    };
    find(win_->GetRootPane());
    ASSERT_NE(button, nullptr) << control;
    QWidget* w = button->GetWidget();
    const QPointF at(w->width() / 2, w->height() / 2);
    for (const auto [type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
          std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
      QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &e);
    }
    QCoreApplication::processEvents();
  }
  // A command as the menu bar sends it: its status asked of the kit's target, then, enabled,
  // the command sent to it; the item's text as the menu showed it.
  std::string ChooseFromMenu(CommandT command) {
    CP_M_Commander* target = CP_M_Commander::GetTarget();
    EXPECT_NE(target, nullptr);
    if (target == nullptr) return {};
    StatusRecord status;
    (void)target->ProcessCommandStatus(command, status);
    EXPECT_TRUE(status.enabled[command]) << command;
    if (!status.enabled[command]) return status.text[command];
    EXPECT_EQ(target->ProcessCommand(command), 0) << "nobody took " << command;
    QCoreApplication::processEvents();
    return status.text[command];
  }
  bool MeasurementsShown() { return Sequence()->GetViewState()->showMeasurements != 0; }
};

// A line drawn, View > Hide Measurements, then the rectangle tool chosen and a rectangle drawn:
// both show, and the menu offers to hide them again.
TEST_F(HiddenMeasurementsTest, AMeasuringToolPressedWhileHiddenShowsEveryMeasurement) {
  ASSERT_NE(OpenSlices(1, 96), nullptr);
  QWidget* top = win_->GetWidget();
  top->show();
  QApplication::setActiveWindow(top);
  QCoreApplication::processEvents();
  ASSERT_EQ(CP_M_Commander::GetTarget(), win_);

  ClickToolButton(ctl::DistanceTool);
  ASSERT_EQ(win_->GetController().GetTool(), Tool::Distance);
  Drag(View(), At(20, 10), At(20, 90));
  ASSERT_EQ(Count(1), 1);
  Shapes(1).DeselectAll();
  const int lineAlone = ColouredIn(1);
  ASSERT_GT(lineAlone, 0);

  EXPECT_EQ(ChooseFromMenu(cmd::ShowMeasurements), "Hide Measurements");
  ASSERT_FALSE(MeasurementsShown());
  EXPECT_EQ(ColouredIn(1), 0) << "hidden, yet drawn";

  ClickToolButton(ctl::RectangleTool);
  ASSERT_EQ(win_->GetController().GetTool(), Tool::Rectangle);
  Drag(View(), At(50, 30), At(85, 70));
  ASSERT_EQ(Count(1), 2) << "the rectangle was not drawn";
  EXPECT_TRUE(MeasurementsShown()) << "the press did not show the measurements";
  Shapes(1).DeselectAll();
  EXPECT_GT(ColouredIn(1), lineAlone) << "the line and the rectangle are not both drawn";

  StatusRecord status;
  (void)CP_M_Commander::GetTarget()->ProcessCommandStatus(cmd::ShowMeasurements, status);
  EXPECT_EQ(status.text[cmd::ShowMeasurements], "Hide Measurements");
}

}  // namespace
