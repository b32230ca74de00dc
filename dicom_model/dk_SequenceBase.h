#pragma once
// What the viewer shows in one frame grid: an ordered run of frames taken from the image files
// that are the sequence's children. Frames count from 1 in frame-array order; 0 means the
// current frame; an index outside 1..count selects nothing.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceViewState.h"

class dk_ImageFile;
class dk_ImageSource;
class zut_Prefs;
struct FileInfoRecord;

// Sequence types.
constexpr int32_t kSequenceOrdinary = 0;
constexpr int32_t kSequenceMIP = 1;
constexpr int32_t kSequenceMinIP = 2;
constexpr int32_t kSequenceProjection = 3;
constexpr int32_t kSequenceMPRX = 4;
constexpr int32_t kSequenceMPRY = 5;

// What the shared frame image cache holds, as the sequences ask it.
class dk_FrameCacheIndex {
 public:
  virtual ~dk_FrameCacheIndex() = default;
  virtual bool IsEmpty() const = 0;
  virtual bool HasEntry(int32_t frameNumber, uint32_t key) const = 0;
};

// The frame grid's block cached per sequence; the grid owns what the block holds.
struct dk_GridCache {
  std::unique_ptr<uint8_t[]> block;
  int32_t keys[2] = {0, 0};
  uint8_t stale = 0;
  void Clear() {
    block.reset();
    keys[0] = keys[1] = 0;
    stale = 0;
  }
};

class dk_SequenceBase : public dk_ModalityBaseElem {
 public:
  dk_SequenceBase() = default;
  explicit dk_SequenceBase(const FileInfoRecord& record);
  ~dk_SequenceBase() override;

  void GetFileSafeTitle(char* buffer) override;
  media::FourCC GetModality() const override { return kModalityCodeNone; }
  bool HasFrames() const override;
  void GetStartFrame(dk_ImageSource** source, int32_t* frameInFile,
                     const zut_Prefs* prefs) override;

  // The frame-count cache and the copy are the kinds' to fill in.
  virtual void CopyInto(dk_SequenceBase* target) const;
  virtual bool AreAllSourcesOpen() { return false; }
  virtual dk_DicomBaseElem* GetLocaliserScope() { return nullptr; }
  virtual dk_DicomBaseElem* GetPatient() { return nullptr; }
  virtual bool IsDicom() { return false; }
  virtual int32_t GetFrameCount() { return 0; }
  virtual dk_ImageFile* GetCurrentFile() { return nullptr; }
  virtual media::ComponentInstance GetCurrentDataSet() { return nullptr; }
  virtual bool IsUltrasound() { return false; }
  virtual const UltrasoundRegion* GetUltrasoundRegions() { return nullptr; }
  virtual int32_t GetUltrasoundRegionCount() { return 0; }
  // Appends the other sequence's frames and files; the caller then removes and deletes it.
  virtual void AppendSequence(dk_SequenceBase* other);
  virtual bool CanCalculateMIP() { return false; }
  virtual bool CanCalculateMPR() { return false; }
  // Fills this new sequence with part `part` (1-based) of `parts` of the source: every n-th
  // frame (mode 0) or a consecutive run (mode not 0). The caller links it into the tree.
  virtual void BuildSubset(dk_SequenceBase* source, int32_t part, int32_t parts, uint8_t mode);
  // Fills this new sequence with the frames of the parts that start at `firstPart` among its
  // siblings, in their original order.
  virtual void JoinSequences(dk_SequenceBase* firstPart);

  // Timing (milliseconds; speed in 16.16, 1.0 = as recorded). The playback speed and rate
  // follow the preferences' fixed frame rate when it is chosen (null: the defaults).
  float GetTotalDuration();
  float GetFrameDuration(int32_t index);
  float GetTimeOfFrame(int32_t index);
  int32_t GetFrameAtTime(float time);
  int32_t GetPlaybackSpeed(const zut_Prefs* prefs);
  float GetPlaybackRate(const zut_Prefs* prefs);
  void SetPlaybackRate(float framesPerSecond);

  // Localisers
  bool IsLocaliserSequence();
  bool IsLocaliserImage();

