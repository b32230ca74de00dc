// What the sequences answer for derived series: their frame records replaced, the distance
// between their slices and whether a range of frames lies in one plane orientation.

#include <cmath>

#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"

namespace {

constexpr double kOrientationTolerance = 0.001;

// The slice direction of each dominant axis, for a positive and for a zero or negative
// component of the normal, and the slice axis of each direction.
constexpr int32_t kDirectionPositive[3] = {0, 2, 4};
constexpr int32_t kDirectionOther[3] = {1, 3, 5};
// A normal of (0, 0, 1) has dominant axis 2 and gives direction 4, which this table turns into
// slice axis 1; (0, 0, -1) gives direction 5 and the same axis.
constexpr int32_t kAxisOfDirection[6] = {3, 3, 2, 2, 1, 1};
constexpr int32_t kDirectionFallback = 5;

bool SameOrientation(const FileInfoRecord& a, const FileInfoRecord& b) {
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(a.rowDirection[i] - b.rowDirection[i]) > kOrientationTolerance ||
        std::fabs(a.columnDirection[i] - b.columnDirection[i]) > kOrientationTolerance ||
        std::fabs(a.planeNormal[i] - b.planeNormal[i]) > kOrientationTolerance)
      return false;
  }
  return true;
}

// Two all-zero records agree with each other and so pass SameOrientation; this check lets
// ComputeSliceSpacing treat them as unknown instead.
bool AllOrientationZero(const FileInfoRecord& a, const FileInfoRecord& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.rowDirection[i] != 0 || a.columnDirection[i] != 0 || a.planeNormal[i] != 0 ||
        b.rowDirection[i] != 0 || b.columnDirection[i] != 0 || b.planeNormal[i] != 0)
      return false;
  }
  return true;
}

// The axis (0 x, 1 y, 2 z) whose component is strictly larger in size than both others; -1 on a
// tie.
int DominantAxis(const double normal[3]) {
  // A tie matters only between the two largest components: (0.5, 0.5, 0.7) still gives 2, while
  // (0.7, 0.7, 0.1) gives -1.
  const double x = std::fabs(normal[0]), y = std::fabs(normal[1]), z = std::fabs(normal[2]);
  if (x > y && x > z) return 0;
  if (y > x && y > z) return 1;
  if (z > x && z > y) return 2;
  return -1;
}

}  // namespace

void dk_SequenceBase::SetSourceSequence(dk_SequenceBase* source) {
  sourceSequence_ = source;
  if (source == nullptr) {
    sourceAlive_.reset();
    return;
  }
  // All sequences derived from one source watch the same token. They hold it weakly, so it expires
  // with the source, and GetSourceSequence tests that before it hands out the raw pointer.
  if (source->lifetime_ == nullptr) source->lifetime_ = std::make_shared<const bool>(true);
  sourceAlive_ = source->lifetime_;
}

bool dk_SequenceBase::ResetFrameRecords(int32_t count) {
  frameInfo_.Clear();
  if (count > 0 && !frameInfo_.Allocate(count)) return false;
  frameInfo_.frameCount = count;
  frameInfo_.currentFrame = count > 0 ? 1 : 0;
  return true;
}

float dk_SequenceBase::ComputeSliceSpacing() {
  if (GetFrameInfoArray() == nullptr || GetFrameCount() < 3) return 0;
  auto* first = dynamic_cast<dk_ImageFile*>(FirstChild());
  dk_ImageFile* second = GetFrameElement(2);
  dk_ImageFile* third = GetFrameElement(3);
  const FileInfoRecord* firstRecord = first != nullptr ? first->EnsureRecord() : nullptr;
  const FileInfoRecord* a = second != nullptr ? second->EnsureRecord() : nullptr;
  const FileInfoRecord* b = third != nullptr ? third->EnsureRecord() : nullptr;
  if (a == nullptr || b == nullptr) return 0;
  if (!SameOrientation(*a, *b) || AllOrientationZero(*a, *b)) return 0;
  const double* p = a->imagePosition;
  const double* q = b->imagePosition;
  double axisDifference = 0;
  const int axis = DominantAxis(a->planeNormal);
  if (axis >= 0) {
    const bool positive = a->planeNormal[axis] > 0;
    // Step from frame 2 to frame 3, counted positive along the normal's sign. It is only tested
    // against zero below; the result is the straight-line distance.
    axisDifference = positive ? q[axis] - p[axis] : p[axis] - q[axis];
    SetSliceDirection(positive ? kDirectionPositive[axis] : kDirectionOther[axis]);
  }
  // Read back rather than reused, because the base class's setter stores nothing and its getter
  // answers -1; the slice axis then stays unsettled.
  const int32_t direction = GetSliceDirection();
  if (sliceAxis_ == -1 && direction >= 0 && direction <= 5)
    sliceAxis_ = kAxisOfDirection[direction];
  const double distance = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2]));
  // Frame 3 at the origin with no step along the axis is taken as missing positions. A real stack
  // with frame 2 at z = -5 and frame 3 at 0 has a step of 5 and keeps its distance.
  if (axisDifference == 0 && q[0] == 0 && q[1] == 0 && q[2] == 0 && firstRecord != nullptr) {
    const float spacing = static_cast<float>(firstRecord->sliceSpacing);
    if (spacing != 0) {
      SetSliceDirection(kDirectionFallback);
      return -spacing;
    }
  }
  return static_cast<float>(distance);
}

bool dk_SequenceBase::SameOrientationInRange(int32_t start, int32_t end) {
  if (GetFrameInfoArray() == nullptr) return false;
  if (end == 0) end = GetCurrentFrame();
  if (end < 1 || end > GetFrameCount()) return false;
  dk_ImageFile* last = GetFrameElement(end);
  if (last == nullptr) return false;
  // With no frames before `end` to compare, the answer is true, but only once `end` itself has
  // proved to be a valid frame.
  if (start >= end) return true;
  for (int32_t i = start; i < end; ++i) {
    // Index 0 inside the run also stands for the current frame: start 0 and end 3 compare the
    // current frame, then 1 and 2, with frame 3.
    const int32_t frame = i == 0 ? GetCurrentFrame() : i;
    dk_ImageFile* element =
        frame >= 1 && frame <= GetFrameCount() ? GetFrameElement(frame) : nullptr;
    if (!SamePlaneOrientation(element, last)) return false;
  }
  return true;
}
