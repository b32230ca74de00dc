#include "measure/AnnotationSet.h"

#include <new>

#include "measure/AnnotationLayoutFile.h"
#include "measure/OrientationAnnotation.h"
#include "measure/TextFieldAnnotation.h"

namespace measure {

void AddBuiltInAnnotations(AnnotationManager& set) {
  const auto text = [&set](media::FourCC corner, const char* title, uint16_t group,
                           uint16_t element, bool showWhenNoFit) {
    auto* a = new (std::nothrow) TextFieldAnnotation(title, corner, group, element);
    if (a != nullptr) a->showWhenNoFit = showWhenNoFit ? 1 : 0;
    set.AddAnnotation(a);
  };
  const auto field = [&set](media::FourCC corner, int32_t type) {
    set.AddAnnotation(new (std::nothrow) SequenceFieldAnnotation(corner, type));
  };
  const auto pair = [&set](media::FourCC corner, uint16_t g1, uint16_t e1, const char* title1,
                           uint16_t g2, uint16_t e2) {
    auto* a =
        new (std::nothrow) DoubleFieldAnnotation(corner, g1, e1, title1, g2, e2, nullptr, ", ");
    if (a != nullptr) a->showWhenNoFit = 0;
    set.AddAnnotation(a);
  };
  text(kCornerTopLeft, nullptr, 0x0010, 0x0010, false);           // Patient's Name
  pair(kCornerTopLeft, 0x0010, 0x0040, nullptr, 0x0010, 0x0020);  // Sex, Patient ID
  text(kCornerTopLeft, "St ", 0x0020, 0x0010, true);
  text(kCornerTopLeft, "Se ", 0x0020, 0x0011, true);
  text(kCornerTopLeft, "Im ", 0x0020, 0x0013, true);
  field(kCornerTopLeft, kFieldFrameCounter);
  text(kCornerTopRight, nullptr, 0x0008, 0x0080, false);    // Institution Name
  text(kCornerTopRight, nullptr, 0x0008, 0x0012, true);     // Instance Creation Date
  text(kCornerTopRight, nullptr, 0x0008, 0x0013, true);     // Instance Creation Time
  text(kCornerBottomLeft, nullptr, 0x0018, 0x0010, false);  // Contrast/Bolus Agent
  text(kCornerBottomLeft, "Slice Loc", 0x0020, 0x1041, true);
  text(kCornerBottomLeft, "Slice Thickness", 0x0018, 0x0050, true);
  field(kCornerBottomRight, kFieldWindow);
  pair(kCornerBottomRight, 0x0018, 0x1510, "Pos. Angle", 0x0018, 0x1511);
}

void FillAnnotationSet(media::FourCC modality, AnnotationManager& set) {
  if (LoadLayout(set, modality) == 0) AddBuiltInAnnotations(set);
  set.AddAnnotation(new (std::nothrow) OrientationAnnotation);
  auto* ruler = new (std::nothrow) RulerAnnotation;
  set.AddAnnotation(ruler);
  set.SetRuler(ruler);
}

void InstallAnnotationSetBuilder() { SetAnnotationSetBuilder(&FillAnnotationSet); }

}  // namespace measure
