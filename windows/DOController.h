#pragma once
// The window's controller: it owns the window's patient list and files view, knows which
// sequence and frame are current, which tool is chosen and whether display changes apply to
// the current frame (scope 1) or to every frame of the sequence (scope 2), and carries out the
// messages that the window's tables, grids and commands broadcast.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ListController.h"
#include "dicom_model/dk_Message.h"
#include "kit/CP_UndoManager.h"
#include "windows/DOControllerPorts.h"

class BaseMeasurement;
class CropShape;
class dk_FrameInfo;
class dk_ImageFile;
class dk_SequenceBase;
class zut_ImageBuffer;
class zut_Prefs;
struct DODisplayUndoRecord;
struct DOMaskRecord;
struct DOZoomRecord;
struct FrameDisplayState;
struct SequenceViewState;

enum DOScopeMode : int32_t { kScopeCurrentFrame = 1, kScopeWholeSequence = 2 };
enum DOViewMode : int32_t { kViewPatientList = 1, kViewFiles = 2 };
enum DOContentMode : int32_t { kContentImage = 1, kContentDicomData = 2 };

// Controller tool numbers. The grid view numbers its tools the same way except for 4, 5, 6.
enum DOTool : int32_t {
  kToolHand = 2,
  kToolZoom = 3,
  kToolWindowLevel = 4,
  kToolBrightnessContrast = 5,
  kToolCrop = 6,
  kToolSelect = 7,
  kToolCalibrate = 8,
  kToolDistance = 9,
  kToolAngle = 10,
  kToolRectangle = 11,
  kToolEraser = 12,
  kToolEllipse = 13,
  kToolPolygon = 14,
  kToolDensity = 15,
  kToolComment = 16,
  kToolArrow = 17,
};

// The grid view's tool code for a controller tool.
int32_t ViewToolCodeForTool(int32_t tool);

class DOController : public dk_M_Listener, public dk_ListController {
 public:
  // `prefs` may be null: defaults then, and nothing is stored.
  DOController(DOWindowPort* window, zut_Prefs* prefs);
  ~DOController() override;

  int32_t ListenToMessage(dk_Message* message) override;

  // Wiring
  void SetFileSpec(const dk_FileSpec& spec) { fileSpec_ = spec; }
  const dk_FileSpec& GetFileSpec() const { return fileSpec_; }
  void SetFrameGrid(DOFrameGridPort* grid);
  void SetIndexStrip(DOIndexStripPort* strip);
  void SetPatientTable(DOTablePort* table) { patientTable_ = table; }
  void SetFileTable(DOTablePort* table) { fileTable_ = table; }
  // The files view's current item, as the file list's filling chose it.
  void SetCurrentFilesSequence(dk_SequenceBase* sequence) { currentFilesSequence_ = sequence; }
  dk_SequenceBase* GetCurrentFilesSequence() const { return currentFilesSequence_; }
  void SetDataTable(DOTablePort* table) { dataTable_ = table; }
  void SetLineShapes(DOLineShapes* lines) { lineShapes_ = lines; }
  // Crop rectangles are made through this; by default a plain rectangle.
  void SetCropFactory(std::function<std::unique_ptr<CropShape>(const media::Rect& rect)> make);

  // The application's frame cache, whose entries of this window's files go with the window.
  void SetFrameCache(zut_ImageBuffer* cache) { frameCache_ = cache; }
  zut_ImageBuffer* GetFrameCache() const { return frameCache_; }
  // Removes from the cache every frame owned by a file of the patient list or its source.
  void ReleaseCachedFrames();

  dk_PatientListRoot* GetPatientRoot() const { return patientRoot_.get(); }
  dk_FolderElem* GetFilesRoot() const { return filesRoot_.get(); }

