/*
 * Unpacks the handles the parser component hands out, its read results and element lists, and
 * recognises its request numbers. Counts and offsets stored in a handle are checked against its
 * size before use, and entries are copied out with memcpy because they may lie unaligned.
 */
#include "dicom_model/dk_DicomParserCalls.h"

#include <algorithm>
#include <cstring>

namespace dicom {

bool IsDicomParserRequest(int16_t what) {
  switch (what) {
#define DICOM_PARSER_REQUEST MEDIA_REQUEST_IS
#include "dicom_model/dk_DicomParserRequests.def"
    default:
      return false;
  }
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
    // The sum is 64-bit so it cannot wrap; returning here leaves Count() at 0, as the members are
    // set only after this loop.
    if (uint64_t{r.textOffset} + r.textLength > size - textStart) return;
  }
  // These point into the handle, which must outlive this object.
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
  // With 8-byte references a 20-byte handle has room for 2, so a stored count of 5 is answered as
  // 2.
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
