#pragma once
// Value representations as the reader numbers them.

#include <cstdint>

#include "components/DicomErrors.h"
#include "media/MediaTypes.h"

namespace dicom {

// VR numbers. 0-30 index the two-letter code table; 36 and above are the representations of
// later editions of the standard, read like their older relatives.
enum : int32_t {
  kVRNone = 0,
  kVRAE,
  kVRAS,
  kVRAT,
  kVRCS,
  kVRDA,
  kVRDS,
  kVRDT,
  kVRFL,
  kVRFD,
  kVRIS,
  kVRLO,
  kVRLT,
  kVROB,
  kVROF,
  kVROW,
  kVRPN,
  kVRSH,
  kVRSL,
  kVRSQ,
  kVRSS,
  kVRST,
  kVRTM,
  kVRUI,
  kVRUL,
  kVRUN,
  kVRUS,
  kVRUT,
  kVRU2,
  kVRU3,
  kVRO2,
  kVRItem = 31,
  kVRItemDelim = 32,
  kVRSeqDelim = 33,
  kVRNativeFrame = 35,
  kVROD = 36,
  kVROL,
  kVROV,
  kVRSV,
  kVRUV,
  kVRUC,
  kVRUR,
  kVRCount,
  kVRUnknown = 0x7FFFFFFF,
};

// The VR number of a two-character code (first character in the high byte), or kVRUnknown.
int32_t VRNumberFromCode(uint16_t code);
// 'VRAE' ... for a VR number; 'VR  ' for kVRNone, 'VRS1'..'VRS3' for items and delimiters,
// 'VRND' for anything else.
media::FourCC VRFourCC(int32_t vr);
// Explicit-VR headers with the reserved bytes and a 4-byte length.
bool VRHasLongLength(int32_t vr);
bool IsTextVR(int32_t vr);
// The texts that are in the data set's character set (SH, LO, ST, LT, UT, PN, UC); every other
// text holds the default repertoire.
bool IsCharacterSetVR(int32_t vr);
bool IsBinaryNumberVR(int32_t vr);
inline bool IsItemOrDelimiter(int32_t vr) { return vr >= kVRItem && vr <= kVRSeqDelim; }

}  // namespace dicom
