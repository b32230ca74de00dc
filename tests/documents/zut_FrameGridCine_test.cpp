// Cine in a frame grid, driven by a manual clock: the start item's cell shows frame k when the
// clock says k, pixel for pixel as the same frame shown still in that cell (with the frame's
// orientation, inversion and window), from the files or from the frame cache; the cache
// playback reads no file; rate keys and the messages reach the grid's listeners.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_ColorTables.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridInfoItem.h"
#include "grid_test_support.h"
#include "kit/CP_KeyState.h"
#include "media/MovieClock.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/event_loop.h"
#include "viewer_doc_test_support.h"

namespace {

constexpr int kRows = 40, kColumns = 56;
constexpr int kFrames = 20;
constexpr int kFrameMs = 50;

struct Heard : CP_M_Listener {
  std::vector<int32_t> codes;
  void ListenToMessage(const CP_Message& m) override {
    if (m.family == 17) codes.push_back(m.code);
  }
  int Count(GridNotice notice) const {
    return static_cast<int>(std::count(codes.begin(), codes.end(), static_cast<int32_t>(notice)));
  }
};

// Frame f: a ramp whose direction turns with f, a bright square that moves with f, and the
// stored extremes in the corners, so that every frame has the same stored range.
std::vector<int32_t> Samples(int32_t divisor) {
  std::vector<int32_t> s;
  for (int f = 0; f < kFrames; ++f) {
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kColumns; ++x) {
        int32_t v = (f % 2 == 0 ? x * 50 + y * 20 : (kColumns - x) * 30 + y * 40) + f * 7;
        if (x >= 2 + f && x < 8 + f && y >= 10 && y < 16) v = 3500;
        if (x == 0 && y == 0) v = 200 - f * 10;
        if (x == kColumns - 1 && y == kRows - 1) v = 3600 + f * 20;
        s.push_back(v / divisor);
      }
    }
  }
  return s;
}

struct Look {
  const char* name;
  int16_t rotation;
  uint8_t flipHorizontal;
  uint8_t invert;
  float windowWidth;  // 0: the file's; 12-bit terms, divided by 16 for 8-bit frames
  float windowCentre;
  int32_t colorTable = 0;
};

class FrameGridCineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    // The built-in colour tables, as the program's preferences.
    SetColorTableFolders({dir_.file("no-tables")});
    prefs_.LoadColorTables();
    grid_.SetPrefs(&prefs_);
    UseFile(kTwelveBit);
  }

  void TearDown() override { SetColorTableFolders({}); }

  enum Kind { kTwelveBit, kEightBit, kColour };
  // The 20-frame file of 12 bits in 16, of 8 bits, or of 8-bit RGB.
  void UseFile(Kind kind) {
    const bool eightBit = kind != kTwelveBit;
    testdata::ImageSpec spec;
    spec.rows = kRows;
    spec.columns = kColumns;
    spec.frames = kFrames;
    spec.modality = "XA";
    if (eightBit) {
      spec.bitsAllocated = spec.bitsStored = 8;
      spec.highBit = 7;
      spec.windowCenter = 128;
      spec.windowWidth = 256;
    } else {
      spec.windowCenter = 2048;
      spec.windowWidth = 4096;
    }
    spec.samples = Samples(eightBit ? 16 : 1);
    if (kind == kColour) {
      spec.samplesPerPixel = 3;
      spec.photometric = "RGB";
      std::vector<int32_t> rgb;
      for (int32_t v : spec.samples) {
        rgb.push_back(v);
        rgb.push_back(255 - v);
        rgb.push_back((v * 3) & 255);
      }
      spec.samples = rgb;
    }
    spec.extra = {{{0x0018, 0x1063}, std::to_string(kFrameMs)}, {{0x0028, 0x0009}, "(0018,1063)"}};
    path_ = dir_.file(kind == kColour ? "cinergb" : eightBit ? "cine8" : "cine16");
    ASSERT_EQ("", testdata::WriteDicom(path_, spec));
    if (grid_.IsCreated()) grid_.SetSequence(nullptr);
    sequence_ = doctest::MakeSequence({path_});
    ASSERT_NE(sequence_, nullptr);
    ASSERT_EQ(sequence_->GetFrameCount(), kFrames);
    sequence_->GetViewState()->layoutRows = 1;
    sequence_->GetViewState()->layoutColumns = 1;
  }

  // A grid of one square cell that holds the frame at zoom 1 both upright and turned.
  void MakeGrid(bool frameCache) {
    if (!grid_.IsCreated()) {
      zut_FrameGridProps props;
      props.bottom = kColumns + 4;
      props.right = 200;
      props.barsBySide = 1;
      ASSERT_EQ(grid_.Create(props, &root_), media::noErr);
      grid_.CP_M_Broadcaster::AddListener(&heard_);
      grid_.SetCineClock(&clock_);
    }
    grid_.GetFrameDoc()->SetFrameCacheTarget(frameCache ? &frames_ : nullptr);
    const int32_t bar = grid_.GetScroller()->GetBarThickness();
    grid_.SetFrame(CP_Frame{0, 0, kColumns + 4 + bar, kColumns + 4}, false);
    grid_.SetSequence(sequence_.get());
    ASSERT_TRUE(grid_.Update(kGridChangeCellSize));
    ASSERT_EQ(grid_.GetFrameDoc()->GetCellWidth(), kColumns + 4);
    DrawStill();
  }

  // The view drawn the ordinary way, every item's picture made again.
  void DrawStill() {
    grid_.GetFrameDoc()->ForgetAllItemPictures();
    zut_GridBaseView* view = grid_.GetView();
    view->Refresh();
    view->SetSliceLimits(10000, 10000);
    for (int pass = 0;
         pass < 60 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
         ++pass) {
      view->DoBackgroundWork();
    }
    view->Refresh();
  }

  // Frame k current, rendered, scrolled to and drawn.
  void ShowFrame(int32_t k) {
    (void)sequence_->SetCurrentFrame(k);
    grid_.SyncActiveItem(1, false);
    (void)grid_.GetView()->ScrollToItem(k, false, false);
    DrawStill();
  }

  void CacheAllFrames() {
    zut_GridBaseView* view = grid_.GetView();
    for (int pass = 0; pass < 200 && view->FindItemToRender(1, false) != 0; ++pass) {
      view->DoBackgroundWork();
    }
    ASSERT_TRUE(grid_.AreAllFramesCached());
  }

  void PlayAndCompare(int32_t drawMode);

  void SetLook(const Look& look) {
    for (int32_t i = 1; i <= kFrames; ++i) {
      FrameDisplayState& d = sequence_->GetFrameInfo(i)->display;
      d.rotation = look.rotation;
      d.flipHorizontal = look.flipHorizontal;
      d.invert = look.invert;
      sequence_->GetFrameInfo(i)->colorTable = look.colorTable;
      d.fitToWindow = 1;
      if (look.windowWidth > 0) {
        d.SetWindow(look.windowWidth / windowScale_, look.windowCentre / windowScale_);
      } else if (d.defaultWindowWidth > 0) {
        d.SetWindow(d.defaultWindowWidth, d.defaultWindowCentre);
      }
    }
    grid_.SyncActiveItem(0, false);
  }

  // The pixels of the item's cell as the view holds them (0: the current item).
  std::vector<uint32_t> Cell(int32_t item = 0) {
    media::GWorldPtr world = grid_.GetView()->GetPixelWorld();
    CP_Frame cell;
    if (item == 0) item = sequence_->GetCurrentFrame();
    EXPECT_TRUE(grid_.GetView()->ItemCellRectInPort(item, &cell));
    const CP_Frame local = grid_.GetView()->GetLocalFrame();
    if (cell.top < 0 || cell.left < 0 || cell.Bottom() > local.height ||
        cell.Right() > local.width) {
      ADD_FAILURE() << "the cell of item " << item << " is not in the view";
      return {};
    }
    std::vector<uint32_t> out;
    for (int v = cell.top; v < cell.Bottom(); ++v) {
      for (int h = cell.left; h < cell.Right(); ++h) {
        const media::RGBColor c = grid_test::PixelAt(world, h, v);
        out.push_back(static_cast<uint32_t>(c.red >> 8) << 16 | (c.green >> 8) << 8 |
                      (c.blue >> 8));
      }
    }
    return out;
  }

  // Serves the run one millisecond at a time until the clock reads `ms` since the start.
  void RunUntil(int32_t ms) {
    while (grid_.GetCineClockMs() < ms && grid_.IsCineRunning()) {
      clock_.AdvanceMilliseconds(1);
      grid_.ServeCine();
    }
  }

  testdata::TempDir dir_;
  zut_Prefs prefs_{"Ostrel", dir_.file("prefs")};
  std::string path_;
  float windowScale_ = 1;
  bool expectDirect_ = false;
  std::unique_ptr<dk_SequenceBase> sequence_;
  CP_Pane root_{CP_Frame{0, 0, 400, 400}};
  zut_ImageBuffer frames_;
  media::ManualMovieClock clock_;
  Heard heard_;
  zut_FrameGrid grid_;
};

