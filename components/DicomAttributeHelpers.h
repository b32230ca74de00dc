#pragma once
// Attribute reads through an open parser instance: typed values by tag, whole element bytes,
// the window presets of a frame and the pixel aspect ratio. None keeps state.

#include <cstdint>

#include "components/DicomParser.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace dicom {

// Value number `valueNumber` of (group, element) under `parent` (null: top level) as `kind`:
// out receives 1, 2, 4 or 8 bytes by kind. A kind other than expected answers -40009 for an
// empty value, else -8962.
[[nodiscard]] media::OSErr FetchElementValue(uint16_t group, uint16_t element,
                                             media::ComponentInstance parser,
                                             DicomElementRef parent, int32_t valueNumber,
                                             int32_t kind, void* out);
[[nodiscard]] inline media::OSErr FetchElementValue(DicomTag tag, media::ComponentInstance parser,
                                                    DicomElementRef parent, int32_t valueNumber,
                                                    int32_t kind, void* out) {
  return FetchElementValue(tag.group, tag.element, parser, parent, valueNumber, kind, out);
}
// Any integer kind (SS, US, SL, UL) as a 32-bit signed value; `signedShort` decides how a 16-bit
// value is extended.
[[nodiscard]] media::OSErr FetchIntegerValue(uint16_t group, uint16_t element,
                                             media::ComponentInstance parser,
                                             DicomElementRef parent, int32_t valueNumber,
                                             bool signedShort, int32_t* out);
[[nodiscard]] inline media::OSErr FetchIntegerValue(DicomTag tag, media::ComponentInstance parser,
                                                    DicomElementRef parent, int32_t valueNumber,
                                                    bool signedShort, int32_t* out) {
  return FetchIntegerValue(tag.group, tag.element, parser, parent, valueNumber, signedShort, out);
}
// Value 1 as a new text handle (the caller disposes of it).
[[nodiscard]] media::OSErr GetElementTextByTag(uint16_t group, uint16_t element,
                                               media::ComponentInstance parser,
                                               DicomElementRef parent, media::Handle* text);
[[nodiscard]] inline media::OSErr GetElementTextByTag(DicomTag tag, media::ComponentInstance parser,
                                                      DicomElementRef parent, media::Handle* text) {
  return GetElementTextByTag(tag.group, tag.element, parser, parent, text);
}
// A new handle with the element's whole value; a null handle when the element is absent.
[[nodiscard]] media::OSErr ReadElementBytesHandle(uint16_t group, uint16_t element,
                                                  media::ComponentInstance parser,
                                                  media::Handle* bytes);
[[nodiscard]] inline media::OSErr ReadElementBytesHandle(DicomTag tag,
                                                         media::ComponentInstance parser,
                                                         media::Handle* bytes) {
  return ReadElementBytesHandle(tag.group, tag.element, parser, bytes);
}

[[nodiscard]] media::OSErr IsEnhancedMrImage(media::ComponentInstance parser, bool* isEnhanced);
[[nodiscard]] media::OSErr FindEnhancedMrVoiItem(int32_t frameIndex,
                                                 media::ComponentInstance parser,
                                                 DicomElementRef* item);
// A new handle {count n, n × {float centre, float width}} in host order; *list must be null.
[[nodiscard]] media::OSErr ReadWindowPairs(media::ComponentInstance parser, int32_t frameIndex,
                                           media::Handle* list);
// The pixel aspect ratio as a pair of integers (vertical over horizontal), (1000, 1000) when
// unknown or out of 0.1..10.
[[nodiscard]] media::OSErr GetDicomPixelAspectRatio(media::ComponentInstance parser, int32_t* a,
                                                    int32_t* b);

}  // namespace dicom
