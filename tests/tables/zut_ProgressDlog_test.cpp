// The shared progress dialog: bars, texts, throttled polling, stopping, nesting, and the
// folder load reporting through it.

#include "tables/zut_ProgressDlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_LoadProgress.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ProgressIndicator.h"
#include "kit/CP_PushButton.h"
#include "media/MediaTypes.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "tables/zut_StaticText.h"
#include "tests/dicom_model/test_image_source.h"
#include "tests/support/layout_faults.h"
#include "tests/tables/tables_test_support.h"

namespace {

// A clock the test moves by hand.
class ManualClock {
 public:
  ManualClock() {
    SetProgressTickSource([this] { return now; });
  }
  ~ManualClock() { SetProgressTickSource(nullptr); }
  uint32_t now = 50000;
};

// Counts the event-pump steps; presses Stop at the pump step `stopAt` (0: never).
template <typename Base>
class CountingDlog : public Base {
 public:
  int pumps = 0;
  int stopAt = 0;

 protected:
  int32_t PumpEvents() override {
    ++pumps;
    if (pumps == stopAt) this->GetStopButton()->Click();
    return Base::PumpEvents();
  }
};

using SingleDlog = CountingDlog<zut_SingleProgressDlog>;
using DoubleDlog = CountingDlog<zut_DoubleProgressDlog>;

// Runs n steps over the range 1..max with the clock moving past the interval at each step;
// answers how many steps went on.
int RunSteps(int n, int16_t max) {
  ManualClock clock;
  SingleDlog dlog;
  dlog.Open("Walk", 1, 1, max, 0, 0, 0);
  int done = 0;
  for (int i = 1; i <= n; ++i) {
    clock.now += 400;
    if (!dlog.Update("step", nullptr, i, 0)) break;
    ++done;
  }
  return done;
}

TEST(ProgressDlog, AWalkNeedsOneStepMoreThanItHas) {
  struct Case {
    int steps;
    int16_t max;
    int expectedDone;
  };
  for (const Case& c : {Case{5, 6, 5}, Case{5, 5, 4}, Case{1, 2, 1}, Case{1, 1, 0}}) {
    EXPECT_EQ(c.expectedDone, RunSteps(c.steps, c.max)) << c.steps << " steps, max " << c.max;
  }
}

TEST(ProgressDlog, TextsChangeAtOnceWhileBarsAndEventsWaitForTheInterval) {
  ManualClock clock;
  SingleDlog dlog;
  dlog.Open("Loading", 1, 1, 100, 0, 0, 0);
  ASSERT_TRUE(dlog.Update("first", nullptr, 10, 0));
  // The first update always polls: three pump steps, the bar shows the value.
  EXPECT_EQ(3, dlog.pumps);
  EXPECT_EQ(10, dlog.GetMainBar()->GetValue());
  EXPECT_TRUE(dlog.GetDialog()->IsVisible());

  clock.now += 100;
  ASSERT_TRUE(dlog.Update("second", nullptr, 20, 0));
  EXPECT_EQ("second", dlog.GetMainTextLine()->GetText());
  EXPECT_EQ(10, dlog.GetMainBar()->GetValue());
  EXPECT_EQ(3, dlog.pumps);

  clock.now += 229;  // 329 ms after the last poll
  ASSERT_TRUE(dlog.Update("third", nullptr, 30, 0));
  EXPECT_EQ(3, dlog.pumps);
  EXPECT_EQ(10, dlog.GetMainBar()->GetValue());

  clock.now += 1;  // 330 ms
  ASSERT_TRUE(dlog.Update("third", nullptr, 40, 0));
  EXPECT_EQ(6, dlog.pumps);
  EXPECT_EQ(40, dlog.GetMainBar()->GetValue());
}

// An operation given a show delay puts up no window while it is younger than the delay (nor
// pumps events for one); the first poll after it shows the dialog with the bar where the
// operation is. A bar at its end stops the operation all the same.
TEST(ProgressDlog, AShowDelayKeepsTheDialogHiddenUntilItHasPassed) {
  ManualClock clock;
  SingleDlog dlog;
  dlog.SetShowDelay(500);
  dlog.Open("Processing Folder", 1, 1, 100, 0, 0, 0);
  ASSERT_TRUE(dlog.Update("first", nullptr, 10, 0));
  dlog.ShowProgress();
  EXPECT_FALSE(dlog.GetDialog()->IsVisible());
  EXPECT_EQ(0, dlog.pumps);
  clock.now += 400;  // a poll, still within the delay
  ASSERT_TRUE(dlog.Update("second", nullptr, 20, 0));
  EXPECT_FALSE(dlog.GetDialog()->IsVisible());
  EXPECT_EQ(0, dlog.pumps);
  EXPECT_EQ(20, dlog.GetMainBar()->GetValue());
  clock.now += 330;  // the next poll, 730 ms after the opening
  ASSERT_TRUE(dlog.Update("third", nullptr, 30, 0));
  EXPECT_TRUE(dlog.GetDialog()->IsVisible());
  EXPECT_EQ(3, dlog.pumps);
  EXPECT_EQ(30, dlog.GetMainBar()->GetValue());
  EXPECT_EQ("third", dlog.GetMainTextLine()->GetText());

  SingleDlog quick;
  quick.SetShowDelay(500);
  quick.Open("Processing Folder", 1, 1, 5, 0, 0, 0);
  EXPECT_FALSE(quick.Update(nullptr, nullptr, 9, 0));
  EXPECT_FALSE(quick.GetDialog()->IsVisible());
  EXPECT_EQ(0, quick.pumps);
}

TEST(ProgressDlog, ValuesOutsideTheRangeShowAtItsEnds) {
  ManualClock clock;
  SingleDlog dlog;
  dlog.Open("Range", 1, 10, 20, 0, 0, 0);
  ASSERT_TRUE(dlog.Update(nullptr, nullptr, -5, 0));
  EXPECT_EQ(10, dlog.GetMainBar()->GetValue());
  EXPECT_EQ(10, dlog.GetValue());
  clock.now += 400;
  // Above the maximum: shown at the maximum, which ends the walk.
  EXPECT_FALSE(dlog.Update(nullptr, nullptr, 99, 0));
  EXPECT_EQ(20, dlog.GetMainBar()->GetValue());
}

TEST(ProgressDlog, PassSuffixFollowsThePassCount) {
  ManualClock clock;
  SingleDlog dlog;
  dlog.Open("Movie", 1, 1, 100, 0, 0, 0);
  struct Case {
    int32_t passes;
    const char* text;
    const char* shown;
  };
  for (const Case& c :
       {Case{0, "Frame 3/9", "Frame 3/9"}, Case{1, "Frame 3/9", "Frame 3/9 - pass 2"},
        Case{2, "Frame 1/9", "Frame 1/9 - pass 3"}, Case{1, "", ""}}) {
    dlog.SetPassCount(c.passes);
    ASSERT_TRUE(dlog.Update(c.text, nullptr, 2, 0));
    EXPECT_EQ(c.shown, dlog.GetMainTextLine()->GetText()) << c.passes << " " << c.text;
  }
}

TEST(ProgressDlog, StopEndsEveryLaterCallWithoutTouchingTheDialog) {
  ManualClock clock;
  auto* dlog = new SingleDlog;
  dlog->stopAt = 2;
  dlog->Open("Export", 1, 1, 50, 0, 0, 0);
  gProgressDlog = dlog;
  // The Stop press lands in the second pump step of the first poll.
  EXPECT_FALSE(ProgressSetValue("a", 5));
  EXPECT_TRUE(dlog->IsStopped());
  EXPECT_EQ(2, dlog->pumps);
  clock.now += 1000;
  EXPECT_FALSE(ProgressSetValue("b", 6));
  EXPECT_FALSE(ProgressStep("c", "d", 1, 1));
  EXPECT_FALSE(dlog->Update("e", nullptr, 7, 0));
  ProgressSetRange(1, 10);
  EXPECT_EQ(50, dlog->GetMainBar()->GetMaximum());
  EXPECT_EQ("a", dlog->GetMainTextLine()->GetText());
  EXPECT_EQ(2, dlog->pumps);
  DeleteProgressDlog(gProgressDlog);
  gProgressDlog = nullptr;
}

TEST(ProgressDlog, NestedWalkReRangesTheMainBarAndLeavesTheOuterBar) {
  ManualClock clock;
  auto* dlog = new DoubleDlog;
  gProgressDlog = dlog;
  dlog->Open("Exporting All Patients", 1, 1, 10, 1, 1, 4);
  ASSERT_FALSE(dlog->IsSingle());
  // The outer walk: item 2 of 3.
  ASSERT_TRUE(ProgressStep(nullptr, "Sequence: CT (2/3)", 0, 1));
  EXPECT_EQ(2, dlog->GetOuterBar()->GetValue());
  {
    zut_ProgressScope nested(zut_ProgressScope::kSingle, "ignored", 1, 4);
    EXPECT_FALSE(nested.Created());
    EXPECT_EQ(dlog, gProgressDlog);
    EXPECT_EQ(4, dlog->GetMainBar()->GetMaximum());
    for (int i = 1; i <= 3; ++i) {
      clock.now += 400;
      ASSERT_TRUE(ProgressSetValue("File", i)) << i;
      EXPECT_EQ(i, dlog->GetMainBar()->GetValue());
      EXPECT_EQ(2, dlog->GetOuterBar()->GetValue());
    }
  }
  // The nested walk neither deleted the dialog nor changed the outer line.
  EXPECT_EQ(dlog, gProgressDlog);
  EXPECT_EQ("Sequence: CT (2/3)", dlog->GetSecondTextLine()->GetText());
  DeleteProgressDlog(gProgressDlog);
  gProgressDlog = nullptr;
}

TEST(ProgressDlog, OutermostScopeCreatesAndDeletesTheDialog) {
  ASSERT_EQ(nullptr, gProgressDlog);
  {
    zut_ProgressScope outer(zut_ProgressScope::kSingle, "Saving...", 1, 5);
    EXPECT_TRUE(outer.Created());
    ASSERT_NE(nullptr, gProgressDlog);
    EXPECT_TRUE(gProgressDlog->IsSingle());
    EXPECT_EQ("Saving...", gProgressDlog->GetDialog()->GetTitle());
  }
  EXPECT_EQ(nullptr, gProgressDlog);
}

// A walk that finds an open dialog leaves its bars to the walk that opened it; the outermost one
// opens it with the ranges it gives.
TEST(ProgressDlog, ANestedScopeToldToLeaveTheBarsLeavesThem) {
  ASSERT_EQ(nullptr, gProgressDlog);
  {
    zut_ProgressScope outer(zut_ProgressScope::kDouble, "Exporting", 0, 1, 1, 7,
                            zut_ProgressScope::kLeaveNested);
    ASSERT_TRUE(outer.Created());
    zut_SingleProgressDlog* dlog = gProgressDlog;
    ASSERT_NE(nullptr, dlog);
    EXPECT_FALSE(dlog->IsSingle());
    EXPECT_EQ(1, dlog->GetMaximum());
    EXPECT_EQ(1, dlog->GetSecondValue());
    dlog->SetRange(1, 9);
    dlog->SetValue(3);
    {
      zut_ProgressScope nested(zut_ProgressScope::kSingle, "ignored", 1, 4, 0, 0,
                               zut_ProgressScope::kLeaveNested);
      EXPECT_FALSE(nested.Created());
      EXPECT_EQ(dlog, gProgressDlog);
      EXPECT_EQ(9, dlog->GetMaximum());
      EXPECT_EQ(3, dlog->GetValue());
    }
    EXPECT_EQ(dlog, gProgressDlog);
  }
  EXPECT_EQ(nullptr, gProgressDlog);
}

TEST(ProgressDlog, SingleFormHasNoSecondLine) {
  ManualClock clock;
  SingleDlog dlog;
  dlog.Open("One", 1, 1, 10, 5, 1, 10);
  EXPECT_TRUE(dlog.IsSingle());
  EXPECT_EQ(nullptr, dlog.GetSecondTextLine());
  EXPECT_TRUE(dlog.Update("x", "ignored", 2, 7));
  EXPECT_EQ(0, dlog.GetSecondValue());
}

std::string Titles(dk_DicomBaseElem* root) {
  std::string out;
  char buffer[1024];
  for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next()) {
    p->GetTitle(buffer);
    out += std::string(buffer) + ";";
  }
  return out;
}

