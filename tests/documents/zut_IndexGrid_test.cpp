// The index strip: one thumbnail per sequence of the element shown, drawn from the frame's
// pixels in their true proportions with the title underneath; folder items; presses that ask
// the controller for a sequence; cells that follow the strip's thickness; and moving the strip
// between the sides of a window.

#include "documents/zut_IndexGrid.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <algorithm>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_IdleManager.h"
#include "app/zut_Open.h"
#include "components/DicomDecompressor.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_ImageBufferCache.h"
#include "documents/zut_QTViewerDoc.h"
#include "grid_test_support.h"
#include "imaging/CImporter.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_ImageSource.h"
#include "kit/CP_Application.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Scroller.h"
#include "media/GraphicsImporter.h"
#include "media/Matrix.h"
#include "media/PixMap.h"
#include "media/ScopeExit.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

struct DkRecorder : dk_M_Listener {
  std::vector<std::tuple<int32_t, int32_t, intptr_t>> heard;
  int32_t ListenToMessage(dk_Message* m) override {
    heard.emplace_back(m->family, m->code, static_cast<intptr_t>(m->payload.Number()));
    return 0;
  }
};

// 16 x 16 frames whose left half is black and right half white (or the reverse), or all white.
enum class Look { DarkLeft, DarkRight, White };

std::vector<int32_t> Samples(Look look, int rows, int columns) {
  std::vector<int32_t> s;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const bool left = c < columns / 2;
      const bool white = look == Look::White || (look == Look::DarkLeft ? !left : left);
      s.push_back(white ? 4095 : 0);
    }
  }
  // A white frame keeps one black pixel, so that its values span the whole range.
  if (look == Look::White) s[0] = 0;
  return s;
}

bool IsWhite(const media::RGBColor& c) {
  return c.red > 0xE000 && c.green > 0xE000 && c.blue > 0xE000;
}
bool IsDark(const media::RGBColor& c) {
  return c.red < 0x2000 && c.green < 0x2000 && c.blue < 0x2000;
}

class IndexGridTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    series_ = std::make_unique<dk_Series>();
  }

  // Appends a sequence of one file to the series.
  void AddSequence(Look look, const char* aspect = nullptr) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 16;
    spec.modality = "MR";
    spec.samples = Samples(look, 16, 16);
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    if (aspect) spec.extra.push_back({testdata::Tag{0x0028, 0x0034}, aspect});
    const std::string path = dir_.file("s" + std::to_string(files_++));
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    auto sequence = doctest::MakeSequence({path});
    ASSERT_NE(sequence, nullptr);
    dk_DicomBaseElem::AppendChild(series_.get(), std::move(sequence));
  }

  // A strip on the left whose view is `viewWidth` wide.
  void CreateStrip(int32_t viewWidth) {
    zut_GridProps props;
    props.side = kGridSideLeft;
    props.barsBySide = 1;
    props.captionHeight = kIndexCaptionHeight;
    props.lineCount = 1;
    CP_Scroller probe(CP_Frame{0, 0, 50, 50}, false, true);
    props.right = static_cast<int16_t>(viewWidth + probe.GetBarThickness());
    props.bottom = 400;
    ASSERT_EQ(strip_.Create(props, &root_), media::noErr);
    dk_M_Broadcaster::AddListener(&strip_, &dk_);
    strip_.SetSequence(series_.get());
    // An element without sequences leaves nothing to lay out.
    EXPECT_EQ(strip_.Update(kGridChangeCellSize), series_->GetSequenceCount() > 0);
  }

  // Draws item N into a world of one cell and hands the world out.
  std::unique_ptr<grid_test::World> Render(int32_t item) {
    zut_BaseGridDoc* doc = strip_.GetDocument();
    auto world = std::make_unique<grid_test::World>(doc->GetCellWidth(), doc->GetCellHeight());
    media::Rect cell{0, 0, doc->GetCellHeight(), doc->GetCellWidth()};
    EXPECT_EQ(doc->DrawItem(item, world->w, cell, false), media::noErr);
    return world;
  }

  testdata::TempDir dir_;
  int files_ = 0;
  std::unique_ptr<dk_Series> series_;
  CP_Pane root_{CP_Frame{0, 0, 400, 400}};
  zut_IndexGrid strip_;
  DkRecorder dk_;
};

TEST_F(IndexGridTest, OneThumbnailPerSequenceShowingItsFrameWithTheTitleBelow) {
  AddSequence(Look::DarkLeft);
  AddSequence(Look::DarkRight);
  CreateStrip(120);
  zut_IndexGridDoc* doc = strip_.GetIndexDoc();
  ASSERT_EQ(doc->GetCachedItemCount(), 2);
  // A vertical strip 120 wide has cells of 120 by 133 (the title strip below the image).
  EXPECT_EQ(doc->GetCellWidth(), 120);
  EXPECT_EQ(doc->GetCellHeight(), 133);
  char title[1024] = {};
  series_->GetSequenceTitle(2, title);
  EXPECT_EQ(doc->GetItemCaption(2), std::string(title));

  media::Rect area;
  doc->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  EXPECT_EQ(area.top, 2);
  EXPECT_EQ(area.left, 2);
  EXPECT_EQ(area.right, 118);
  EXPECT_EQ(area.bottom, 131 - kIndexCaptionHeight);
  // The square frame fills the width of the image area, centred vertically.
  const int16_t mid = static_cast<int16_t>((area.top + area.bottom) / 2);
  for (int32_t item : {1, 2}) {
    SCOPED_TRACE(item);
    auto world = Render(item);
    const media::RGBColor left = grid_test::PixelAt(world->w, 20, mid);
    const media::RGBColor right = grid_test::PixelAt(world->w, 100, mid);
    EXPECT_TRUE(item == 1 ? IsDark(left) && IsWhite(right) : IsWhite(left) && IsDark(right));
    // The caption strip under the image is black (white text on it).
    EXPECT_TRUE(IsDark(grid_test::PixelAt(world->w, 1, 132)));
  }
}