  // Frame array
  void BuildFrameArray();
  dk_SequenceFrameInfo* GetFrameInfoArray();
  dk_FrameInfo* GetFrameInfo(int32_t index);
  dk_ImageFile* GetFrameElement(int32_t index);
  int32_t FindFrameOfElement(const dk_ImageFile* element);
  int32_t SetCurrentFrame(int32_t index);
  int32_t GetCurrentFrame() const { return frameInfo_.currentFrame; }
  dk_ImageSource* GetCurrentImageSource();
  int32_t CountFramesWithFlags(int32_t bits) const;
  // Some frame was found damaged (dk_FrameInfo::damage).
  bool HasDamagedFrame() const;
  // The frame an index strip shows: the preferences choose the first or the representative
  // frame (null: the defaults). Kept once found.
  int32_t GetStartFrame(const zut_Prefs* prefs);
  dk_FrameInfo* GetStartFrameInfo(const zut_Prefs* prefs);
  [[nodiscard]] media::OSErr GetFrameSize(dk_FrameSize* size);
  [[nodiscard]] media::OSErr GetDisplaySize(dk_FrameSize* size);
  [[nodiscard]] media::OSErr GetRegionBounds(uint32_t* unsignedLow, int32_t* signedLow,
                                             uint32_t* unsignedHigh, int32_t* signedHigh);
  // The union of the window limits of the described frames (frames of real values left out), in
  // stored values; and the union over the frames of real values, in their real values (false
  // when none is described yet). The widest width grows by as much as the frames' centres
  // together pass the widest span of one frame's: frames of values far apart (a parametric map
  // whose frames hold -1..2 and 9..12) fit in one window, not each in one of its own.
  bool GetRealRegionBounds(double* minWidth, double* lowCentre, double* maxWidth,
                           double* highCentre);

  // View state
  SequenceViewState* GetViewState();
  void ResetViewState();
  bool HasFrameRange() const { return viewState_ != nullptr && viewState_->subtractionOn != 0; }
  bool IsFrameInRange(int32_t index);

  // Shapes over frames
  bool HasFrameShapes();
  bool HasFrameAdjustment();
  BaseMeasurement* GetSelectedShape();
  void DeleteSelectedShape();
  void DeleteFrameShapes(int32_t index);
  void RemoveShapeFromAllFrames(BaseMeasurement* shape);
  void RemoveSharedShapes();
  // Puts the shape on every frame that lacks it and marks it shared by all frames. It keeps its
  // name: a frame's own shape of the same label number takes the frame's next number, another
  // shared shape the next number free on every frame.
  void ShareShapeWithAllFrames(BaseMeasurement* shape);
  // After frames were copied in from other sequences (a split, a join, a copy): the shapes
  // they shared become this sequence's own, one object per shared shape on every frame, so
  // that no shape is held by two sequences and no frame holds two copies of one shared shape.
  // The copies that joined parts hold of one shared shape become one, the first frame's; two
  // different shared shapes of one name both stay, one of them renamed.
  void TakeOverSharedShapes();

  // Calibration and content
  void GetPixelSpacing(float* rowSpacing, float* columnSpacing);
  bool HasPixelSpacing();
  bool HasOverlayData();

  // Frame cache: the frame number in its file and the key it is cached under; both 0 for a frame
  // that is not cached (one of a file the run wrote itself).
  void GetFrameCacheKey(int32_t index, int32_t* frameNumber, uint32_t* key);
  bool AllFramesCached(const dk_FrameCacheIndex* cache);

  int32_t GetSequenceType() const { return sequenceType_; }
  void SetSequenceType(int32_t type) { sequenceType_ = type; }
  int32_t GetSplitPart() const { return splitPart_; }
  int32_t GetSplitPartCount() const { return splitPartCount_; }
  uint8_t GetSplitMode() const { return splitMode_; }
  void SetSplit(int32_t part, int32_t count) {
    splitPart_ = part;
    splitPartCount_ = count;
  }
  // How many derived sequences have been made of this one and are still in the list.
  int32_t GetDerivedCounter() const { return derivedCounter_; }
  void SetDerivedCounter(int32_t n) { derivedCounter_ = n; }
  // A derived sequence's number among those made of its source, given when it is made: its
  // name keeps it while further sequences are made of it in turn.
  int32_t GetDerivedNumber() const { return derivedNumber_; }
  void SetDerivedNumber(int32_t n) { derivedNumber_ = n; }