// Plays from frame 4 and stops at the clock's frame 11: the start item's cell showed frame 11
// exactly as the cell shows it still afterwards.
void FrameGridCineTest::PlayAndCompare(int32_t drawMode) {
  (void)sequence_->SetCurrentFrame(4);
  grid_.SyncActiveItem(1, false);
  DrawStill();
  ASSERT_TRUE(grid_.CanRunCine());
  heard_.codes.clear();
  ASSERT_EQ(grid_.PlayCine(4, true, kCinePlayLoop), media::noErr);
  ASSERT_TRUE(grid_.IsCineRunning());
  EXPECT_EQ(grid_.GetCinePlayer()->State().drawMode, drawMode);
  EXPECT_EQ(grid_.GetCinePlayer()->State().direct, expectDirect_ ? 1 : 0);
  EXPECT_EQ(heard_.Count(kCineMessageStarted), 1);
  // Frame 4 starts the run at 0; frame 11 is shown from 7 x 50 ms on.
  RunUntil(7 * kFrameMs + kFrameMs / 2);
  EXPECT_EQ(sequence_->GetCurrentFrame(), 11);
  EXPECT_GE(heard_.Count(kCineMessageFrameDrawn), 8);
  const std::vector<uint32_t> cine = Cell(4);

  grid_.StopCine(true);
  EXPECT_FALSE(grid_.IsCineRunning());
  EXPECT_EQ(sequence_->GetCurrentFrame(), 11);
  DrawStill();
  const std::vector<uint32_t> still = Cell();
  ASSERT_EQ(cine.size(), still.size());
  size_t differing = 0;
  for (size_t i = 0; i < cine.size(); ++i) differing += cine[i] != still[i];
  EXPECT_EQ(differing, 0u);
  // Not a trivially equal picture: frame 10 looks different.
  (void)sequence_->SetCurrentFrame(10);
  grid_.SyncActiveItem(1, false);
  DrawStill();
  EXPECT_NE(Cell(), still);
}

TEST_F(FrameGridCineTest, TheCellShowsTheFrameOfTheClockAsThatFrameShownStill) {
  const Look looks[] = {
      {"as stored", 0, 0, 0, 0, 0},
      {"narrow window", 0, 0, 0, 1200, 1500},
      {"quarter turn, mirrored, inverted", 90, 1, 1, 0, 0},
      {"half turn", 180, 0, 0, 3000, 2500},
      {"colour table, inverted", 0, 0, 1, 0, 0, 1},
      {"three-quarter turn, mirrored", 270, 1, 0, 0, 0},
  };
  for (const bool eightBit : {false, true}) {
    SCOPED_TRACE(eightBit ? "8-bit" : "12-bit");
    UseFile(eightBit ? kEightBit : kTwelveBit);
    windowScale_ = eightBit ? 16 : 1;
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(cached ? "from the frame cache" : "from the file");
      MakeGrid(cached);
      if (cached) CacheAllFrames();
      for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        SetLook(look);
        PlayAndCompare(cached ? kCineDrawFromCache : kCineDrawFromFiles);
      }
      grid_.SetSequence(nullptr);
    }
  }
}