TEST_F(IndexGridTest, TheViewShowsThumbnailsOnceTheIdleWorkHasRenderedThem) {
  AddSequence(Look::DarkLeft);
  AddSequence(Look::DarkRight);
  CreateStrip(120);
  zut_GridBaseView* view = strip_.GetView();
  zut_BaseGridDoc* doc = strip_.GetDocument();
  view->SetSliceLimits(1000, 1000);
  // The loop paints what is due before it gives time to the work ahead.
  view->UpdateNow();
  for (int pass = 0; pass < 10 && !doc->AreAllItemPicturesCached(); ++pass) {
    view->DoBackgroundWork();
  }
  ASSERT_TRUE(doc->AreAllItemPicturesCached());
  view->Refresh();
  media::GWorldPtr world = view->GetPixelWorld();
  ASSERT_NE(world, nullptr);
  media::Rect area;
  strip_.GetIndexDoc()->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  const int16_t mid = static_cast<int16_t>((area.top + area.bottom) / 2);
  GridRect cell;
  ASSERT_TRUE(doc->GetCellRect(2, &cell));
  // The first thumbnail is dark then white from left to right, the second the reverse.
  EXPECT_TRUE(IsDark(grid_test::PixelAt(world, 20, mid)));
  EXPECT_TRUE(IsWhite(grid_test::PixelAt(world, 100, mid)));
  EXPECT_TRUE(IsWhite(grid_test::PixelAt(world, 20, static_cast<int16_t>(cell.top + mid))));
  EXPECT_TRUE(IsDark(grid_test::PixelAt(world, 100, static_cast<int16_t>(cell.top + mid))));
}

// Work ahead stops between items for whatever waits for the run loop (a key, a paint) and goes
// on at the loop's next turn; with nothing waiting, a pass renders while its slice lasts.
TEST_F(IndexGridTest, WorkAheadGivesWayToWaitingEventsAndGoesOnAtTheNextTurn) {
  for (int i = 0; i < 8; ++i) AddSequence(i % 2 == 0 ? Look::DarkLeft : Look::White);
  CreateStrip(120);
  zut_GridBaseView* view = strip_.GetView();
  zut_BaseGridDoc* doc = strip_.GetDocument();
  view->SetSliceLimits(1000, 1000);
  view->UpdateNow();
  uint32_t ticks = 5000;
  SetIdleClock([&] { return ticks; });
  bool waiting = true;
  CP_SetEventsWaitingProbe([&] { return waiting; });
  auto restore = media::MakeScopeExit([] {
    CP_SetEventsWaitingProbe({});
    SetIdleClock({});
  });
  const auto cached = [&] {
    int32_t n = 0;
    for (int32_t item = 1; item <= doc->GetCachedItemCount(); ++item)
      n += doc->IsItemPictureCached(item) ? 1 : 0;
    return n;
  };
  ASSERT_EQ(doc->GetCachedItemCount(), 8);
  // The cells in sight are drawn first, by a work of their own.
  for (int pass = 0; pass < 10 && view->FirstDirtyItem() != 0; ++pass) view->DoBackgroundWork();
  ASSERT_EQ(view->FirstDirtyItem(), 0);
  const int32_t drawn = cached();
  ASSERT_LT(drawn, 7);
  view->GetIdler().Wake(true);
  ASSERT_TRUE(view->GetIdler().BeginSlice());
  view->Idle();
  EXPECT_EQ(cached(), drawn + 1);
  // Due again at once, not a period later.
  EXPECT_EQ(view->GetIdler().GetNextRunTime(), ticks);
  EXPECT_FALSE(view->IsIdleWorkResting());
  waiting = false;
  ++ticks;
  ASSERT_TRUE(view->GetIdler().BeginSlice());
  view->Idle();
  EXPECT_EQ(cached(), 8);
  EXPECT_TRUE(view->IsIdleWorkResting());
}

// Scrolled into the middle of the strip, the work ahead takes the items after those in sight
// first, where the user goes next, and then the rest from the first.
TEST_F(IndexGridTest, WorkAheadStartsAfterTheItemsInSight) {
  for (int i = 0; i < 8; ++i) AddSequence(i % 2 == 0 ? Look::DarkLeft : Look::White);
  CreateStrip(120);
  zut_GridBaseView* view = strip_.GetView();
  ASSERT_TRUE(view->ScrollToItem(5, false, false));
  view->UpdateNow();
  for (int pass = 0; pass < 10 && view->FirstDirtyItem() != 0; ++pass) view->DoBackgroundWork();
  ASSERT_EQ(view->FirstDirtyItem(), 0);
  ASSERT_EQ(view->FindItemToRender(3, true), 0);
  int32_t lastInSight = 0;
  for (int32_t item = 1; item <= 8; ++item)
    if (view->IsItemVisible(item, false)) lastInSight = item;
  ASSERT_GE(lastInSight, 5);
  ASSERT_LT(lastInSight, 8);
  std::vector<int32_t> order;
  for (int32_t item = view->FindItemToRender(3, false); item != 0 && order.size() < 8;
       item = view->FindItemToRender(3, false)) {
    order.push_back(item);
    ASSERT_EQ(
        strip_.GetDocument()->CacheItemFrame(item, kFramePriorityRender, kFramePriorityRender),
        media::noErr);
  }
  // Those after the view in their order, then those before it from the first (some of which the
  // strip has drawn already).
  std::vector<int32_t> after;
  for (int32_t item = lastInSight + 1; item <= 8; ++item) after.push_back(item);
  ASSERT_GE(order.size(), after.size());
  EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + after.size()), after);
  EXPECT_TRUE(std::is_sorted(order.begin() + after.size(), order.end()));
  EXPECT_GT(order.size(), after.size());
  EXPECT_EQ(view->FindItemToRender(3, false), 0);
}

