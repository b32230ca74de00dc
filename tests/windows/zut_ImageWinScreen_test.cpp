// An image window on pydicom's CT file: the tool panel around a frame grid that shows the CT,
// with the window values in the colour section. With IMAGEWIN_SECONDS set the window stays on
// screen that long, and with IMAGEWIN_LANGUAGE its texts are in that language (1 French), so
// that scripts/screenshot_imagewin can photograph it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "documents/zut_FrameGrid.h"
#include "kit/CP_Application.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "support/test_config.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "window_screen_fixture.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {

// The frame grid as the window's cine and view tests see it.
class GridAdapter : public ImageWinGridPort {
 public:
  GridAdapter(zut_FrameGrid& grid, DOController& controller)
      : grid_(grid), controller_(controller) {}
  bool IsViewActive() override { return grid_.GetView() != nullptr; }
  bool HasRenderedFrame() override { return grid_.HasRenderedFrame(); }
  bool IsVoiWindowingActive() override { return controller_.IsCurrentFileDicomGreyscale(); }
  GridLayout GetLayout() override {
    return GridLayout{grid_.GetLayoutRows(), grid_.GetLayoutColumns()};
  }

 private:
  zut_FrameGrid& grid_;
  DOController& controller_;
};

TEST(ImageWindowScreen, ToolPanelAroundTheCtWithItsWindowValues) {
  const std::string path = std::string(OSTREL_PYDICOM_DIR) + "/CT_small.dcm";
  if (std::string(OSTREL_PYDICOM_DIR).empty())
    GTEST_SKIP() << "pydicom's test files are not installed";
  ASSERT_TRUE(doctest::SetUpComponents());
  ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  const char* language = std::getenv("IMAGEWIN_LANGUAGE");
  const int16_t savedLanguage = gInterfaceLanguage;
  if (language) gInterfaceLanguage = static_cast<int16_t>(std::atoi(language));

  zut_ImageWin win(nullptr, "CT_small.dcm", 1180, 640, nullptr);
  DOController& controller = win.GetController();
  dk_Sequence* sequence = windowscreentest::AddOneFileSequence(controller, path);
  ASSERT_NE(sequence, nullptr);
  zut_FrameGrid grid;
  windowscreentest::WindowPanes panes;
  ASSERT_EQ(windowscreentest::CreateGridInWindow(win, grid, &panes), media::noErr);
  CP_Pane* content = panes.content;
  CP_Pane* gridArea = panes.gridArea;
  CP_Pane* measurements = panes.measurements;
  GridAdapter adapter(grid, controller);
  win.SetGridPort(&adapter);
  controller.SelectSequence(sequence);
  grid.SetSequence(sequence);
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  windowscreentest::RenderGrid(grid);
  zut_GridBaseView* view = grid.GetView();

  zut_ToolPanel panel(*content, *gridArea, *measurements, &win);
  CP_Pane* dataArea = content->MakeSubPane<CP_Pane>(gridArea->GetFrame());
  panel.BuildDicomDataView(win, *dataArea);
  win.SetToolPanel(&panel);
  win.SetHasToolPanel(true);
  win.SetHasCineControls(true);
  win.GetController().SetTool(Tool::WindowLevel);
  FrameDisplayState* display = controller.GetCurrentFrameDisplayState();
  ASSERT_NE(display, nullptr);
  if (display->windowWidth == 0) {
    // The grid's viewer knows the file's window; the frame record takes it when it is new.
    int32_t w = 0, c = 0;
    ASSERT_EQ(grid.GetViewer().GetWindow(&w, &c), media::noErr);
    display->SetWindow(static_cast<float>(w), static_cast<float>(c));
  }
  panel.RefreshAll(win);
  win.PressToolButton(Tool::WindowLevel);

  // The CT is drawn: its cell holds many grey levels.
  const CP_Frame shown = view->GetFrame();
  EXPECT_GT(
      windowscreentest::DistinctColours(
          view->GetPixelWorld(), CP_Frame{shown.height / 2 - 40, shown.width / 2 - 40, 80, 80}),
      20u);
  // The colour section shows the window width and centre as whole numbers.
  EXPECT_TRUE(win.UsesWindowLevel());
  char width[32], centre[32];
  std::snprintf(width, sizeof width, "%.0f", display->windowWidth);
  std::snprintf(centre, sizeof centre, "%.0f", display->windowCentre);
  EXPECT_NE(std::string(width), "0");
  // The frame counter in the interface language.
  const std::string counter = panel.GetFrameFieldText();
  EXPECT_EQ(counter, gInterfaceLanguage == 1 ? "1 sur 1" : "1 of 1");
  // A tool button draws its face: more than the panel's own colour in its rectangle.
  zut_ImageButton* hand = panel.Button(7040);
  ASSERT_NE(hand, nullptr);
  hand->UpdateNow();
  EXPECT_GT(windowscreentest::DistinctColours(hand->GetPixelWorld(), hand->GetLocalFrame()), 1u);

  // The DICOM data view lists the file's elements with their values, then gives the place back.
  (void)win.ObeyCommand(1514);
  ASSERT_NE(panel.DataTable(), nullptr);
  panel.DataTable()->ExpandRootRows();
  int32_t modality = 0;
  const auto& rows = panel.DataTable()->GetShownItems();
  for (size_t i = 0; i < rows.size() && modality == 0; ++i)
    if (rows[i]->GetLabel().rfind("0x0060: Modality", 0) == 0)
      modality = static_cast<int32_t>(i + 1);
  ASSERT_GT(modality, 0);
  panel.DataTable()->SelectRow(modality);
  EXPECT_EQ(panel.DataTable()->GetContentsText(), "CT");
  // The storage class, named on the lines below its UID, is what the photograph shows chosen.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->GetLabel().rfind("0x0016: SOP Class UID", 0) == 0)
      panel.DataTable()->SelectRow(static_cast<int32_t>(i + 1));
  EXPECT_EQ(panel.DataTable()->GetContentsText(),
            "1.2.840.10008.5.1.4.1.1.2\n(CT Image Storage)\n(CIOD ref: A.03)");
  const char* shownView = std::getenv("IMAGEWIN_VIEW");
  if (!shownView || std::string(shownView) != "data") (void)win.ObeyCommand(1513);

  kit_test::ShowWhileAsked(win, "IMAGEWIN_SECONDS");
  win.SetToolPanel(nullptr);
  gInterfaceLanguage = savedLanguage;
}

}  // namespace