  // State
  int32_t GetScopeMode() const { return scopeMode_; }
  int32_t GetStripSide() const { return stripSide_; }
  void SetStripSide(int32_t side) { stripSide_ = side; }
  bool AreThumbnailsHidden() const { return thumbnailsHidden_ != 0; }
  void SetThumbnailsHidden(bool hidden) { thumbnailsHidden_ = hidden ? 1 : 0; }
  int32_t GetCineRateSetting() const { return cineRate_; }
  bool IsAutoPlay() const { return autoPlay_ != 0; }
  void SetScopeMode(int32_t mode);
  int32_t GetViewMode() const { return viewMode_; }
  int32_t GetContentMode() const { return contentMode_; }
  void SetContentMode(int32_t mode);
  int32_t GetTool() const { return tool_; }
  int32_t GetActiveTool() const { return contentMode_ == kContentImage ? tool_ : 0; }
  void SetTool(int32_t tool);
  bool IsMeasurementsPaneShown() const { return measurementsPaneShown_ != 0; }
  void ToggleMeasurementsPane();
  bool ShowsPrivateElements() const { return showPrivate_ != 0; }
  bool IsDataTreeCollapsed() const { return dataTreeCollapsed_ != 0; }

  // The current sequence and frame
  dk_SequenceBase* GetCurrentSequence() const;
  SequenceViewState* GetCurrentViewState() const;
  dk_FrameInfo* GetCurrentFrameInfo() const;
  FrameDisplayState* GetCurrentFrameDisplayState() const;
  bool IsCurrentFrameReoriented() const;
  bool IsCurrentFrameCentred() const;
  bool HasCurrentImage() const;
  bool IsCurrentFileDicomGreyscale() const;
  bool IsCurrentSequenceDicom() const;
  void SelectSequence(dk_SequenceBase* sequence) override;
  void GoToFrame(int32_t n);

  // Undo of the display changes made in this window: window and level, brightness and
  // contrast, zoom, pan and crop. What it holds belongs to the sequence shown when it was made
  // and is forgotten when another sequence is shown.
  CP_UndoManager& GetUndoManager() { return undo_; }
  // The Edit menu's words in the interface language.
  void UpdateUndoTexts();
  void UndoDisplayChange(const DODisplayUndoRecord& record);
  bool IsUndoRecordCurrent(const DODisplayUndoRecord& record) const;
  // What the frames of the current scope show now, to be put back with UndoDisplayChange
  // (a dialog's preview cancelled); false when there is no current sequence.
  bool SnapshotDisplay(int16_t name, DODisplayUndoRecord* record);
  // While off, display changes are applied without being kept for undo (a preview).
  void SetUndoRecording(bool on) { undoRecording_ = on; }

  // The patient list
  dk_SequenceBase* GetFirstSequence() const;
  dk_SequenceBase* GetLastSequence() const;
  int32_t CountSequences();
  int32_t CountFiles();
  // Sequences were added to or removed from the scope (a study or series): the counts are
  // recounted and the localiser lists that point into the scope are dropped.
  void SequencesChanged(dk_DicomBaseElem* scope);
  // Positions in the patient table's row order, from 1; 0 / null when there is none.
  int32_t GetRowOfSequence(const dk_SequenceBase* sequence) const;
  dk_SequenceBase* GetSequenceAtRow(int32_t n) const;
  bool IsCurrentOrAncestor(const dk_DicomBaseElem* node) const;
  // The files view in depth-first order, folders skipped; null at either end.
  dk_SequenceBase* NextFilesViewItem(dk_DicomBaseElem* item) const;
  dk_SequenceBase* PreviousFilesViewItem(dk_DicomBaseElem* item) const;

  // Modification tests behind Revert. Mask: -1 all, 1 window and brightness, 2 orientation,
  // 4 and above further display settings.
  bool IsSequenceModified(dk_SequenceBase* sequence, int32_t mask);
  bool IsCurrentSequenceModified(int32_t mask) {
    return IsSequenceModified(GetCurrentSequence(), mask);
  }

