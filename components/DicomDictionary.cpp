#include "components/DicomDictionary.h"

#include <atomic>
#include <cstdint>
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

// An open-addressing index of the table's tags, built once: a look-up (one per element header
// read) is a multiply and, nearly always, one probe, instead of a dozen steps of a binary search
// across the 32-byte entries. A tag that appears twice maps to its last entry.
class TagIndex {
 public:
  TagIndex() : slots_(SlotCount(), Slot{0, kEmpty}) {
    while ((size_t{1} << (32 - shift_)) < slots_.size()) --shift_;
    for (size_t i = 0; i < kDicomDataDictionarySize; ++i) {
      const uint32_t key =
          (uint32_t{kDicomDataDictionary[i].group} << 16) | kDicomDataDictionary[i].element;
      size_t at = Home(key);
      while (slots_[at].index != kEmpty && slots_[at].key != key)
        at = (at + 1) & (slots_.size() - 1);
      slots_[at] = Slot{key, static_cast<uint32_t>(i)};
    }
  }

  // The entry of `key`, or kDicomDataDictionarySize.
  size_t Find(uint32_t key) const {
    for (size_t at = Home(key);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.index == kEmpty) return kDicomDataDictionarySize;
      if (slot.key == key) return slot.index;
    }
  }

 private:
  struct Slot {
    uint32_t key;
    uint32_t index;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;

  // A power of two at least twice the table, so that probe runs stay short.
  static size_t SlotCount() {
    size_t n = 1;
    while (n < 2 * kDicomDataDictionarySize) n *= 2;
    return n;
  }
  // Fibonacci hashing: the top bits of the product.
  size_t Home(uint32_t key) const { return static_cast<size_t>((key * 0x9E3779B1u) >> shift_); }

  std::vector<Slot> slots_;
  unsigned shift_ = 32;
};

size_t Search(uint32_t key, bool* found) {
  static const TagIndex index;
  // The last answers, by tag: the few dozen tags a folder's files share are looked up file after
  // file, and this table (2 KB) stays in the processor's cache where the index's slots, spread
  // over a hundred kilobytes, are evicted by the reads between two files. An entry is the tag
  // and one more than its index, so the zeros it starts with match nothing.
  static std::atomic<uint64_t> recent[256];
  std::atomic<uint64_t>& slot = recent[(key * 0x9E3779B1u) >> 24];
  const uint64_t seen = slot.load(std::memory_order_relaxed);
  size_t at;
  if ((seen >> 32) == key && static_cast<uint32_t>(seen) != 0) {
    at = static_cast<uint32_t>(seen) - 1;
  } else {
    at = index.Find(key);
    slot.store((uint64_t{key} << 32) | (at + 1), std::memory_order_relaxed);
  }
  *found = at != kDicomDataDictionarySize;
  return at;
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
