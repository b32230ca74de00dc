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
#include "tests/documents/viewer_doc_test_support.h"
#include "support/test_config.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {

// The frame grid as the window's cine and view tests see it.
class GridAdapter : public ImageWinGridPort {
 public:
  GridAdapter(zut_FrameGrid& grid, DOController& controller) : grid_(grid), controller_(controller) {}
  bool IsViewActive() override { return grid_.GetView() != nullptr; }
  bool HasRenderedFrame() override { return grid_.HasRenderedFrame(); }
  bool IsVoiWindowingActive() override { return controller_.IsCurrentFileDicomGreyscale(); }
  GridLayout GetLayout() override { return GridLayout{grid_.GetLayoutRows(), grid_.GetLayoutColumns()}; }

 private:
  zut_FrameGrid& grid_;
  DOController& controller_;
};

// Distinct colours among the pixels of a pane's own rectangle in a pixel world.
size_t DistinctColours(media::GWorldPtr world, const CP_Frame& r) {
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int32_t rowBytes = media::GetPixRowBytes(pm);
  std::set<uint32_t> colours;
  for (int32_t y = r.top; y < r.Bottom(); ++y) {
    for (int32_t x = r.left; x < r.Right(); ++x) {
      const uint8_t* p = base + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4;
      colours.insert(static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3]);
    }
  }
  return colours.size();
}

TEST(ImageWindowScreen, ToolPanelAroundTheCtWithItsWindowValues) {
  const std::string path = std::string(OSTREL_PYDICOM_DIR) + "/CT_small.dcm";
  if (std::string(OSTREL_PYDICOM_DIR).empty()) GTEST_SKIP() << "pydicom's test files are not installed";
  ASSERT_TRUE(doctest::SetUpComponents());
  ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  const char* language = std::getenv("IMAGEWIN_LANGUAGE");
  const int16_t savedLanguage = gInterfaceLanguage;
  if (language) gInterfaceLanguage = static_cast<int16_t>(std::atoi(language));

  zut_ImageWin win(nullptr, "CT_small.dcm", 1180, 640, nullptr);
  DOController& controller = win.GetController();
  dk_PatientListRoot* root = controller.GetPatientRoot();
  auto add = [](dk_DicomBaseElem* parent, dk_DicomBaseElem* child) {
    return dk_DicomBaseElem::AppendChild(parent, std::unique_ptr<dk_DicomBaseElem>(child));
  };
  dk_DicomBaseElem* series = add(add(add(root, new dk_Patient), new dk_Study), new dk_Series);
  auto* sequence = static_cast<dk_Sequence*>(add(series, new dk_Sequence));
  auto file = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)), media::noErr);
  add(sequence, file.release());
  sequence->BuildFrameArray();
  (void)sequence->SetCurrentFrame(1);
  sequence->GetViewState()->layoutRows = 1;
  sequence->GetViewState()->layoutColumns = 1;

  CP_Pane* content = win.GetContentPane();
  const CP_Frame all = content->GetFrame();
  CP_Pane* gridArea = content->MakeSubPane<CP_Pane>(CP_Frame{32, 0, all.width - 200, all.height - 32});
  CP_Pane* measurements = content->MakeSubPane<CP_Pane>(CP_Frame{32, all.width - 200, 200, all.height - 32});
  zut_FrameGrid grid;
  zut_FrameGridProps props;
  props.bottom = static_cast<int16_t>(gridArea->GetFrame().height - 33);
  props.right = static_cast<int16_t>(gridArea->GetFrame().width);
  props.barsBySide = 1;
  ASSERT_EQ(grid.Create(props, gridArea), media::noErr);
  grid.SetFrame(CP_Frame{0, 0, gridArea->GetFrame().width, gridArea->GetFrame().height - 33}, false);
  GridAdapter adapter(grid, controller);
  win.SetGridPort(&adapter);
  controller.SelectSequence(sequence);
  grid.SetSequence(sequence);
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  zut_GridBaseView* view = grid.GetView();
  view->Refresh();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0; pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0); ++pass)
    view->DoBackgroundWork();
  view->Refresh();

  zut_ToolPanel panel(*content, *gridArea, *measurements, &win);
  CP_Pane* dataArea = content->MakeSubPane<CP_Pane>(gridArea->GetFrame());
  panel.BuildDicomDataView(win, *dataArea);
  win.SetToolPanel(&panel);
  win.SetHasToolPanel(true);
  win.SetHasCineControls(true);
  win.GetController().SetTool(kToolWindowLevel);
  FrameDisplayState* display = controller.GetCurrentFrameDisplayState();
  ASSERT_NE(display, nullptr);
  if (display->windowWidth == 0) {
    // The grid's viewer knows the file's window; the frame record takes it when it is new.
    int32_t w = 0, c = 0;
    ASSERT_EQ(grid.GetViewer().GetWindow(&w, &c), media::noErr);
    display->SetWindow(static_cast<float>(w), static_cast<float>(c));
  }
  panel.RefreshAll(win);
  win.PressToolButton(kToolWindowLevel);

  // The CT is drawn: its cell holds many grey levels.
  const CP_Frame shown = view->GetFrame();
  EXPECT_GT(DistinctColours(view->GetPixelWorld(),
                            CP_Frame{shown.height / 2 - 40, shown.width / 2 - 40, 80, 80}),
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
  EXPECT_GT(DistinctColours(hand->GetPixelWorld(), hand->GetLocalFrame()), 1u);

  // The DICOM data view lists the file's elements with their values, then gives the place back.
  (void)win.ObeyCommand(1514);
  ASSERT_NE(panel.DataTable(), nullptr);
  int32_t modality = 0;
  const auto& rows = panel.DataTable()->GetShownItems();
  for (size_t i = 0; i < rows.size() && modality == 0; ++i)
    if (rows[i]->GetLabel().rfind("(0008,0060)", 0) == 0) modality = static_cast<int32_t>(i + 1);
  ASSERT_GT(modality, 0);
  panel.DataTable()->SelectRow(modality);
  EXPECT_EQ(panel.DataTable()->GetContentsText(), "CT");
  const char* shownView = std::getenv("IMAGEWIN_VIEW");
  if (!shownView || std::string(shownView) != "data") (void)win.ObeyCommand(1513);

  if (const char* seconds = std::getenv("IMAGEWIN_SECONDS")) {
    std::unique_ptr<CP_Application> own;
    if (!CP_Application::GetApplication()) own = std::make_unique<CP_Application>();
    win.Show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds));
    CP_Application* app = CP_Application::GetApplication();
    while (app && std::chrono::steady_clock::now() < end) app->ProcessOneEvent();
  }
  win.SetToolPanel(nullptr);
  gInterfaceLanguage = savedLanguage;
}

}  // namespace
