/*
 * Runs the program's entry point inside the test process and checks how it starts, refuses to
 * start and takes over the paths of a second start. Missing decompressors are simulated by
 * unregistering them before ProgramEntry is called. The AppTest fixture supplies the recorded
 * alerts, the answer given to them and the recorded opens. Since ProgramEntry returns only when
 * the program ends, timers set up beforehand act from inside its event loop and make it quit.
 */
#include "app/zut_Entry.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "media/Components.h"
#include "sys/InstanceChannel.h"

namespace {

// Unregisters one built-in decompressor for the time of a test.
class WithoutDecompressor {
 public:
  // Takes an array of five characters, so a code must have exactly four letters plus the closing
  // zero. If the component is not found or cannot be unregistered, ok() is false and the test has
  // to stop, as it would otherwise run with the decompressor in place.
  explicit WithoutDecompressor(const char (&subtype)[5]) {
    media::ComponentDescription cd{};
    cd.componentType = media::MakeFourCC("imdc");
    cd.componentSubType = media::MakeFourCC(subtype);
    media::Component c = media::FindNextComponent(nullptr, cd);
    ok_ = c && media::UnregisterComponent(c) == media::noErr;
  }
  // Registers the built-in components again, so that the gap does not reach the tests that follow.
  ~WithoutDecompressor() { (void)media::RegisterBuiltInComponents(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Runs the entry in-process; the application, when it runs, quits on its first turn.
struct EntryRun {
  bool appRan = false;
  int result = -1;
};

// The timer is started before ProgramEntry but fires only once events are handled. If gApp exists
// by then, the application was really built and is told to quit. If the entry ends earlier, appRan
// stays false.
EntryRun RunEntry() {
  EntryRun run;
  QTimer quitSoon;
  quitSoon.setSingleShot(true);
  QObject::connect(&quitSoon, &QTimer::timeout, [&run] {
    if (gApp) {
      run.appRan = true;
      gApp->DispatchCommand(kit_cmd::Quit);
    }
  });
  quitSoon.start(0);
  char arg0[] = "ostrel-viewer";
  char* argv[] = {arg0, nullptr};
  zut_EntryOptions options;
  // Keeps the run from handing over to a copy of the program that happens to be running on the
  // machine.
  options.lookForRunningInstance = false;
  run.result = ProgramEntry(1, argv, options);
  return run;
}

// Comparing the whole list checks the number of alerts and their order as well as which ones
// appeared.
std::vector<int32_t> Numbers(const std::vector<AlertContent>& alerts) {
  std::vector<int32_t> n;
  for (const AlertContent& a : alerts) n.push_back(a.number);
  return n;
}

}  // namespace

TEST_F(AppTest, EntryWithEveryComponentRunsTheApplication) {
  EntryRun run = RunEntry();
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.appRan);
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(MediaLayerInitialised);
}

TEST_F(AppTest, EntryWithout16BitGreyAsksAndContinues) {
  WithoutDecompressor without("b16g");
  ASSERT_TRUE(without.ok());
  alertAnswer = 0;  // "Continue"
  EntryRun run = RunEntry();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(Numbers(alerts), std::vector<int32_t>{20103});
  // The answer is an index into this list, so the order matters: 0 continues and 1 quits.
  ASSERT_EQ(alerts[0].buttons, (std::vector<std::string>{"Continue", "Quit"}));
  EXPECT_TRUE(run.appRan);
}

// Quitting from the alert is an ordinary end: the result is still 0, and the media layer is shut
// down although no application ran.
TEST_F(AppTest, EntryWithout16BitGreyEndsWhenTheUserQuits) {
  WithoutDecompressor without("b16g");
  ASSERT_TRUE(without.ok());
  alertAnswer = 1;  // "Quit"
  EntryRun run = RunEntry();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(Numbers(alerts), std::vector<int32_t>{20103});
  EXPECT_FALSE(run.appRan);
  EXPECT_FALSE(MediaLayerInitialised);
}

// Each of the three is missing in turn. The alert offers nothing but "Quit", unlike the one for
// 16-bit grey.
TEST_F(AppTest, EntryWithoutARequiredDecompressorEndsInOrder) {
  for (const char* subtype : {"raw ", "base", "qdrw"}) {
    SCOPED_TRACE(subtype);
    alerts.clear();
    // The previous round's ProgramEntry left the media layer shut down, so it must be started
    // again before a component can be looked up.
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    // MakeFourCC wants an array of five characters and the loop variable is only a pointer, so the
    // letters are copied along with a closing zero.
    char code[5] = {subtype[0], subtype[1], subtype[2], subtype[3], 0};
    media::ComponentDescription cd{};
    cd.componentType = media::MakeFourCC("imdc");
    cd.componentSubType = media::MakeFourCC(reinterpret_cast<const char(&)[5]>(*code));
    media::Component c = media::FindNextComponent(nullptr, cd);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(media::UnregisterComponent(c), media::noErr);
    EntryRun run = RunEntry();
    (void)media::RegisterBuiltInComponents();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Numbers(alerts), std::vector<int32_t>{20102});
    ASSERT_EQ(alerts[0].buttons, std::vector<std::string>{"Quit"});
    EXPECT_FALSE(run.appRan);
    EXPECT_FALSE(MediaLayerInitialised);
    EXPECT_EQ(gPrefs, nullptr);
  }
}

// A second start while the program's main thread is busy for longer than a second start waits
// for an answer (opening a large deflated file takes that long): it still hands its paths over
// instead of running as a second program, and they open once the program is free again.
TEST_F(AppTest, ASecondStartHandsItsPathsOverWhileTheFirstIsBusy) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  std::ofstream(work.filePath("scan").toStdString()) << "not an image; the open is recorded";
  // The second start passes only "scan" and its working folder, so the record is compared with the
  // resolved absolute path. canonical throws for a missing file, which is why the file is written
  // first.
  const std::string file = std::filesystem::canonical(work.filePath("scan").toStdString());
  sys::HandOverResult result = sys::HandOverResult::NoInstance;
  // Set after result is written, as the signal that ends the busy loop. The main thread reads
  // result itself only after the join.
  std::atomic<bool> answered{false};
  std::thread second;
  QTimer busy;
  busy.setSingleShot(true);
  QObject::connect(&busy, &QTimer::timeout, [&] {
    // Until startup is done the timer sets itself again every 10 ms, so the busy spell falls on a
    // fully started program.
    if (!gApp || !gStartupDone) {
      busy.start(10);
      return;
    }
    second = std::thread([&] {
      result = sys::HandOverToRunningInstance(sys::InstanceSocketPath(), sys::ModulePath(), "scan",
                                              30000, work.path().toStdString());
      answered = true;
    });
    // Busy until the second start has its answer.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Sleeping here blocks the event loop, so the second start must get its answer without the
    // main thread's help. The ceiling keeps the test from hanging if no answer comes.
    while (!answered.load() && std::chrono::steady_clock::now() < ceiling)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  busy.start(0);
  QElapsedTimer clock;
  clock.start();
  QTimer quit;
  // Looks every 50 ms whether the path was opened. After 120 seconds it quits anyway, so a lost
  // path shows as a failed check and not as a hang.
  QObject::connect(&quit, &QTimer::timeout, [&] {
    const bool opened = std::any_of(opens.begin(), opens.end(),
                                    [&](const OpenRecord& o) { return o.path == file; });
    if (gApp && (opened || clock.elapsed() > 120000)) gApp->DispatchCommand(kit_cmd::Quit);
  });
  quit.start(50);
  char arg0[] = "ostrel-viewer";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(ProgramEntry(1, argv), 0);
  // Not joinable if the busy timer never reached the start of the thread. Destroying a thread that
  // is still joinable would end the whole process.
  if (second.joinable()) second.join();
  EXPECT_EQ(result, sys::HandOverResult::HandedOver);
  EXPECT_TRUE(
      std::any_of(opens.begin(), opens.end(), [&](const OpenRecord& o) { return o.path == file; }));
}