  // Derived series: the source frames a derived sequence was made of, and its source.
  void SetDerivedRange(int32_t first, int32_t last) {
    derivedRange_[0] = first;
    derivedRange_[1] = last;
  }
  int32_t GetDerivedFirst() const { return derivedRange_[0]; }
  int32_t GetDerivedLast() const { return derivedRange_[1]; }
  // The source outlives nothing made of it: once it is deleted (or rejoined, when it was a
  // part) this answers null.
  dk_SequenceBase* GetSourceSequence() const {
    return sourceAlive_.expired() ? nullptr : sourceSequence_;
  }
  void SetSourceSequence(dk_SequenceBase* source);
  void SetModalityCache(media::FourCC modality) { modalityCache_ = modality; }
  // Replaces the frame records by `count` fresh ones and makes `count` the frame count; false
  // (no records, count unchanged) when memory runs out.
  bool ResetFrameRecords(int32_t count);
  // The distance between the slices of a stack of parallel slices, from the positions of frames
  // 2 and 3; 0 when their orientations differ or are unknown, or with fewer than three frames.
  // The fallback for slices without positions is minus the first file's slice spacing. Settles
  // the slice direction and, on its first call, the slice axis.
  float ComputeSliceSpacing();
  // Whether every frame from `start` up to the one before `end` lies in the plane orientation of
  // frame `end` (0: the current frame).
  bool SameOrientationInRange(int32_t start, int32_t end);
  // 1 axial, 2 coronal, 3 sagittal slices; -1 until ComputeSliceSpacing settles it.
  int32_t GetSliceAxis() const { return sliceAxis_; }
  // 0..5 by the dominant component of the plane normal and its sign; -1 when not set.
  virtual int32_t GetSliceDirection() const { return -1; }
  virtual void SetSliceDirection(int32_t direction) {}
  dk_GridCache& GridCache() { return gridCache_; }
  bool IsCopy() const { return isCopy_ != 0; }
  // A derived sequence (MIP, MPR) that has been written to files.
  bool IsSaved() const { return saved_ != 0; }
  void SetSaved(bool saved) { saved_ = saved ? 1 : 0; }

 protected:
  // The member-by-member copy that a kind's Clone runs before CopyInto.
  void CopyFieldsInto(dk_SequenceBase* target) const;
  dk_SequenceFrameInfo& FrameInfo() { return frameInfo_; }
  int32_t CachedFrameCount() const { return frameInfo_.frameCount; }
  void SetCachedFrameCount(int32_t n) { frameInfo_.frameCount = n; }
  bool HoldsOneFile() const { return childCount_ == 1; }

  mutable media::FourCC modalityCache_ = kModalityCodeUnknown;

 private:
  void ComputeFrameDurations();
  void CopySplitFieldsFrom(const dk_SequenceBase& from);

  template <typename Fn>
  void ForEachFrame(Fn&& fn);
  template <typename Fn>
  void ForEachFile(Fn&& fn) const;

  std::unique_ptr<SequenceViewState> viewState_;
  dk_SequenceFrameInfo frameInfo_;
  int32_t splitPart_ = 0;
  int32_t splitPartCount_ = 0;
  uint8_t splitMode_ = 0;
  int32_t sequenceType_ = kSequenceOrdinary;
  dk_SequenceBase* sourceSequence_ = nullptr;
  std::weak_ptr<const bool> sourceAlive_;
  // Made the first time the sequence becomes a source; expires with it.
  std::shared_ptr<const bool> lifetime_;
  int32_t derivedCounter_ = 0;
  int32_t derivedNumber_ = 0;
  int32_t derivedRange_[2] = {0, 0};
  uint8_t saved_ = 0;
  int32_t sliceAxis_ = -1;
  int16_t hasPixelSpacing_ = -1;
  int16_t hasOverlayData_ = -1;
  int32_t startFrame_ = -1;
  dk_GridCache gridCache_;
  uint8_t isCopy_ = 0;
};

// Whether the preferences (null: the defaults) choose one fixed playback rate.
bool IsFixedFrameRatePreferred(const zut_Prefs* prefs);

// The first sequence of the list: first patient, study, series, sequence; null when none.
dk_SequenceBase* GetFirstSequence(dk_DicomBaseElem* root);
// The next sequence in patient-tree order, null at the end.
dk_SequenceBase* FindNextSequence(dk_SequenceBase* sequence);