// With the windows' frame cache shared, a thumbnail decodes its frame once however often it is
// drawn (a strip laid out again draws it anew), copies a frame a window decoded first, and
// shows the same pixels as without the cache. A subtracted sequence's frames are kept by the
// windows with the mask taken off: its thumbnail neither copies nor keeps one.
TEST_F(IndexGridTest, AThumbnailDecodesItsFrameOnceThroughTheSharedFrameCache) {
  AddSequence(Look::DarkLeft);
  AddSequence(Look::DarkRight);
  CreateStrip(120);
  zut_IndexGridDoc* doc = strip_.GetIndexDoc();
  auto samePixels = [&](const grid_test::World& a, const grid_test::World& b) {
    for (int32_t v = 0; v < doc->GetCellHeight(); ++v)
      for (int32_t h = 0; h < doc->GetCellWidth(); ++h)
        if (!(grid_test::PixelAt(a.w, h, v) == grid_test::PixelAt(b.w, h, v))) return false;
    return true;
  };
  const auto plain = Render(1);
  const auto plainSecond = Render(2);

  zut_ImageBuffer frames;
  frames.EnsureScratchBuffer();
  doc->SetSharedFrameCache(&frames);
  uint64_t before = dicom::DecodedFrameCount();
  const auto first = Render(1);
  const auto again = Render(1);
  EXPECT_EQ(dicom::DecodedFrameCount() - before, 1u);
  EXPECT_EQ(frames.entryCount(), 1u);
  EXPECT_TRUE(samePixels(*first, *plain));
  EXPECT_TRUE(samePixels(*again, *plain));

  // The second sequence's frame, decoded by a window's viewer into the cache.
  auto* second = static_cast<dk_SequenceBase*>(series_->GetSequence(2));
  {
    zut_ImageBufferCache windows(&frames);
    zut_QTViewerDoc viewer;
    viewer.SetPictureCache(&windows);
    ASSERT_EQ(viewer.SetSequence(second), media::noErr);
    ASSERT_EQ(viewer.RenderFrame(), media::noErr);
  }
  ASSERT_EQ(frames.entryCount(), 2u);
  before = dicom::DecodedFrameCount();
  EXPECT_TRUE(samePixels(*Render(2), *plainSecond));
  EXPECT_EQ(dicom::DecodedFrameCount() - before, 0u);

  // Subtraction on: decoded at each drawing, nothing kept.
  frames.RemoveAll();
  auto* sequence = static_cast<dk_SequenceBase*>(series_->GetSequence(1));
  sequence->GetViewState()->subtractionOn = 1;
  before = dicom::DecodedFrameCount();
  EXPECT_TRUE(samePixels(*Render(1), *plain));
  EXPECT_TRUE(samePixels(*Render(1), *plain));
  EXPECT_EQ(dicom::DecodedFrameCount() - before, 2u);
  EXPECT_EQ(frames.entryCount(), 0u);
  sequence->GetViewState()->subtractionOn = 0;
  doc->SetSharedFrameCache(nullptr);
}

// What the view shows follows the element: after a switch to another patient's series (with as
// many sequences, so the strip keeps its size) and back, each time the view is painted and its
// idle work has run, the thumbnails are the element's own.
TEST_F(IndexGridTest, AnotherElementsThumbnailsReplaceTheShownOnes) {
  AddSequence(Look::DarkLeft);
  AddSequence(Look::DarkLeft);
  auto first = std::move(series_);
  series_ = std::make_unique<dk_Series>();
  AddSequence(Look::DarkRight);
  AddSequence(Look::DarkRight);
  auto second = std::move(series_);
  series_ = std::make_unique<dk_Series>();
  CreateStrip(120);
  zut_GridBaseView* view = strip_.GetView();
  view->SetSliceLimits(1000, 1000);
  media::Rect area;
  strip_.GetIndexDoc()->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  const int16_t mid = static_cast<int16_t>((area.top + area.bottom) / 2);
  // As the event loop does: paint what is due, give time to the work, paint again.
  auto settle = [&] {
    view->UpdateNow();
    for (int pass = 0; pass < 10; ++pass) {
      view->DoBackgroundWork();
      view->UpdateNow();
    }
  };
  for (dk_Series* shown : {first.get(), second.get(), first.get()}) {
    strip_.SetSequence(shown);
    (void)strip_.Update(kGridChangeCellSize);
    settle();
    media::GWorldPtr world = view->GetPixelWorld();
    ASSERT_NE(world, nullptr);
    const bool darkLeft = shown == first.get();
    EXPECT_EQ(IsDark(grid_test::PixelAt(world, 20, mid)), darkLeft);
    EXPECT_EQ(IsWhite(grid_test::PixelAt(world, 100, mid)), darkLeft);
  }
  strip_.SetSequence(nullptr);
}