  // The DICOM data view: the file it shows, refilled only after the file changed or the
  // private elements were switched.
  void SetDataViewFile(dk_DicomBaseElem* file);
  void RefreshDataView();
  // True when the data view's selected row is an element directly below a group row, not a
  // sequence, and not yet a summary field.
  bool CanAddSummaryField();
  void AddSummaryFieldFromSelection();

  // Changed preferences re-applied to every sequence of both views. Flags: 1 annotation
  // colour, 2 measurement colour, 4 cached pictures stale.
  void ApplyPreferenceChanges(int32_t flags);

  // Marks
  void ApplyMarkCommand();

  // Derived sequences
  // The new derived sequence's row right after the row of `after`.
  void AddPatientRowForDerived(dk_SequenceBase* after, dk_SequenceBase* derived);
  // Takes a derived sequence out of the list, its row and strip item with it, and deletes it.
  void DeleteDerivedSequence(dk_SequenceBase* derived);
  // Unsaved derived sequences of the patient list: MIP/MinIP images and MPR reslices.
  void CountUnsavedDerived(int32_t* projections, int32_t* reformats);
  bool HasUnsavedDerived();
  // Asks for a folder and saves every unsaved derived sequence into a folder of its own there;
  // the first failure is shown and answered, and the sequences it hit stay unsaved.
  [[nodiscard]] int32_t SaveAllUnsavedDerived(int32_t projections, int32_t reformats);

 private:
  using Payload = dk_Payload;

  void ApplyPreferencesToSequence(dk_SequenceBase* sequence, int32_t flags, bool* changed);
  void SetCurrentOfView(int32_t viewMode, dk_SequenceBase* sequence);
  void LeaveCurrentSequence();
  // Before a display change: the values it may change, of the frames `target` names (0 the
  // current frame, -1 all); false when there is nothing to change.
  bool BeginDisplayChange(int16_t name, int32_t changeKind, int32_t target,
                          DODisplayUndoRecord* record);
  // After it: posted for undo when the values changed.
  void EndDisplayChange(DODisplayUndoRecord&& record);
  void ForgetUndo();
  void OnSequenceChanged();
  void ShowSequenceInStrip(dk_SequenceBase* sequence);
  void SetViewToolFor(int32_t tool);
  int32_t FamilyTarget(int32_t family, const Payload& payload) const;
  void Changed(int32_t kind, int32_t target, bool redrawItems = true);
  void RefreshDataViewFor(dk_SequenceBase* sequence);
  void AfterFrameMove(int32_t oldFrame, bool redrawPatientTableAlways);
  void SelectTableRowOf(dk_SequenceBase* sequence);

  // Message handlers, by family.
  void OnWindowCommand(int32_t code, const Payload& payload);
  void OnViewSwitch(int32_t viewMode);
  void OnPatientRow(dk_DicomBaseElem* node);
  void OnFileRow(dk_DicomBaseElem* node);
  void OnGoToFrame(int32_t n);
  void OnToggleOneUp(int32_t item);
  void OnStripItem(int32_t item);
  void OnLayout(int32_t packed);
  void OnNavigate(int32_t code, const Payload& payload);
  void OnSequenceStep(int32_t code, const Payload& payload);
  void OnOrientation(int32_t code, const Payload& payload);
  void OnDisplay(int32_t code, const Payload& payload);
  void OnZoom(const DOZoomRecord& record);
  void OnCrop(const media::Rect* rect);
  void OnCalibrate(float value);
  void OnRevert();
  void OnMaskSubtraction(const DOMaskRecord* record);
  void HandleProjectionMessage(int32_t code, const Payload& payload);
  void HandleReformatMessage(int32_t code, const Payload& payload);
  // The derived sequence made current, its row selected, the strip built again with `stripItem`
  // selected, and the window refreshed.
  void ShowDerived(dk_SequenceBase* derived, int32_t stripItem);
  void StripRebuilt(dk_SequenceBase* shown, int32_t item);
  // Split into n parts (negative: alternating frames), or rejoin the parts when n is 0.
  void OnSplit(int32_t n);
  void OnRejoin(dk_SequenceBase* part);
  void ReleaseFramesOf(dk_SequenceBase* sequence);
  void HandleSaveDerivedMessage();
  void ClearMask(SequenceViewState* v);
  void OnDataTree(int32_t code);
  void OnDataKey(int32_t code);
  void OnShapes(int32_t code, BaseMeasurement* shape);
  void PropagateShape(BaseMeasurement* shape);
  void AddPerpendicular(BaseMeasurement* line);
  void OnContextCommand(int32_t code);
  void RunExport(int32_t code);
  void RunFileRequest(int32_t family, int32_t code);
  // The node a patient-table row stands for, by its level, with the scope of that level.
  dk_SequenceBase* PickByPatientRow(int32_t* scope, dk_ImageFile** file, int32_t* frame);

