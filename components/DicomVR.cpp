/*
 * Translates value representations between two-character codes, the reader's numbers and
 * four-character codes, and sorts the numbers into classes. Two code lists, indexed by number, are
 * the source for both directions: VRFourCC reads them directly, while VRNumberFromCode uses a
 * reverse table built from them at compile time.
 */
#include "components/DicomVR.h"

namespace dicom {

namespace {
// The position is the VR number, so the order must match the enum: "AE" at 1, "O2" at 30.
constexpr char kCodes[][3] = {"  ", "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS",
                              "LO", "LT", "OB", "OF", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
                              "TM", "UI", "UL", "UN", "US", "UT", "U2", "U3", "O2"};
// Entry i is number kVROD + i, again in the enum's order.
constexpr char kNewCodes[][3] = {"OD", "OL", "OV", "SV", "UV", "UC", "UR"};

constexpr uint16_t Code(const char* c) {
  return static_cast<uint16_t>((static_cast<unsigned char>(c[0]) << 8) |
                               static_cast<unsigned char>(c[1]));
}

// Every code but "  " is a capital letter and a capital letter or digit: the VR number of each
// pair, looked up directly (one per element header read).
constexpr unsigned kSeconds = 'Z' - '0' + 1;
struct PairTable {
  int8_t vr[26][kSeconds];
  constexpr PairTable() : vr{} {
    for (auto& row : vr)
      for (int8_t& v : row) v = -1;
    // Starts at 1 because a space lies below 'A' and would index outside the table.
    for (int32_t i = 1; i < 31; ++i)
      vr[kCodes[i][0] - 'A'][kCodes[i][1] - '0'] = static_cast<int8_t>(i);
    for (int32_t i = 0; i < 7; ++i)
      vr[kNewCodes[i][0] - 'A'][kNewCodes[i][1] - '0'] = static_cast<int8_t>(kVROD + i);
  }
};
constexpr PairTable kPairs;

}  // namespace

int32_t VRNumberFromCode(uint16_t code) {
  // Characters below 'A' or '0' wrap to large unsigned values, so one comparison each covers both
  // ends. 'OB' gives 14 and 18.
  const unsigned first = (code >> 8) - unsigned{'A'}, second = (code & 0xFF) - unsigned{'0'};
  if (first < 26 && second < kSeconds) {
    const int8_t vr = kPairs.vr[first][second];
    return vr < 0 ? int32_t{kVRUnknown} : int32_t{vr};
  }
  // The two-space code misses the table's range and is matched here.
  return code == Code(kCodes[0]) ? 0 : int32_t{kVRUnknown};
}

media::FourCC VRFourCC(int32_t vr) {
  const char* c = nullptr;
  if (vr >= 0 && vr < 31) c = kCodes[vr];
  if (vr >= kVROD && vr < kVRCount) c = kNewCodes[vr - kVROD];
  if (vr == kVRItem) return 'VRS1';
  if (vr == kVRItemDelim) return 'VRS2';
  if (vr == kVRSeqDelim) return 'VRS3';
  // Numbers in neither list, such as kVRNativeFrame and kVRUnknown, end here.
  if (c == nullptr) return 'VRND';
  return ('V' << 24) | ('R' << 16) | Code(c);
}

bool VRHasLongLength(int32_t vr) {
  switch (vr) {
    case kVROB:
    case kVROF:
    case kVROW:
    case kVRSQ:
    case kVRUN:
    case kVRUT:
    case kVROD:
    case kVROL:
    case kVROV:
    case kVRSV:
    case kVRUV:
    case kVRUC:
    case kVRUR:
      return true;
    default:
      return false;
  }
}

// Each of these is in IsTextVR's list too.
bool IsCharacterSetVR(int32_t vr) {
  switch (vr) {
    case kVRSH:
    case kVRLO:
    case kVRST:
    case kVRLT:
    case kVRUT:
    case kVRPN:
    case kVRUC:
      return true;
    default:
      return false;
  }
}

bool IsTextVR(int32_t vr) {
  switch (vr) {
    case kVRAE:
    case kVRAS:
    case kVRCS:
    case kVRDA:
    case kVRDS:
    case kVRDT:
    case kVRIS:
    case kVRLO:
    case kVRLT:
    case kVRPN:
    case kVRSH:
    case kVRST:
    case kVRTM:
    case kVRUI:
    case kVRUT:
    case kVRUC:
    case kVRUR:
      return true;
    default:
      return false;
  }
}

// Shares no number with IsTextVR; the byte and word strings such as OB and OW are in neither.
bool IsBinaryNumberVR(int32_t vr) {
  switch (vr) {
    case kVRFL:
    case kVRFD:
    case kVRSL:
    case kVRSS:
    case kVRUL:
    case kVRUS:
      return true;
    default:
      return false;
  }
}

}  // namespace dicom