TEST_F(IndexGridTest, AFolderItemShowsTheFolderPictureUnderItsOwnKey) {
  auto folder = std::make_unique<dk_FolderElem>(dk_FileSpec(dir_.path(), true));
  dk_DicomBaseElem::AppendChild(
      folder.get(), std::make_unique<dk_FolderElem>(dk_FileSpec(dir_.file("sub"), true)));
  testdata::ImageSpec spec;
  const std::string path = dir_.file("plain");
  ASSERT_EQ("", testdata::WriteDicom(path, spec));
  dk_DicomBaseElem::AppendChild(
      folder.get(), std::unique_ptr<dk_DicomBaseElem>(doctest::MakeSequence({path}).release()));
  CreateStrip(120);
  strip_.SetSequence(folder.get());
  ASSERT_TRUE(strip_.Update(kGridChangeCellSize));
  zut_IndexGridDoc* doc = strip_.GetIndexDoc();
  ASSERT_EQ(doc->GetCachedItemCount(), 2);
  EXPECT_TRUE(doc->IsFolderItem(1));
  EXPECT_FALSE(doc->IsFolderItem(2));
  int32_t frameKey = 0, ownerKey = 0;
  doc->GetItemPictureKeys(1, &frameKey, &ownerKey);
  EXPECT_EQ(frameKey, 2147483646);
  EXPECT_EQ(ownerKey, 1);
  doc->GetItemPictureKeys(2, &frameKey, &ownerKey);
  EXPECT_EQ(frameKey, 1);
  EXPECT_NE(ownerKey, 0);

  // The folder picture, scaled to the image area and centred in it: its painted columns are
  // as far from the left edge as from the right.
  auto world = Render(1);
  media::Rect area;
  doc->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  const int16_t mid = static_cast<int16_t>((area.top + area.bottom) / 2);
  int first = -1, last = -1;
  for (int16_t h = 0; h < 120; ++h) {
    if (!IsDark(grid_test::PixelAt(world->w, h, mid))) {
      if (first < 0) first = h;
      last = h;
    }
  }
  ASSERT_GE(first, 0);
  EXPECT_NEAR(first - area.left, area.right - 1 - last, 2);
  // The file beside it has a thumbnail of its own.
  auto file = Render(2);
  EXPECT_FALSE(IsDark(grid_test::PixelAt(file->w, 60, mid)) &&
               IsDark(grid_test::PixelAt(file->w, 30, mid)) &&
               IsDark(grid_test::PixelAt(file->w, 90, mid)));
  strip_.SetSequence(nullptr);
}

// A sequence the viewer computed and has not saved yet carries the badge (bitmap 2001) in the
// top-left corner of its thumbnail; once saved, and on any other sequence, there is none.
// An image file of a folder is no sequence: its thumbnail is drawn through the file's importer,
// which the drawing leaves as it found it (image, matrix, source rectangle, destination, mode,
// quality), so that the file's own window draws it as before.
TEST_F(IndexGridTest, AnImageFilesThumbnailLeavesItsImporterAsItFoundIt) {
  const std::string png = dir_.file("picture.png");
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::black);
  ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
  auto file = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(file->OpenImageSource(kOpenAnyImage, dk_FileSpec(png, false)), media::noErr);
  auto* reader = dynamic_cast<zut_ImageSource*>(file->GetImageSource());
  ASSERT_NE(reader, nullptr);
  CImporter* importer = reader->GetImporter();
  ASSERT_NE(importer, nullptr);
  const media::ComponentInstance ci = importer->instance();
  auto holder = std::make_unique<dk_DicomBaseElem>();
  dk_DicomBaseElem::AppendChild(holder.get(), std::move(file));
  auto folder = std::make_unique<dk_FolderElem>(dk_FileSpec(dir_.path(), true));
  dk_DicomBaseElem::AppendChild(folder.get(), std::move(holder));

  media::MatrixRecord doubled;
  media::SetIdentityMatrix(&doubled);
  media::ScaleMatrix(&doubled, 2 * media::fixed1, 2 * media::fixed1, 0, 0);
  ASSERT_EQ(importer->SetMatrix(&doubled), media::noErr);
  const media::Rect half{0, 0, 20, 20};
  ASSERT_EQ(media::GraphicsImportSetSourceRect(ci, &half), media::noErr);
  ASSERT_EQ(media::GraphicsImportSetGraphicsMode(ci, media::srcCopy, nullptr), media::noErr);
  ASSERT_EQ(media::GraphicsImportSetQuality(ci, media::codecLowQuality), media::noErr);

  CreateStrip(120);
  strip_.SetSequence(folder.get());
  ASSERT_TRUE(strip_.Update(kGridChangeCellSize));
  const auto world = Render(1);
  zut_BaseGridDoc* doc = strip_.GetDocument();
  media::Rect area;
  doc->GetItemImageArea(media::Rect{0, 0, doc->GetCellHeight(), doc->GetCellWidth()}, &area);
  EXPECT_TRUE(IsDark(
      grid_test::PixelAt(world->w, (area.left + area.right) / 2, (area.top + area.bottom) / 2)));

  media::MatrixRecord matrix;
  ASSERT_EQ(media::GraphicsImportGetMatrix(ci, &matrix), media::noErr);
  EXPECT_TRUE(media::EqualMatrix(&matrix, &doubled));
  media::Rect source{};
  ASSERT_EQ(media::GraphicsImportGetSourceRect(ci, &source), media::noErr);
  EXPECT_TRUE(media::EqualRect(&source, &half));
  int32_t mode = -1;
  media::RGBColor colour{};
  ASSERT_EQ(media::GraphicsImportGetGraphicsMode(ci, &mode, &colour), media::noErr);
  EXPECT_EQ(mode, media::srcCopy);
  media::CodecQ quality = 0;
  ASSERT_EQ(media::GraphicsImportGetQuality(ci, &quality), media::noErr);
  EXPECT_EQ(quality, media::codecLowQuality);
  media::CGrafPtr port = nullptr;
  media::GDHandle device = nullptr;
  ASSERT_EQ(media::GraphicsImportGetGWorld(ci, &port, &device), media::noErr);
  EXPECT_NE(port, world->w);
  int32_t index = 0;
  ASSERT_EQ(importer->GetImageIndex(&index), media::noErr);
  EXPECT_EQ(index, 1);
  strip_.SetSequence(nullptr);
}

