#pragma once
// The browser window: the tool bar across the top; on the left the patient list of a file, a
// folder or a DICOMDIR above the localizer; on the right the frames of the current sequence in
// a frame grid with the thumbnail strip on one of its sides, the cine/zoom/frame bar below and
// the measurements pane at the far right. A click on a row of the table shows that row's
// sequence in the grid.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_BrowserWindows.h"
#include "media/MediaTypes.h"
#include "windows/zut_ImageWin.h"

class OstProgressControl;
class dk_ImageFile;
class zut_FrameGrid;
class zut_FileTable;
class zut_FrameGridWinPort;
class zut_ImageButton;
class zut_ImageListPane;
class zut_LocalizerViewer;
class zut_ToolPanel;
class zut_IndexGrid;
class zut_PatientTable;
class zut_SplitterView;

struct BrowserWindowSize {
  int32_t width = 0, height = 0;
};

class dk_FolderLoad;
class zut_SingleProgressDlog;

struct BrowserWinStatusInputs;

class zut_BrowserWin : public zut_ImageWin {
 public:
  static constexpr int32_t kDefaultWidth = 1100;
  static constexpr int32_t kDefaultHeight = 720;
  static constexpr int32_t kListWidth = 258;
  // The tool bar's rows above the panes.
  static constexpr int32_t kToolBarHeight = 32;
  // The cine/zoom/frame bar under the image area.
  static constexpr int32_t kBottomBarHeight = 33;
  static constexpr int32_t kMeasurementsWidth = 200;
  // The thumbnail strip's thickness when the preferences hold none.
  static constexpr int32_t kStripThickness = 150;
  // The list column's width when the preferences hold none.
  static constexpr int32_t kDefaultListWidth = 247;
  // What the list, widened to show its names, leaves at least to the image side.
  static constexpr int32_t kImageSideLeastWidth = 600;
  // The room a vertical scroll bar of the list takes.
  static constexpr int32_t kListScrollBarRoom = 16;
  // The header above the list: the path and the view buttons.
  static constexpr int32_t kListHeaderHeight = 22;
  // The localizer's buttons above its viewer.
  static constexpr int32_t kLocalizerTop = 29;
  // The least a browser window is made.
  static constexpr int32_t kMinimumWidth = 395;
  static constexpr int32_t kMinimumHeight = 412;
  // The least room the frame grid keeps on each side.
  static constexpr int32_t kLeastGridSide = 128;
  // The thinnest the thumbnail strip is dragged: a thumbnail with its caption still shows.
  static constexpr int32_t kLeastStripSide = 40;

  // What the window's panes need at least: the list column and the bars, and the strip's
  // room on its side when the thumbnails show.
  static BrowserWindowSize PreferredSize(bool thumbnailsShown, int32_t side);
  // A size raised to the least a window is made and clipped to the work area less the window
  // frame (`frameInsets`: the side border's width and the caption's height).
  static BrowserWindowSize FitSize(const BrowserWindowSize& preferred,
                                   const BrowserWindowSize& workArea,
                                   const BrowserWindowSize& frameInsets);

  zut_BrowserWin(CP_M_Commander* superCommander, const std::string& title, int32_t width,
                 int32_t height, zut_Prefs* prefs);
  ~zut_BrowserWin() override;

