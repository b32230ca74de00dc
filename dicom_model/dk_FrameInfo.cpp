/*
 * Holds the frame records of a sequence, works out their sizes and applies display changes to one
 * frame or to all. The setters go through ForFrames, where index -1 means all records, 0 the
 * current frame and 1 the first; an index out of range changes nothing. Sizes start in
 * GetImageSize, which keeps what the image source answers, pass through GetAspectCorrectedSize for
 * pixel shape and rotation, and end in the sequence-wide maxima. No record can be reached until
 * Allocate has succeeded.
 */
#include "dicom_model/dk_FrameInfo.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"

namespace {

// `fixed` is 16.16, and the added half rounds to nearest: 3 x 1.5 is 294912, plus 32768 is 327680,
// which shifts down to 5.
int64_t FixedMulRound(int32_t value, int64_t fixed) {
  return (static_cast<int64_t>(value) * fixed + kFixedHalf) >> 16;
}

// `fixed` must be above zero. Half the divisor is added to round to nearest: 100 / 0.75 is
// (6553600 + 24576) / 49152 = 133.
int64_t FixedDivRound(int32_t value, int64_t fixed) {
  return ((static_cast<int64_t>(value) << 16) + fixed / 2) / fixed;
}

// A corrected size whose stretched side is past what a frame size holds: both sides scaled down
// together, so that the longer one is the largest size and the shape stays.
dk_FrameSize FitFrameSize(int64_t height, int64_t width) {
  constexpr int64_t kMost = INT16_MAX;
  const int64_t longer = std::max(height, width);
  if (longer > kMost) {
    // 40000 x 20000 becomes 32767 x 16384. The lower bound of 1 keeps a very thin side from
    // rounding away to 0, which GetImageSize would take for an unknown size.
    height = std::max<int64_t>(1, (height * kMost + longer / 2) / longer);
    width = std::max<int64_t>(1, (width * kMost + longer / 2) / longer);
  }
  return {static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

bool IsQuarterTurn(int16_t rotation) { return rotation == 90 || rotation == 270; }

}  // namespace

dk_FrameInfo::~dk_FrameInfo() {
  element = nullptr;
  imageSource = nullptr;
}

// Tells the codec errors that count as damage from other failures, such as the paramErr
// GetImageSize gives for a frame without a usable source.
bool IsDamageAnswer(media::OSErr err) {
  return err == media::codecErr || err == media::codecBadDataErr ||
         err == media::codecDataVersErr || err == media::codecSizeErr;
}

// Takes over how the other frame is shown, with its limits, size and shapes. The element, image
// source, frame number and remembered damage are not touched, so this record goes on reading its
// own image.
void dk_FrameInfo::CopyFrom(const dk_FrameInfo& s) {
  if (&s == this) return;
  display = s.display;
  colorTable = s.colorTable;
  adjustment = s.adjustment;
  // A clone, so that a later change to one record's crop leaves the other's alone.
  crop = s.crop != nullptr ? s.crop->CloneCrop() : nullptr;
  shapes.CopyFrom(s.shapes);
  unsignedLow = s.unsignedLow;
  unsignedHigh = s.unsignedHigh;
  signedLow = s.signedLow;
  signedHigh = s.signedHigh;
  realMinWidth = s.realMinWidth;
  realMaxWidth = s.realMaxWidth;
  realLowCentre = s.realLowCentre;
  realHighCentre = s.realHighCentre;
  storedMinimum = s.storedMinimum;
  storedMaximum = s.storedMaximum;
  duration = s.duration;
  size = s.size;
  flags = s.flags;
  pixelValueUnit = s.pixelValueUnit;
  documentFlag = s.documentFlag;
  documentValue = s.documentValue;
}

// Takes all four bounds or none: if either range is upside down, the old values stay and paramErr
// is answered. A range of a single value (low equal to high) is accepted.
media::OSErr dk_FrameInfo::SetRegion(uint32_t uLow, uint32_t uHigh, int32_t sLow, int32_t sHigh) {
  media::OSErr err = media::noErr;
  if (uHigh < uLow || sHigh < sLow) {
    err = media::paramErr;
  } else {
    unsignedLow = uLow;
    unsignedHigh = uHigh;
    signedLow = sLow;
    signedHigh = sHigh;
  }
  RecordLastError(err, "dk_FrameInfo", __LINE__);
  return err;
}

media::Rect dk_FrameInfo::GetCropRect() const {
  return crop != nullptr ? crop->GetCropBounds() : media::Rect{};
}

// Asks the image source only while no size of at least 1 x 1 is stored, so repeated calls are
// cheap. `out` is written on failure too, with whatever is stored at that point.
media::OSErr dk_FrameInfo::GetImageSize(dk_FrameSize* out) {
  if (size.height >= 1 && size.width >= 1) {
    *out = size;
    return media::noErr;
  }
  media::OSErr err = media::paramErr;
  if (imageSource != nullptr && imageSource->IsUsable()) {
    int16_t h = 0, w = 0;
    err = imageSource->GetFrameBounds(frameNumber, &h, &w);
    if (err == media::noErr) {
      // Negative bounds are stored as 0. A side of 0 counts as not known yet, so the next call
      // asks the source again.
      size.height = std::max<int16_t>(h, 0);
      size.width = std::max<int16_t>(w, 0);
    }
  }
  *out = size;
  return err;
}

// The pixel's height over its width in 16.16, as stored in the file and before any rotation; 0
// means that no usable pair exists, and callers must test for it before dividing.
int32_t dk_FrameInfo::GetPixelAspectRaw() {
  if (element == nullptr) return 0;
  int32_t first = 0, second = 0;
  element->GetPixelAspectPair(&first, &second);
  if (first <= 0 || second <= 0) return 0;
  // The pair holds r = a pixel's height over its width as (1000 r, 1000) when r >= 1 and as
  // (1000, 1000 r) when r < 1: a plain quotient of the two would read tall pixels and wide
  // ones alike.
  const bool wide = second < kPixelAspectUnit && first == kPixelAspectUnit;
  // Tall pixels with r = 2 come as (2000, 1000) and give 131072, or 2.0; wide ones with r = 0.5
  // come as (1000, 500) and give 32768, or 0.5. The 64-bit type keeps the shift by 16 from
  // overflowing.
  const int64_t numerator = wide ? second : first, denominator = wide ? first : second;
  return static_cast<int32_t>((numerator << 16) / denominator);
}

// The aspect as displayed. A quarter turn makes a pixel's height its width, so the ratio is
// inverted: 2.0 (131072) becomes 0.5 (32768).
int32_t dk_FrameInfo::GetPixelAspect() {
  const int32_t raw = GetPixelAspectRaw();
  if (!IsQuarterTurn(display.rotation)) return raw;
  if (raw == 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(kFixedOne) << 16) / raw);
}

// On failure `out` receives the plain stored size, neither corrected nor turned.
media::OSErr dk_FrameInfo::GetAspectCorrectedSize(dk_FrameSize* out, bool applyAspect) {
  dk_FrameSize s;
  const media::OSErr err = GetImageSize(&s);
  if (err != media::noErr) {
    *out = s;
    return err;
  }
  if (applyAspect) {
    const int32_t a = GetPixelAspectRaw();
    if (a != 0 && a != kFixedOne) {
      // One side is stretched and the other never shrunk, so no detail is lost: 512 x 512 becomes
      // 1024 high at aspect 2.0 and 1024 wide at 0.5.
      if (a >= kFixedOne)
        s = FitFrameSize(FixedMulRound(s.height, a), s.width);
      else
        s = FitFrameSize(s.height, FixedDivRound(s.width, a));
    }
  }
  // The swap has to come after the correction, because the raw aspect refers to the unturned
  // image.
  if (IsQuarterTurn(display.rotation)) std::swap(s.height, s.width);
  *out = s;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------

dk_FrameInfo* dk_SequenceFrameInfo::At(int32_t index) const {
  // After Clear the current frame is 0 too, so asking for it fails the range check and gives null.
  if (index == 0) index = currentFrame;
  if (index < 1 || index > recordCount_ || records_ == nullptr) return nullptr;
  return &records_[static_cast<size_t>(index - 1)];
}

// The old records go before the new ones are tried, so a failure or a count below 1 leaves the
// sequence empty rather than as it was.
bool dk_SequenceFrameInfo::Allocate(int32_t count) {
  Clear();
  if (count <= 0) return false;
  // Room is made for them first: images kept in memory that other windows used least recently
  // go.
  memory_.TakeAnyway(int64_t{count} *
                     static_cast<int64_t>(sizeof(dk_FrameInfo) + sizeof(float)));  // and its end
  records_.reset(new (std::nothrow) dk_FrameInfo[static_cast<size_t>(count)]);
  if (records_ == nullptr) {
    // The room was claimed before the array was requested; without this it would stay claimed with
    // no records behind it.
    memory_.GiveBackAll();
    return false;
  }
  recordCount_ = count;
  return true;
}

void dk_SequenceFrameInfo::Clear() {
  records_.reset();
  // Swapping with an empty vector releases the storage, which clear() alone would keep.
  std::vector<float>().swap(ends_);
  memory_.GiveBackAll();
  recordCount_ = 0;
  currentFrame = 0;
}

// Running sums of the durations: 0.5, 0.25, 0.25 give ends 0.5, 0.75, 1.0. They are summed here
// only when their number differs from the record count, so durations must be in place before the
// first call.
const std::vector<float>& dk_SequenceFrameInfo::FrameEnds() {
  if (ends_.size() != static_cast<size_t>(recordCount_)) {
    ends_.resize(static_cast<size_t>(recordCount_));
    float sum = 0;
    for (int32_t i = 0; i < recordCount_; ++i)
      ends_[static_cast<size_t>(i)] = sum += records_[i].duration;
  }
  return ends_;
}

// The memory claim moves together with the records it pays for. Pointers obtained from At stay
// valid but now refer to records of the other sequence.
void dk_SequenceFrameInfo::Swap(dk_SequenceFrameInfo& o) {
  std::swap(records_, o.records_);
  memory_.Swap(o.memory_);
  std::swap(recordCount_, o.recordCount_);
  std::swap(ends_, o.ends_);
  std::swap(frameCount, o.frameCount);
  std::swap(currentFrame, o.currentFrame);
  std::swap(playbackSpeed, o.playbackSpeed);
  std::swap(durationsValid, o.durationsValid);
}

template <typename Fn>
void dk_SequenceFrameInfo::ForFrames(int32_t index, Fn&& fn) {
  // Has to be tested before At, which answers null for -1.
  if (index == -1) {
    for (int32_t i = 0; i < recordCount_; ++i) fn(records_[static_cast<size_t>(i)]);
  } else if (dk_FrameInfo* f = At(index)) {
    fn(*f);
  }
}

// Each frame clamps to its own limits, so one request can end differently: a width of 400 stays
// 400 in one frame and becomes 255 in another whose maximum is 255.
void dk_SequenceFrameInfo::SetWindow(int32_t index, float width, float centre) {
  ForFrames(index, [&](dk_FrameInfo& f) { f.display.SetWindow(width, centre); });
}

void dk_SequenceFrameInfo::SetDefaultWindow(int32_t index, float width, float centre) {
  ForFrames(index, [&](dk_FrameInfo& f) { f.display.SetDefaultWindow(width, centre); });
}

void dk_SequenceFrameInfo::ResetWindow(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) {
    f.display.SetWindow(f.display.defaultWindowWidth, f.display.defaultWindowCentre);
  });
}

