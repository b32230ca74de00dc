// Floating tool windows: a child of the main frame that floats above it, whose close box and
// size changes reach the kit window, and which never counts as a document window.

#include "kit/CP_FloatingWindow.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "kit/CP_DocumentWindow.h"

namespace {

class Floater : public CP_FloatingWindow {
 public:
  Floater() : CP_FloatingWindow(nullptr, 50, 60, 236, 520) {}
  void CloseBoxClicked() override {
    log.push_back("close box");
    Hide();
  }
  void ContentResized(int32_t w, int32_t h) override {
    log.push_back("resized " + std::to_string(w) + "x" + std::to_string(h));
  }
  std::vector<std::string> log;
};

TEST(FloatingWindow, FloatsAboveTheMainFrameAndHandsItsCloseBoxToTheKitWindow) {
  CP_MDIWindow frame(nullptr, "frame");
  {
    Floater floater;
    QWidget* w = floater.GetWidget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), frame.GetWidget());
    EXPECT_EQ(w->windowType(), Qt::Tool);
    EXPECT_FALSE(floater.IsDocumentWindow());
    EXPECT_EQ(floater.GetContentWidth(), 236);
    EXPECT_EQ(floater.GetContentHeight(), 520);
    EXPECT_EQ(floater.GetRootPane()->GetFrame().width, 236);

    floater.Show();
    EXPECT_TRUE(floater.IsVisible());
    QApplication::processEvents();
    floater.log.clear();
    // The close box asks the kit window; Qt does not close or delete anything by itself.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(floater.log, std::vector<std::string>{"close box"});
    EXPECT_FALSE(floater.IsVisible());

    floater.log.clear();
    floater.Show();
    floater.ResizeContent(300, 400);
    QApplication::processEvents();
    EXPECT_EQ(floater.GetContentWidth(), 300);
    ASSERT_FALSE(floater.log.empty());
    EXPECT_EQ(floater.log.back(), "resized 300x400");
    // The panes follow the new size.
    EXPECT_EQ(floater.GetRootPane()->GetFrame().width, 300);
    EXPECT_EQ(floater.GetRootPane()->GetFrame().height, 400);

    // A document window in front stays the front document window.
    CP_DocumentWindow doc(nullptr, "doc", 200, 100);
    CP_Desktop::Get().BringToFront(&floater);
    EXPECT_EQ(CP_Desktop::Get().GetFrontDocumentWindow(), &doc);
  }
}

}  // namespace
