#pragma once
// The image window: the frames of one sequence in a frame grid beside a tool panel. It turns
// menu commands, accelerators, keys, tool-panel actions and grid notices into messages for its
// controller, answers the menus' status requests, and runs the cine.

#include <cstdint>
#include <memory>
#include <string>

#include "app/zut_IdleManager.h"
#include "dicom_model/dk_Message.h"
#include "kit/CP_Broadcaster.h"
#include "kit/CP_DocumentWindow.h"
#include "windows/DOController.h"
#include "windows/zut_ImageWinMeasurePort.h"
#include "windows/zut_ImageWinPorts.h"
#include "windows/zut_ImageWinStatus.h"
#include "windows/zut_MeasurementShapes.h"

class zut_ToolPanel;
class CP_Menu;
class CP_TextField_SingleLine;
struct PrefsRecord;

class zut_ImageWin : public CP_DocumentWindow,
                     public CP_M_Listener,
                     public dk_M_Broadcaster,
                     public DOWindowPort {
 public:
  zut_ImageWin(CP_M_Commander* superCommander, const std::string& title, int32_t width,
               int32_t height, zut_Prefs* prefs);
  ~zut_ImageWin() override;

  DOController& GetController() { return *controller_; }
  // The pane that holds the window's panes (the grid area, the tool panel): it fills the
  // window and hands the keys that no pane inside took to the window.
  CP_Pane* GetContentPane() const { return content_; }
  // What the content pane does with a key: accelerators first, then the key table.
  bool HandleContentKey(int32_t key, char32_t ch, int32_t modifiers);
  void SetGridPort(ImageWinGridPort* grid) { grid_ = grid ? grid : &noGrid_; }
  // Without a port of its own the window uses the application services it makes itself.
  void SetAppPort(ImageWinAppPort* app);
  // Without a port of its own the window asks the measurement classes.
  void SetMeasurePort(ImageWinMeasurePort* measure) { measure_ = measure ? measure : &measures_; }
  ImageWinMeasurePort& GetMeasurePort() { return *measure_; }
  // The tool panel is built by the window that carries it; the panel routines need it.
  void SetToolPanel(zut_ToolPanel* panel);
  zut_ToolPanel* GetToolPanel() const { return panel_; }
  void SetHasToolPanel(bool on) { hasToolPanel_ = on; }
  void SetHasCineControls(bool on) { hasCineControls_ = on; }

  // Commander
  int32_t ObeyCommand(CommandT command) override;
  bool FindCommandStatus(CommandT command, CP_CommandStatus& status) override;
  // True when the key was taken.
  bool HandleKeyPress(int32_t key, int32_t modifiers);
  // A key let go: a tapped Space plays cine with the tools that keep a held Space for the hand.
  bool HandleKeyRelease(int32_t key, int32_t modifiers);
  bool AttemptClose() override;
  // The tables offer no context menu while a cine plays.
  bool AllowsContextMenus() const override { return !playing_; }
  // Runs the idle command, when one is pending.
  void SpendTime();
  // The window's own idler (its idle command), listed with the idle manager under the window.
  dk_Idler& GetIdler() { return idler_; }

  // Tool-panel controls, grid notices and text-field requests.
  void ListenToMessage(const CP_Message& message) override;

  // Window tests
  bool IsGridViewActive();
  bool HasImageView() { return IsGridViewActive(); }
  bool IsImageViewIdle();
  bool CanAdjustImage();
  bool CanPlayCine();
  bool CanPlayCineNow();
  bool CanStartCine();
  bool CanAdjustBrightnessContrast();
  bool UsesWindowLevel();
  bool CanAdjustWindowLevel() { return UsesWindowLevel(); }
  // The preferences fix the cine rate; the rate arrows give way to a mark.
  bool UsesFixedFrameRate() const;
  // The window's preferences (not owned; null without them), handed to what it shows.
  zut_Prefs* GetPrefs() const { return prefs_; }

  // Cine
  [[nodiscard]] media::OSErr StartCine(bool forward);
  void StopCine(bool notify);
  void AdvanceSeriesCine();
  bool IsPlaying() const { return playing_; }
  // Raised when a cine starts and lowered when it stops: what must not change under a playing
  // cine (a browser window's list column) holds still meanwhile.
  virtual void SetCineBusy(bool /*busy*/) {}
  // Whether the thumbnail strip's items not rendered yet are drawn later, in idle time;
  // answers the setting before (false without a strip).
  virtual bool SetStripDeferredDrawing(bool /*on*/) { return false; }
  int32_t GetPlayScope() const { return playScope_; }
  bool IsAutoPlay() const;
  int32_t GetSeriesDirection() const { return seriesDirection_; }
  int64_t GetCineClock() { return grid_->GetCineClockMs(); }
  double GetMeasuredFrameRate() { return grid_->GetMeasuredFrameRate(); }

  // Measurements
  void DeleteSelectedMeasurement();
  void ClearMeasurements(bool allFrames);
  // The shape the grid's context menu is about, when the current frame holds it; else null.
  BaseMeasurement* GetContextShape();
  // The shapes of the current frame (0) or of all frames (-1) changed: the grid redraws them.
  void NotifyShapesChanged(int32_t target) { grid_->NotifyFramesChanged({.frame = target}); }
  // The context menu's commands on that shape (cmd::ContextMeasurementCommands).
  void ObeyContextShapeCommand(int32_t command);
  // Ctrl + a virtual key of the accelerator table: its command, as the menu would send it.
  // False for a key that is not in the table.
  bool HandleAcceleratorKey(int32_t virtualKey, int32_t modifiers);

  // Zoom: broadcast with the current frame's pan; nothing without a display state.
  void BroadcastZoomChanged(int32_t zoom);
  int32_t GetCurrentZoom();
  // The state snapshot the command status reads.
  ImageWinStatusInputs GatherStatusInputs();

  // Tool-panel actions
  void ChooseLayout(int32_t item);
  void ChooseColorTable(int32_t item);
  void ChooseOrientation(int32_t item);
  void ChooseMarquee(int32_t item);
  [[nodiscard]] media::OSErr HandleZoomControl(int32_t item);
  // The adjust-colours buttons: a plain press of the tool bar's button picks the colour tool;
  // an item of the presets button's menu applies its choice.
  [[nodiscard]] media::OSErr HandleColorsButton(int32_t item, const void* sender);
  // Fills the presets menu for the current frame before it opens.
  void FillPresetsMenu(CP_Menu& menu);
  // The revert button's items, enabled by what the current sequence has changed.
  void FillRevertMenu(CP_Menu& menu);
  // The marquee button's menu: the whole image, the user's selection and the ultrasound
  // regions of the current sequence.
  void UpdateCropRegionsMenu(CP_Menu& menu);

  // DOWindowPort
  zut_ImageWin* ImageWin() override { return this; }
  void Notice(WindowNotice notice) override;
  void PressToolButton(Tool tool) override;
  void UpdateZoomControls() override;
  void UpdateInvertButton() override;
  void SetPendingCommand(int32_t command) override;
  void ShowMeasurementsPane(bool show) override;
  void ShowSelectionFields(bool show) override;
  void ShowSelectionRect(const media::Rect& rect) override;
  void UpdateToolPanel() override;
  // Activation takes the scope the preferences hold.
  void ActivateWindow() override;
  // The file-information window follows this window's current file while it shows.
  void RefreshFileInfo() override;
  void RefillFileInfo() override;
  void DeactivateWindow() override;
  // Behind another image window, or in front again: the window's idle work (background
  // rendering, cine, its idle command) rests or goes on.
  void SetInBackground(bool behind);
  bool IsInBackground() const { return suspendedInBackground_; }
  void SwitchContentPanes(int32_t mode) override;
  void RefreshMeasurementsPane() override;
  void ChooseMeasurementRow(int32_t row) override;
  // Backspace or Delete in the measurements table: removes the selected measurement while the
  // window has its tool panel and the frame has measurements; false when it does not.
  bool DeleteFromMeasurementsTable();
  void UpdateCineRate() override;
  void Beep() override;
  void UpdateSequencePopup() override;
  void ShowCurrentItem() override;
  void ShowSteppedFrame() override;

  // The panel follows what the grid, the controller and the panel's text fields tell.
  void OnGridNotice(GridNotice notice, const CP_Payload& payload = {});
  void OnWindowNotice(WindowNotice notice);
  void OnFieldNotice(int32_t field, const CP_Payload& payload);

 protected:
  // Sends a message to the window's listeners, its controller first among them.
  void Broadcast(int32_t family, int32_t code, dk_Payload payload = {});

 private:
  // A single-line field of this window that has the keyboard; null when none has.
  CP_TextField_SingleLine* FieldWithKeyboard() const;
  // The members windows/zut_ImageWinCommands.def names: command handlers, the tool panel's
  // control handlers, and the context menu's actions on its shape (ObeyContextShapeCommand).
#define IMAGE_WIN_HANDLER(handler) int32_t handler(CommandT command);
#define IMAGE_WIN_CONTROL_HANDLER(handler) void handler(const CP_Message& m);
#define IMAGE_WIN_SHAPE_ACTION_HANDLER(action) \
  bool action(int32_t command, BaseMeasurement* shape, dk_FrameInfo* f);
#include "windows/zut_ImageWinCommands.def"
  // A tool the window cannot take now: the buttons show the controller's tool again.
  void RepressToolButton();
  void ApplyZoomField(const std::string& text);
  void ApplyFrameField(const std::string& text);
  // The selection fields: the current frame's crop rectangle shown, and one typed value
  // (left, top, width or height by the field's id) applied to it.
  void ShowCropInSelectionFields();
  void ApplySelectionField(int32_t field, const std::string& text);
  void Print();
  void Revert();
  void ChangeScope(int32_t scope);
  void ClearSeriesState();
  // A shape of the current frame that is not yet spread and, for an angle, whose lines are.
  bool IsPropagatable(BaseMeasurement* shape);
  void ToggleRowMark(int32_t command);
  void CopyCurrentItem();
  void GatherContextInputs(ImageWinStatusInputs& in);
  int32_t FirstGroupColorTables() const;
  // The preferences record; null without preferences.
  PrefsRecord* Prefs() const;

  std::unique_ptr<DOController> controller_;
  CP_Pane* content_ = nullptr;
  zut_Prefs* prefs_ = nullptr;
  ImageWinGridPort noGrid_;
  std::unique_ptr<ImageWinAppPort> services_;
  MeasurementShapes measures_;
  ImageWinMeasurePort* measure_ = &measures_;
  ImageWinGridPort* grid_ = &noGrid_;
  ImageWinAppPort* app_ = nullptr;
  zut_ToolPanel* panel_ = nullptr;
  bool hasCineControls_ = false;
  bool hasToolPanel_ = false;
  bool playing_ = false;
  // Space pressed with a measuring tool: the kit's input count then, to tell a tap on release.
  bool spaceTapArmed_ = false;
  uint64_t spaceTapInputs_ = 0;
  int32_t playScope_ = kPlaySequence;
  int32_t idleCommand_ = 0;
  int32_t seriesDirection_ = 0;
  int32_t seriesFirstFrame_ = 0;  // 0: none remembered
  // A series run draws the grid's and the strip's items at once; their deferred drawing as it
  // was before, put back when the run stops.
  bool drawingHeldForSeries_ = false;
  bool gridDeferredBeforeSeries_ = false;
  bool stripDeferredBeforeSeries_ = false;
  bool constructed_ = false;
  // Behind another image window: its idle work is suspended (once, until it comes to the
  // front again).
  bool suspendedInBackground_ = false;

  class Idler : public dk_Idler {
   public:
    explicit Idler(zut_ImageWin& window) : dk_Idler(&window, 3), window_(window) {}
    void SpendTime() override {
      window_.SpendTime();
      Rest();
    }

   private:
    zut_ImageWin& window_;
  };
  Idler idler_{*this};
};
