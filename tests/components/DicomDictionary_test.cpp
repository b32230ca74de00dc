#include "components/DicomDictionary.h"

#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using dicom::DicomTagInfo;
using dicom::FindDicomDictionaryEntry;

struct DictCase {
  uint16_t group, element;
  uint32_t flags;
  media::FourCC vr;
  int32_t status;
  const char* name;  // nullptr: don't check
};

TEST(DicomDictionary, LookUpsFollowTheTableRules) {
  const DictCase cases[] = {
      {0x6012, 0x3000, 0, 'VRO2', 1, "Overlay Data"},    // even overlay group maps onto 6000
      {0x6013, 0x3000, 0, 'VRND', dicom::kUnknown, ""},  // odd group: private
      {0x5004, 0x3000, 0, 'VRO2', 0, "Curve Data"},
      {0xFFFE, 0xE0DD, 0, 'VRS3', 1, nullptr},
      {0xFFFE, 0xE0DD, 1, 'VR  ', 1, nullptr},
      {0xFFFE, 0xE000, 0, 'VRS1', 1, "Item"},
      {0xFFFE, 0xE00D, 0, 'VRS2', 1, nullptr},
      {0x0018, 0x6038, 0, 'VRSL', 1, nullptr},  // the current SL row wins over the retired UL
      {0x300A, 0x00C6, 0, 'VRCS', 1, nullptr},
      {0x300A, 0x00C7, 0, 'VRCS', 1, nullptr},
      {0x0009, 0x0010, 0, 'VRND', dicom::kUnknown, ""},
      {0x0000, 0x0000, 0, 'VRND', dicom::kUnknown, ""},
      {0x0010, 0x0010, 0, 'VRPN', 1, "Patient's Name"},
      {0x7FE0, 0x0010, 0, 'VRO2', 1, "Pixel Data"},
      {0x0028, 0x3006, 0, 'VRU3', 1, "LUT Data"},
      {0x0028, 0x1101, 0, 'VRU2', 1, nullptr},
      {0x0028, 0x0106, 0, 'VRU2', 1, nullptr},
      {0x0008, 0x0000, 0, 'VRUL', 0, nullptr},  // group length rows are retired
      {0x0020, 0x3100, 0, 'VRCS', 0, nullptr},
      {0x0020, 0x3105, 0, 'VRND', dicom::kUnknown, ""},  // only the reader maps 31xx
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
    DicomTagInfo info{};
    EXPECT_EQ(FindDicomDictionaryEntry(c.element, c.group, c.flags, &info), 0);
    EXPECT_EQ(info.group, c.group);
    EXPECT_EQ(info.element, c.element);
    EXPECT_EQ(media::FourCCToString(info.vrCode), media::FourCCToString(c.vr));
    EXPECT_EQ(info.status, c.status);
    if (c.name != nullptr) {
      EXPECT_STREQ(info.name, c.name);
    }
    if (c.vr == 'VRND') {
      EXPECT_EQ(info.vmMin, -1);
      EXPECT_EQ(info.vmMax, -1);
    }
  }
}

TEST(DicomDictionary, ValueMultiplicitiesUseTheMarkers) {
  DicomTagInfo info{};
  ASSERT_EQ(FindDicomDictionaryEntry(0x0030, 0x0028, 0, &info), 0);  // Pixel Spacing
  EXPECT_EQ(info.vmMin, 2);
  EXPECT_EQ(info.vmMax, 2);
  ASSERT_EQ(FindDicomDictionaryEntry(0x0008, 0x0008, 0, &info), 0);  // Image Type 2-n
  EXPECT_EQ(info.vmMin, 2);
  EXPECT_EQ(static_cast<uint32_t>(info.vmMax), dicom::kVmN);
  ASSERT_EQ(FindDicomDictionaryEntry(0x1050, 0x0028, 0, &info), 0);  // Window Center 1-n
  EXPECT_EQ(static_cast<uint32_t>(info.vmMax), dicom::kVmN);
}