TEST_F(IndexGridTest, AnUnsavedComputedSequenceCarriesTheBadge) {
  for (int i = 0; i < 3; ++i) AddSequence(Look::White);
  auto* unsaved = dynamic_cast<dk_SequenceBase*>(series_->FirstChild()->Next());
  auto* saved = dynamic_cast<dk_SequenceBase*>(unsaved->Next());
  unsaved->SetSequenceType(kSequenceMIP);
  saved->SetSequenceType(kSequenceMPRX);
  saved->SetSaved(true);
  CreateStrip(120);
  const QImage badge(":/bundle/bitmaps/2001.png");
  ASSERT_EQ(badge.size(), QSize(16, 16));
  auto hasBadge = [&](int32_t item) {
    auto world = Render(item);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const media::RGBColor c = grid_test::PixelAt(world->w, 6 + x, 6 + y);
        const QRgb want = badge.pixel(x, y);
        if ((c.red >> 8) != qRed(want) || (c.green >> 8) != qGreen(want) ||
            (c.blue >> 8) != qBlue(want))
          return false;
      }
    return true;
  };
  EXPECT_FALSE(hasBadge(1));
  EXPECT_TRUE(hasBadge(2));
  EXPECT_FALSE(hasBadge(3));
}

// A marked sequence's thumbnail carries the marked sign (a green tick on a white square) in the
// top-right corner of its image; an unmarked one has none, on a dark image or a light one, and
// the badge of an unsaved computed sequence stays where it is beside the sign.
TEST_F(IndexGridTest, AMarkedSequencesThumbnailCarriesTheMarkedSign) {
  AddSequence(Look::DarkRight);
  AddSequence(Look::White);
  AddSequence(Look::DarkRight);
  auto* computed = dynamic_cast<dk_SequenceBase*>(series_->FirstChild()->Next()->Next());
  computed->SetSequenceType(kSequenceMIP);
  CreateStrip(120);
  const QImage badge(":/bundle/bitmaps/2001.png");
  // The green tick's pixels in the image area's top-right 24 x 24, and whether the badge shows
  // at (6, 6).
  const auto look = [&](int32_t item) {
    auto world = Render(item);
    media::Rect area;
    strip_.GetDocument()->GetItemImageArea(media::Rect{0, 0, strip_.GetDocument()->GetCellHeight(),
                                                       strip_.GetDocument()->GetCellWidth()},
                                           &area);
    int32_t ticks = 0;
    for (int32_t v = area.top; v < area.top + 24; ++v) {
      for (int32_t h = area.right - 24; h < area.right; ++h) {
        const media::RGBColor c = grid_test::PixelAt(world->w, h, v);
        if ((c.green >> 8) > 0x60 && (c.red >> 8) < 0x40 && (c.blue >> 8) < 0x60) ++ticks;
      }
    }
    bool badged = true;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const media::RGBColor c = grid_test::PixelAt(world->w, 6 + x, 6 + y);
        const QRgb want = badge.pixel(x, y);
        badged = badged && (c.red >> 8) == qRed(want) && (c.green >> 8) == qGreen(want) &&
                 (c.blue >> 8) == qBlue(want);
      }
    }
    return std::pair{ticks, badged};
  };
  const struct {
    int32_t item;
    bool marked, badged;
  } cases[] = {{1, false, false}, {1, true, false}, {2, true, false},
               {2, false, false}, {3, true, true},  {3, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << (c.marked ? " marked" : " unmarked"));
    series_->GetChild(c.item)->SetMark(c.marked);
    const auto [ticks, badged] = look(c.item);
    if (c.marked) {
      EXPECT_GT(ticks, 10);
    } else {
      EXPECT_EQ(ticks, 0);
    }
    EXPECT_EQ(badged, c.badged);
  }
  strip_.SetSequence(nullptr);
}

TEST_F(IndexGridTest, ThumbnailsKeepTheImagesTrueProportions) {
  struct Case {
    const char* aspect;
    double heightOverWidth;
  };
  const Case cases[] = {{nullptr, 1.0}, {"2\\1", 2.0}, {"1\\2", 0.5}};
  for (const Case& c : cases) AddSequence(Look::White, c.aspect);
  CreateStrip(120);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto world = Render(i + 1);
    // The white area's extent along the middle row and column.
    media::Rect area;
    strip_.GetIndexDoc()->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
    const int16_t midV = static_cast<int16_t>((area.top + area.bottom) / 2);
    const int16_t midH = static_cast<int16_t>((area.left + area.right) / 2);
    int width = 0, height = 0;
    for (int16_t h = 0; h < 120; ++h) width += IsWhite(grid_test::PixelAt(world->w, h, midV));
    // The caption's letters below the picture are not the image.
    for (int16_t v = area.top; v < area.bottom; ++v)
      height += IsWhite(grid_test::PixelAt(world->w, midH, v));
    ASSERT_GT(width, 0);
    EXPECT_NEAR(static_cast<double>(height) / width, cases[i].heightOverWidth, 0.05);
  }
}