  // Reads the request's list under the shared progress dialog, fills the table and shows the
  // first sequence. userCanceledErr when the user stopped the load; kNothingToShowErr, told to
  // the user, when the source would not open or holds no image. A folder shows its first
  // images once its first files are read; the rest is read in idle time, the list filling in
  // as it goes (the progress dialog stays until the folder is read, and its Stop ends the
  // reading with the files read so far).
  [[nodiscard]] media::OSErr Load(const zut_BrowserOpenRequest& request);
  // Whether the folder is still being read.
  bool IsLoading() const { return folderLoad_ != nullptr; }
  // Whether the grid's picture is drawn, or due to be, and has not reached the screen yet.
  bool IsPictureOnItsWay() const;
  // One slice of the folder's reading (the window's idler calls it).
  void ContinueLoad();
  // Tells the user, once per file, of a file shown with only its first frames (the program keeps
  // records for no more of them): the window is on screen when its list is built, and again as
  // the rest of a folder is read.
  void TellFramesLeftOut();
  // How long a folder is read before its window shows (tests shorten it; one file at least).
  // Answers the budget it replaces.
  static std::chrono::milliseconds SetFirstReadBudget(std::chrono::milliseconds budget);
  // How the rest is read in idle time: the slice while the user is at work and while not (one
  // file at least), and how often the list is built again from the files read. Tests make each
  // slice a file and each slice a build. Answers the pacing it replaces.
  struct ReadPacing {
    std::chrono::milliseconds busySlice, quietSlice, rebuildEvery;
  };
  static ReadPacing SetReadPacing(const ReadPacing& pacing);

  // The open browser windows, front first. A window closes itself (the kit deletes it); it
  // leaves this list as it goes.
  static std::vector<zut_BrowserWin*>& OpenWindows();

  int32_t GetId() const { return id_; }
  void SetId(int32_t id) { id_ = id; }
  const zut_BrowserOpenRequest& GetRequest() const { return request_; }
  std::string GetShownPath() const override { return request_.window.GetPath(); }
  zut_FrameGrid* GetFrameGrid() const { return grid_.get(); }
  zut_PatientTable* GetPatientTable() const { return table_; }
  zut_FileTable* GetFileTable() const { return fileTable_; }
  zut_ImageButton* GetPatientListButton() const { return patientListButton_; }
  zut_ImageButton* GetFilesButton() const { return filesButton_; }
  // The text of the list's header: the opened file's or folder's path.
  std::string GetListHeaderText() const;
  // The header's progress bar: while a folder is read in idle time it stands in the path's
  // place and shows how far the reading has got; null until a folder read needs it.
  OstProgressControl* GetLoadProgressControl() const { return loadBar_; }
  zut_IndexGrid* GetIndexStrip() const { return strip_.get(); }
  zut_SplitterView* GetSplitter() const { return splitter_; }
  // Splits the left column into the list (top) and the localizer (bottom).
  zut_SplitterView* GetLeftSplitter() const { return leftSplitter_; }
  zut_ToolPanel* GetPanel() const { return panel_.get(); }
  zut_LocalizerViewer* GetLocalizerViewer() const { return localizer_.get(); }
  // The localizer's buttons by control id (ctl::AllLinesButton .. ctl::NextLocalizerButton); null
  // otherwise.
  zut_ImageButton* GetLocalizerButton(int32_t id) const;
  // The pane beside the measurements pane that holds the strip, the grid and the bottom bar.
  CP_Pane* GetImageArea() const;
  CP_Pane* GetDataViewPane() const { return dataViewPane_; }
  int32_t GetStripThickness() const;
  // The splitter between the thumbnail strip and the grid on the strip's axis (shown while the
  // strip is).
  zut_SplitterView* GetStripSplitter() const;

  // The list column as the preferences want it: its stored width (the default when negative),
  // collapsed when that is 0 or the window shows a single file.
  void ApplyColumnPreference(bool singleFile);
  // Before the user has chosen a width of the list (no stored one), the list is widened to show
  // its patients' names whole, to at most two fifths of the window and never taking the image
  // side's least width: when the list is filled,
  // and again when the window is made larger.
  void FitListToNamesWithoutStoredWidth();

