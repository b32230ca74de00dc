#pragma once
// The marks laid over the whole image rather than in a corner: the patient-orientation letters
// at the four sides, turned and flipped with the frame, and the calibrated scale ruler along the
// bottom and the right edge.

#include <cstdint>
#include <string>
#include <vector>

#include "dicom_model/dk_Annotations.h"
#include "kit/CP_Types.h"
#include "measure/TextFieldAnnotation.h"

namespace measure {

class OrientationAnnotation : public TextFieldAnnotation {
 public:
  OrientationAnnotation();

  media::Rect GetBounds(const media::Rect& image, const AnnotationManager& set) override;
  media::Point GetOrigin(const media::Rect& image, const AnnotationManager& set) override;
  AnnotationTextSize GetTextSize() override { return {}; }
  void Draw(const media::Rect& rect) override;
  // The letters keep to a band along each side.
  std::string FormatValue() override { return {}; }

  // The side texts of the frame after its rotation and flips.
  struct Sides {
    std::string top, left, bottom, right;
  };
  static Sides TurnSides(Sides sides, int16_t rotation, bool flipVertical, bool flipHorizontal);
};

// One scale of the ruler along a side of n pixels.
struct RulerScale {
  bool drawn = false;  // false when the side's physical length is below 1 mm
  int32_t steps = 0;   // p
  int32_t stepPixels = 0;
  int32_t subdivisions = 1;   // per step; 1 = none
  double labelledPixels = 0;  // c: pixels of the labelled length
  std::string label;          // "10 cm", "5 mm", "1 m"...
};
// The scale of a side of `pixels` pixels at `spacing` millimetres per image pixel and `zoom`.
RulerScale ComputeRulerScale(int32_t pixels, double spacing, double zoom);

class RulerAnnotation : public OrientationAnnotation {
 public:
  RulerAnnotation();

  void Draw(const media::Rect& rect) override;
  // The scales and their labels keep to bands along the bottom and the right side; the corner
  // texts keep clear of them.
  void AddKeepOutAreas(const media::Rect& image, std::vector<media::Rect>* areas) override;

 private:
  struct Layout {
    RulerScale bottom, right;
    int32_t bottomH = 0, bottomV = 0, rightH = 0, rightV = 0;
    CP_Point bottomLabel, rightLabel;
    media::Rect bottomArea{}, rightArea{};  // scale, ticks and label
  };
  // Where the scales of an image rectangle go, in the ruler's text settings.
  Layout ComputeLayout(const media::Rect& rect);
};

}  // namespace measure
