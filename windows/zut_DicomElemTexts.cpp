/*
 * Turns one element of a parsed DICOM file into readable text: a short description with tag,
 * representation and length, and a text of its contents. Both start by asking the parser for the
 * element's info and give an empty string when that fails. The contents become a fixed phrase, a
 * count of children, a hex dump or the values joined by backslashes, chosen by tests whose order
 * matters. Nearly all wording comes from one localized list by entry number, so the numbers and
 * table orders here must match that list. Nothing is kept between calls.
 */
#include "windows/zut_DicomElemTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/zut_FormatHelpers.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ValueTexts.h"
#include "media/Memory.h"
#include "resources/zut_Resources.h"

namespace {

// Entries of the data view's list.
constexpr int16_t kNoItemData = 6;
constexpr int16_t kPixelDataText = 9;
constexpr int16_t kTagLine = 14;  // "Elem. %s, %s : %s"
constexpr int16_t kOneValue = 15;
// Takes two numbers, the value count first and then the length in bytes, while kOneValue takes the
// length alone.
constexpr int16_t kValues = 16;
constexpr int16_t kNoSequenceItems = 17;
constexpr int16_t kOneSequenceItem = 18;
constexpr int16_t kSequenceItems = 19;
constexpr int16_t kEmptyItem = 20;
constexpr int16_t kOneElement = 21;
constexpr int16_t kElements = 22;
constexpr int16_t kClassReference = 23;  // "(CIOD ref: %s)"
constexpr int16_t kTooLong = 24;
constexpr int16_t kClipped = 25;
// The 34 codes of kRepresentations and the name for other codes take entries 26 to 60, so a code
// added to the table also moves kFirstFileUidEntry.
constexpr int16_t kFirstRepresentationEntry = 26;
constexpr int16_t kFirstFileUidEntry = 61;
// DICOM's mark for a length that is not stated. It must never be used as a byte count.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr const char* kLineBreak = "\r\n";
// Enough bytes for a dump longer than the clip limit: lines of 16 bytes take 75 characters.
constexpr uint32_t kMaxDumpBytes = 8192;

// Representation codes in index order: the index of a code is its position. Their names are
// the entries of the data view's list from kFirstRepresentationEntry on, in the same order,
// with the name of any other code after them.
constexpr media::FourCC kRepresentations[] = {
    'VR  ', 'VRAE', 'VRAS', 'VRAT', 'VRCS', 'VRDA', 'VRDS', 'VRDT', 'VRFL', 'VRFD', 'VRIS', 'VRLO',
    'VRLT', 'VROB', 'VROF', 'VROW', 'VRPN', 'VRSH', 'VRSL', 'VRSQ', 'VRSS', 'VRST', 'VRTM', 'VRUI',
    'VRUL', 'VRUN', 'VRUS', 'VRUT', 'VRU2', 'VRU3', 'VRO2', 'VRS1', 'VRS2', 'VRS3',
};
// One past the last position in kRepresentations, which has 34 codes (0 to 33). It must grow with
// the table, or an unknown code would share a name with a real one.
constexpr int32_t kOtherIndex = 34;
// The position of 'VRS1' in kRepresentations. ElementValueText sends every code after it down a
// separate path, so the order of the table decides behaviour as well as names.
constexpr int32_t kItemIndex = 31;

// The storage classes the view names, from the standard's lists of SOP classes, with the
// section of their object definition.
constexpr StorageClassEntry kStorageClasses[] = {
    {"1.2.840.10008.5.1.1.27", "Stored Print Storage SOP Class", "A.23"},
    {"1.2.840.10008.5.1.1.29", "Hardcopy Grayscale Image Storage SOP Class", "A.24"},
    {"1.2.840.10008.5.1.1.30", "Hardcopy Color Image Storage SOP Class", "A.25"},
    {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage", "A.02"},
    {"1.2.840.10008.5.1.4.1.1.1.1", "Digital X-Ray Image Storage - For Presentation", "A.26"},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing", "A.26"},
    {"1.2.840.10008.5.1.4.1.1.1.2", "Digital Mammography X-Ray Image Storage - For Presentation",
     "A.27"},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage - For Processing",
     "A.27"},
    {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-oral X-Ray Image Storage - For Presentation",
     "A.28"},
    {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-oral X-Ray Image Storage - For Processing",
     "A.28"},
    {"1.2.840.10008.5.1.4.1.1.10", "Standalone Modality LUT Storage", "A.12"},
    {"1.2.840.10008.5.1.4.1.1.11", "Standalone VOI LUT Storage", "A.13"},
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage SOP Class",
     "A.33"},
    {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image Storage", "A.14"},
    {"1.2.840.10008.5.1.4.1.1.12.2", "X-Ray Radiofluoroscopic Image Storage", "A.16"},
    {"1.2.840.10008.5.1.4.1.1.12.3", "X-Ray Angiographic Bi-Plane Image Storage", "A.15"},
    {"1.2.840.10008.5.1.4.1.1.128", "Positron Emission Tomography Image Storage", "A.21"},
    {"1.2.840.10008.5.1.4.1.1.129", "Standalone PET Curve Storage", "A.22"},
    {"1.2.840.10008.5.1.4.1.1.2", "CT Image Storage", "A.03"},
    {"1.2.840.10008.5.1.4.1.1.20", "Nuclear Medicine Image Storage", "A.05"},
    {"1.2.840.10008.5.1.4.1.1.3", "Ultrasound Multi-frame Image Storage", "A.07"},
    {"1.2.840.10008.5.1.4.1.1.3.1", "Ultrasound Multi-frame Image Storage", "A.07"},
    {"1.2.840.10008.5.1.4.1.1.4", "MR Image Storage", "A.04"},
    {"1.2.840.10008.5.1.4.1.1.4.1", "Enhanced MR Image Storage", "A.36.2"},
    {"1.2.840.10008.5.1.4.1.1.4.2", "MR Spectroscopy Storage", "A.36.3"},
    {"1.2.840.10008.5.1.4.1.1.481.1", "RT Image Storage", "A.17"},
    {"1.2.840.10008.5.1.4.1.1.481.2", "RT Dose Storage", "A.18"},
    {"1.2.840.10008.5.1.4.1.1.481.3", "RT Structure Set Storage", "A.19"},
    {"1.2.840.10008.5.1.4.1.1.481.4", "RT Beams Treatment Record Storage", "A.29"},
    {"1.2.840.10008.5.1.4.1.1.481.5", "RT Plan Storage", "A.20"},
    {"1.2.840.10008.5.1.4.1.1.481.6", "RT Brachy Treatment Record Storage", "A.30"},
    {"1.2.840.10008.5.1.4.1.1.481.7", "RT Treatment Summary Record Storage", "A.31"},
    {"1.2.840.10008.5.1.4.1.1.5", "Nuclear Medicine Image Storage", "A.05"},
    {"1.2.840.10008.5.1.4.1.1.6", "Ultrasound Image Storage", "A.06"},
    {"1.2.840.10008.5.1.4.1.1.6.1", "Ultrasound Image Storage", "A.06"},
    {"1.2.840.10008.5.1.4.1.1.66", "Raw Data Storage", "A.37"},
    {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage", "A.08.1"},
    {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit Secondary Capture Image Storage",
     "A.08.2"},
    {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage",
     "A.08.3"},
    {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage",
     "A.08.4"},
    {"1.2.840.10008.5.1.4.1.1.7.4", "Multi-frame True Color Secondary Capture Image Storage",
     "A.08.5"},
    {"1.2.840.10008.5.1.4.1.1.77.1.1", "VL Endoscopic Image Storage", "A.32.1"},
    {"1.2.840.10008.5.1.4.1.1.77.1.2", "VL Microscopic Image Storage", "A.32.2"},
    {"1.2.840.10008.5.1.4.1.1.77.1.3", "VL Slide-Coordinates Microscopic Image Storage", "A.32.3"},
    {"1.2.840.10008.5.1.4.1.1.77.1.4", "VL Photographic Image Storage", "A.32.4"},
    {"1.2.840.10008.5.1.4.1.1.8", "Standalone Overlay Storage", "A.09"},
    {"1.2.840.10008.5.1.4.1.1.88.11", "Basic Text SR", "A.35.1"},
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced SR", "A.35.2"},
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive SR", "A.35.3"},
    {"1.2.840.10008.5.1.4.1.1.88.50", "Mammography CAD SR", "A.35.5"},
    {"1.2.840.10008.5.1.4.1.1.88.59", "Key Object Selection Document", "A.35.4"},
    {"1.2.840.10008.5.1.4.1.1.88.65", "Chest CAD SR", "A.35.6"},
    {"1.2.840.10008.5.1.4.1.1.9", "Standalone Curve Storage", "A.10"},
    {"1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform Storage", "A.34.3"},
    {"1.2.840.10008.5.1.4.1.1.9.1.2", "General ECG Waveform Storage", "A.34.4"},
    {"1.2.840.10008.5.1.4.1.1.9.1.3", "Ambulatory ECG Waveform Storage", "A.34.5"},
    {"1.2.840.10008.5.1.4.1.1.9.2.1", "Hemodynamic Waveform Storage", "A.34.6"},
    {"1.2.840.10008.5.1.4.1.1.9.3.1", "Cardiac Electrophysiology Waveform Storage", "A.34.7"},
    {"1.2.840.10008.5.1.4.1.1.9.4.1", "Basic Voice Audio Waveform Storage", "A.34.2"},
};

// UIDs of DICOM's own files and detached objects, named after them by the entries of the data
// view's list from kFirstFileUidEntry on, in this order.
constexpr const char* kFileUids[] = {
    "1.2.840.10008.1.3.10",    "1.2.840.10008.3.1.2.1.1", "1.2.840.10008.3.1.2.2.1",
    "1.2.840.10008.3.1.2.3.1", "1.2.840.10008.3.1.2.3.2",
};

// Pads with zeros to the four digits in which DICOM tags are written: 0x10 gives "0010".
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}

std::string Entry(int16_t index) { return GetLocalizedString(res::DataViewTexts, index); }

std::string Filled(int16_t index, const std::vector<std::string>& texts,
                   const std::vector<int64_t>& numbers = {}) {
  return FillLocalizedString(res::DataViewTexts, index, texts, numbers);
}

// A handle's bytes up to their first NUL, without trailing blanks; the handle is disposed of.
std::string TakeText(media::Handle h) {
  if (h == nullptr) return {};
  // A negative size is raised to 0 first, since the cast to size_t would turn it into a huge
  // length.
  const size_t size = static_cast<size_t>(std::max<media::Size>(media::GetHandleSize(h), 0));
  // The bytes must be copied before the handle is disposed of. The size is passed because a
  // handle's contents need not end in a NUL.
  std::string s(*h, size);
  media::DisposeHandle(h);
  // The cut at the NUL comes before the trimming, so blanks that stood before the NUL go too: "AB
  // \0" becomes "AB". UIDs are padded with a NUL to an even length, and the exact comparisons in
  // UidText depend on its removal.
  if (const size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The text of one value; `got` tells an empty value from one that does not read as text.
std::string ValueNumberText(media::ComponentInstance parser, dicom::DicomElementRef element,
                            int32_t number, bool* got) {
  // Starts as null so that a call that reports success but hands back nothing still counts as not
  // read.
  media::Handle h = nullptr;
  *got =
      dicom::DicomParserGetElementText(parser, element, number, &h) == media::noErr && h != nullptr;
  return *got ? TakeText(h) : std::string();
}

// The first value's text (value 1, else value 0 for an element the parser numbers from 0).
bool FirstValueText(media::ComponentInstance parser, dicom::DicomElementRef element,
                    std::string* out) {
  bool got = false;
  *out = ValueNumberText(parser, element, 1, &got);
  // The second try overwrites both the text and `got`, so the result speaks for whichever value
  // was asked for last.
  if (!got) *out = ValueNumberText(parser, element, 0, &got);
  return got;
}

// On failure returns false and leaves `count` alone, which lets the caller tell an unreadable list
// from an empty one. The list handle is disposed of here once counted.
bool ElementListCount(media::ComponentInstance parser, dicom::DicomElementRef element,
                      uint32_t* count) {
  media::Handle list = nullptr;
  if (dicom::DicomParserGetElementList(parser, element, &list) != media::noErr) return false;
  *count = dicom::ElementListCount(list);
  media::DisposeHandle(list);
  return true;
}

// Puts an explanation under a UID that is recognised and returns any other UID unchanged. The
// first match wins: storage class, then transfer syntax by tag, then DICOM's own files and
// objects.
std::string UidText(const std::string& uid, uint16_t group, uint16_t elementNumber) {
  constexpr uint16_t kStudyGroup = 0x0020;
  // UIDs in group 0020 are not looked up as storage classes, but they still go through the checks
  // below.
  if (group != kStudyGroup) {
    if (const StorageClassEntry* c = FindStorageClass(uid))
      return uid + kLineBreak + "(" + c->name + ")" + kLineBreak +
             Filled(kClassReference, {c->iodSection});
  }
  // Group and element are joined into one number, so 0002 and 0010 make 0x00020010. The two tags
  // tested are those that hold a transfer syntax, and for them the tag decides, not the UID's
  // value.
  const uint32_t tag = (uint32_t{group} << 16) | elementNumber;
  if (tag == 0x00020010 || tag == 0x00041512) {
    return uid + kLineBreak + TransferSyntaxText(uid);
  }
  for (size_t i = 0; i < std::size(kFileUids); ++i)
    if (uid == kFileUids[i])
      return uid + kLineBreak + Entry(static_cast<int16_t>(kFirstFileUidEntry + i));
  return uid;
}

}  // namespace

std::string ClipText() { return Entry(kClipped); }

std::string TooLongText() { return Entry(kTooLong); }

// A linear search by exact code. For example 'VRSQ' gives 19, and a code not in the table gives
// kOtherIndex instead of an error, so the result can always be turned into a list entry.
int32_t RepresentationIndex(media::FourCC vrCode) {
  for (size_t i = 0; i < std::size(kRepresentations); ++i)
    if (kRepresentations[i] == vrCode) return static_cast<int32_t>(i);
  return kOtherIndex;
}

// 'VRSQ' at index 19 reads entry 45, and an unknown code reads entry 60.
std::string RepresentationName(media::FourCC vrCode) {
  return Entry(static_cast<int16_t>(kFirstRepresentationEntry + RepresentationIndex(vrCode)));
}

// Matches the whole UID, so padding must be removed beforehand. The result points into a constant
// table, must not be freed and is null when the UID is not listed.
const StorageClassEntry* FindStorageClass(const std::string& uid) {
  for (const StorageClassEntry& c : kStorageClasses)
    if (uid == c.uid) return &c;
  return nullptr;
}

size_t StorageClassCount() { return std::size(kStorageClasses); }

// Builds the description, a line break and the tag line, then the count and length where they
// apply. `prefix` is used only for an item of a sequence, where it replaces the description.
std::string FormatElementText(media::ComponentInstance parser, const std::string& description,
                              uint16_t group, dicom::DicomElementRef element,
                              uint16_t elementNumber, const std::string& prefix) {
  dicom::DicomElementInfo info{};
  if (dicom::DicomParserGetElementInfo(parser, element, &info) != media::noErr) return {};
  std::string text = description;
  // Without a description a general entry stands in: 8 for odd groups, which DICOM keeps for
  // private elements, and 7 for even ones.
  if (text.empty()) text = (group & 1) != 0 ? Entry(8) : Entry(7);
  text += kLineBreak;
  const std::string tag =
      Filled(kTagLine, {Hex4(group), Hex4(elementNumber), RepresentationName(info.vrCode)});
  const auto length = static_cast<int64_t>(info.valueLength);
  // Pixel Data, Float and Double Float Pixel Data.
  if (group == 0x7FE0 &&
      (elementNumber == 0x0010 || elementNumber == 0x0008 || elementNumber == 0x0009))
    return text + tag + " -- " + Filled(kOneValue, {}, {length});
  // Sequences and items get no count or length line, since what they hold is told by
  // ElementValueText.
  if (info.vrCode == 'VRSQ') return text + tag;
  if (info.vrCode == 'VRS1') return prefix + kLineBreak + tag;
  // Any count other than 1, zero included, uses the plural entry with both numbers.
  const std::string count = info.valueCount == 1
                                ? Filled(kOneValue, {}, {length})
                                : Filled(kValues, {}, {int64_t{info.valueCount}, length});
  return text + tag + kLineBreak + count;
}

// Returns an empty string for a missing or undefined length and for a failed read. Otherwise the
// dump covers at most the first kMaxDumpBytes bytes.
std::string FormatElementHexDump(media::ComponentInstance parser,
                                 const dicom::DicomElementInfo& info,
                                 dicom::DicomElementRef element) {
  if (info.valueLength == kUndefinedLength || info.valueLength == 0) return {};
  // Only what can be shown is read: a value of many megabytes still dumps in a moment.
  const uint32_t n = std::min(info.valueLength, kMaxDumpBytes);
  std::vector<uint8_t> bytes(n);
  if (dicom::DicomParserGetElementBytes(parser, element, static_cast<int32_t>(n), bytes.data()) !=
      media::noErr)
    return {};
  std::string dump = FormatHexDumpLine(bytes.data(), static_cast<int32_t>(n));
  // A full read of 8192 bytes gives 512 lines of 75 characters, 38400 in all. kDumpClipLimit must
  // stay below that, or a value cut short by the read would appear without the clip mark.
  // kDumpClipAt must not exceed the dump's size, because resize would then pad it with NULs.
  if (dump.size() >= kDumpClipLimit) {
    dump.resize(kDumpClipAt);
    dump += ClipText();
  }
  return dump;
}

// Goes from cases that need no reading, through containers and binary data, to values with a
// special form, and ends with plain text. Several later steps fall through to the next when their
// read fails.
std::string ElementValueText(media::ComponentInstance parser, dicom::DicomElementRef element,
                             uint16_t group, uint16_t elementNumber) {
  dicom::DicomElementInfo info{};
  if (dicom::DicomParserGetElementInfo(parser, element, &info) != media::noErr) return {};
  const bool pixelData = group == 0x7FE0 && (elementNumber == 0x0010 || elementNumber == 0x0008 ||
                                             elementNumber == 0x0009);
  // Sequences and items are described by what they hold, whatever their length says: an
  // undefined length is how most of them are written.
  const bool container = info.vrCode == 'VRSQ' || info.vrCode == 'VRS1';
  // Comes before the pixel data test, so pixel data of length zero is reported as having no data.
  if (info.valueLength == 0 && !container) return Entry(kNoItemData);
  // Must precede the undefined length test: compressed pixel data is written with an undefined
  // length and would otherwise be reported as having no data.
  if (pixelData) return Entry(kPixelDataText);
  if (info.valueLength == kUndefinedLength && !container) return Entry(kNoItemData);

  const int32_t index = RepresentationIndex(info.vrCode);
  // Covers 'VRS2', 'VRS3' and codes not in the table. Nothing is known of their form, so text is
  // tried first and a dump is the fallback. 'VRSQ' (19) and 'VRS1' (31) are not above the limit
  // and reach the container branch.
  if (index > kItemIndex) {
    std::string text;
    if (FirstValueText(parser, element, &text)) return text;
    return FormatElementHexDump(parser, info, element);
  }
  if (container) {
    uint32_t count = 0;
    if (!ElementListCount(parser, element, &count)) return {};
    const bool sequence = info.vrCode == 'VRSQ';
    if (count == 0) return Entry(sequence ? kNoSequenceItems : kEmptyItem);
    if (count == 1) return Entry(sequence ? kOneSequenceItem : kOneElement);
    return Filled(sequence ? kSequenceItems : kElements, {}, {int64_t{count}});
  }
  // These representations are dumped without trying text.
  if (info.vrCode == 'VRAT' || info.vrCode == 'VROB' || info.vrCode == 'VROW' ||
      info.vrCode == 'VR  ' || info.vrCode == 'VRUN')
    return FormatElementHexDump(parser, info, element);

  // Only a single date or time is formatted. Several values go to the general path below, which
  // joins them as stored.
  if (info.valueCount == 1 && (info.vrCode == 'VRDA' || info.vrCode == 'VRTM')) {
    media::Handle h = nullptr;
    const media::OSErr err = info.vrCode == 'VRDA'
                                 ? ReadElementDate(&info, &h, parser, element, true)
                                 : ReadElementTime(&info, &h, parser, element, true);
    if (err == media::noErr && h != nullptr) return TakeText(h);
    // A handle can be set even though the read failed, so it is released here. On success TakeText
    // disposes of it. After a failure the stored text is shown instead.
    if (h != nullptr) media::DisposeHandle(h);
  }
  // Pregnancy Status is stored as a number, so its meaning is shown. If the number cannot be read,
  // the plain text follows.
  if (group == 0x0010 && elementNumber == 0x21C0) {
    int32_t status = 0;
    if (ReadElementNumber(parser, &status, element, 1) == media::noErr) {
      char text[64] = {};
      PregnancyStatusText(text, sizeof text, status);
      return text;
    }
  }

  std::string text;
  if (!FirstValueText(parser, element, &text)) return FormatElementHexDump(parser, info, element);
  // Done before the characters are counted, so the explanation lines count towards the limit. Only
  // the first value is explained.
  if (info.vrCode == 'VRUI') text = UidText(text, group, elementNumber);
  // Values past the limit are not read: the text would be replaced anyway. The limit counts
  // characters, not the bytes UTF-8 takes for them.
  size_t characters = Utf8CharacterCount(text.data(), text.size());
  // Starts at 2 because the first value is already in the text. The total is tested before each
  // read, so the value that passes the limit is the last one read.
  for (uint32_t v = 2; v <= info.valueCount && characters <= kValueTextLimit; ++v) {
    bool got = false;
    const std::string value = ValueNumberText(parser, element, static_cast<int32_t>(v), &got);
    // The backslash is DICOM's own separator between values, and the 1 added below counts it. A
    // value that cannot be read leaves an empty place, so later values keep their position: "A",
    // unreadable, "C" shows as A\\C.
    text += "\\" + value;
    characters += 1 + Utf8CharacterCount(value.data(), value.size());
  }
  // Also catches a first value that is too long by itself, in which case the loop never ran.
  if (characters > kValueTextLimit) return TooLongText();
  return text;
}
