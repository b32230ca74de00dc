#pragma once
// What the tests that show an image window on screen share: a one-file sequence in the window's
// patient list, the frame grid laid out in the window beside the tool panel's measurements
// column, and a count of the colours a pane drew.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "media/PixMap.h"
#include "windows/zut_ImageWin.h"

namespace windowscreentest {

// A patient, study, series and sequence holding the one file at `path`, shown one frame at a
// time from its first frame; nullptr when the file does not open.
inline dk_Sequence* AddOneFileSequence(DOController& controller, const std::string& path) {
  auto add = [](dk_DicomBaseElem* parent, dk_DicomBaseElem* child) {
    return dk_DicomBaseElem::AppendChild(parent, std::unique_ptr<dk_DicomBaseElem>(child));
  };
  auto file = std::make_unique<dk_ImageFile>();
  if (file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return nullptr;
  dk_DicomBaseElem* series =
      add(add(add(controller.GetPatientRoot(), new dk_Patient), new dk_Study), new dk_Series);
  auto* sequence = static_cast<dk_Sequence*>(add(series, new dk_Sequence));
  add(sequence, file.release());
  sequence->BuildFrameArray();
  (void)sequence->SetCurrentFrame(1);
  sequence->GetViewState()->layoutRows = 1;
  sequence->GetViewState()->layoutColumns = 1;
  return sequence;
}

// The window's content below a 32-pixel tool bar: the grid's area (with its 33-pixel bottom
// bar) and the measurements column of 200 pixels on the right.
struct WindowPanes {
  CP_Pane* content = nullptr;
  CP_Pane* gridArea = nullptr;
  CP_Pane* measurements = nullptr;
};

inline media::OSErr CreateGridInWindow(zut_ImageWin& win, zut_FrameGrid& grid, WindowPanes* panes) {
  CP_Pane* content = win.GetContentPane();
  const CP_Frame all = content->GetFrame();
  panes->content = content;
  panes->gridArea =
      content->MakeSubPane<CP_Pane>(CP_Frame{32, 0, all.width - 200, all.height - 32});
  panes->measurements =
      content->MakeSubPane<CP_Pane>(CP_Frame{32, all.width - 200, 200, all.height - 32});
  const CP_Frame area = panes->gridArea->GetFrame();
  zut_FrameGridProps props;
  props.bottom = static_cast<int16_t>(area.height - 33);
  props.right = static_cast<int16_t>(area.width);
  props.barsBySide = 1;
  const media::OSErr err = grid.Create(props, panes->gridArea);
  if (err == media::noErr) grid.SetFrame(CP_Frame{0, 0, area.width, area.height - 33}, false);
  return err;
}

// Renders every item the grid's view shows, as its idle work would.
inline void RenderGrid(zut_FrameGrid& grid) {
  zut_GridBaseView* view = grid.GetView();
  view->Refresh();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
       ++pass) {
    view->DoBackgroundWork();
  }
  view->Refresh();
}

// Distinct colours among the pixels of rectangle `r` of a 32-bit pixel world.
inline size_t DistinctColours(media::GWorldPtr world, const CP_Frame& r) {
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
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

}  // namespace windowscreentest
