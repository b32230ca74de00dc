#include "components/DicomDictionary.h"

#include <vector>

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

// The table's tags alone, 4 bytes each, in table order: a search reads a few cache lines of
// them instead of one 32-byte entry per step.
const std::vector<uint32_t>& Keys() {
  static const std::vector<uint32_t> keys = [] {
    std::vector<uint32_t> k(kDicomDataDictionarySize);
    for (size_t i = 0; i < k.size(); ++i)
      k[i] = (uint32_t{kDicomDataDictionary[i].group} << 16) | kDicomDataDictionary[i].element;
    return k;
  }();
  return keys;
}

// The largest index whose key is not above `key` (the last of equal keys), or the table size.
size_t Search(uint32_t key, bool* found) {
  const std::vector<uint32_t>& keys = Keys();
  // Halving without a branch on the comparison: the count of keys not above `key`.
  const uint32_t* base = keys.data();
  size_t n = keys.size();
  while (n > 1) {
    const size_t half = n / 2;
    base = base[half] <= key ? base + half : base;
    n -= half;
  }
  const size_t notAbove = keys.empty() ? 0 : static_cast<size_t>(base - keys.data()) + (*base <= key);
  if (notAbove == 0) {
    *found = false;
    return kDicomDataDictionarySize;
  }
  *found = keys[notAbove - 1] == key;
  return *found ? notAbove - 1 : kDicomDataDictionarySize;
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
