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
#include "windows/DOControllerDerived.h"
#include "windows/DOControllerPorts.h"
#include "windows/DOControllerRows.h"
#include "windows/DOControllerServices.h"
#include "windows/DOControllerUndo.h"
#include "windows/DODataView.h"
#include "windows/DOModes.h"

class BaseMeasurement;
class CropShape;
class dk_FrameInfo;
class dk_ImageFile;
class dk_SequenceBase;
class zut_ImageBuffer;
class zut_Prefs;
struct DOMaskRecord;
struct DOZoomRecord;
struct FrameDisplayState;
struct SequenceViewState;

// The grid view's tool code for a tool; the hand's for a value that is no tool.
int32_t ViewToolCodeForTool(Tool tool);

class DOController : public dk_M_Listener,
                     public dk_ListController,
                     private DODisplayHistory::Host,
                     private DODerivedSeries::Host,
                     private DORequests::Host {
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
  void SetDataTable(DOTablePort* table) { dataView_.SetTable(table); }
  void SetLineShapes(DOLineShapes* lines) { lineShapes_ = lines; }
  // Crop rectangles are made through this; by default a plain rectangle.
  void SetCropFactory(std::function<std::unique_ptr<CropShape>(const media::Rect& rect)> make);

  // The application's frame cache, whose entries of this window's files go with the window.
  void SetFrameCache(zut_ImageBuffer* cache) { frameCache_ = cache; }
  zut_ImageBuffer* GetFrameCache() const { return frameCache_; }
  // Removes from the cache every frame owned by a file of the patient list or its source.
  void ReleaseCachedFrames();

  dk_PatientListRoot* GetPatientRoot() const { return lists_.PatientRoot(); }
  dk_FolderElem* GetFilesRoot() const { return lists_.FilesRoot(); }

  // State
  int32_t GetScopeMode() const { return scopeMode_; }
  int32_t GetStripSide() const { return stripSide_; }
  void SetStripSide(int32_t side) { stripSide_ = side; }
  bool AreThumbnailsHidden() const { return thumbnailsHidden_ != 0; }
  void SetThumbnailsHidden(bool hidden) { thumbnailsHidden_ = hidden ? 1 : 0; }
  int32_t GetCineRateSetting() const { return cineRate_; }
  // Whether a clip (a sequence of several frames of a per-file modality) plays by itself when
  // it becomes current: the preference sets it, the window's toggle and menu item change it.
  bool IsAutoPlay() const { return autoPlay_ != 0; }
  void SetAutoPlay(bool on) { autoPlay_ = on ? 1 : 0; }
  void SetScopeMode(int32_t mode);
  int32_t GetViewMode() const override { return viewMode_; }
  int32_t GetContentMode() const { return contentMode_; }
  void SetContentMode(int32_t mode);
  Tool GetTool() const { return tool_; }
  Tool GetActiveTool() const { return contentMode_ == kContentImage ? tool_ : Tool::None; }
  void SetTool(Tool tool);
  bool IsMeasurementsPaneShown() const { return measurementsPaneShown_ != 0; }
  void ToggleMeasurementsPane();
  bool ShowsPrivateElements() const { return dataView_.ShowsPrivateElements(); }

  // The current sequence and frame
  dk_SequenceBase* GetCurrentSequence() const override;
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
  // contrast, zoom, pan and crop.
  DODisplayHistory& GetDisplayHistory() { return history_; }
  CP_UndoManager& GetUndoManager() { return history_.GetUndoManager(); }

  // The patient list
  DOLists& GetLists() { return lists_; }
  dk_SequenceBase* GetFirstSequence() const { return lists_.FirstSequence(); }
  dk_SequenceBase* GetLastSequence() const { return lists_.LastSequence(); }
  int32_t CountSequences() { return lists_.CountSequences(); }
  int32_t CountFiles() { return lists_.CountFiles(); }
  // Sequences were added to or removed from the scope (a study or series): the counts are
  // recounted and the localiser lists that point into the scope are dropped.
  void SequencesChanged(dk_DicomBaseElem* scope) override;
  // Positions in the patient table's row order, from 1; 0 / null when there is none.
  int32_t GetRowOfSequence(const dk_SequenceBase* sequence) const {
    return lists_.RowOfSequence(sequence);
  }
  dk_SequenceBase* GetSequenceAtRow(int32_t n) const { return lists_.SequenceAtRow(n); }
  // The files view in depth-first order, folders skipped; null at either end.
  dk_SequenceBase* NextFilesViewItem(dk_DicomBaseElem* item) const {
    return lists_.NextFilesViewItem(item);
  }
  dk_SequenceBase* PreviousFilesViewItem(dk_DicomBaseElem* item) const {
    return lists_.PreviousFilesViewItem(item);
  }
  bool IsCurrentOrAncestor(const dk_DicomBaseElem* node) const;

  // Modification tests behind Revert. Mask: -1 all, 1 window and brightness, 2 orientation,
  // 4 and above further display settings.
  bool IsSequenceModified(dk_SequenceBase* sequence, int32_t mask);
  bool IsCurrentSequenceModified(int32_t mask) {
    return IsSequenceModified(GetCurrentSequence(), mask);
  }

  // The DICOM data view.
  DODataView& GetDataView() { return dataView_; }
  void SetDataViewFile(dk_DicomBaseElem* file) { dataView_.SetFile(file); }
  void RefreshDataView() { dataView_.Refresh(); }
  bool CanAddSummaryField() { return dataView_.CanAddSummaryField(); }
  void AddSummaryFieldFromSelection() { dataView_.AddSummaryFieldFromSelection(); }

  // Changed preferences re-applied to every sequence of both views. Flags: 1 annotation
  // colour, 2 measurement colour, 4 cached pictures stale.
  void ApplyPreferenceChanges(int32_t flags);

  // Marks
  void ApplyMarkCommand();

  // Derived sequences: projections, reslices and split parts.
  DODerivedSeries& GetDerivedSeries() { return derived_; }

 private:
  using Payload = dk_Payload;

  void ApplyPreferencesToSequence(dk_SequenceBase* sequence, int32_t flags, bool* changed);
  void SetCurrentOfView(int32_t viewMode, dk_SequenceBase* sequence);
  void LeaveCurrentSequence();
  int32_t DisplayChangeTarget() const override;
  void DisplayChangeUndone(const DODisplayUndoRecord& record) override;
  void OnSequenceChanged();
  void ShowSequenceInStrip(dk_SequenceBase* sequence);
  void SetViewToolFor(Tool tool);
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
  // What the derived-series part asks of the controller.
  void ShowAsCurrent(dk_SequenceBase* sequence) override;
  void ShowInDataView(dk_SequenceBase* sequence) override { RefreshDataViewFor(sequence); }
  void CountsStale() override { lists_.CountsStale(); }
  void SequenceLeaving(dk_SequenceBase* sequence) override;
  void ClearMask(SequenceViewState* v);
  void OnShapes(int32_t code, BaseMeasurement* shape);
  void PropagateShape(BaseMeasurement* shape);
  void AddPerpendicular(BaseMeasurement* line);
  void OnContextCommand(int32_t code);

  dk_FileSpec fileSpec_;
  int32_t scopeMode_ = kScopeWholeSequence;
  DOWindowPort* window_ = nullptr;
  int32_t viewMode_ = kViewPatientList;
  dk_SequenceBase* currentPatientSequence_ = nullptr;
  dk_SequenceBase* currentFilesSequence_ = nullptr;
  Tool tool_ = Tool::None;
  DOTablePort* patientTable_ = nullptr;
  DOTablePort* fileTable_ = nullptr;
  int32_t contentMode_ = kContentImage;
  uint8_t measurementsPaneShown_ = 0;
  DOFrameGridPort* frameGrid_ = nullptr;
  DOIndexStripPort* indexStrip_ = nullptr;
  int32_t stripSide_ = 2;
  uint8_t thumbnailsHidden_ = 0;
  int32_t cineRate_ = 0;
  uint8_t autoPlay_ = 0;
  // The preference's value when auto play last took it: a later change of the preference
  // reaches the window, another preference's change leaves the user's choice alone.
  int16_t autoPlayPreference_ = -1;
  zut_Prefs* prefs_ = nullptr;
  DOLineShapes* lineShapes_ = nullptr;
  zut_ImageBuffer* frameCache_ = nullptr;
  std::function<std::unique_ptr<CropShape>(const media::Rect& rect)> makeCrop_;
  DOLists lists_{fileTable_};
  DODisplayHistory history_{*this};
  DODerivedSeries derived_{*this,
                           {.patientTable = patientTable_,
                            .indexStrip = indexStrip_,
                            .frameCache = frameCache_,
                            .window = window_}};
  DORequests requests_{*this,
                       {.prefs = prefs_,
                        .frameGrid = frameGrid_,
                        .patientTable = patientTable_,
                        .fileTable = fileTable_,
                        .indexStrip = indexStrip_,
                        .window = window_}};
  DODataView dataView_{{.prefs = prefs_, .window = window_, .frameGrid = frameGrid_}};
};

// The end of a line perpendicular to the line start..end, drawn from its point `foot` in an
// image of width x height: {row, column}; false when no line of at least two pixels fits.
// Also the foot of the perpendicular from a point onto a line.
bool PerpendicularEnd(const int32_t start[2], const int32_t end[2], const int32_t foot[2],
                      int32_t width, int32_t height, int32_t out[2]);
void FootOfPerpendicular(const int32_t start[2], const int32_t end[2], const int32_t point[2],
                         int32_t foot[2]);

// Tree walks in patient-list order: the previous sequence, null at the start.
dk_SequenceBase* FindPreviousSequence(dk_SequenceBase* sequence);