  // The localizer split from the preferences: the stored height of the list, three fifths of
  // the column when negative.
  void ApplyLocalizerSplitPreference();
  // The strip's side and thickness from the preferences, and whether it shows.
  void ApplyStripPreferences();
  // The preferences changed (flags: 1 demographics colour, 2 measurement colour): the
  // controller recolours, and the thumbnail strip takes its side and visibility again.
  void ApplyPreferenceChanges(int32_t flags);
  // Moves the thumbnail strip to a side (1 top, 2 left, 3 bottom, 4 right) keeping its
  // thickness, and stores the side in the preferences; with the thumbnails hidden only the
  // preference that they are hidden is stored.
  void SetStripSide(int32_t side);
  void ToggleThumbnails();
  // Opens the patient table's rows down to a level (0 patients .. 4 images) and closes the
  // rows at that level and below.
  void ExpandPatientTableToLevel(int32_t level);

  // The localizer of the current sequence: its list, the shown image with its reference lines.
  void UpdateLocalizer();
  void SelectLocalizerImage(int32_t index);
  // A press on the localizer image at (v, h): picks the frame whose line passes there, the
  // next such frame when the same point is pressed again.
  void LocalizerClicked(int16_t v, int16_t h);
  int32_t GetLocalizerIndex() const { return localizerIndex_; }
  // The text of the localizer popup's chosen item.
  std::string GetLocalizerPopupText() const;
  dk_DicomBaseElem* GetLocalizerList() const { return localizerList_; }

  // Commander
  int32_t ObeyCommand(CommandT command) override;
  bool FindCommandStatus(CommandT command, CP_CommandStatus& status) override;
  void ListenToMessage(const CP_Message& message) override;

  // While a cine plays, the list column's bar and the strip's bar are held.
  void SetCineBusy(bool busy) override;
  bool SetStripDeferredDrawing(bool on) override;

  // DOWindowPort
  void ShowCurrentItem() override;
  void ShowSteppedFrame() override;
  void UpdateSequencePopup() override;
  void ShowViewTable(int32_t viewMode) override;
  void SwitchContentPanes(int32_t mode) override;

 private:
  // The ring, the localizer's line and the sequence buttons follow the current frame.
  void FollowCurrentFrame();
  class AppPort;
  class FolderReader;
  class FileTablePort;
  class GridArea;
  class GridPort;
  class LocalizerState;
  class StripPort;
  class TablePort;

  zut_Prefs* prefs_ = nullptr;
  int32_t id_ = 0;
  zut_BrowserOpenRequest request_;
  // The previous/next-sequence buttons after the tool panel's own frame-button update.
  void UpdateSequenceButtons();
  void BuildLocalizer();
  void BuildListHeader(CP_Pane& listPane);
  // Lists the opened folder (or the one file) in the file table and picks its first file.
  void FillFileTable();
  // The least size from the panes' needs; the window opens filling the work area.
  void FitToScreen();
  void BroadcastToController(int32_t family, int32_t code, dk_Payload payload = {});
  // The MPR checks on the current sequence; true when the sequence can be reformatted.
  bool CheckMPR();
  // An entry of windows/zut_BrowserWinCommands.def: one of the window's own commands, its
  // status rule and its handler.
  struct BrowserCommand;
  // The entry of one of the window's own commands; null for the image window's.
  static const BrowserCommand* FindBrowserCommand(CommandT command);
  // What its commands' status rules read
  BrowserWinStatusInputs GatherBrowserStatusInputs();
  // Its handlers
#define BROWSER_WIN_HANDLER(handler) int32_t handler(CommandT command);
#include "windows/zut_BrowserWinCommands.def"
  void ClearLocalizer();
  void ShowLocalizerImage(int32_t index);
  void UpdateLocalizerButtons();
  void ApplyFrameFieldText(const std::string& text);
  // The all-lines (true) or first/last-lines button was pressed.
  void ApplyLocalizerLinesChoice(bool allLines);
  void ResetLocalizerClicks();
  // The list built again from every file read so far, the user kept at the frame shown.
  void RebuildLoadedList(bool final);
  // Shows what the list now holds: table, tool, localizer and the sequence buttons.
  void ShowBuiltList();
  // Draws the current cell's picture before the window first shows: the first paint shows the
  // frame the user looks at, the other cells follow as each is ready.
  void PrepareCurrentPicture();
  // A folder without a DICOM image whose files view holds pictures (a camera's JPEG photos):
  // the window shows the files view with its first picture. False when there is none.
  bool ShowPicturesOfFolder();

