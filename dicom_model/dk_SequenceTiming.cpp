// How long each frame of a sequence is shown, and the playback speed and rate built on it.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/dk_Preferences.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/Fixed.h"
#include "media/Memory.h"

namespace {}  // namespace

// Only the stored value 1 turns the fixed rate on; with any other value the sequence's own timing
// and stored speed apply.
bool IsFixedFrameRatePreferred(const zut_Prefs* prefs) {
  return RecordOrDefaults(prefs).useFixedFrameRate == 1;
}

// Fills in every frame's duration once: durationsValid makes later calls return at once, so the
// getters below can call this first each time. A change to the frames' timing shows up only after
// that flag is cleared.
void dk_SequenceBase::ComputeFrameDurations() {
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr || frames->durationsValid != 0) return;
  const int32_t count = frames->RecordCount();
  // A modality whose first flag is set, or a sequence of fewer than two frames, gets the default
  // duration throughout without any image source being read.
  const bool timed = dk_ModalityTable::RowForCode(GetModality()).flags[0] == 0;
  if (!timed || count < 2) {
    for (int32_t i = 1; i <= count; ++i) frames->At(i)->duration = kDefaultFrameMilliseconds;
    frames->durationsValid = 1;
    frames->ForgetFrameEnds();
    return;
  }
  // Consecutive frames with the same image source share one reading of its timing. The separate
  // flag is needed because the first frame's source may be null and would then equal the initial
  // `previous`.
  dk_ImageSource* previous = nullptr;
  bool first = true;
  float common = kDefaultFrameMilliseconds;
  media::MallocOwner<double> table;
  for (int32_t i = 1; i <= count; ++i) {
    dk_FrameInfo* f = frames->At(i);
    if (first || f->imageSource != previous) {
      first = false;
      previous = f->imageSource;
      table.reset();
      common = kDefaultFrameMilliseconds;
      media::ComponentInstance parser =
          f->imageSource != nullptr ? f->imageSource->GetParser() : nullptr;
      double frameTime = 0;
      double* vector = nullptr;
      int32_t mode = 0;
      const media::OSErr err =
          parser != nullptr ? ReadFrameTiming(parser, &frameTime, &vector, &mode) : media::paramErr;
      // The owner takes the array before the result is checked, so it is released on the error
      // paths too.
      table.reset(vector);
      if (err != media::noErr || mode == 0) {
        table.reset();
      } else if (mode == 1) {
        table.reset();
        // A frame time below 1 ms is ignored and the default stays.
        if (frameTime >= 1.0) common = static_cast<float>(frameTime);
      } else if (mode == count && table != nullptr) {
        // Zero marks "read the table" for the code below. This happens only when the mode, here
        // the number of entries, equals the frame count of the whole sequence, which keeps the
        // index i - 1 in range.
        common = 0;
      } else {
        table.reset();
      }
    }
    if (common > 0) {
      f->duration = common;
    } else {
      // The table has one entry per frame of the sequence, read at the frame's position.
      const double d = table.get()[i - 1];
      // An entry of 1 ms or less falls back to the default for that frame alone.
      f->duration = d > 1.0 ? static_cast<float>(d) : kDefaultFrameMilliseconds;
    }
  }
  frames->durationsValid = 1;
  // The frame ends are derived from the durations, so old ones must go once these change.
  frames->ForgetFrameEnds();
}

float dk_SequenceBase::GetTotalDuration() {
  ComputeFrameDurations();
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr) return 0;
  const std::vector<float>& ends = frames->FrameEnds();
  return ends.empty() ? 0 : ends.back();
}

float dk_SequenceBase::GetFrameDuration(int32_t index) {
  ComputeFrameDurations();
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr || index < 1 || index > frames->RecordCount()) return 0;
  return frames->At(index)->duration;
}

// A frame starts where the one before it ends, and the ends are stored from 0, hence index - 2.
// With 40 ms frames, frame 3 starts at ends[1] = 80.
float dk_SequenceBase::GetTimeOfFrame(int32_t index) {
  ComputeFrameDurations();
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr || index < 1 || index > frames->RecordCount()) return 0;
  return index == 1 ? 0 : frames->FrameEnds()[static_cast<size_t>(index - 2)];
}

// Returns a 1-based frame number, or 0 for no frame, which is also the answer for a time of zero,
// below zero or NaN. With three 40 ms frames the ends are 40, 80 and 120: time 40 gives frame 2,
// because an end belongs to the next frame.
int32_t dk_SequenceBase::GetFrameAtTime(float time) {
  if (!(time > 0)) return 0;
  const float total = GetTotalDuration();
  dk_SequenceFrameInfo* frames = GetFrameInfoArray();
  if (frames == nullptr) return 0;
  // Up to one percent past the end still counts as the last frame: with a total of 120, time 121
  // gives the last frame and 122 gives 0.
  if (time >= 1.01f * total) return 0;
  if (time >= total) return frames->RecordCount();
  // The first frame that ends after the time.
  const std::vector<float>& ends = frames->FrameEnds();
  const auto after = std::upper_bound(ends.begin(), ends.end(), time);
  if (after == ends.end()) return frames->RecordCount();
  return static_cast<int32_t>(after - ends.begin()) + 1;
}

// Speed is a fixed-point factor on the native rate. With 40 ms frames the native rate is 25 per
// second, so a preferred rate of 50 gives 2.0. A total of zero would leave no native rate to
// divide by, so the stored speed is returned.
int32_t dk_SequenceBase::GetPlaybackSpeed(const zut_Prefs* prefs) {
  if (IsFixedFrameRatePreferred(prefs)) {
    const float total = GetTotalDuration();
    if (total > 0) {
      const double native = GetFrameCount() * 1000.0 / total;
      return media::X2Fix(RecordOrDefaults(prefs).fixedFrameRate / native);
    }
  }
  return frameInfo_.playbackSpeed;
}

// Frames per second as played: the preferred rate as it is, or the native rate times the stored
// speed, such as 25 * 0.5 = 12.5.
float dk_SequenceBase::GetPlaybackRate(const zut_Prefs* prefs) {
  if (GetFrameCount() <= 0) return 0;
  if (IsFixedFrameRatePreferred(prefs)) return RecordOrDefaults(prefs).fixedFrameRate;
  const float total = GetTotalDuration();
  if (!(total > 0)) return 0;
  return static_cast<float>(GetFrameCount() * 1000.0 / total *
                            media::Fix2X(frameInfo_.playbackSpeed));
}

// Stores the rate as a factor of the native one: 12.5 on a native 25 becomes 0.5. While the fixed
// rate is preferred, the two getters above don't use this stored value.
void dk_SequenceBase::SetPlaybackRate(float framesPerSecond) {
  if (!(framesPerSecond > 0)) return;
  const float total = GetTotalDuration();
  if (!(total > 0)) return;
  const double native = GetFrameCount() * 1000.0 / total;
  frameInfo_.playbackSpeed = media::X2Fix(framesPerSecond / native);
}