// A window set on the start frame alone holds for the whole run: the frames do not flicker
// between that window and their own.
TEST_F(FrameGridCineTest, EveryFrameShowsWithTheDisplayStateTheRunStartedWith) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "from the frame cache" : "from the file");
    MakeGrid(cached);
    if (cached) CacheAllFrames();
    SetLook(Look{"as stored", 0, 0, 0, 0, 0});
    ShowFrame(11);
    const std::vector<uint32_t> ownWindow = Cell();

    ShowFrame(4);  // described, so that its window limits are known
    sequence_->GetFrameInfo(4)->display.SetWindow(900, 1800);
    ShowFrame(4);
    ASSERT_EQ(grid_.PlayCine(4, true, kCinePlayLoop), media::noErr);
    RunUntil(7 * kFrameMs + kFrameMs / 2);
    ASSERT_EQ(sequence_->GetCurrentFrame(), 11);
    const std::vector<uint32_t> cine = Cell(4);
    grid_.StopCine(true);

    // Frame 11 shown still with frame 4's window.
    sequence_->GetFrameInfo(11)->display = sequence_->GetFrameInfo(4)->display;
    ShowFrame(11);
    EXPECT_EQ(cine, Cell());
    EXPECT_NE(cine, ownWindow);
    grid_.SetSequence(nullptr);
  }
}

// Colour frames shown as stored let the movie draw straight into the view.
TEST_F(FrameGridCineTest, ColourFramesAsStoredAreDrawnDirectlyAsShownStill) {
  UseFile(kColour);
  MakeGrid(false);
  expectDirect_ = true;
  SetLook(Look{"as stored", 0, 0, 0, 0, 0});
  PlayAndCompare(kCineDrawFromFiles);
  // Turned, they go through the display stages again.
  SetLook(Look{"half turn", 180, 0, 0, 0, 0});
  (void)sequence_->SetCurrentFrame(1);
  grid_.SyncActiveItem(1, false);
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  EXPECT_EQ(grid_.GetCinePlayer()->State().direct, 0);
  grid_.StopCine(false);
}

// An annotation that marks the frame it is drawn for: a red bar two pixels per frame long.
struct FrameBar : ImageAnnotation {
  FrameBar() { keepInQuarter = 0; }  // the cells here are small
  media::FourCC GetPosition() const override { return kCornerTopLeft; }
  AnnotationTextSize GetTextSize() override { return {6, 48}; }
  void Draw(const media::Rect& r) override {
    const media::Rect bar{static_cast<int16_t>(r.top + 2), r.left, static_cast<int16_t>(r.top + 6),
                          static_cast<int16_t>(r.left + 2 * frame)};
    const media::RGBColor red{0xFFFF, 0, 0};
    media::RGBForeColor(&red);
    media::PaintRect(&bar);
  }
};

int RedPixels(const std::vector<uint32_t>& cell) {
  return static_cast<int>(std::count(cell.begin(), cell.end(), 0xFF0000u));
}

// The annotations change with every frame of a run, drawn as the still frame draws them; a
// movie that would draw straight into the window is not used while they are shown.
TEST_F(FrameGridCineTest, AnnotationsFollowEveryFrameOfTheRun) {
  SetAnnotationSetBuilder(
      [](media::FourCC, AnnotationManager& set) { set.AddAnnotation(new FrameBar); });
  for (const Kind kind : {kTwelveBit, kColour}) {
    SCOPED_TRACE(kind == kColour ? "colour" : "12-bit");
    UseFile(kind);
    AnnotationManager* set = sequence_->GetViewState()->annotations.get();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->Count(), 1);
    set->showText = 1;
    MakeGrid(false);
    expectDirect_ = false;
    SetLook(Look{"as stored", 0, 0, 0, 0, 0});
    ShowFrame(11);
    EXPECT_EQ(RedPixels(Cell()), 4 * 22);
    PlayAndCompare(kCineDrawFromFiles);
    grid_.SetSequence(nullptr);
  }
  SetAnnotationSetBuilder({});
}

// Without a clock of the caller's the grid's precise timer serves the run in the event loop.
TEST_F(FrameGridCineTest, ThePreciseTimerPlaysARunToItsEnd) {
  MakeGrid(false);
  grid_.SetCineClock(nullptr);
  heard_.codes.clear();
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayOnce), media::noErr);
  EXPECT_TRUE(testdata::PumpUntil([&] { return heard_.Count(kCineMessageEnded) > 0; },
                                  std::chrono::seconds(10)));
  EXPECT_EQ(heard_.Count(kCineMessageEnded), 1);
  EXPECT_EQ(sequence_->GetCurrentFrame(), kFrames);
  EXPECT_GE(heard_.Count(kCineMessageFrameDrawn), kFrames / 2);
  grid_.StopCine(true);
  EXPECT_FALSE(grid_.IsCineRunning());
}