TEST(ProgressDlog, StopDuringAFolderLoadLeavesTheListUnchanged) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir first, second;
  tablestest::FileDesc a;
  a.name = "a";
  ASSERT_EQ("", tablestest::WriteFile(first.path(), a));
  for (int i = 1; i <= 6; ++i) {
    tablestest::FileDesc d;
    d.name = "b" + std::to_string(i);
    d.patient = "ROE^RICHARD";
    d.patientID = "P2";
    d.studyUID = "1.3.1";
    d.seriesUID = "1.3.1.1";
    d.instance = i;
    ASSERT_EQ("", tablestest::WriteFile(second.path(), d));
  }
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(first.path(), true), false));
  const std::string before = Titles(&root);
  ASSERT_EQ(1, root.ChildCount());

  // Stop pressed at several moments of the load: while scanning and while reading.
  for (int stopAt : {1, 4, 10}) {
    ManualClock clock;
    SingleDlog dlog;
    dlog.stopAt = stopAt;
    SetLoadProgress(&dlog);
    // Every poll finds the interval passed.
    SetProgressTickSource([&clock] { return clock.now += 400; });
    EXPECT_EQ(media::userCanceledErr,
              root.LoadFileSet(nullptr, dk_FileSpec(second.path(), true), false))
        << stopAt;
    SetLoadProgress(nullptr);
    EXPECT_TRUE(dlog.WasStopped());
    EXPECT_EQ(before, Titles(&root)) << stopAt;
  }

  // Without Stop the load runs through the same dialog to the end.
  ManualClock clock;
  SingleDlog dlog;
  SetLoadProgress(&dlog);
  SetProgressTickSource([&clock] { return clock.now += 400; });
  EXPECT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(second.path(), true), false));
  SetLoadProgress(nullptr);
  EXPECT_FALSE(dlog.WasStopped());
  EXPECT_GT(dlog.pumps, 0);
  EXPECT_EQ("Processing Folder", dlog.GetDialog()->GetTitle());
  EXPECT_EQ(2, root.ChildCount());
}