TEST(DicomDictionary, TableIsSortedAndReaderLookUpMapsRepeatingElements) {
  for (size_t i = 1; i < dicom::kDicomDataDictionarySize; ++i) {
    const auto& a = dicom::kDicomDataDictionary[i - 1];
    const auto& b = dicom::kDicomDataDictionary[i];
    ASSERT_LE((uint32_t{a.group} << 16) | a.element, (uint32_t{b.group} << 16) | b.element) << i;
    ASSERT_NE(std::string(b.name), "") << i;
  }
  bool found = false;
  const size_t a = dicom::LookUpDicomTag(0x0020, 0x3105, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(dicom::kDicomDataDictionary[a].element, 0x3100);
  EXPECT_EQ(dicom::LookUpDicomTag(0x0011, 0x0010, &found), dicom::kDicomDataDictionarySize);
  EXPECT_FALSE(found);
}

// The reader's look-up against a walk of the table: each entry is found (as the last of equal
// tags), and a tag just before or after an entry that no entry holds is not.
TEST(DicomDictionary, ReaderLookUpFindsEveryEntryAndNothingBetween) {
  const size_t n = dicom::kDicomDataDictionarySize;
  auto key = [](size_t i) {
    return (uint32_t{dicom::kDicomDataDictionary[i].group} << 16) |
           dicom::kDicomDataDictionary[i].element;
  };
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(key(i));
  auto inTable = [&](uint32_t k) { return std::binary_search(keys.begin(), keys.end(), k); };
  // Tags the reader maps onto others (repeating groups and elements) are left out.
  auto mapped = [](uint32_t k) {
    const uint32_t g = k >> 16, e = k & 0xFFFF;
    return ((g & 0xFF00) == 0x5000 || (g & 0xFF00) == 0x6000) ||
           (g == 0x0020 && e >= 0x3101 && e <= 0x31FF);
  };
  // Twice over: the second pass is answered from what the first left among the recent answers.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < n; ++i) {
      const uint32_t k = key(i);
      if (mapped(k)) continue;
      bool found = false;
      const size_t at =
          dicom::LookUpDicomTag(static_cast<uint16_t>(k >> 16), static_cast<uint16_t>(k), &found);
      ASSERT_TRUE(found) << std::hex << k;
      ASSERT_EQ(key(at), k) << std::hex << k;
      ASSERT_TRUE(at + 1 == n || key(at + 1) != k) << std::hex << k;
      for (const uint32_t near : {k - 1, k + 1}) {
        if (mapped(near) || inTable(near)) continue;
        const size_t none = dicom::LookUpDicomTag(static_cast<uint16_t>(near >> 16),
                                                  static_cast<uint16_t>(near), &found);
        ASSERT_FALSE(found) << std::hex << near;
        ASSERT_EQ(none, n) << std::hex << near;
      }
    }
  // Tag 0 (whose answer is stored like an empty entry's key) and the last tag, twice each.
  for (int pass = 0; pass < 2; ++pass) {
    bool found = true;
    EXPECT_EQ(dicom::LookUpDicomTag(0x0000, 0x0000, &found), n);
    EXPECT_FALSE(found);
    found = true;
    EXPECT_EQ(dicom::LookUpDicomTag(0xFFFF, 0xFFFF, &found), n);
    EXPECT_FALSE(found);
  }
}

// Every standard tag of DCMTK's dictionary that is in ours has the same VR (DCMTK's pseudo VRs
// mapped onto ours).
TEST(DicomDictionary, AgreesWithDcmtkOnVRs) {
  const DcmDataDictionary& dict = dcmDataDict.rdlock();
  int checked = 0;
  for (size_t i = 0; i < dicom::kDicomDataDictionarySize; ++i) {
    const auto& e = dicom::kDicomDataDictionary[i];
    if (e.group == 0xFFFE || e.group == 0x5000 || e.group == 0x6000 || e.element == 0) continue;
    if (e.group == 0x0018 && e.element >= 0x6038 && e.element <= 0x6042) continue;
    const DcmDictEntry* d = dict.findEntry(DcmTagKey(e.group, e.element), nullptr);
    if (d == nullptr) continue;
    std::string vr = d->getVR().getVRName();
    if (vr == "xs") vr = "U2";
    if (vr == "lt") vr = "U3";
    if (vr == "ox" || vr == "px") vr = "O2";
    if (vr == "up") vr = "UL";
    const std::string ours{static_cast<char>(e.vr >> 8), static_cast<char>(e.vr & 0xFF)};
    EXPECT_EQ(ours, vr) << std::hex << e.group << "," << e.element;
    ++checked;
  }
  dcmDataDict.rdunlock();
  EXPECT_GT(checked, 3000);
}

}  // namespace