TEST_F(FrameGridCineTest, FromTheFrameCacheNoFileIsReadAndTheFramesStillMatch) {
  MakeGrid(true);
  CacheAllFrames();
  std::vector<std::vector<uint32_t>> still(kFrames + 1);
  for (int32_t k : {3, 9, 17}) {
    (void)sequence_->SetCurrentFrame(k);
    grid_.SyncActiveItem(1, false);
    DrawStill();
    still[k] = Cell();
  }
  (void)sequence_->SetCurrentFrame(1);
  grid_.SyncActiveItem(1, false);
  // Zeros over the file: a frame read from it now would show as black. Its size and time stay
  // as they were, so that the source still takes it for the file it read.
  {
    const auto written = std::filesystem::last_write_time(path_);
    {
      std::ifstream in(path_, std::ios::binary | std::ios::ate);
      const std::streamsize size = in.tellg();
      std::ofstream out(path_, std::ios::binary | std::ios::in);
      const std::vector<char> zeros(static_cast<size_t>(size), 0);
      out.write(zeros.data(), size);
    }
    std::filesystem::last_write_time(path_, written);
  }
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayOnce), media::noErr);
  for (int32_t k : {3, 9, 17}) {
    SCOPED_TRACE(k);
    RunUntil((k - 1) * kFrameMs + kFrameMs / 2);
    ASSERT_EQ(sequence_->GetCurrentFrame(), k);
    EXPECT_EQ(Cell(1), still[k]);
  }
  RunUntil(kFrames * kFrameMs + 5);
  EXPECT_EQ(heard_.Count(kCineMessageEnded), 1);
  EXPECT_EQ(sequence_->GetCurrentFrame(), kFrames);
}

// The movie a run plays from memory holds the frames once more: it counts in the image memory
// budget while it plays, goes once the run ends and the program rests, and frames that would not
// fit in the budget are played from the files.
TEST_F(FrameGridCineTest, AMovieFromMemoryCountsInTheImageMemoryBudget) {
  MakeGrid(true);
  CacheAllFrames();
  const int64_t frameBytes = grid_.CachedFramesBytes();
  ASSERT_GT(frameBytes, 0);
  const int64_t before = ImageMemoryInUse();
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  EXPECT_EQ(grid_.GetCinePlayer()->State().drawMode, kCineDrawFromCache);
  EXPECT_GE(ImageMemoryInUse(), before + frameBytes);  // and rows the build read twice, mapped
  RunUntil(3 * kFrameMs);
  // Playing, it stays whatever else goes at rest.
  ReleaseImageMemoryUnusedSince(CacheClockMs() + 1);
  const int64_t playing = ImageMemoryInUse();
  EXPECT_GE(playing, frameBytes);
  grid_.StopCine(true);
  ReleaseImageMemoryUnusedSince(CacheClockMs() + 1);
  EXPECT_EQ(ImageMemoryInUse(), playing - frameBytes);

  SetImageMemoryBudgetForTesting(frameBytes - 1);
  EXPECT_FALSE(grid_.AreAllFramesCached());
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  EXPECT_EQ(grid_.GetCinePlayer()->State().drawMode, kCineDrawFromFiles);
  RunUntil(2 * kFrameMs + kFrameMs / 2);
  EXPECT_EQ(sequence_->GetCurrentFrame(), 3);
  grid_.StopCine(true);
  SetImageMemoryBudgetForTesting(0);
}

TEST_F(FrameGridCineTest, UpHeldRaisesTheRateAndTheMeasuredRateFollows) {
  MakeGrid(false);
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  RunUntil(1000);
  EXPECT_NEAR(grid_.GetMeasuredFrameRate(), 20.0f, 1.5f);
  CP_KeyState::Set(CP_Key::Up, true);
  RunUntil(2100);
  CP_KeyState::Set(CP_Key::Up, false);
  // One frame per second more about every quarter second.
  EXPECT_GE(sequence_->GetPlaybackRate(&prefs_), 23.0f);
  EXPECT_LE(sequence_->GetPlaybackRate(&prefs_), 25.0f);
  EXPECT_GE(heard_.Count(kCineMessageRateChanged), 3);
  grid_.StopCine(false);
  EXPECT_FLOAT_EQ(grid_.GetMeasuredFrameRate(), 0.0f);
  EXPECT_TRUE(grid_.GetScroller()->IsEnabled());
}