// 16-bit MR frames of 4 x 4 blocks of 16 levels, so that the window decides what each block
// shows; the thumbnail's block centres must show the grid cell's colours. Each case has a
// window of the file and the 0/0 some scanners write (no window: the frame's own range).
TEST_F(IndexGridTest, ThumbnailsAreWindowedAsTheGridDrawsTheFrame) {
  struct Case {
    const char* name;
    double centre, width;
    uint16_t bitsStored;
    bool isSigned;
    int32_t step;  // between the levels of the blocks
    double slope, intercept;
  };
  const Case cases[] = {
      {"unsigned", 900, 700, 16, false, 200, 1, 0},
      {"unsigned 0/0", 0, 0, 16, false, 200, 1, 0},
      {"12 bits", 900, 700, 12, false, 200, 1, 0},
      {"12 bits 0/0", 0, 0, 12, false, 200, 1, 0},
      {"signed", 900, 700, 16, true, 200, 1, 0},
      {"signed 0/0", 0, 0, 16, true, 200, 1, 0},
      {"wide range", 30000, 20000, 16, false, 4000, 1, 0},
      {"narrow range 0/0", 0, 0, 16, false, 8, 1, 0},
      {"rescaled", 900, 700, 16, false, 200, 2, -100},
      {"rescaled 0/0", 0, 0, 16, false, 200, 2, -100},
  };
  for (const Case& c : cases) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 16;
    spec.bitsStored = c.bitsStored;
    spec.highBit = static_cast<uint16_t>(c.bitsStored - 1);
    spec.isSigned = c.isSigned;
    if (c.slope != 1) {
      spec.rescaleSlope = c.slope;
      spec.rescaleIntercept = c.intercept;
    }
    spec.modality = "MR";
    spec.windowCenter = c.centre;
    spec.windowWidth = c.width;
    for (int r = 0; r < 16; ++r)
      for (int col = 0; col < 16; ++col)
        spec.samples.push_back(std::min((r / 4 * 4 + col / 4) * c.step, spec.MaxValue()));
    const std::string path = dir_.file("mr" + std::to_string(files_++));
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    auto sequence = doctest::MakeSequence({path});
    ASSERT_NE(sequence, nullptr);
    dk_DicomBaseElem::AppendChild(series_.get(), std::move(sequence));
  }
  CreateStrip(120);
  media::Rect area;
  strip_.GetIndexDoc()->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  const media::Rect fitted = FitImageInArea(16, 16, area);
  for (int32_t item = 1; item <= int32_t(std::size(cases)); ++item) {
    SCOPED_TRACE(cases[item - 1].name);
    auto thumb = Render(item);
    // The grid's cell of the same frame at its own size.
    auto* sequence = static_cast<dk_SequenceBase*>(series_->GetSequence(item));
    zut_FrameGridDoc grid;
    grid.SetSequence(sequence);
    grid.SetLineCount(1);
    grid.SetOrientation(1);
    ASSERT_EQ(grid.SetCellSize(16, 16), media::noErr);
    ASSERT_TRUE(grid.Rebuild(kGridChangeItemCount));
    grid_test::World cell(16, 16);
    ASSERT_EQ(grid.DrawItem(1, cell.w, media::Rect{0, 0, 16, 16}, false), media::noErr);
    int distinct = 0;
    media::RGBColor previous{1, 1, 1};
    for (int by = 0; by < 4; ++by) {
      for (int bx = 0; bx < 4; ++bx) {
        const media::RGBColor want = grid_test::PixelAt(cell.w, bx * 4 + 2, by * 4 + 2);
        const double scale = media::RectWidth(fitted) / 16.0;
        const media::RGBColor got =
            grid_test::PixelAt(thumb->w, static_cast<int32_t>(fitted.left + (bx * 4 + 2) * scale),
                               static_cast<int32_t>(fitted.top + (by * 4 + 2) * scale));
        EXPECT_NEAR(got.red, want.red, 3 * 257) << bx << "," << by;
        EXPECT_NEAR(got.green, want.green, 3 * 257) << bx << "," << by;
        distinct += !(want == previous);
        previous = want;
      }
    }
    // Neither rendering is a flat white: the blocks show several levels.
    EXPECT_GE(distinct, 4);
  }
}

// A frame of one value without a window of its own: its thumbnail shows it as the frame is
// shown (DCMTK's min-max window), black in MONOCHROME2 and white in MONOCHROME1.
TEST_F(IndexGridTest, AOneValueFramesThumbnailIsBlackOrWhiteByItsPolarity) {
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 16;
    spec.modality = "OT";
    spec.bitsStored = 12;
    spec.highBit = 11;
    spec.photometric = photometric;
    spec.samples.assign(16 * 16, 500);
    const std::string path = dir_.file("one" + std::to_string(files_++));
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    auto sequence = doctest::MakeSequence({path});
    ASSERT_NE(sequence, nullptr);
    dk_DicomBaseElem::AppendChild(series_.get(), std::move(sequence));
  }
  CreateStrip(120);
  media::Rect area;
  strip_.GetIndexDoc()->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  const int32_t h = (area.left + area.right) / 2, v = (area.top + area.bottom) / 2;
  EXPECT_TRUE(IsDark(grid_test::PixelAt(Render(1)->w, h, v)));
  EXPECT_TRUE(IsWhite(grid_test::PixelAt(Render(2)->w, h, v)));
}

