// A frame grid control in a window, showing a generated 20-slice MR series in 4 x 4: after the
// background work every visible cell holds its own frame, and cell 1 shows exactly what the
// viewer document draws for frame 1. With FRAME_GRID_SECONDS set the window stays on screen
// that long (scripts/screenshot_grid photographs it).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "grid_test_support.h"
#include "kit/CP_Application.h"
#include "kit/CP_DocumentWindow.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "viewer_doc_test_support.h"

namespace {

constexpr int kSize = 64;

TEST(FrameGridScreen, EveryCellHoldsItsFrameAndCellOneMatchesTheViewer) {
  ASSERT_TRUE(doctest::SetUpComponents());
  ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  testdata::TempDir dir;
  std::vector<std::string> paths;
  for (int s = 0; s < 20; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = "MR";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    spec.samples = testdata::DiscSliceSamples(s, kSize);
    paths.push_back(dir.file("mr" + std::to_string(100 + s)));
    ASSERT_EQ("", testdata::WriteDicom(paths.back(), spec));
  }
  auto sequence = doctest::MakeSequence(paths);
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), 20);
  sequence->GetViewState()->layoutRows = 4;
  sequence->GetViewState()->layoutColumns = 4;

  CP_DocumentWindow window(nullptr, "Frame grid", 400, 300);
  CP_Pane* root = window.GetRootPane();
  zut_FrameGrid grid;
  zut_FrameGridProps props;
  props.bottom = 4 * (kSize + 4);
  props.right = 4 * (kSize + 4) + 20;
  props.barsBySide = 1;
  ASSERT_EQ(grid.Create(props, root), media::noErr);
  // Cells of 68: the 64 x 64 frames fit their content at zoom 1.
  const int32_t bar = grid.GetScroller()->GetBarThickness();
  grid.SetFrame(CP_Frame{0, 0, 4 * (kSize + 4) + bar, 4 * (kSize + 4)}, false);
  grid.SetSequence(sequence.get());
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  zut_FrameGridDoc* doc = grid.GetFrameDoc();
  ASSERT_EQ(doc->GetCellWidth(), kSize + 4);
  ASSERT_EQ(doc->GetCellHeight(), kSize + 4);

  zut_GridBaseView* view = grid.GetView();
  view->Refresh();  // placeholders first
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
       ++pass) {
    view->DoBackgroundWork();
  }
  view->Refresh();
  media::GWorldPtr world = view->GetPixelWorld();

  // Each visible cell differs from the others (the discs grow), and none is a placeholder.
  std::set<std::vector<uint16_t>> cells;
  for (int32_t item = 1; item <= 16; ++item) {
    GridRect cell;
    ASSERT_TRUE(doc->GetCellRect(item, &cell));
    std::vector<uint16_t> row;
    for (int x = 0; x < kSize; ++x) {
      row.push_back(grid_test::PixelAt(world, cell.left + 2 + x, cell.top + 2 + kSize / 2).red);
    }
    cells.insert(row);
  }
  EXPECT_EQ(cells.size(), 16u);

  // Cell 1 against the viewer document's own rendering of frame 1.
  (void)sequence->SetCurrentFrame(1);
  zut_QTViewerDoc viewer;
  ASSERT_EQ(viewer.SetSequence(sequence.get()), media::noErr);
  ASSERT_EQ(viewer.ReloadCurrentFrame(), media::noErr);
  grid_test::World expected(kSize, kSize);
  DocRect source{0, 0, kSize, kSize};
  media::Rect dst{0, 0, kSize, kSize};
  ASSERT_EQ(viewer.DrawIntoGWorldWithQuality(expected.w, &source, &dst, kDocTransferMode,
                                             kDocBestQuality, nullptr),
            media::noErr);
  int mismatches = 0;
  for (int v = 0; v < kSize; ++v) {
    for (int h = 0; h < kSize; ++h) {
      if (!(grid_test::PixelAt(world, 2 + h, 2 + v) == grid_test::PixelAt(expected.w, h, v))) {
        ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);

  kit_test::ShowWhileAsked(window, "FRAME_GRID_SECONDS");
}

}  // namespace