void dk_SequenceFrameInfo::SetBrightnessContrast(int32_t index, int32_t brightness,
                                                 int32_t contrast) {
  ForFrames(index, [&](dk_FrameInfo& f) { f.display.SetBrightnessContrast(brightness, contrast); });
}

// Each frame turns its own state over, so with -1 a mixture of inverted and plain frames stays a
// mixture.
void dk_SequenceFrameInfo::ToggleInvert(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) { f.display.invert = f.display.invert != 0 ? 0 : 1; });
}

void dk_SequenceFrameInfo::ClearInvertAll() {
  ForFrames(-1, [](dk_FrameInfo& f) { f.display.invert = 0; });
}

void dk_SequenceFrameInfo::ToggleFlipVertical(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) { f.display.ToggleFlipVertical(); });
}

void dk_SequenceFrameInfo::ToggleFlipHorizontal(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) { f.display.ToggleFlipHorizontal(); });
}

// The rotation stays, including a half turn that an earlier double flip was changed into.
void dk_SequenceFrameInfo::ClearFlips(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) { f.display.flipVertical = f.display.flipHorizontal = 0; });
}

// Frames with a flip turn the other way, so 90 applied to all can leave some at 90 and others at
// 270.
void dk_SequenceFrameInfo::Rotate(int32_t index, int16_t angle) {
  // The new angle is not needed here.
  ForFrames(index, [&](dk_FrameInfo& f) { (void)f.display.Rotate(angle); });
}