// Pixel Spacing gives the pixel's shape as well: a frame of half as many rows of pixels twice
// as tall shows square, in the strip as in the grid.
TEST_F(IndexGridTest, ThumbnailsCorrectNonSquarePixelsFromTheSpacing) {
  struct Case {
    const char* spacing;
    uint16_t rows, columns;
  };
  const Case cases[] = {{"2\\1", 16, 32}, {"1\\2", 32, 16}};
  for (const Case& c : cases) {
    testdata::ImageSpec spec;
    spec.rows = c.rows;
    spec.columns = c.columns;
    spec.modality = "MR";
    spec.samples.assign(size_t{c.rows} * c.columns, 4095);
    spec.samples[0] = 0;
    spec.extra = {{{0x0028, 0x0030}, c.spacing}};
    const std::string path = dir_.file(std::string("sp") + std::to_string(c.rows));
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    auto sequence = doctest::MakeSequence({path});
    ASSERT_NE(sequence, nullptr);
    dk_DicomBaseElem::AppendChild(series_.get(), std::move(sequence));
  }
  CreateStrip(120);
  media::Rect area;
  strip_.GetIndexDoc()->GetItemImageArea(media::Rect{0, 0, 133, 120}, &area);
  const int16_t midV = static_cast<int16_t>((area.top + area.bottom) / 2);
  const int16_t midH = static_cast<int16_t>((area.left + area.right) / 2);
  for (int32_t item = 1; item <= 2; ++item) {
    SCOPED_TRACE(cases[item - 1].spacing);
    auto world = Render(item);
    int width = 0, height = 0;
    for (int16_t h = 0; h < 120; ++h) width += IsWhite(grid_test::PixelAt(world->w, h, midV));
    for (int16_t v = area.top; v < area.bottom; ++v)
      height += IsWhite(grid_test::PixelAt(world->w, midH, v));
    EXPECT_GT(width, 50);
    EXPECT_NEAR(width, height, 1);
  }
}

TEST(IndexGridGeometry, FittingAndPixelAspect) {
  struct Case {
    int32_t w, h;
    media::Rect area, expected;
  };
  const Case cases[] = {
      {16, 16, {0, 0, 100, 50}, {25, 0, 75, 50}},  // enlarged, centred vertically
      {512, 256, {10, 10, 110, 110}, {35, 10, 85, 110}},
      {0, 16, {0, 0, 10, 10}, {0, 0, 0, 0}},  // nothing to fit
  };
  for (const Case& c : cases) {
    const media::Rect r = FitImageInArea(c.w, c.h, c.area);
    EXPECT_EQ(std::tie(r.top, r.left, r.bottom, r.right),
              std::tie(c.expected.top, c.expected.left, c.expected.bottom, c.expected.right));
  }
  struct Aspect {
    int32_t v, h, width, height, outWidth, outHeight;
  };
  const Aspect aspects[] = {
      {2, 1, 100, 50, 100, 100},  // tall pixels: the height grows
      {1, 2, 100, 50, 200, 50},   // wide pixels: the width grows
      {1000, 1000, 64, 32, 64, 32},
      {0, 1, 64, 32, 64, 32},  // unknown: unchanged
  };
  for (const Aspect& a : aspects) {
    int32_t w = a.width, h = a.height;
    CorrectForPixelAspect(a.v, a.h, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(a.outWidth, a.outHeight));
  }
}

TEST_F(IndexGridTest, APressOnAThumbnailAsksTheControllerForThatSequence) {
  AddSequence(Look::DarkLeft);
  AddSequence(Look::DarkRight);
  AddSequence(Look::White);
  CreateStrip(120);
  ASSERT_TRUE(strip_.IsViewActive());
  zut_GridBaseView* view = strip_.GetView();
  view->HandleMouseDown(CP_Point{133 + 60, 60}, 0);  // the second cell
  ASSERT_EQ(dk_.heard.size(), 1u);
  EXPECT_EQ(dk_.heard[0], std::make_tuple(23, 18, intptr_t{2}));
  // Not while the view is inactive.
  view->Deactivate();
  view->HandleMouseDown(CP_Point{10, 10}, 0);
  EXPECT_EQ(dk_.heard.size(), 1u);
  view->Activate();
  // Selecting moves the active item once.
  EXPECT_TRUE(strip_.SelectItem(3, 0, false));
  EXPECT_FALSE(strip_.SelectItem(3, 0, false));
  EXPECT_FALSE(strip_.SelectItem(9, 0, false));
}

TEST_F(IndexGridTest, AnEmptyElementGivesAnEmptyStripAndAnotherElementRebuildsIt) {
  CreateStrip(100);
  EXPECT_EQ(strip_.GetIndexDoc()->GetItemCount(), 0);
  dk_Series other;
  testdata::ImageSpec spec;
  const std::string path = dir_.file("one");
  ASSERT_EQ("", testdata::WriteDicom(path, spec));
  dk_DicomBaseElem::AppendChild(
      &other, std::unique_ptr<dk_DicomBaseElem>(doctest::MakeSequence({path}).release()));
  strip_.SetSequence(&other);
  EXPECT_EQ(strip_.GetIndexDoc()->GetCachedItemCount(), 1);
  strip_.SetSequence(series_.get());
  EXPECT_EQ(strip_.GetIndexDoc()->GetCachedItemCount(), 0);
}