  dk_FileSpec fileSpec_;
  std::unique_ptr<dk_PatientListRoot> patientRoot_;
  std::unique_ptr<dk_FolderElem> filesRoot_;
  int32_t scopeMode_ = kScopeWholeSequence;
  DOWindowPort* window_ = nullptr;
  int32_t viewMode_ = kViewPatientList;
  dk_SequenceBase* currentPatientSequence_ = nullptr;
  dk_SequenceBase* currentFilesSequence_ = nullptr;
  int32_t tool_ = 0;
  DOTablePort* patientTable_ = nullptr;
  DOTablePort* fileTable_ = nullptr;
  int32_t contentMode_ = kContentImage;
  DOTablePort* dataTable_ = nullptr;
  uint8_t showPrivate_ = 0;
  uint8_t dataTreeCollapsed_ = 0;
  dk_DicomBaseElem* dataViewFile_ = nullptr;
  bool dataViewStale_ = false;
  uint8_t measurementsPaneShown_ = 0;
  DOFrameGridPort* frameGrid_ = nullptr;
  DOIndexStripPort* indexStrip_ = nullptr;
  int32_t stripSide_ = 2;
  uint8_t thumbnailsHidden_ = 0;
  int32_t cineRate_ = 0;
  uint8_t autoPlay_ = 0;
  int32_t sequenceCount_ = -1;
  int32_t fileCount_ = -1;
  zut_Prefs* prefs_ = nullptr;
  DOLineShapes* lineShapes_ = nullptr;
  zut_ImageBuffer* frameCache_ = nullptr;
  std::function<std::unique_ptr<CropShape>(const media::Rect& rect)> makeCrop_;
  // Counts the sequences shown and removed: an undo record of another count is stale.
  uint32_t sequenceEpoch_ = 0;
  bool undoRecording_ = true;
  CP_UndoManager undo_;
};

// The end of a line perpendicular to the line start..end, drawn from its point `foot` in an
// image of width x height: {row, column}; false when no line of at least two pixels fits.
// Also the foot of the perpendicular from a point onto a line.
bool PerpendicularEnd(const int32_t start[2], const int32_t end[2], const int32_t foot[2],
                      int32_t width, int32_t height, int32_t out[2]);
void FootOfPerpendicular(const int32_t start[2], const int32_t end[2], const int32_t point[2],
                         int32_t foot[2]);

// A new derived sequence into the tree: for modalities whose slices form one sequence in a
// series of its own after the series of `after` (null: the source), else after `after` among the
// source's siblings. Answers it; null (and it is destroyed) when the source is not in a tree.
dk_SequenceBase* InsertDerivedSequence(dk_SequenceBase* source,
                                       std::unique_ptr<dk_SequenceBase> derived,
                                       dk_SequenceBase* after);
// Takes a derived sequence out of its parent (and a series made only for it out of its study),
// counts it off its source, and hands it back.
std::unique_ptr<dk_SequenceBase> RemoveDerivedSequence(dk_SequenceBase* derived);

// Tree walks in patient-list order: the previous sequence, null at the start.
dk_SequenceBase* FindPreviousSequence(dk_SequenceBase* sequence);
