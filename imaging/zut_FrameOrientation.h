#pragma once
// Operations on one frame's display state shared by the frame records, the image documents,
// the export runners and the overlay drawing: flips and quarter turns that stay consistent,
// clamped brightness, contrast and window values, and the maps of points and rectangles
// between an image and its oriented display. Points and rectangles use grid-line coordinates:
// a point belongs to a rectangle when top <= v <= bottom and left <= h <= right.

#include <cstdint>

#include "dicom_model/dk_FrameDisplayState.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"

// Fractional grid-line coordinates, vertical first; the windows' (x, y) kind is another type.
namespace frame_geometry {
struct PointF {
  double v = 0;
  double h = 0;
};

struct RectF {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};
}  // namespace frame_geometry

// The orientation part of a display state: the image turned clockwise by the rotation, then
// mirrored within the turned image.
struct FrameOrientation {
  uint8_t flipVertical = 0;
  uint8_t flipHorizontal = 0;
  int16_t rotation = 0;

  static FrameOrientation Of(const FrameDisplayState& state) {
    return {state.flipVertical, state.flipHorizontal, state.rotation};
  }

  static void ToggleFlipVertical(FrameDisplayState& state) { state.ToggleFlipVertical(); }
  static void ToggleFlipHorizontal(FrameDisplayState& state) { state.ToggleFlipHorizontal(); }
  // The number of whole turns the final reduction took off.
  static int Rotate(FrameDisplayState& state, int16_t angle) { return state.Rotate(angle); }
};

inline void SetBrightnessContrastClamped(int32_t brightness, int32_t contrast,
                                         FrameDisplayState& state) {
  state.SetBrightnessContrast(brightness, contrast);
}
inline void SetWindowClamped(FrameDisplayState& state, float width, float centre) {
  state.SetWindow(width, centre);
}
// The clamped values become the defaults the frame returns to on reset.
inline void SetWindowClampedAt(FrameDisplayState& state, float width, float centre) {
  state.SetDefaultWindow(width, centre);
}

// paramErr for an empty rectangle, a point or rectangle outside, or a rotation other than a
// quarter turn; the Boolean helpers answer false then and leave the output unchanged.
[[nodiscard]] media::OSErr MapPointToDisplay(media::Point point, const media::Rect& image,
                                             const FrameOrientation& orientation,
                                             media::Point* out);
[[nodiscard]] media::OSErr MapPointToDisplayF(frame_geometry::PointF point,
                                              const frame_geometry::RectF& image,
                                              const FrameOrientation& orientation,
                                              frame_geometry::PointF* out);
// `display` is the display rectangle (an image rectangle with bottom and right exchanged for
// a quarter turn); undoes MapPointToDisplay.
[[nodiscard]] media::OSErr MapPointFromDisplay(media::Point point, const media::Rect& display,
                                               const FrameOrientation& orientation,
                                               media::Point* out);
[[nodiscard]] media::OSErr MapRectToDisplay(const media::Rect& rect, const media::Rect& image,
                                            const FrameOrientation& orientation, media::Rect* out);
[[nodiscard]] media::OSErr MapRectFromDisplay(const media::Rect& rect, const media::Rect& display,
                                              const FrameOrientation& orientation,
                                              media::Rect* out);
bool RotatePointInRect(const media::Rect& rect, int16_t angle, media::Point point,
                       media::Point* out);
bool RotatePointInRectF(const frame_geometry::RectF& rect, int16_t angle,
                        frame_geometry::PointF point, frame_geometry::PointF* out);
bool FlipPointInRect(media::Point point, const media::Rect& rect, bool flipHorizontal,
                     bool flipVertical, media::Point* out);
bool FlipPointInRectF(frame_geometry::PointF point, const frame_geometry::RectF& rect,
                      bool flipHorizontal, bool flipVertical, frame_geometry::PointF* out);
