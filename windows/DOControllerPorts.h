#pragma once
// What the window controller asks of the controls and the window it drives. The frame grid
// control, the thumbnail strip, the tables and the window fill these in; every call has a
// harmless default so that a window without one of them simply gets nothing done.

#include <cstdint>
#include <memory>

#include "documents/zut_FramesChange.h"
#include "documents/zut_Notices.h"
#include "documents/zut_Tool.h"
#include "media/Geometry.h"

class BaseMeasurement;
class dk_DicomBaseElem;
class dk_M_Broadcaster;
class dk_SequenceBase;
class zut_ImageWin;

enum DOViewMode : int32_t { kViewPatientList = 1, kViewFiles = 2 };

// Change kinds reported to the frame grid after display changes.
enum DOChangeKind : int32_t {
  kChangeFlipVertical = 1,
  kChangeFlipHorizontal = 2,
  kChangeFlipsCleared = 3,
  kChangeRotate90 = 4,
  kChangeRotate180 = 5,
  kChangeRotate270 = 6,
  kChangeOrientationReset = 7,
  kChangeInvert = 8,
  kChangeZoom = 9,
  kChangePan = 10,
  kChangeWindow = 11,
  kChangeBrightnessContrast = 12,
  kChangeAdjustment = 13,
  kChangeShapes = 14,
  kChangeMaskRange = 15,
  kChangeCalibration = 16,
  kChangeDisplayReset = 17,
};

// What each part of the controller asks of it first: the sequence the window shows.
class DOShownSequence {
 public:
  virtual ~DOShownSequence() = default;
  virtual dk_SequenceBase* GetCurrentSequence() const = 0;
};

// The frame grid control.
class DOFrameGridPort {
 public:
  virtual ~DOFrameGridPort() = default;
  virtual dk_M_Broadcaster* Broadcaster() { return nullptr; }
  virtual bool IsReady() { return true; }
  virtual void SetSequence(dk_SequenceBase* /*sequence*/) {}
  virtual void Notice(WindowNotice /*notice*/, void* /*sender*/) {}
  virtual void NotifyFramesChanged(const FramesChange& /*change*/) {}
  // Frames first..last changed by a kind (mask subtraction range).
  virtual void UpdateFrames(int32_t /*kind*/, int32_t /*first*/, int32_t /*last*/) {}
  virtual void RedrawFramesWithShapes() {}
  virtual void RefreshAllItems() {}
  virtual void ClearShapeSelection() {}
  virtual void ApplyLayout() {}
  // The grid view's mouse tool code; 0 when the grid has no view.
  virtual int32_t GetViewToolCode() { return 0; }
  virtual void SetViewToolCode(int32_t /*code*/) {}
  // True when the grid scrolled.
  virtual bool ScrollToItem(int32_t /*item*/) { return false; }
  virtual void RefreshViews() {}
  // Redraws the visible items when the grid is ready and shown (also behind a dialog).
  virtual void RefreshVisibleItems() {}
  // Marks the grid's cached pictures of the sequence's frame `frame` (0: of every frame) stale;
  // false when the picture cache is missing or busy.
  virtual bool FlagCachedPictures(dk_SequenceBase* /*sequence*/, int32_t /*frame*/) {
    return false;
  }
  virtual void GoToPreviousFrame() {}
  virtual void GoToNextFrame() {}
  virtual void GoToFirstFrame() {}
  virtual void GoToLastFrame() {}
  // The sequence and frame of the grid's current item; false when there is none.
  virtual bool GetCurrentItem(dk_SequenceBase** /*sequence*/, int32_t* /*frame*/) { return false; }
  virtual bool IsCurrentImageNonDicom() { return false; }
  // Where the last click in the grid's view (the one that opened the context menu) lies in the
  // current item's image, {row, column}; false when it is not known.
  virtual bool GetClickImagePoint(int32_t /*point*/[2]) { return false; }
};

// The measurement tools' line shapes. Points are {row, column} in image pixels.
class DOLineShapes {
 public:
  virtual ~DOLineShapes() = default;
  // False when the shape is not a line.
  virtual bool GetLineEnds(BaseMeasurement* line, int32_t start[2], int32_t end[2]) = 0;
  // A new line with the source line's DICOM flag and pixel-spacing stamp.
  virtual std::unique_ptr<BaseMeasurement> NewLineLike(BaseMeasurement* source,
                                                       const int32_t start[2],
                                                       const int32_t end[2]) = 0;
};

