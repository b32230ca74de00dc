#include "dicom_model/dk_DicomParserCalls.h"

#include <algorithm>
#include <cstring>

namespace dicom {

using media::CallComponentFunction;

media::ComponentResult DicomParserOpen(ComponentInstance ci, void* dataRef, media::FourCC type) {
  return CallComponentFunction(ci, kParserOpenSelect, dataRef, type);
}
media::ComponentResult DicomParserGetFileInfo(ComponentInstance ci, media::FourCC code,
                                              int32_t* value) {
  return CallComponentFunction(ci, kParserGetFileInfoSelect, code, value);
}
media::ComponentResult DicomParserFindElement(ComponentInstance ci, DicomElementRef parent,
                                              const DicomTag* tag, DicomElementRef* element) {
  return CallComponentFunction(ci, kParserFindElementSelect, parent, tag, element);
}
media::ComponentResult DicomParserGetElementList(ComponentInstance ci, DicomElementRef element,
                                                 media::Handle* list) {
  return CallComponentFunction(ci, kParserGetElementListSelect, element, list);
}
media::ComponentResult DicomParserGetElementTag(ComponentInstance ci, DicomElementRef element,
                                                DicomTag* tag) {
  return CallComponentFunction(ci, kParserGetElementTagSelect, element, tag);
}
media::ComponentResult DicomParserGetTagInfo(ComponentInstance ci, const DicomTag* tag,
                                             DicomTagInfo* info) {
  return CallComponentFunction(ci, kParserGetTagInfoSelect, tag, info);
}
media::ComponentResult DicomParserGetElementInfo(ComponentInstance ci, DicomElementRef element,
                                                 DicomElementInfo* info) {
  return CallComponentFunction(ci, kParserGetElementInfoSelect, element, info);
}
media::ComponentResult DicomParserGetElementBytes(ComponentInstance ci, DicomElementRef element,
                                                  int32_t count, void* destination) {
  return CallComponentFunction(ci, kParserGetElementBytesSelect, element, count, destination);
}
media::ComponentResult DicomParserGetElementText(ComponentInstance ci, DicomElementRef element,
                                                 int32_t valueNumber, media::Handle* text) {
  return CallComponentFunction(ci, kParserGetElementTextSelect, element, valueNumber, text);
}
media::ComponentResult DicomParserGetElementValue(ComponentInstance ci, DicomElementRef element,
                                                  int32_t valueNumber, DicomValue* value) {
  return CallComponentFunction(ci, kParserGetElementValueSelect, element, valueNumber, value);
}
media::ComponentResult DicomParserIsDicomDataRef(ComponentInstance ci, void* dataRef,
                                                 media::FourCC type, int32_t reserved,
                                                 uint8_t* isDicom) {
  return CallComponentFunction(ci, kParserIsDicomDataRefSelect, dataRef, type, reserved, isDicom);
}
media::ComponentResult DicomParserSetOptions(ComponentInstance ci, uint32_t options) {
  return CallComponentFunction(ci, kParserSetOptionsSelect, options);
}
media::ComponentResult DicomParserGetOptions(ComponentInstance ci, uint32_t* options) {
  return CallComponentFunction(ci, kParserGetOptionsSelect, options);
}
media::ComponentResult DicomParserGetDirectoryRecords(ComponentInstance ci, DicomElementRef record,
                                                      media::Handle* list) {
  return CallComponentFunction(ci, kParserGetDirectoryRecordsSelect, record, list);
}
media::ComponentResult DicomParserGetDataRef(ComponentInstance ci, void** dataRef,
                                             media::FourCC* type) {
  return CallComponentFunction(ci, kParserGetDataRefSelect, dataRef, type);
}
media::ComponentResult DicomParserGetFrameCount(ComponentInstance ci, uint32_t options,
                                                uint32_t* count) {
  return CallComponentFunction(ci, kParserGetFrameCountSelect, options, count);
}
media::ComponentResult DicomParserParse(ComponentInstance ci, DicomParseResult* result,
                                        int32_t mode, int32_t reserved) {
  return CallComponentFunction(ci, kParserParseSelect, result, mode, reserved);
}
media::ComponentResult DicomParserSetOption2(ComponentInstance ci, int32_t value) {
  return CallComponentFunction(ci, kParserSetOption2Select, value);
}
media::ComponentResult DicomParserGetOption2(ComponentInstance ci, int32_t* value) {
  return CallComponentFunction(ci, kParserGetOption2Select, value);
}
media::ComponentResult DicomParserLocateElement(ComponentInstance ci, DicomElementRef parent,
                                                const DicomTag* tag, DicomElementRef* element) {
  return CallComponentFunction(ci, kParserLocateElementSelect, parent, tag, element);
}
media::ComponentResult DicomParserGetElementOffset(ComponentInstance ci, DicomElementRef element,
                                                   uint32_t* position) {
  return CallComponentFunction(ci, kParserGetElementOffsetSelect, element, position);
}
media::ComponentResult DicomParserGetFrameTable(ComponentInstance ci, media::Handle* table) {
  return CallComponentFunction(ci, kParserGetFrameTableSelect, table);
}
media::ComponentResult DicomParserReadSource(ComponentInstance ci, void* destination,
                                             uint64_t position, uint64_t count) {
  return CallComponentFunction(ci, kParserReadSourceSelect, destination, position, count);
}
media::ComponentResult DicomParserGetFrameLocation(ComponentInstance ci, int32_t frameNumber,
                                                   FrameLocation* location, uint32_t* count) {
  return CallComponentFunction(ci, kParserGetFrameLocationSelect, frameNumber, location, count);
}
media::ComponentResult DicomParserGetElementPosition(ComponentInstance ci, DicomElementRef element,
                                                     DicomElementPosition* position) {
  return CallComponentFunction(ci, kParserGetElementPositionSelect, element, position);
}

media::ComponentResult DicomParserReadElements(ComponentInstance ci, DicomElementRef parent,
                                               const DicomElementRead* reads, uint32_t count,
                                               media::Handle* results) {
  return CallComponentFunction(ci, kParserReadElementsSelect, parent, reads, count, results);
}

DicomReadResults::DicomReadResults(media::Handle results) {
  if (results == nullptr || *results == nullptr) return;
  const uint64_t size =
      static_cast<uint64_t>(std::max<media::Size>(media::GetHandleSize(results), 0));
  uint32_t count = 0;
  if (size < 8) return;
  std::memcpy(&count, *results, 4);
  const uint64_t textStart = 8 + uint64_t{count} * sizeof(DicomReadResult);
  if (textStart > size) return;
  // Every text must lie inside the handle.
  for (uint32_t i = 0; i < count; ++i) {
    DicomReadResult r;
    std::memcpy(&r, *results + 8 + uint64_t{i} * sizeof r, sizeof r);
    if (uint64_t{r.textOffset} + r.textLength > size - textStart) return;
  }
  answers_ = *results + 8;
  texts_ = *results + textStart;
  count_ = count;
}

void DicomReadResults::At(uint32_t i, DicomReadResult* result, const char** text) const {
  std::memcpy(result, answers_ + uint64_t{i} * sizeof *result, sizeof *result);
  *text = texts_ + result->textOffset;
}

uint32_t ElementListCount(media::Handle list) {
  if (list == nullptr || *list == nullptr || media::GetHandleSize(list) < 4) return 0;
  uint32_t count;
  std::memcpy(&count, *list, 4);
  const media::Size room =
      (media::GetHandleSize(list) - 4) / static_cast<media::Size>(sizeof(DicomElementRef));
  return static_cast<uint32_t>(std::min<media::Size>(count, room));
}

DicomElementRef ElementListAt(media::Handle list, uint32_t index) {
  if (index >= ElementListCount(list)) return nullptr;
  DicomElementRef ref;
  std::memcpy(&ref, *list + 4 + index * sizeof(DicomElementRef), sizeof ref);
  return ref;
}

}  // namespace dicom