TEST_F(FrameGridCineTest, ShowingAnotherSequenceEndsTheRun) {
  MakeGrid(true);
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  RunUntil(3 * kFrameMs);
  heard_.codes.clear();
  auto other = std::move(sequence_);
  UseFile(kEightBit);
  grid_.SetSequence(sequence_.get());
  EXPECT_FALSE(grid_.IsCineRunning());
  EXPECT_EQ(heard_.Count(kCineMessageEnded), 1);
  ASSERT_TRUE(grid_.Update(kGridChangeCellSize));
  // The new sequence plays, and the old one can go.
  other.reset();
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayOnce), media::noErr);
  RunUntil(2 * kFrameMs + kFrameMs / 2);
  EXPECT_EQ(sequence_->GetCurrentFrame(), 3);
  grid_.StopCine(true);
}

// The file cut short on disk while its frames play from it: the run does not stand still at the
// last frame it showed as though it played on. It ends at the first frame it cannot show, which
// becomes the current frame, and its cell says why, as it does when a person steps to it.
TEST_F(FrameGridCineTest, AFileCutShortWhileItPlaysEndsTheRunAtTheFrameItCannotShowAndSaysWhy) {
  MakeGrid(false);
  ShowFrame(1);
  heard_.codes.clear();
  ASSERT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  RunUntil(3 * kFrameMs + kFrameMs / 2);
  ASSERT_EQ(sequence_->GetCurrentFrame(), 4);
  // The last ten frames' pixels go.
  const uint64_t frameBytes = uint64_t{kRows} * kColumns * 2;
  std::filesystem::resize_file(path_, std::filesystem::file_size(path_) - 10 * frameBytes);
  RunUntil(16 * kFrameMs);
  EXPECT_FALSE(grid_.IsCineRunning());
  EXPECT_EQ(heard_.Count(kCineMessageEnded), 1);
  const int32_t stopped = sequence_->GetCurrentFrame();
  EXPECT_GT(stopped, 4);
  EXPECT_LE(stopped, 11);
  DrawStill();
  const zut_GridInfoItem* r = grid_.GetFrameDoc()->GetItemRecord(stopped);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, kGridItemFailed);
  const std::vector<std::string> told = GridFailureText(r->failure);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "The file changed on disk since it was opened. Open it again to see it.");
}

TEST_F(FrameGridCineTest, FlaggedFramesAndBadModesStartNothing) {
  MakeGrid(false);
  heard_.codes.clear();
  EXPECT_EQ(grid_.PlayCine(1, true, 4), media::paramErr);
  EXPECT_FALSE(grid_.IsCineRunning());
  sequence_->GetFrameInfo(5)->flags |= 0x40;
  EXPECT_FALSE(grid_.CanRunCine());
  EXPECT_EQ(grid_.PlayCine(1, true, kCinePlayLoop), media::noErr);
  EXPECT_FALSE(grid_.IsCineRunning());
  EXPECT_EQ(heard_.Count(kCineMessageStarted), 0);
}

// The grid asks its own preferences how ready the frames must be; without them, the default.
TEST_F(FrameGridCineTest, CineReadinessFollowsTheGridsPreferences) {
  zut_Prefs relaxed("Ostrel", dir_.file("relaxed-prefs"));
  relaxed.SetDefaults();
  relaxed.Record().cineReadinessMode = 0;
  const struct {
    const char* name;
    const zut_Prefs* prefs;
    int16_t expected;
  } cases[] = {{"relaxed", &relaxed, 0}, {"without a record", &prefs_, 1}, {"none", nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grid_.SetPrefs(c.prefs);
    EXPECT_EQ(c.prefs, grid_.GetPrefs());
    EXPECT_EQ(c.expected, grid_.GetCineReadinessMode());
  }
  grid_.SetPrefs(&prefs_);
}

}  // namespace
