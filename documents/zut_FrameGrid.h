#pragma once
// The image window's frame grid: shows the frames of one sequence as cells of a frame grid
// document in a frame grid view. It keeps a viewer document with the current frame rendered at
// full quality, applies the sequence's layout, moves between frames, turns a press on the
// current frame into the mouse tool's tracker, drops item pictures when frames change, and
// passes what its view reports on to the image window.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dicom_model/dk_Message.h"
#include "documents/zut_BaseGridControl.h"
#include "documents/zut_CachedFramesMovie.h"
#include "documents/zut_CineDisplayState.h"
#include "documents/zut_CinePlayer.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_FramesChange.h"
#include "documents/zut_Notices.h"
#include "documents/zut_QTViewerDoc.h"
#include "documents/zut_SequenceMovie.h"
#include "documents/zut_Tool.h"

class dk_FrameInfo;
class zut_CineTimer;
class zut_SequenceCine;

// Messages to the window's controller (dk messages, sender the grid).
namespace frame_grid_msg {
constexpr int32_t kGoToFrameFamily = 21;
constexpr int32_t kDoubleClickFamily = 22;
constexpr int32_t kFramesChangedFamily = 33;
constexpr int32_t kGoToFrameCode = 18;
constexpr int32_t kFramesChangedCode = 57;
}  // namespace frame_grid_msg

// What a press on the current frame starts.
enum class GridTracker {
  None,
  Hand,
  Zoom,
  Crop,
  Window,  // window/level
  BrightnessContrast,
  Select,
  Calibrate,
  Line,
  Angle,
  Rectangle,
  Eraser,
  Oval,
  Polygon,
  PixelValue,
  Text,
  Arrow,
};
// The tracker of a tool; the space bar turns tools 6..17 into the hand. Select and angle act only
// while measurements are shown.
// "CT001.dcm frame #12": the tip of a frame grid item.
std::string FrameItemTipText(const std::string& longFileName, int32_t item);
GridTracker ChooseGridTracker(Tool tool, bool spaceHeld, bool measurementsShown);
// The command that shows measurements before a new one is drawn.
constexpr int32_t kShowMeasurementsCommand = 1564;

class zut_FrameGrid : public zut_BaseGridControl, public dk_M_Broadcaster, public zut_CineHost {
 public:
  zut_FrameGrid();
  ~zut_FrameGrid() override;

  [[nodiscard]] media::OSErr Create(const zut_FrameGridProps& props, CP_Pane* parent);

  bool Update(int32_t changeKind) override;
  [[nodiscard]] media::OSErr SetCellSize(int16_t width, int16_t height) override;
  void FitCellsToView() override;
  void ListenToMessage(const CP_Message& message) override;
  // The item's file name and frame number as the view's tip.
  void ShowItemTip(int32_t item, const CP_Point& where) override;

  void SetSequence(dk_SequenceBase* sequence);
  void ApplyLayout(bool refresh, bool broadcast);
  void SyncActiveItem(int32_t scrollKind, bool broadcast);
  // After a step to another frame, when nothing else changed: the ring moves, the current frame
  // scrolls into view (centred) and the grid is on the screen before the panels that follow
  // the frame hear of it. False when the view does not show this grid's document.
  bool ShowSteppedFrame();
  bool GoToNextFrame();
  bool GoToPreviousFrame();
  bool GoToFirstFrame();
  bool GoToLastFrame();
  void HandleMouseDown(int32_t item);
  // A double click on an item: with the polygon tool inside the current frame's image it ends
  // the polygon being sketched; otherwise the window's controller hears of it (family 22).
  void HandleDoubleClick(int32_t item);
  void NotifyFramesChanged(const FramesChange& change);
  bool UpdateFrames(int32_t kind, int32_t first, int32_t last, bool redrawNow, bool rerender);
  bool RefreshAllItems();
  // Forgets the pictures of frames that carry shapes, then clears the selection.
  bool RedrawFramesWithShapes();
  // Deselects the current frame's shapes (unless asked to keep them); a change redraws it.
  void ClearShapeSelection(bool keepSelection, bool redraw);
  // Every frame fits its cell again (before printing).
  void MarkAllFramesForRefresh();
  // While the grid shows and is ready: a copy of the shown sequence whose every frame fits its
  // cell, for printing without touching what the window shows. Null otherwise.
  std::unique_ptr<dk_SequenceBase> CloneSequenceFittedToCells();
  bool IsVoiWindowingActive() const;
  [[nodiscard]] media::OSErr GetPixelValue(media::Point point, PixelValueRecord* out);
  bool HasRenderedFrame() const;
  dk_FrameInfo* CurrentFrameInfo();
  // Sends a notice to the grid's listeners (the image window) as the grid's own.
  void BroadcastInViewPort(const CP_Message& message);

