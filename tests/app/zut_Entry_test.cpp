#include "app/zut_Entry.h"

#include <QtCore/QTimer>

#include "app_test_support.h"
#include "media/Components.h"

namespace {

// Unregisters one built-in decompressor for the time of a test.
class WithoutDecompressor {
 public:
  explicit WithoutDecompressor(const char (&subtype)[5]) {
    media::ComponentDescription cd{};
    cd.componentType = media::MakeFourCC("imdc");
    cd.componentSubType = media::MakeFourCC(subtype);
    media::Component c = media::FindNextComponent(nullptr, cd);
    ok_ = c && media::UnregisterComponent(c) == media::noErr;
  }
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
  options.lookForRunningInstance = false;
  run.result = ProgramEntry(1, argv, options);
  return run;
}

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
  ASSERT_EQ(alerts[0].buttons, (std::vector<std::string>{"Continue", "Quit"}));
  EXPECT_TRUE(run.appRan);
}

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

TEST_F(AppTest, EntryWithoutARequiredDecompressorEndsInOrder) {
  for (const char* subtype : {"raw ", "base", "qdrw"}) {
    SCOPED_TRACE(subtype);
    alerts.clear();
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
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
