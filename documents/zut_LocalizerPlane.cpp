/*
 * Turns the corner positions of a localizer frame into a plane measured in rendered pixels, and
 * works out the range of frames to draw lines for. The plane's axes are unit vectors, its spacings
 * are millimetres per rendered pixel, and its origin is the patient position of the image's pixel
 * 0,0 rather than of the frame's corner.
 */
#include "documents/zut_LocalizerPlane.h"

#include <algorithm>
#include <cmath>

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Sequence.h"

media::OSErr ReadLocalizerPlane(dk_SequenceBase* localizer, int32_t frame,
                                const media::Rect& frameRect, dk_LocaliserPlane* plane) {
  if (plane == nullptr || localizer == nullptr) return media::paramErr;
  *plane = {};
  const int32_t width = frameRect.right - frameRect.left;
  const int32_t height = frameRect.bottom - frameRect.top;
  if (width <= 0 || height <= 0) return media::paramErr;
  // q0, q1 (end of the first row) and q3 (start of the last row) in patient coordinates.
  double q[9];
  if (FramePlaneCorners(localizer, frame, q) != media::noErr) return media::paramErr;
  double across[3], down[3];
  for (int i = 0; i < 3; ++i) {
    across[i] = q[3 + i] - q[i];
    down[i] = q[6 + i] - q[i];
  }
  const double a = std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
  const double d = std::sqrt(down[0] * down[0] + down[1] * down[1] + down[2] * down[2]);
  // Written as !(a > 0) so that NaN fails as well; a zero length would spoil the divisions below.
  if (!(a > 0) || !(d > 0) || !std::isfinite(a) || !std::isfinite(d)) return media::paramErr;
  for (int i = 0; i < 3; ++i) {
    plane->row[i] = across[i] / a;
    plane->column[i] = down[i] / d;
  }
  plane->normal[0] = plane->row[1] * plane->column[2] - plane->row[2] * plane->column[1];
  plane->normal[1] = plane->row[2] * plane->column[0] - plane->row[0] * plane->column[2];
  plane->normal[2] = plane->row[0] * plane->column[1] - plane->row[1] * plane->column[0];
  // Millimetres per pixel of the rendered image, and its origin moved so that the frame's first
  // pixel lands at the rectangle's corner.
  plane->first = a / width;
  // A 200 mm row drawn 400 pixels wide gives 0.5 mm per pixel; with left at 10 the origin moves 5
  // mm back along the row, so pixel 10 lands on q0.
  plane->second = d / height;
  for (int i = 0; i < 3; ++i) {
    plane->origin[i] = q[i] - plane->row[i] * plane->first * frameRect.left -
                       plane->column[i] * plane->second * frameRect.top;
  }
  return media::noErr;
}

void LocalizerFrameRange(dk_SequenceBase* sequence, int32_t* first, int32_t* last) {
  const int32_t count = sequence != nullptr ? sequence->GetFrameCount() : 0;
  int32_t f = 1, l = count;
  if (auto* s = dynamic_cast<dk_Sequence*>(sequence)) {
    // A value of 1 or less leaves that end of the range alone. With 20 frames and the values 2 and
    // 19 the range is 2 to 19; a null or empty sequence gives 0 for both ends.
    if (s->GetFirstNonLocaliserFrame() > 1) f = s->GetFirstNonLocaliserFrame();
    if (s->GetLastNonLocaliserFrame() > 1) l = s->GetLastNonLocaliserFrame();
  }
  *first = std::min(f, count);
  *last = std::min(l, count);
}