  // --- Cine: the shown sequence played as a movie in the current frame's cell.
  bool CanRunCine();
  // Mode kCinePlayOnce, kCinePlayLoop or kCinePlaySweep; 0 without starting when cine may
  // not run now.
  [[nodiscard]] media::OSErr PlayCine(int32_t startFrame, bool forward, int32_t mode);
  // With update the frame last shown becomes the current frame.
  void StopCine(bool update);
  bool IsCineRunning() const;
  float GetMeasuredFrameRate() const;
  // Milliseconds of the cine clock since the run started; 0 when none runs.
  int64_t GetCineClockMs() const;
  // The clock of the runs to come (null: the system's; only while no run). A clock of the
  // caller's starts no timer: the caller serves the run through ServeCine.
  void SetCineClock(const media::MovieClock* clock);
  void ServeCine();
  // The window's idle work is suspended (in the background) or resumed: a run in progress
  // holds and goes on.
  void SuspendCine(bool suspended);
  bool IsCinePaused() const { return player_ && player_->IsPaused(); }
  const zut_CinePlayer* GetCinePlayer() const { return player_.get(); }

  // zut_CineHost
  bool IsReadyForCine() override;
  zut_CineSequence* GetCineSequence() override;
  int32_t GetCurrentItem() override;
  int32_t GetItemCount() override;
  bool AreAllFramesCached() override;
  // The bytes of the shown sequence's frames in the frame cache: what a cine from memory holds.
  int64_t CachedFramesBytes();
  bool CanDrawMovieDirect(int32_t drawMode) override;
  int16_t GetCineReadinessMode() override;
  [[nodiscard]] media::OSErr GetCineMovie(int32_t drawMode, bool direct,
                                          media::Movie* movie) override;
  [[nodiscard]] media::OSErr PrepareMovieWorld(media::Movie movie, int32_t drawMode,
                                               bool direct) override;
  void RestoreMovieWorld(media::Movie movie) override;
  [[nodiscard]] media::OSErr ShowDrawnFrame(int32_t drawMode) override;
  void NoteDamagedFrame(int32_t frame, media::OSErr damage) override;
  bool IsUpKeyHeld() override;
  bool IsDownKeyHeld() override;
  void BroadcastCine(GridNotice message) override;
  void SetScrollingEnabled(bool enabled) override;
  void FinishCine(int32_t sequenceFrame, int32_t startItem) override;

  zut_FrameGridDoc* GetFrameDoc() const { return static_cast<zut_FrameGridDoc*>(GetDocument()); }
  zut_FrameGridView* GetFrameView() const { return static_cast<zut_FrameGridView*>(GetView()); }
  // The viewer document with the current frame rendered (rendered now when a step left it
  // behind).
  zut_QTViewerDoc& GetViewer() { return Viewer(); }
  int16_t GetLayoutRows() const { return rows_; }
  int16_t GetLayoutColumns() const { return columns_; }

 protected:
  // Runs a tracker from the press point; the trackers belong to the measurement tools, which
  // hook in here.
  virtual void RunTracker(GridTracker tracker, const CP_Point& where) {}
  // Hands a command to the view's commander (showing measurements before drawing one).
  virtual void IssueCommand(int32_t command);

