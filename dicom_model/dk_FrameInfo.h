#pragma once
// One record per frame of a sequence (where the frame comes from and how it is shown), and the
// array of them with the frame count, current frame and playback speed.

#include <cstdint>
#include <memory>
#include <vector>

#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_FrameShapes.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"

class dk_ImageFile;
class dk_ImageSource;

// A frame's crop shape: only its bounds matter to the object model. The crop measurement is
// one too; the names stay apart from the measurement's own copy and bounds.
class CropShape {
 public:
  virtual ~CropShape() = default;
  virtual std::unique_ptr<CropShape> CloneCrop() const = 0;
  virtual media::Rect GetCropBounds() const = 0;
};

// Whether a decoder's answer says that the frame's data is damaged (rather than that memory ran
// out, the decode was stopped or the file went).
bool IsDamageAnswer(media::OSErr err);

// The unit of the pixel aspect pair the data set gives (1000 = a ratio of 1).
constexpr int32_t kPixelAspectUnit = 1000;

struct dk_FrameSize {
  int16_t height = 0;
  int16_t width = 0;
};

class dk_FrameInfo {
 public:
  dk_FrameInfo() = default;
  virtual ~dk_FrameInfo();
  dk_FrameInfo(const dk_FrameInfo&) = delete;
  dk_FrameInfo& operator=(const dk_FrameInfo&) = delete;

  // Everything but the file, the source and the frame number; shapes shared by all frames are
  // shared, the others and the crop cloned.
  void CopyFrom(const dk_FrameInfo& source);
  void AddFlags(int32_t bits) { flags = bits == -1 ? -1 : (flags | bits); }
  [[nodiscard]] media::OSErr SetRegion(uint32_t unsignedLow, uint32_t unsignedHigh,
                                       int32_t signedLow, int32_t signedHigh);
  // The crop shape's bounds; all zero without one.
  media::Rect GetCropRect() const;
  [[nodiscard]] media::OSErr GetImageSize(dk_FrameSize* size);
  // The image size stretched by the pixel aspect, exchanged for a quarter turn.
  [[nodiscard]] media::OSErr GetAspectCorrectedSize(dk_FrameSize* size, bool applyAspect);
  // A pixel's height over its width (row spacing over column spacing) as 16.16; 0 when
  // unknown. Every road that draws the frame corrects by this one value.
  int32_t GetPixelAspectRaw();
  // The same, inverted for a quarter turn.
  int32_t GetPixelAspect();
  bool HasMarkedShape() const { return shapes.HasMarkedShape(); }

  dk_ImageFile* element = nullptr;
  dk_ImageSource* imageSource = nullptr;
  int32_t frameNumber = -1;
  FrameDisplayState display;
  // 0 none, n > 0 the n-th built-in table, -n the n-th user table.
  int32_t colorTable = 0;
  int32_t adjustment = 0;
  FrameShapesMgr shapes;
  std::unique_ptr<CropShape> crop;
  uint32_t unsignedLow = 0, unsignedHigh = 0;
  int32_t signedLow = 0, signedHigh = 0;
  // A frame of real values keeps its window limits in them: its stored values stand for other
  // values than another frame's (StoredPixelDescription).
  double realMinWidth = 0, realMaxWidth = 0, realLowCentre = 0, realHighCentre = 0;
  int32_t storedMinimum = 0, storedMaximum = 0;
  float duration = 0;
  dk_FrameSize size;
  int32_t flags = 0;
  // What decoding the frame answered when it found the frame's data damaged (IsDamageAnswer),
  // 0 while it has not: a damaged frame is not decoded again on every drawing (its decoder may be
  // a process that its data ends, started anew each time) until its damage is forgotten.
  media::OSErr damage = 0;
  int32_t pixelValueUnit = -1;
  uint8_t documentFlag = 0;
  double documentValue = 0;
};

// Frame indices: -1 all frames, 0 the current frame, 1..count one frame.
class dk_SequenceFrameInfo {
 public:
  dk_SequenceFrameInfo() = default;
  virtual ~dk_SequenceFrameInfo() = default;
  dk_SequenceFrameInfo(const dk_SequenceFrameInfo&) = delete;
  dk_SequenceFrameInfo& operator=(const dk_SequenceFrameInfo&) = delete;

  // Null for an index that selects no single frame.
  dk_FrameInfo* At(int32_t index) const;
  int32_t RecordCount() const { return recordCount_; }
  // Replaces the records by `count` default ones (false when memory runs out: none then).
  bool Allocate(int32_t count);
  void Clear();
  void Swap(dk_SequenceFrameInfo& other);
  // The time each frame ends: its duration and those of the frames before it, summed in the
  // order they play. Made on first use after the records or their durations were made (a cine
  // asks at every frame it draws; a walk over the frames then would keep a core busy for a
  // sequence of very many).
  const std::vector<float>& FrameEnds();
  void ForgetFrameEnds() { ends_.clear(); }

  void SetWindow(int32_t index, float width, float centre);
  void SetDefaultWindow(int32_t index, float width, float centre);
  void ResetWindow(int32_t index);
  void SetBrightnessContrast(int32_t index, int32_t brightness, int32_t contrast);
  void ToggleInvert(int32_t index);
  void ClearInvertAll();
  void ClearFlips(int32_t index);
  void SetFitToWindow(int32_t index, bool fit);
  void ResetAdjustments(int32_t index);
  void SetAdjustment(int32_t index, int32_t value);
  // Every frame gets its own copy of the crop.
  void SetCropAll(const CropShape& crop);
  void ClearCropAll();
  void ToggleFlipVertical(int32_t index);
  void ToggleFlipHorizontal(int32_t index);
  void Rotate(int32_t index, int16_t angle);
  void SetZoom(int32_t index, int32_t zoom);
  void SetPanOffset(int32_t index, const int32_t pan[2]);
  // Zoom 1.0, no crop, fit to window and playback speed 1.0; the pan is kept.
  void ResetDisplay(int32_t index);
  // The frames' damage is forgotten: they are decoded again when next drawn.
  void ForgetDamage(int32_t index);
  bool HasChanges(int32_t index, int32_t flags);
  bool AllFramesSameSize();
  [[nodiscard]] media::OSErr GetFrameSize(dk_FrameSize* size, bool oneFile);
  [[nodiscard]] media::OSErr GetDisplaySize(dk_FrameSize* size, bool oneFile);

  int32_t frameCount = -1;
  int32_t currentFrame = 0;
  int32_t playbackSpeed = kFixedOne;
  uint8_t durationsValid = 0;

 private:
  template <typename Fn>
  void ForFrames(int32_t index, Fn&& fn);

  std::unique_ptr<dk_FrameInfo[]> records_;
  int32_t recordCount_ = 0;
  std::vector<float> ends_;
  // The records count in the memory budget: a file of a million small frames holds a million.
  BudgetAccount memory_{Budget::kMemory};
};