TEST(ProgressDlog, LoadScopeLendsTheSharedDialogToTheBuilder) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  tablestest::FileDesc a;
  a.name = "a";
  ASSERT_EQ("", tablestest::WriteFile(dir.path(), a));
  ASSERT_EQ(nullptr, gProgressDlog);
  {
    zut_LoadProgressScope scope;
    ASSERT_NE(nullptr, gProgressDlog);
    EXPECT_EQ(gProgressDlog, GetLoadProgress());
    dk_PatientListRoot root;
    ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
    EXPECT_EQ("Processing Folder", gProgressDlog->GetDialog()->GetTitle());
  }
  EXPECT_EQ(nullptr, gProgressDlog);
  EXPECT_EQ(nullptr, GetLoadProgress());

  // Under a running dialog the load borrows it and leaves it to its creator.
  auto* running = new zut_SingleProgressDlog;
  running->Open("Export", 1, 1, 10, 0, 0, 0);
  gProgressDlog = running;
  {
    zut_LoadProgressScope scope;
    EXPECT_EQ(running, GetLoadProgress());
  }
  EXPECT_EQ(running, gProgressDlog);
  DeleteProgressDlog(gProgressDlog);
  gProgressDlog = nullptr;
}

}  // namespace

TEST(ProgressDlog, DerivedSeriesOpenTheScopesDialogWithTheirTitleAndCancel) {
  ASSERT_EQ(nullptr, gProgressDlog);
  zut_LoadProgressScope scope;
  dk_LoadProgress* progress = GetLoadProgress();
  ASSERT_NE(nullptr, progress);
  EXPECT_FALSE(progress->IsOpen());
  progress->Open("Calculating Maximum Intensity Projection", 0, 0, 8);
  EXPECT_TRUE(progress->IsOpen());
  progress->SetStopText("Cancel");
  EXPECT_EQ("Cancel", gProgressDlog->GetStopButton()->GetTitle());
  progress->SetTitle("MPR: Calculating Coronal Reslice");
  EXPECT_EQ("MPR: Calculating Coronal Reslice", gProgressDlog->GetDialog()->GetTitle());
}