void dk_SequenceFrameInfo::SetZoom(int32_t index, int32_t zoom) {
  // A zoom factor of zero or less is ignored and the frames keep the one they have.
  if (zoom <= 0) return;
  ForFrames(index, [&](dk_FrameInfo& f) { f.display.zoom = zoom; });
}

void dk_SequenceFrameInfo::SetPanOffset(int32_t index, const int32_t pan[2]) {
  ForFrames(index, [&](dk_FrameInfo& f) {
    f.display.pan[0] = pan[0];
    f.display.pan[1] = pan[1];
  });
}

void dk_SequenceFrameInfo::SetFitToWindow(int32_t index, bool fit) {
  ForFrames(index, [&](dk_FrameInfo& f) { f.display.fitToWindow = fit ? 1 : 0; });
}

// Undoes only the grey and colour changes; flips, rotation, zoom, pan and crop stay, unlike in
// ResetDisplay.
void dk_SequenceFrameInfo::ResetAdjustments(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) {
    f.display.SetWindow(f.display.defaultWindowWidth, f.display.defaultWindowCentre);
    f.display.brightness = f.display.contrast = 0;
    f.display.invert = 0;
    f.adjustment = f.colorTable = 0;
  });
}

void dk_SequenceFrameInfo::SetAdjustment(int32_t index, int32_t value) {
  // The adjustment value is the colour table chosen for the frame, which the display stages
  // read as its colour-table index.
  ForFrames(index, [&](dk_FrameInfo& f) { f.adjustment = f.colorTable = value; });
}