 public:
  // The frames are what a new window is opened for: arrows, Home, End and Space act on them
  // without a click first. Called once the window is on screen.
  void GiveKeyboardToFrames();

 private:
  // Shows a source without images in the files view: the chosen file's elements in the DICOM
  // data view when it is a DICOM file without an image.
  void ShowFilesWithoutImages();
  // Puts the strip on its side at its thickness, or hides it, and the grid and bar beside it.
  void PlaceStrip();
  // The splits the user sets from now on (the list column's width or collapse, the list's
  // height above the localizer, the strip's thickness) are stored in the preferences.
  void KeepSplitsFromNowOn();

  // Whether a settled split is the user's, to be stored (not one the window sets itself).
  bool keepSplits_ = false;
  zut_SplitterView* splitter_ = nullptr;
  zut_SplitterView* leftSplitter_ = nullptr;
  CP_Pane* rightPane_ = nullptr;
  CP_Pane* measurementsPane_ = nullptr;
  CP_Pane* dataViewPane_ = nullptr;
  CP_Pane* localizerPane_ = nullptr;
  GridArea* gridArea_ = nullptr;
  zut_PatientTable* table_ = nullptr;
  zut_FileTable* fileTable_ = nullptr;  // the pane tree's
  // The list's header: the opened path, and the patient-list and files buttons (the pane
  // tree's).
  CP_Pane* listHeaderText_ = nullptr;
  CP_Pane* listHeader_ = nullptr;
  OstProgressControl* loadBar_ = nullptr;  // the pane tree's
  // The header shows the reading's progress while the folder is read, else the path.
  void ShowLoadProgress();
  zut_ImageListPane* listHeaderIcon_ = nullptr;
  zut_ImageButton* patientListButton_ = nullptr;
  zut_ImageButton* filesButton_ = nullptr;
  std::unique_ptr<FileTablePort> fileTablePort_;
  std::unique_ptr<AppPort> appPort_;
  // Marks changed: the thumbnails show them again (the one sequence's, or every one's when
  // `changed` is null) and the patient table redraws its signs.
  void RefreshMarks(const dk_DicomBaseElem* changed);
  std::unique_ptr<zut_FrameGrid> grid_;
  std::unique_ptr<dk_ImageFile> dicomdir_;  // the DICOMDIR source while the list uses it
  std::unique_ptr<GridPort> gridPort_;
  std::unique_ptr<TablePort> tablePort_;
  std::unique_ptr<zut_IndexGrid> strip_;
  std::unique_ptr<StripPort> stripPort_;
  std::unique_ptr<zut_FrameGridWinPort> winGridPort_;
  std::unique_ptr<zut_ToolPanel> panel_;
  std::unique_ptr<zut_LocalizerViewer> localizer_;
  std::unique_ptr<LocalizerState> localizerState_;
  dk_DicomBaseElem* localizerList_ = nullptr;  // not owned: the sequence's or its scope's
  int32_t localizerIndex_ = 0;
  // What the localizer shows: the sequence and frame its red line belongs to.
  dk_SequenceBase* localizerShownFor_ = nullptr;
  int32_t localizerShownFrame_ = 0;
  // The entry of string list 1200 that the empty localizer's popup shows; 0 while it shows an
  // image (or has not been emptied yet).
  int16_t localizerEmptyReason_ = 0;
  // The folder's reading while it goes on.
  std::unique_ptr<zut_SingleProgressDlog> loadProgress_;
  std::unique_ptr<dk_FolderLoad> folderLoad_;
  std::unique_ptr<FolderReader> folderReader_;
  std::chrono::steady_clock::time_point lastBuild_;
  bool waitingForPaint_ = false;
  std::chrono::steady_clock::time_point paintDueSince_;
};
