// Reads arbitrary bytes as an annotation layout file for two modalities, keeping what applies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dicom_model/dk_Annotations.h"
#include "measure/AnnotationLayoutFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (media::FourCC modality : {media::FourCC{'  CT'}, media::FourCC{'  US'}}) {
    AnnotationManager set;
    measure::LayoutProblem problem = measure::kLayoutNone;
    (void)measure::LoadLayoutText(text, modality, set, &problem);
  }
  return 0;
}