void dk_SequenceFrameInfo::SetCropAll(const CropShape& crop) {
  // Each record gets a clone of its own, so the caller's shape need not outlive the call.
  ForFrames(-1, [&](dk_FrameInfo& f) { f.crop = crop.CloneCrop(); });
}

void dk_SequenceFrameInfo::ClearCropAll() {
  ForFrames(-1, [](dk_FrameInfo& f) { f.crop.reset(); });
}

// Pan, fit and shapes are left as they are.
void dk_SequenceFrameInfo::ResetDisplay(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) {
    FrameDisplayState& d = f.display;
    f.adjustment = f.colorTable = 0;
    f.crop.reset();
    d.flipVertical = d.flipHorizontal = 0;
    d.rotation = 0;
    d.invert = 0;
    d.zoom = kFixedOne;
    d.brightness = d.contrast = 0;
    d.SetWindow(d.defaultWindowWidth, d.defaultWindowCentre);
  });
  // The speed belongs to the whole sequence, so resetting a single frame must not change it.
  if (index == -1) playbackSpeed = kFixedOne;
}

void dk_SequenceFrameInfo::ForgetDamage(int32_t index) {
  ForFrames(index, [](dk_FrameInfo& f) { f.damage = media::noErr; });
}

// `flags` chooses what to compare: 1 window and greys, 2 orientation, 4 pan, 8 shapes. -1 has
// every bit set, so it runs all these tests and the extra ones reserved for it.
bool dk_SequenceFrameInfo::HasChanges(int32_t index, int32_t flags) {
  if (flags == 0) return false;
  bool changed = false;
  ForFrames(index, [&](dk_FrameInfo& f) {
    const FrameDisplayState& d = f.display;
    if ((flags & 1) != 0 && (d.invert != 0 || d.windowWidth != d.defaultWindowWidth ||
                             d.windowCentre != d.defaultWindowCentre || d.brightness != 0 ||
                             d.contrast != 0 || f.adjustment != 0))
      changed = true;
    if ((flags & 2) != 0 && (d.rotation != 0 || d.flipVertical != 0 || d.flipHorizontal != 0))
      changed = true;
    // Half and half is the middle of the image and counts as unmoved; a pan of 0.5, 0.25 is a
    // change.
    if ((flags & 4) != 0 && d.pan[0] != 0 && d.pan[1] != 0 &&
        (d.pan[0] != kFixedHalf || d.pan[1] != kFixedHalf))
      changed = true;
    if ((flags & 8) != 0 && f.shapes.Count() > 0) changed = true;
    if (flags == -1 && (f.adjustment != 0 || d.fitToWindow == 0)) changed = true;
    // Revert forgets a frame's damage too, and so is offered while one is remembered.
    if (flags == -1 && f.damage != media::noErr) changed = true;
  });
  if (flags == -1 && index == -1 && playbackSpeed != kFixedOne) changed = true;
  return changed;
}