TEST_F(IndexGridTest, DerivedSequencesAreProjectionsOrReformats) {
  for (int i = 0; i < 6; ++i) AddSequence(Look::White);
  CreateStrip(100);
  struct Case {
    int32_t type;
    bool projection, reformat;
  };
  const Case cases[] = {{kSequenceOrdinary, false, false}, {kSequenceMIP, true, false},
                        {kSequenceMinIP, true, false},     {kSequenceProjection, true, false},
                        {kSequenceMPRX, false, true},      {kSequenceMPRY, false, true}};
  zut_GridBaseView* view = strip_.GetView();
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].type);
    static_cast<dk_SequenceBase*>(series_->GetSequence(i + 1))->SetSequenceType(cases[i].type);
    strip_.GetView()->ScrollToItem(i + 1, false, false);
    const CP_Frame cell = [&] {
      CP_Frame f;
      EXPECT_TRUE(view->ItemCellRectInPort(i + 1, &f));
      return f;
    }();
    view->HandleContextClick(CP_Point{cell.top + 5, cell.left + 5});
    dk_DicomBaseElem* sequence = nullptr;
    int32_t item = 0;
    strip_.GetContextSequence(&sequence, &item);
    EXPECT_EQ(item, i + 1);
    EXPECT_EQ(sequence, series_->GetSequence(i + 1));
    EXPECT_EQ(strip_.IsCurrentItemProjection(), cases[i].projection);
    EXPECT_EQ(strip_.IsCurrentItemReformat(), cases[i].reformat);
  }
}

TEST_F(IndexGridTest, TheContextItemsFileOpensAsAnImageFile) {
  AddSequence(Look::White);
  AddSequence(Look::DarkLeft);
  CreateStrip(120);
  std::vector<std::pair<std::string, int32_t>> opened;
  zut_AppServices::Get().openDocument = [&](const dk_FileSpec* spec, int32_t kind) {
    opened.emplace_back(spec ? spec->GetPath() : std::string(), kind);
  };
  // Before any context click there is nothing to open.
  EXPECT_EQ(strip_.OpenContextItemFile(), media::paramErr);
  strip_.GetView()->HandleContextClick(CP_Point{133 + 60, 60});
  EXPECT_EQ(strip_.OpenContextItemFile(), media::noErr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::make_pair(dir_.file("s1"), int32_t{kOpenImageFile}));
  zut_AppServices::Reset();
}

TEST_F(IndexGridTest, MovingTheStripKeepsItsThicknessMenuAndColours) {
  AddSequence(Look::White);
  AddSequence(Look::White);
  CreateStrip(120);
  auto menu = std::make_shared<CP_Menu>(7, "strip");
  strip_.GetView()->SetContextMenu(menu);
  const CP_RGBColor background{0x1111, 0x2222, 0x3333};
  strip_.GetScroller()->SetBackgroundColor(background);
  const int32_t width = strip_.GetScroller()->GetFrame().width;
  const CP_Frame area{0, 0, 400, 400};

  ASSERT_EQ(strip_.MoveToSide(kGridSideRight, area), media::noErr);
  EXPECT_EQ(strip_.GetScroller()->GetFrame(), (CP_Frame{0, 400 - width, width, 400}));
  EXPECT_EQ(strip_.GetDocument()->GetOrientation(), 1);

  ASSERT_EQ(strip_.MoveToSide(kGridSideTop, area), media::noErr);
  zut_GridScroller* scroller = strip_.GetScroller();
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->GetFrame(), (CP_Frame{0, 0, 400, width}));
  EXPECT_TRUE(scroller->HasHorizontalBar());
  EXPECT_FALSE(scroller->HasVerticalBar());
  EXPECT_EQ(strip_.GetDocument()->GetOrientation(), 0);
  EXPECT_EQ(strip_.GetView()->GetContextMenu(), menu);
  EXPECT_EQ(scroller->GetBackgroundColor(), background);
  // Across the top the cells take the view's height, the image square above its title.
  const int32_t viewHeight = strip_.GetView()->GetFrame().height;
  EXPECT_EQ(strip_.GetDocument()->GetCellHeight(), viewHeight);
  EXPECT_EQ(strip_.GetDocument()->GetCellWidth(), viewHeight - kIndexCaptionHeight);
  EXPECT_TRUE(strip_.IsViewActive());

  // Back to the left: the height is the width again.
  ASSERT_EQ(strip_.MoveToSide(kGridSideLeft, area), media::noErr);
  EXPECT_EQ(strip_.GetScroller()->GetFrame(), (CP_Frame{0, 0, width, 400}));
  // A hidden strip stays hidden through a move, and its companion pane with it.
  CP_Pane* title = root_.MakeSubPane<CP_Pane>(CP_Frame{0, 0, 10, 10});
  strip_.SetCompanionPane(title);
  strip_.HideScroller();
  EXPECT_FALSE(title->IsShownSelf());
  ASSERT_EQ(strip_.MoveToSide(kGridSideBottom, area), media::noErr);
  EXPECT_FALSE(strip_.GetScroller()->IsShownSelf());
  EXPECT_EQ(strip_.GetScroller()->GetFrame(), (CP_Frame{400 - width, 0, 400, width}));
  strip_.ShowScroller();
  EXPECT_TRUE(title->IsShownSelf());
}

TEST(StripFrames, ThicknessCarriesAcrossSides) {
  const CP_Frame area{10, 20, 300, 200};
  struct Case {
    int32_t side;
    CP_Frame expected;
  };
  const Case cases[] = {{kGridSideLeft, {10, 20, 90, 200}},
                        {kGridSideRight, {10, 230, 90, 200}},
                        {kGridSideTop, {10, 20, 300, 90}},
                        {kGridSideBottom, {120, 20, 300, 90}}};
  for (const Case& c : cases) {
    const CP_Frame f = StripFrameForSide(c.side, 90, area);
    EXPECT_EQ(f, c.expected) << c.side;
    EXPECT_EQ(StripThickness(c.side, f), 90);
  }
  // Never thicker than the room.
  EXPECT_EQ(StripFrameForSide(kGridSideTop, 900, area).height, 200);
}

}  // namespace
