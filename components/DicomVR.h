#pragma once
// Value representations as the reader numbers them, and the result codes of the DICOM
// components.

#include <cstdint>

#include "media/MediaTypes.h"

namespace dicom {

// Result codes that cross the component boundary.
constexpr media::OSErr kNoDataRef = -2047;          // nothing open / no data reference
constexpr media::OSErr kNoDataRefType = -2012;      // data reference type missing
constexpr media::OSErr kNoParserComponent = -2003;  // no DICOM parser component
constexpr media::OSErr kFrameOutOfRange = -2068;
constexpr media::OSErr kNoStorage = -8961;
constexpr media::OSErr kDicomUnsupported = -8962;
constexpr media::OSErr kDicomBadData = -8969;
constexpr media::OSErr kDicomMissing = -8972;
constexpr media::OSErr kNoFrames = -42002;

// Parser element errors.
constexpr media::OSErr kBadElement = -40001;
constexpr media::OSErr kBadValueNumber = -40002;
constexpr media::OSErr kNoDestination = -40003;
constexpr media::OSErr kNoValues = -40004;
constexpr media::OSErr kNotForSequence = -40005;
constexpr media::OSErr kNotASequence = -40006;
constexpr media::OSErr kNoResultRecord = -40007;
constexpr media::OSErr kElementNotFound = -40008;
constexpr media::OSErr kEmptyValue = -40009;
constexpr media::OSErr kOutputNotNull = -40011;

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
bool IsBinaryNumberVR(int32_t vr);
inline bool IsItemOrDelimiter(int32_t vr) { return vr >= kVRItem && vr <= kVRSeqDelim; }

}  // namespace dicom