// The thumbnail strip.
class DOIndexStripPort {
 public:
  virtual ~DOIndexStripPort() = default;
  virtual dk_M_Broadcaster* Broadcaster() { return nullptr; }
  virtual dk_DicomBaseElem* GetScope() { return nullptr; }
  virtual void SetScope(dk_DicomBaseElem* /*scope*/) {}
  virtual int32_t GetCurrentItem() { return 0; }
  // The item under the last context click; the current item when there was none.
  virtual int32_t GetContextItem() { return GetCurrentItem(); }
  virtual void SelectItem(int32_t /*item*/) {}
  // Builds the strip's items again over `scope` (its sequences came or went).
  virtual void Rebuild(dk_DicomBaseElem* /*scope*/) {}
  // The node that strip item `item` stands for.
  virtual dk_DicomBaseElem* GetItemNode(int32_t /*item*/) { return nullptr; }
};

// A table of rows (patient table, file table, DICOM data table). Rows count from 1.
class DOTablePort {
 public:
  virtual ~DOTablePort() = default;
  virtual int32_t RowCount() { return 0; }
  virtual int32_t SelectedRow() { return -1; }  // -1 for none
  virtual void SelectRow(int32_t /*row*/) {}
  virtual void Deselect() {}
  // Level of the selected row (its indentation over the indent step); -1 for none.
  virtual int32_t SelectedRowLevel() { return -1; }
  virtual dk_DicomBaseElem* SelectedNode() { return nullptr; }
  // Selects the row that shows the node; nothing when there is none.
  virtual void SelectNode(dk_DicomBaseElem* /*node*/) {}
  virtual void Redraw() {}
  virtual void ScrollToTop() {}
  // Patient table only: a sequence row for `node` right after the row of `after` under the
  // same parent row; `node`'s row taken out. Nothing when the row of `after` is missing.
  virtual void AddRowAfter(dk_DicomBaseElem* /*after*/, dk_DicomBaseElem* /*node*/) {}
  virtual void RemoveRowOf(dk_DicomBaseElem* /*node*/) {}
  // Data table only: the file shown, whether the rows are stale, filling and folding.
  virtual void SetFile(dk_DicomBaseElem* /*file*/) {}
  virtual void SetShowPrivate(bool /*show*/) {}
  virtual void Refill() {}
  virtual void ExpandRootRows() {}
  // The element of the selected row; false when the row is not an element row.
  virtual bool SelectedElement(uint16_t* /*group*/, uint16_t* /*element*/, uint32_t* /*vr*/) {
    return false;
  }
  virtual void CollapseAll() {}
  // File table only.
  // Reads a folder whose contents were never listed, making its children (and rows).
  virtual void ReadFolder(dk_DicomBaseElem* /*folder*/) {}
  virtual bool SelectedFileHasFrames() { return false; }
  virtual bool SelectedFileIsDicom() { return false; }
};

// The window's side: panel updates, notices and the window the runners are given.
class DOWindowPort {
 public:
  virtual ~DOWindowPort() = default;
  virtual zut_ImageWin* ImageWin() { return nullptr; }
  virtual void Notice(WindowNotice /*notice*/) {}
  virtual void PressToolButton(Tool /*tool*/) {}
  virtual void ShowSelectionFields(bool /*show*/) {}
  virtual void ShowSelectionRect(const media::Rect& /*rect*/) {}
  virtual void UpdateZoomControls() {}
  virtual void UpdateInvertButton() {}
  virtual void ShowCurrentItem() {}
  // Only the current sequence's current frame changed: a step through the frames.
  virtual void ShowSteppedFrame() { ShowCurrentItem(); }
  virtual void RefreshMeasurementsPane() {}
  // The measurements table's row (from 1) was chosen: its measurement becomes the selected one.
  virtual void ChooseMeasurementRow(int32_t /*row*/) {}
  virtual void UpdateToolPanel() {}
  virtual void RefreshFileInfo() {}
  // The same for a change that the file-information window must show even for its file.
  virtual void RefillFileInfo() { RefreshFileInfo(); }
  virtual void SwitchContentPanes(int32_t /*mode*/) {}
  virtual void ShowMeasurementsPane(bool /*show*/) {}
  virtual void ShowViewTable(int32_t /*viewMode*/) {}
  virtual void UpdateSequencePopup() {}
  virtual void SetPendingCommand(int32_t /*command*/) {}
  virtual void FillLevelPresetsMenu(dk_SequenceBase* /*sequence*/) {}
  virtual void Beep() {}
  virtual void UpdateCineRate() {}
  virtual void RefreshPanel() {}
};