// The lines of the dialog in every interface language with the longest texts a walk writes: a
// file name of a UID's length, a series description of 64 characters with its counts, frame 9999
// of 9999 on a second pass. What does not fit is cut in the middle, so that the words before a
// name and the counts after it still show; without the cut the name went to a second line that
// the dialog has no room for.
TEST(ProgressDlog, EveryLineFitsInEveryLanguage) {
  ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  const int16_t saved = gInterfaceLanguage;
  const std::string file = "1.2.826.0.1.3680043.9.7433.1.20240101123456.123456789012345.dcm";
  const std::string description =
      "CHEST-ABDOMEN-PELVIS ARTERIAL PHASE 1.25MM RECONSTRUCTION KERNEL";
  const auto fill = [](int16_t entry, const std::string& name, int at, int of) {
    char out[600];
    std::snprintf(out, sizeof out, GetLocalizedString(res::ProgressTexts, entry).c_str(),
                  name.c_str(), at, of);
    return std::string(out);
  };
  layouttest::Faults faults;
  for (const int16_t language : {0, 1, 3, 6, 8}) {
    gInterfaceLanguage = language;
    ManualClock clock;
    {
      SingleDlog dlog;
      dlog.Open(GetLocalizedString(res::ProgressTexts, 3), 1, 1, 100, 0, 0, 0);
      const std::string reading = GetLocalizedString(res::ProgressTexts, 8) + file;
      ASSERT_TRUE(dlog.Update(reading.c_str(), nullptr, 2, 0));
      faults.Note("reading", *dlog.GetDialog()->GetRootPane());
      // The words before the name and the name's end show.
      const std::string shown = dlog.GetMainTextLine()->GetText();
      EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
      EXPECT_TRUE(shown.starts_with(reading.substr(0, 8))) << shown;
      EXPECT_TRUE(shown.ends_with("345.dcm")) << shown;
    }
    {
      DoubleDlog dlog;
      dlog.Open(GetLocalizedString(res::ProgressTexts, 13), 1, 1, 100, 1, 1, 100);
      dlog.SetPassCount(1);
      dlog.SetStopText(GetLocalizedString(res::ProgressTexts, 1));
      char frame[100];
      std::snprintf(frame, sizeof frame, GetLocalizedString(res::ProgressTexts, 31).c_str(), 9999,
                    9999);
      const std::string series = fill(19, description, 9999, 9999);
      ASSERT_TRUE(dlog.Update(frame, series.c_str(), 2, 2));
      faults.Note("export", *dlog.GetDialog()->GetRootPane());
      // The counts after the cut name show.
      const std::string shown = dlog.GetSecondTextLine()->GetText();
      EXPECT_TRUE(shown.ends_with("(9999/9999)")) << shown;
      EXPECT_TRUE(shown.starts_with(series.substr(0, 3))) << shown;
      // A text that fits shows whole.
      ASSERT_TRUE(dlog.Update(frame, "CT", 3, 3));
      EXPECT_EQ(dlog.GetSecondTextLine()->GetText(), "CT");
    }
  }
  gInterfaceLanguage = saved;
  EXPECT_EQ(faults.Parts(), 5 * 2);
  EXPECT_TRUE(faults.Empty()) << faults.Text();
}