 private:
  void SendDk(int32_t family, int32_t code, dk_Payload payload);
  template <GridNotice N, typename... Payload>
  void Notify(const Payload&... payload) {
    CP_M_Broadcaster::BroadcastMessage(NoticeMessage<N>(this, payload...));
  }
  // The current frame is rendered when something needs it (the paint of its cell, its pixel
  // values, cine), not on every step: steps that come faster than paints render once.
  void RenderCurrentFrame();
  void RenderPendingFrame() const;
  zut_QTViewerDoc& Viewer() const;
  // For questions about the kind of frame shown (grey, DICOM, windowed), which every frame of a
  // sequence answers alike: the last rendering of the sequence, without rendering the step's
  // frame before it is painted.
  const zut_QTViewerDoc& KindViewer() const;
  // The viewer document when it holds the item as the grid document would render it now.
  zut_QTViewerDoc* RenderedViewerFor(int32_t item);

  // The start item's cell in the view, and the whole image placed in it (direct drawing).
  bool CineCellInView(CP_Frame* cell, media::Rect* area);
  bool CineImageBox(media::Rect* box, media::Rect* visible);
  // A run's frame whose data is damaged, shown in the run's cell as a failed item shows it.
  [[nodiscard]] media::OSErr ShowDamagedCineFrame(int32_t frame, media::OSErr damage);
  // Draws into the run's cell in the view, clipped to it: `draw` gets the view's world, the
  // image area and the cell's content (less the caption); the cell is shown once drawn.
  [[nodiscard]] media::OSErr DrawInCineCell(
      const std::function<media::OSErr(media::GWorldPtr, const media::Rect&, const media::Rect&)>&
          draw);
  zut_CinePlayer& Player();
  // The sequence's frame the movie shows at its time (its samples are the frames in order).
  static int32_t FrameOfMovieTime(media::Movie movie);
  // The sequence shows texts or the ruler over its frames.
  bool AnnotationsShown();

  mutable zut_QTViewerDoc viewer_;
  // The run's cell shows a damaged frame's failure picture, drawn over its whole content.
  bool cineCellShowsDamage_ = false;
  mutable bool viewerStale_ = false;
  // What viewer_ was last rendered from.
  mutable dk_SequenceBase* renderedSequence_ = nullptr;  // not owned
  mutable int32_t renderedFrame_ = 0;
  mutable FrameDisplayState renderedDisplay_;
  // Decodes the frames of a cine run from the files.
  zut_QTViewerDoc cineLoader_;
  std::unique_ptr<zut_CinePlayer> player_;
  std::unique_ptr<zut_CineTimer> cineTimer_;
  const media::MovieClock* cineClock_ = nullptr;  // not owned; null: the system's
  std::unique_ptr<zut_SequenceCine> cineSequence_;
  dk_SequenceBase* cineSequenceOf_ = nullptr;  // not owned
  zut_CineFrameHolder cineFrame_;
  // The movies of the shown sequence: from its files (kept per size), from the frame cache
  // (made again for every run, so that it holds the frames as cached now).
  dk_SequenceBase* movieSequence_ = nullptr;  // not owned
  zut_CineMovieCache fileMovie_;
  zut_CachedMovieHolder cachedMovie_{[this](media::Movie m) { return m == movie_; }};
  media::CGrafPtr savedMoviePort_ = nullptr;
  media::GDHandle savedMovieDevice_ = nullptr;
  media::Movie movie_ = nullptr;  // the run's, not owned
  int32_t cineItem_ = 0;
  bool cineDirect_ = false;
  bool cineShowing_ = false;
  // The view had the keyboard when a run disabled scrolling (and the view with it).
  bool keyboardBeforeCine_ = false;
  bool overlaysWereOn_ = false;
  int16_t rows_ = 1;
  int16_t columns_ = 1;
};
