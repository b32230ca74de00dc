#include "components/DicomDictionary.h"

#include "components/DicomVR.h"

namespace dicom {

namespace {

uint16_t MapRepeatingGroup(uint16_t group) {
  if ((group & 1) == 0) {
    if (group >= 0x5000 && group <= 0x501E) return 0x5000;
    if (group >= 0x6000 && group <= 0x601E) return 0x6000;
  }
  return group;
}

// The largest index whose key is not above `key` (the last of equal keys), or the table size.
size_t Search(uint32_t key, bool* found) {
  size_t lo = 0, hi = kDicomDataDictionarySize;  // answer lies in [lo - 1, hi)
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const auto& e = kDicomDataDictionary[mid];
    const uint32_t k = (uint32_t{e.group} << 16) | e.element;
    if (k <= key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) {
    *found = false;
    return kDicomDataDictionarySize;
  }
  const auto& e = kDicomDataDictionary[lo - 1];
  *found = ((uint32_t{e.group} << 16) | e.element) == key;
  return *found ? lo - 1 : kDicomDataDictionarySize;
}

}  // namespace

size_t LookUpDicomTag(uint16_t group, uint16_t element, bool* found) {
  group = MapRepeatingGroup(group);
  if (group == 0x0020 && element >= 0x3101 && element <= 0x31FF) element = 0x3100;
  return Search((uint32_t{group} << 16) | element, found);
}

media::OSErr FindDicomDictionaryEntry(uint16_t element, uint16_t group, uint32_t flags,
                                      DicomTagInfo* out) {
  if (out == nullptr) return media::paramErr;
  bool found = false;
  const uint16_t mapped = MapRepeatingGroup(group);
  const size_t index = Search((uint32_t{mapped} << 16) | element, &found);
  *out = DicomTagInfo{group, element, 'VRND', kUnknown, -1, -1, "", 0};
  if (!found) return media::noErr;
  const auto& e = kDicomDataDictionary[index];
  out->status = e.status;
  out->vmMin = static_cast<int32_t>(e.vmMin);
  out->vmMax = static_cast<int32_t>(e.vmMax);
  out->name = e.name;
  if (e.group == 0xFFFE && (flags & 1) == 0) {
    if (e.element == 0xE000) out->vrCode = 'VRS1';
    if (e.element == 0xE00D) out->vrCode = 'VRS2';
    if (e.element == 0xE0DD) out->vrCode = 'VRS3';
    if (out->vrCode != 'VRND') return media::noErr;
  }
  const int vr = VRNumberFromCode(e.vr);
  if (vr == kVRUnknown) {
    out->vrCode = 'VR  ';
    return media::codecBadDataErr;
  }
  out->vrCode = VRFourCC(vr);
  return media::noErr;
}

}  // namespace dicom
