// Closing an image window with unsaved derived results, and the count of playing windows.

#include "windows/zut_ImageWinClose.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/zut_Alerts.h"

namespace {

// Checks closing an image window that holds unsaved derived results, with a fake alert presenter
// and a seam of lambdas standing in for the window. AttemptCloseImageWindow gets the unsaved
// counts from the seam, may ask through the presenter, and then may save or queue the closer. The
// fixture's counters and recorded alerts show which of these steps ran. The last test covers the
// static count of playing windows and needs no fixture.
struct AlertAnswer {
  int16_t button;
  std::vector<AlertContent> shown;
};

class CloseTest : public testing::Test {
 protected:
  void SetUp() override {
    SetAlertPresenter([this](const AlertContent& c) {
      shown.push_back(c);
      return button;
    });
  }
  // The presenter captures this fixture, so it has to go before the fixture does; a later alert
  // would otherwise call into a destroyed object.
  void TearDown() override { SetAlertPresenter(nullptr); }

  ImageWinCloseSeam Seam(int32_t mip, int32_t mpr, bool saves) {
    ImageWinCloseSeam s;
    s.countUnsaved = [mip, mpr](int32_t* a, int32_t* b) {
      *a = mip;
      *b = mpr;
    };
    s.saveUnsaved = [this, saves] {
      ++saveCalls;
      return saves;
    };
    s.queueCloser = [this] { ++closers; };
    return s;
  }

  int16_t button = 0;
  std::vector<AlertContent> shown;
  int saveCalls = 0;
  int closers = 0;
};

TEST_F(CloseTest, AlertByKindOfUnsavedResult) {
  EXPECT_EQ(UnsavedDerivedAlert(0, 0), 0);
  EXPECT_EQ(UnsavedDerivedAlert(2, 0), 20212);
  EXPECT_EQ(UnsavedDerivedAlert(0, 1), 20213);
  EXPECT_EQ(UnsavedDerivedAlert(1, 1), 20214);
}

TEST_F(CloseTest, TwoMipImagesAskAndCancelKeepsTheWindow) {
  button = 2;  // Cancel
  // The last argument picks the wording: false gives "closing" here, true gives "quitting" in the
  // next test.
  EXPECT_FALSE(AttemptCloseImageWindow(Seam(2, 0, true), "CT Head", false));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rowId, 20212);
  EXPECT_NE(shown[0].message.find("CT Head"), std::string::npos);
  EXPECT_NE(shown[0].message.find("closing"), std::string::npos);
  EXPECT_EQ(closers, 0);
  EXPECT_EQ(saveCalls, 0);
}

TEST_F(CloseTest, AnswersDecideWhetherTheCloserIsQueued) {
  struct Case {
    int16_t button;
    bool saves;
    bool closes;
    int saveCalls;
  } cases[] = {
      {1, true, true, 0},    // Don't Save
      {0, true, true, 1},    // Save... that succeeds
      {0, false, false, 1},  // Save... that fails keeps the results and the window
      {-1, true, false, 0},  // no dialog: nothing is thrown away
  };
  for (const Case& c : cases) {
    button = c.button;
    // One fixture serves all four cases, so the counters restart for each. The alerts pile up,
    // which lets the check after the loop read the last one.
    closers = saveCalls = 0;
    EXPECT_EQ(AttemptCloseImageWindow(Seam(0, 3, c.saves), "w", true), c.closes) << c.button;
    EXPECT_EQ(closers, c.closes ? 1 : 0);
    EXPECT_EQ(saveCalls, c.saveCalls);
  }
  EXPECT_NE(shown.back().message.find("quitting"), std::string::npos);
  // Nothing unsaved: no question.
  shown.clear();
  closers = 0;
  EXPECT_TRUE(AttemptCloseImageWindow(Seam(0, 0, false), "w", false));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(closers, 1);
}

TEST(CinePlayCount, PreferencesStayDisabledUntilTheLastWindowStops) {
  std::vector<bool> switches;
  CinePlayCount::SetPreferencesSwitch([&switches](bool on) { switches.push_back(on); });
  // The count goes 1, 2, 1, 0, 0. Only leaving 0 and returning to it call the switch, hence one
  // false and one true.
  CinePlayCount::Increase();
  CinePlayCount::Increase();
  CinePlayCount::Decrease();
  EXPECT_EQ(switches, std::vector<bool>{false});
  CinePlayCount::Decrease();
  CinePlayCount::Decrease();  // never below 0
  EXPECT_EQ(switches, (std::vector<bool>{false, true}));
  EXPECT_EQ(CinePlayCount::Get(), 0);
  // The switch refers to the local vector but is held statically, so it must be cleared before
  // this test returns.
  CinePlayCount::SetPreferencesSwitch(nullptr);
}

}  // namespace