// Compares stored image sizes, without aspect or rotation. No records count as the same size,
// while a size that cannot be read answers false.
bool dk_SequenceFrameInfo::AllFramesSameSize() {
  if (recordCount_ == 0) return true;
  dk_FrameSize first;
  if (records_[0].GetImageSize(&first) != media::noErr) return false;
  for (int32_t i = 1; i < recordCount_; ++i) {
    dk_FrameSize s;
    if (records_[static_cast<size_t>(i)].GetImageSize(&s) != media::noErr ||
        s.height != first.height || s.width != first.width)
      return false;
  }
  return true;
}

// With `oneFile` the first frame speaks for all. Otherwise the sides are maximised separately, so
// 512 x 256 and 256 x 512 give 512 x 512. An empty sequence gives 0 x 0 and noErr; the first error
// ends the loop.
media::OSErr dk_SequenceFrameInfo::GetFrameSize(dk_FrameSize* out, bool oneFile) {
  *out = {};
  media::OSErr err = media::noErr;
  if (recordCount_ > 0) {
    if (oneFile) {
      err = records_[0].GetImageSize(out);
    } else {
      for (int32_t i = 0; i < recordCount_ && err == media::noErr; ++i) {
        dk_FrameSize s;
        err = records_[static_cast<size_t>(i)].GetImageSize(&s);
        out->height = std::max(out->height, s.height);
        out->width = std::max(out->width, s.width);
      }
    }
  }
  RecordLastError(err, "dk_FrameInfo", __LINE__);
  return err;
}

media::OSErr dk_SequenceFrameInfo::GetDisplaySize(dk_FrameSize* out, bool oneFile) {
  *out = {};
  media::OSErr err = media::noErr;
  if (recordCount_ > 0) {
    if (oneFile) {
      err = records_[0].GetAspectCorrectedSize(out, true);
      // The remainder is 0 for 0 and 180 and 90 for 90 and 270, so it tells upright frames from
      // those on their side. If a 1024 x 512 frame has a turned companion, the answer is 1024 x
      // 1024.
      const int firstTurn = records_[0].display.rotation % 180;
      for (int32_t i = 1; err == media::noErr && i < recordCount_; ++i) {
        if (records_[static_cast<size_t>(i)].display.rotation % 180 != firstTurn) {
          // A square that holds the frame either way.
          const int16_t side = std::max(out->height, out->width);
          out->height = out->width = side;
          break;
        }
      }
    } else {
      for (int32_t i = 0; i < recordCount_ && err == media::noErr; ++i) {
        dk_FrameSize s;
        // Every frame brings its own aspect and rotation here, so turned frames already have their
        // sides swapped when the maxima are taken.
        err = records_[static_cast<size_t>(i)].GetAspectCorrectedSize(&s, true);
        out->height = std::max(out->height, s.height);
        out->width = std::max(out->width, s.width);
      }
    }
  }
  RecordLastError(err, "dk_FrameInfo", __LINE__);
  return err;
}
