/*
 * Reads the attributes of a DICOM data set through a parser component and turns them into the
 * texts, numbers and geometry the viewer works with. OpenDicomDataReference makes the parser; the
 * readers then look an element up by its tag and read its values by a 1-based index, and the
 * readers for frame timing, window presets, orientation and ultrasound regions are built on these.
 * A Handle or allocated array given back through an out parameter belongs to the caller, while
 * handles fetched for internal use are disposed of here. Besides its constant tables the code
 * keeps no state between calls. The modality table and the text helpers at the top need no parser.
 */
#include "dicom_model/dk_DicomAttributes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "dicom_model/dk_ValueTexts.h"
#include "media/DataRef.h"
#include "media/Files.h"
#include "media/ImageCodec.h"
#include "media/Movies.h"
#include "resources/zut_Resources.h"

using dicom::DicomElementInfo;
using dicom::DicomElementRef;
using dicom::DicomTag;
using dicom::DicomValue;
using dicom::kElementNotFound;
using dicom::kEmptyValue;
using media::ComponentInstance;
using media::Handle;
using media::OSErr;

// ---------------------------------------------------------------------------------------------
// Modality table

namespace {
// The array reference takes exactly four characters and the NUL, so a code of another length does
// not compile; that is why the short modalities are written with leading blanks.
constexpr media::FourCC Code(const char (&s)[5]) { return media::MakeFourCC(s); }
}  // namespace

// clang-format off
const dk_ModalityRow dk_ModalityTable::kRows[kRowCount] = {
    {"XA",   Code("  XA"), 4, "Scene", {0, 0, 1, 1, 0, 0, 0, 0}, 1, 1},
    {"US",   Code("  US"), 3, "Clip",  {0, 0, 1, 1, 0, 0, 0, 0}, 1, 1},
    {"IVUS", Code("IVUS"), 3, "Clip",  {0, 0, 1, 1, 0, 0, 0, 0}, 1, 1},
    {"CT",   Code("  CT"), 4, "File",  {1, 1, 0, 0, 1, 1, 1, 0}, 0, 0},
    {"MR",   Code("  MR"), 4, "File",  {1, 1, 0, 0, 1, 1, 1, 0}, 0, 0},
    {"CR",   Code("  CR"), 4, "File",  {0, 0, 0, 0, 1, 1, 0, 0}, 0, 0},
    {"PT",   Code("  PT"), 4, "File",  {1, 1, 0, 0, 1, 1, 0, 0}, 0, 0},
    {"NM",   Code("  NM"), 4, "File",  {0, 0, 0, 0, 1, 1, 0, 0}, 1, 1},
    {"DX",   Code("  DX"), 4, "Image", {0, 0, 0, 0, 1, 1, 0, 0}, 0, 0},
    {"SC",   Code("  SC"), 4, "Image", {1, 0, 0, 0, 1, 1, 0, 0}, 0, 0},
    {"file", Code("file"), 4, "File",  {0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
};
// Stands outside kRows, so FindByCode does not return it, even for the all-blank code that
// ModalityCodeFromText gives for an empty text. Only RowForCode hands it out.
const dk_ModalityRow dk_ModalityTable::kDefaultRow = {"", Code("    "), 4, "File", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0};
// clang-format on

const dk_ModalityRow* dk_ModalityTable::FindByCode(media::FourCC code) {
  for (const auto& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}

// The comparison is exact and case-sensitive, on the short unpadded text: "CT" finds a row, "ct"
// and "  CT" do not.
const dk_ModalityRow* dk_ModalityTable::FindByText(const char* text) {
  if (text == nullptr) return nullptr;
  for (const auto& row : kRows)
    if (std::strcmp(row.text, text) == 0) return &row;
  return nullptr;
}

// For callers that want a row in any case: an unknown code gets the default row, so the reference
// is valid and needs no null test.
const dk_ModalityRow& dk_ModalityTable::RowForCode(media::FourCC code) {
  const dk_ModalityRow* row = FindByCode(code);
  return row != nullptr ? *row : kDefaultRow;
}

// An unknown modality counts as per file, the same as a row whose first flag is 0. CT, with flag
// 1, gives false; XA, with flag 0, gives true.
bool dk_ModalityTable::IsPerFileModality(media::FourCC code) {
  const dk_ModalityRow* row = FindByCode(code);
  return row == nullptr || row->flags[0] == 0;
}

// The same first flag as IsPerFileModality, looked up by text. A null or unlisted text finds no
// row and gives true.
bool dk_ModalityTable::SlicesAreSequence(const char* text) {
  const dk_ModalityRow* row = FindByText(text);
  return row == nullptr || row->flags[0] == 0;
}

// Set for CT and MR only in the table above; an unknown code reads as 0.
uint8_t dk_ModalityTable::GetFlag6ByCode(media::FourCC code) {
  const dk_ModalityRow* row = FindByCode(code);
  return row == nullptr ? 0 : row->flags[6];
}

// Packs the text into a four-character code, right-aligned and padded with blanks as in the table:
// "CT" gives 0x20204354. Four characters are taken as they stand. Any other length keeps only the
// first two, so "ABC" gives "  AB", and a single "X" gives "  X ".
media::FourCC ModalityCodeFromText(const char* text) {
  // Goes through uint8_t because a plain char may be signed: a byte of 0x80 or more would
  // otherwise be sign-extended and overwrite the higher bytes of the code.
  auto c = [](char ch) { return static_cast<uint32_t>(static_cast<uint8_t>(ch)); };
  const size_t n = text == nullptr ? 0 : std::strlen(text);
  if (n == 4) return (c(text[0]) << 24) | (c(text[1]) << 16) | (c(text[2]) << 8) | c(text[3]);
  if (n == 0) return Code("    ");
  const uint32_t second = n >= 2 ? c(text[1]) : c(' ');
  return (c(' ') << 24) | (c(' ') << 16) | (c(text[0]) << 8) | second;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

void TrimTrailingBlanks(char* text) {
  if (text == nullptr) return;
  // Only the blank 0x20 is trimmed; tabs and line breaks at the end stay. A text of nothing but
  // blanks becomes empty.
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// Makes each run of '^' one blank, in place: "DOE^^JOHN^" becomes "DOE JOHN ". The write position
// w never passes the read position r, so no unread character is overwritten. A caret at the end
// leaves a trailing blank, which the callers that care trim afterwards.
void CollapseCarets(char* buffer, size_t length) {
  if (buffer == nullptr) return;
  size_t w = 0;
  for (size_t r = 0; r < length; ++r) {
    if (buffer[r] == '^' && w > 0 && buffer[w - 1] == '^') continue;
    buffer[w++] = buffer[r];
  }
  // A separate pass, because the loop above recognises a run by the caret it has just written;
  // turning carets into blanks there would hide the run.
  for (size_t i = 0; i < w; ++i)
    if (buffer[i] == '^') buffer[i] = ' ';
  // Clears the rest up to the given length, since the buffer may be the contents of a handle,
  // whose size does not change and which need not end in a NUL.
  for (size_t i = w; i < length; ++i) buffer[i] = '\0';
}

void CleanPersonName(char* text) {
  if (text == nullptr) return;
  CollapseCarets(text, std::strlen(text));
}

// Cuts first and cleans afterwards, so the character limit counts the stored carets and the result
// may come out shorter than the limit. The name is copied into a std::string because a string_view
// need not end in a NUL. The trim comes last, as closing carets have only then become blanks.
void CopyListedPersonName(std::string_view name, char* field, size_t size, size_t characters) {
  if (field == nullptr || size == 0) return;
  CStrCopyCharacters(std::string(name).c_str(), field, size, characters);
  CleanPersonName(field);
  TrimTrailingBlanks(field);
}

// Reduces each run of blanks to one, in place, and fills the freed end with NULs. A run at the
// start or the end still leaves one blank.
void CollapseBlanks(char* buffer, size_t length) {
  if (buffer == nullptr) return;
  size_t w = 0;
  for (size_t r = 0; r < length; ++r) {
    if (buffer[r] == ' ' && w > 0 && buffer[w - 1] == ' ') continue;
    buffer[w++] = buffer[r];
  }
  for (size_t i = w; i < length; ++i) buffer[i] = '\0';
}

// Removes the first character of the earliest pair until no pair is left, then turns the remaining
// single breaks into blanks. "a\r\n\r\nb" goes through "a\n\r\nb", "a\n\nb" and "a\nb" to "a b".
// The order "\n\r" is not a pair and gives two blanks.
void CollapseLineBreaks(char* text) {
  if (text == nullptr) return;
  std::string s(text);
  for (;;) {
    size_t p = std::string::npos;
    // npos is the largest size_t, so a pair that is not found drops out of the minimum by itself.
    for (const char* pair : {"\n\n", "\r\r", "\r\n"}) p = std::min(p, s.find(pair));
    if (p == std::string::npos) break;
    s.erase(p, 1);
  }
  for (char& ch : s)
    if (ch == '\n' || ch == '\r') ch = ' ';
  // The string has only lost characters, so it fits the caller's buffer together with its NUL.
  std::memcpy(text, s.c_str(), s.size() + 1);
}

// Copies by the handle's own size, as its contents need not be NUL-terminated, and ends the copy
// itself. A null or empty handle gives an empty text.
void CopyElementText(char* dest, size_t size, Handle handle) {
  if (dest == nullptr || size == 0) return;
  size_t n = 0;
  if (handle != nullptr && *handle != nullptr) {
    const media::Size hs = media::GetHandleSize(handle);
    // Texts are UTF-8: a cut falls between characters.
    n = Utf8CutLength(*handle, static_cast<size_t>(std::max<media::Size>(hs, 0)), size - 1);
    std::memcpy(dest, *handle, n);
  }
  dest[n] = '\0';
}

// Empty text is a success that leaves *out null; ReadElementDate and ReadElementTime test for that
// and fall back to the parser's text. Otherwise the handle includes the closing NUL, so its size
// is one more than the text's length.
OSErr MakeTextHandle(Handle* out, const char* text) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  if (text == nullptr || *text == '\0') return media::noErr;
  const size_t n = std::strlen(text) + 1;
  Handle h = media::NewHandle(static_cast<media::Size>(n));
  if (h == nullptr) return media::memFullErr;
  std::memcpy(*h, text, n);
  *out = h;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Element access

namespace {

size_t CStrLen(const char* s, size_t size) { return strnlen(s, size); }

// Only the kinds from kValueByteData to kValueFloatData are treated as owning a handle. The
// pointer is cleared after the disposal, so a second call on the same value does nothing.
void DisposeValue(DicomValue& v) {
  if (v.kind >= dicom::kValueByteData && v.kind <= dicom::kValueFloatData && v.value.data) {
    media::DisposeHandle(v.value.data);
    v.value.data = nullptr;
  }
}

// A float value as an integer, truncated toward zero and kept inside the int32 range.
int32_t TruncateToInt(double d) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // The limits are tested before the cast because converting a double outside the int32 range is
  // undefined behaviour. A value of 3e9 comes out as 2147483647.
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// Any numeric kind as a double; false for other kinds.
bool ValueAsDouble(const DicomValue& v, double* out) {
  // Kinds 0 and 1 are the signed and the unsigned byte: raw 0xFF reads as -1 or as 255. Integers
  // of up to 32 bits fit a double exactly. When the result is false *out has not been written.
  switch (v.kind) {
    case 0:
      *out = static_cast<int8_t>(v.value.raw[0]);
      return true;
    case 1:
      *out = v.value.raw[0];
      return true;
    case dicom::kValueSS:
      *out = v.value.ss;
      return true;
    case dicom::kValueUS:
      *out = v.value.us;
      return true;
    case dicom::kValueSigned32:
      *out = v.value.sl;
      return true;
    case dicom::kValueUnsigned32:
      *out = v.value.ul;
      return true;
    case dicom::kValueFloat32:
      *out = v.value.fl;
      return true;
    case dicom::kValueFloat64:
      *out = v.value.fd;
      return true;
    default:
      return false;
  }
}

OSErr GetValue(ComponentInstance parser, DicomElementRef element, int32_t n, DicomValue* v) {
  *v = DicomValue{};
  const OSErr err = dicom::DicomParserGetElementValue(parser, element, n, v);
  // A failed read may have left a handle in the value, so it is released here. After a success the
  // caller does that, once it has taken the number out.
  if (err != media::noErr) DisposeValue(*v);
  return err;
}

// Reads value n as a float; 2.0 when it cannot be read (the orientation readers' fallback).
float ReadFloatOr(ComponentInstance parser, DicomElementRef element, int32_t n, float fallback) {
  DicomValue v;
  if (GetValue(parser, element, n, &v) != media::noErr) return fallback;
  double d;
  const bool ok = ValueAsDouble(v, &d);
  DisposeValue(v);
  // The fallback also covers a value that was read but is not a number, so the caller cannot tell
  // the two cases apart.
  return ok ? static_cast<float>(d) : fallback;
}

OSErr FindElement(ComponentInstance parser, DicomTag tag, DicomElementRef* out) {
  *out = nullptr;
  const OSErr err = dicom::DicomParserFindElement(parser, nullptr, &tag, out);
  if (err != media::noErr) return err;
  // A look-up that succeeds without giving an element is reported as not found, so callers need to
  // test only the error before using *out.
  return *out == nullptr ? kElementNotFound : media::noErr;
}

// The items of a sequence element; 0 when it cannot be listed.
uint32_t CountItems(ComponentInstance parser, DicomElementRef sequence, Handle* keep = nullptr) {
  // With keep the list passes to the caller, who disposes of it even when the count is 0. When the
  // listing fails keep is not written, so the caller must have set it to null beforehand.
  Handle list = nullptr;
  if (dicom::DicomParserGetElementList(parser, sequence, &list) != media::noErr) return 0;
  const uint32_t n = dicom::ElementListCount(list);
  if (keep != nullptr)
    *keep = list;
  else
    media::DisposeHandle(list);
  return n;
}

// Reads one value's text and appends it at out + used, bounded by size.
OSErr ReadOneText(ComponentInstance parser, DicomElementRef element, int32_t n, char* out,
                  size_t size, bool* gotHandle) {
  Handle h = nullptr;
  const OSErr err = dicom::DicomParserGetElementText(parser, element, n, &h);
  *gotHandle = h != nullptr;
  // Tested on the handle and not on err, so that a handle delivered along with an error is still
  // released. Callers use gotHandle to tell a missing text from an empty one.
  if (h != nullptr) {
    CopyElementText(out, size, h);
    media::DisposeHandle(h);
  } else if (size > 0) {
    out[0] = '\0';
  }
  return err;
}

// Writes two hex digits for each byte, then a blank, or a line break after every eighth. The last
// byte gets its separator too, so eight bytes make 7 * 3 + 4 = 25 characters.
void FormatHexDumpText(std::string* out, const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  out->clear();
  for (size_t i = 0; i < count; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
    if ((i + 1) % 8 == 0)
      out->append("\r\n");
    else
      out->push_back(' ');
  }
}

// Pixel aspect (a, b) from Pixel Aspect Ratio, else Pixel Spacing; (1000, 1000) when absent or
// out of 0.1..10.
void PixelAspect(ComponentInstance parser, int32_t* a, int32_t* b) {
  *a = 1000;
  *b = 1000;
  // An element that is missing, has fewer than two values or cannot be read lets the loop go on to
  // the next one. A ratio that was read but is unusable ends the search, and the preset 1000:1000
  // stands.
  for (uint16_t tagElement : {uint16_t{0x0034}, uint16_t{0x0030}}) {
    DicomElementRef e = FindTopLevelElement(parser, 0x0028, tagElement);
    if (e == nullptr || ElementValueCount(parser, e) < 2) continue;
    char t1[64], t2[64];
    if (ReadElementText(1, t1, parser, e, sizeof t1) != media::noErr) continue;
    if (ReadElementText(2, t2, parser, e, sizeof t2) != media::noErr) continue;
    const double v1 = ReadDecimal(t1), v2 = ReadDecimal(t2);
    if (!(v2 != 0.0)) return;
    const double r = v1 / v2;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected as well.
    if (!(r >= 0.1 && r <= 10.0)) return;
    if (r >= 1.0) {
      *a = static_cast<int32_t>(std::lround(r * 1000));
      *b = 1000;
    } else {
      *a = 1000;
      *b = static_cast<int32_t>(std::lround(r * 1000));
    }
    return;
  }
}

}  // namespace

// An absent or unusable aspect is no error: the caller gets noErr with 1000 and 1000, so it can
// divide the two without a test.
media::OSErr GetDicomPixelAspectRatio(ComponentInstance parser, int32_t* a, int32_t* b) {
  if (parser == nullptr || a == nullptr || b == nullptr) return media::paramErr;
  PixelAspect(parser, a, b);
  return media::noErr;
}

// Counts the elements (60xx,0040), one for each overlay plane that has it. An element whose tag
// cannot be read is passed over and does not fail the count.
media::OSErr CountOverlayPlanes(ComponentInstance parser, int32_t* count) {
  if (count == nullptr) return media::paramErr;
  *count = 0;
  if (parser == nullptr) return media::paramErr;
  media::Handle list = nullptr;
  media::OSErr err = dicom::DicomParserGetElementList(parser, nullptr, &list);
  if (err != media::noErr) return err;
  // One pass over the top-level elements rather than sixteen look-ups.
  const uint32_t n = dicom::ElementListCount(list);
  for (uint32_t i = 0; i < n; ++i) {
    dicom::DicomTag tag{};
    if (dicom::DicomParserGetElementTag(parser, dicom::ElementListAt(list, i), &tag) != 0) continue;
    // Overlay groups are the even ones from 0x6000 to 0x601E, sixteen in all; the odd groups
    // between them are private.
    if (tag.group >= 0x6000 && tag.group <= 0x601E && (tag.group & 1) == 0 &&
        tag.element == 0x0040) {
      ++*count;
    }
  }
  media::DisposeHandle(list);
  return media::noErr;
}

// Accepts a null element and gives 0, so a result of FindTopLevelElement can be passed straight
// in. The count is the one the parser declares, which does not promise that each value can be
// read.
uint32_t ElementValueCount(ComponentInstance parser, DicomElementRef element) {
  DicomElementInfo info{};
  if (element == nullptr || dicom::DicomParserGetElementInfo(parser, element, &info) != 0) return 0;
  return info.valueCount;
}

// Counts the values that can be fetched from the first one on and stops at the first failure: with
// six declared and the fourth unreadable the answer is 3. The geometry readers compare it with the
// exact number they need. Each value is fetched as a text, so it costs more than
// ElementValueCount.
uint32_t CountReadableValues(ComponentInstance parser, DicomElementRef element) {
  const uint32_t declared = ElementValueCount(parser, element);
  uint32_t n = 0;
  while (n < declared) {
    Handle h = nullptr;
    const OSErr err =
        dicom::DicomParserGetElementText(parser, element, static_cast<int32_t>(n + 1), &h);
    if (h != nullptr) media::DisposeHandle(h);
    if (err != media::noErr || h == nullptr) break;
    ++n;
  }
  return n;
}

// Drops the error of the look-up and gives null, for callers to whom a missing element and a
// failed search are the same.
DicomElementRef FindTopLevelElement(ComponentInstance parser, uint16_t group, uint16_t element) {
  DicomElementRef e = nullptr;
  FindElement(parser, DicomTag{group, element}, &e);
  return e;
}

// For elements whose value is itself a tag, such as the frame increment pointer: two 16-bit
// numbers, the group first. *value is written only on success, so the caller's preset survives an
// error.
OSErr ReadAttributeTagValue(ComponentInstance parser, DicomTag element, DicomTag* value) {
  if (value == nullptr) return media::paramErr;
  DicomElementRef ref = nullptr;
  OSErr err = FindElement(parser, element, &ref);
  if (err != media::noErr) return err;
  dicom::DicomElementInfo info{};
  err = dicom::DicomParserGetElementInfo(parser, ref, &info);
  if (err != media::noErr) return err;
  if (info.valueLength == 0) return kEmptyValue;
  uint8_t raw[4] = {};
  err = dicom::DicomParserGetElementBytes(parser, ref, 4, raw);
  if (err != media::noErr) return err;
  int32_t bigEndian = 0;
  const bool big =
      dicom::DicomParserGetFileInfo(parser, 'S_EN', &bigEndian) == media::noErr && bigEndian != 0;
  // The parser hands over the bytes as stored, so the byte order is applied here, to each half on
  // its own. In a little-endian file 18 00 63 10 gives (0018,1063). If the parser cannot tell the
  // order, little-endian is assumed.
  auto half = [&](int i) {
    return big ? static_cast<uint16_t>(raw[i] << 8 | raw[i + 1])
               : static_cast<uint16_t>(raw[i + 1] << 8 | raw[i]);
  };
  *value = {half(0), half(2)};
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Opening and file-level tests

OSErr OpenDicomDataReference(const dk_FileSpec& fileSpec, ComponentInstance* out,
                             int32_t validate) {
  // An empty file specification returns before *out is cleared, so the caller has to go by the
  // error and not by the pointer. After a success the caller owns the component and must close it.
  if (out == nullptr || fileSpec.IsEmpty()) return media::paramErr;
  *out = nullptr;
  ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
  if (ci == nullptr) return media::badComponentInstance;
  // The parser reads the file by its path (it keeps its own copy of the path): a folder of
  // thousands of files costs one open each, with no alias or data handler made per file.
  // Opened first, the parser tests the file it holds open. A file that cannot be opened is no
  // DICOM file to the test.
  const void* ref = &fileSpec;
  OSErr err = dicom::DicomParserOpen(ci, const_cast<void*>(ref), dicom::kFileSpecDataRef);
  // With validate at 1, a file that will not open and a file that is not DICOM both come back as
  // invalidMedia. With another value only the error of opening counts, and it is returned
  // unchanged.
  if (validate == 1) {
    uint8_t isDicom = 0;
    if (err == media::noErr)
      err = dicom::DicomParserIsDicomDataRef(ci, const_cast<void*>(ref), dicom::kFileSpecDataRef, 0,
                                             &isDicom);
    if (err != media::noErr || isDicom == 0) err = media::invalidMedia;
  }
  if (err != media::noErr) {
    (void)media::CloseComponent(ci);  // closed even on error
    return err;
  }
  *out = ci;
  return media::noErr;
}

// Names the three modalities without pictures: structured reports, presentation states and key
// object selections. Any other text, and a missing modality, counts as an image.
bool IsImageModality(ComponentInstance parser) {
  char modality[64];
  // Empty when missing.
  (void)ReadElementTextByTag(parser, dicom::tag::Modality, 1, modality, sizeof modality);
  return std::strcmp(modality, "SR") != 0 && std::strcmp(modality, "PR") != 0 &&
         std::strcmp(modality, "KO") != 0;
}

// Recognises a DICOMDIR by its media storage class UID and, in the same pass over the top-level
// elements, collects the directory record sequence. The two are independent: itemCount and
// recordSequence may be filled although the result is false, so the return value must be tested
// first.
bool IsDicomDirFile(ComponentInstance parser, uint32_t* itemCount,
                    DicomElementRef* recordSequence) {
  if (itemCount != nullptr) *itemCount = 0;
  if (recordSequence != nullptr) *recordSequence = nullptr;
  Handle list = nullptr;
  if (dicom::DicomParserGetElementList(parser, nullptr, &list) != media::noErr) return false;
  bool isDir = false;
  const uint32_t n = dicom::ElementListCount(list);
  for (uint32_t i = 0; i < n; ++i) {
    DicomElementRef e = dicom::ElementListAt(list, i);
    DicomTag tag{};
    if (dicom::DicomParserGetElementTag(parser, e, &tag) != media::noErr) continue;
    if (tag.group == 0x0002 && tag.element == 0x0002) {
      char uid[256];
      if (ReadElementText(1, uid, parser, e, sizeof uid) == media::noErr &&
          std::strcmp(uid, "1.2.840.10008.1.3.10") == 0) {
        isDir = true;
        // The early exit is only for callers that want the plain answer. The record sequence is in
        // group 0004 and comes after this element, so leaving now would miss it.
        if (itemCount == nullptr && recordSequence == nullptr) break;
      }
    } else if (tag.group == 0x0004 && tag.element == 0x1220) {
      if (itemCount != nullptr) *itemCount = CountItems(parser, e);
      if (recordSequence != nullptr) *recordSequence = e;
    }
  }
  media::DisposeHandle(list);
  return isDir;
}

// ---------------------------------------------------------------------------------------------
// Element readers

OSErr ReadElementTextByTag(ComponentInstance parser, uint16_t group, uint16_t element,
                           int32_t valueIndex, char* out, size_t size) {
  if (out == nullptr || size == 0) return media::paramErr;
  // Emptied before the look-up, so callers that ignore the error, such as IsImageModality and
  // ReadWindowPresetAt, see an empty text when the element is missing.
  out[0] = '\0';
  DicomElementRef e = nullptr;
  const OSErr err = FindElement(parser, DicomTag{group, element}, &e);
  if (err != media::noErr) return err;
  return ReadElementText(valueIndex, out, parser, e, size);
}

OSErr ReadElementText(int32_t valueIndex, char* out, ComponentInstance parser,
                      DicomElementRef element, size_t size) {
  if (out == nullptr || size == 0) return media::paramErr;
  out[0] = '\0';
  // An index other than -1 asks for one value, and an error leaves the text empty. With -1 the
  // values are joined with backslashes, "ORIGINAL" and "PRIMARY" giving "ORIGINAL\PRIMARY", and
  // what has been joined stays in the buffer whatever the last read returned.
  if (valueIndex != -1) {
    bool got = false;
    OSErr err = ReadOneText(parser, element, valueIndex, out, size, &got);
    if (err == media::noErr && !got) err = kEmptyValue;
    if (err != media::noErr) {
      out[0] = '\0';
      return err;
    }
    TrimTrailingBlanks(out);
    return media::noErr;
  }
  const uint32_t n = ElementValueCount(parser, element);
  bool got = false;
  OSErr err = ReadOneText(parser, element, 1, out, size, &got);
  if (err == media::noErr && !got) err = kEmptyValue;
  TrimTrailingBlanks(out);
  std::vector<char> value(size);
  for (uint32_t i = 2; i <= n; ++i) {
    err = ReadOneText(parser, element, static_cast<int32_t>(i), value.data(), size, &got);
    // A value without text is skipped before its separator is written, so it leaves no empty place
    // in the joined text.
    if (!got) continue;
    size_t used = CStrLen(out, size);
    // The separator needs one byte besides the NUL. With size 10 and 8 characters used it goes to
    // index 8 and the NUL to index 9; the second test then stops the loop, and the text ends in
    // the separator.
    if (used >= size - 1) break;
    out[used++] = '\\';
    out[used] = '\0';
    if (used >= size - 1) break;
    const size_t room = size - used;
    // One byte of the room is kept for the NUL, and a value that is too long is cut between UTF-8
    // characters, so the joined text stays well formed.
    const size_t len = Utf8CutLength(value.data(), CStrLen(value.data(), size), room - 1);
    std::memcpy(out + used, value.data(), len);
    out[used + len] = '\0';
    TrimTrailingBlanks(out);
  }
  return err;
}

OSErr ReadElementNumber(ComponentInstance parser, int32_t* out, DicomElementRef element,
                        int32_t valueIndex) {
  if (out == nullptr) return media::paramErr;
  *out = 0;
  DicomValue v;
  const OSErr err = GetValue(parser, element, valueIndex, &v);
  if (err != media::noErr) return err;
  const OSErr result = IntegerOfValue(v, out);
  DisposeValue(v);
  return result;
}

// Floating values are cut toward zero and held to the int32 range. Any kind that is not a number
// gives codecUnimpErr, with *out at 0. The value is only read: whoever fetched it still has to
// dispose of it.
OSErr IntegerOfValue(const DicomValue& v, int32_t* out) {
  *out = 0;
  OSErr result = media::noErr;
  switch (v.kind) {
    case 0:
      *out = static_cast<int8_t>(v.value.raw[0]);
      break;
    case 1:
      *out = v.value.raw[0];
      break;
    case dicom::kValueSS:
      *out = v.value.ss;
      break;
    case dicom::kValueUS:
      *out = v.value.us;
      break;
    case dicom::kValueSigned32:
      *out = v.value.sl;
      break;
    // The bits are kept, not the amount: 4294967295 comes out as -1.
    case dicom::kValueUnsigned32:
      *out = static_cast<int32_t>(v.value.ul);
      break;
    case dicom::kValueFloat32:
      *out = TruncateToInt(v.value.fl);
      break;
    case dicom::kValueFloat64:
      *out = TruncateToInt(v.value.fd);
      break;
    default:
      result = media::codecUnimpErr;
      break;
  }
  return result;
}

OSErr ReadElementNumberByTag(ComponentInstance parser, uint16_t group, uint16_t element,
                             int32_t* out, int32_t valueIndex) {
  if (out == nullptr) return media::paramErr;
  *out = 0;
  DicomElementRef e = nullptr;
  const OSErr err = FindElement(parser, DicomTag{group, element}, &e);
  if (err != media::noErr) return err;
  return ReadElementNumber(parser, out, e, valueIndex);
}

// The caller must supply four bytes and know what the element holds. Integers are widened to an
// int32, so an unsigned short 5 is stored as int32 5, while a 32-bit float is copied bit for bit,
// 1.0 as 0x3F800000. Nothing in the result tells the two apart. On an error the four bytes are
// zero.
OSErr ReadStoredNumberByTag(ComponentInstance parser, uint16_t group, uint16_t element, void* out) {
  if (out == nullptr) return media::paramErr;
  std::memset(out, 0, 4);
  DicomElementRef e = nullptr;
  OSErr err = FindElement(parser, DicomTag{group, element}, &e);
  if (err != media::noErr) return err;
  DicomValue v;
  if ((err = GetValue(parser, e, 1, &v)) != media::noErr) return err;
  int32_t i = 0;
  switch (v.kind) {
    case 0:
      i = static_cast<int8_t>(v.value.raw[0]);
      break;
    case 1:
      i = v.value.raw[0];
      break;
    case dicom::kValueSS:
      i = v.value.ss;
      break;
    case dicom::kValueUS:
      i = v.value.us;
      break;
    case dicom::kValueSigned32:
      i = v.value.sl;
      break;
    case dicom::kValueUnsigned32:
      i = static_cast<int32_t>(v.value.ul);
      break;
    case dicom::kValueFloat32:
      std::memcpy(out, &v.value.fl, 4);
      return media::noErr;
    // A 64-bit float ends here too, as it does not fit the four bytes. This is the one branch that
    // can meet a value holding a handle, so the disposal is needed only here.
    default:
      DisposeValue(v);
      return media::codecUnimpErr;
  }
  std::memcpy(out, &i, 4);
  return media::noErr;
}

// For callers with no use for the error: a failed read and a stored zero both give 0.
int32_t ReadElementInteger(ComponentInstance parser, DicomElementRef element) {
  int32_t v = 0;
  if (ReadElementNumber(parser, &v, element, 1) != media::noErr) return 0;
  return v;
}

namespace {

// The value's stored bytes (at most 64), for the date and time conversions.
std::string StoredBytes(ComponentInstance parser, DicomElementRef element, uint32_t length) {
  // A longer value is cut to 64 bytes and a failed read gives an empty string. Callers compare the
  // size with the declared length and so notice both. The bytes still carry any padding.
  char buf[64] = {};
  const uint32_t n = std::min<uint32_t>(length, sizeof buf);
  if (dicom::DicomParserGetElementBytes(parser, element, static_cast<int32_t>(n), buf) != 0)
    return {};
  return std::string(buf, n);
}

OSErr Value1Handle(ComponentInstance parser, DicomElementRef element, Handle* out) {
  return dicom::DicomParserGetElementText(parser, element, 1, out);
}

}  // namespace

// Converts only when asked, and only a date of 8 or 10 bytes; anything else is returned as the
// parser's own text. info may be null, which also means no conversion. A date with a zero part is
// incomplete and is shown as stored.
OSErr ReadElementDate(const DicomElementInfo* info, Handle* out, ComponentInstance parser,
                      DicomElementRef element, bool convert) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  if (info != nullptr && convert && info->vrCode == 'VRDA' &&
      (info->valueLength == 8 || info->valueLength == 10)) {
    const std::string s = StoredBytes(parser, element, info->valueLength);
    if (s.size() == info->valueLength) {
      // Ten bytes are the old form with separators, YYYY.MM.DD, where the month starts at offset 5
      // and the day at 8. In the eight-byte form YYYYMMDD they start at 4 and 6.
      const bool dotted = s.size() == 10;
      const unsigned year = static_cast<unsigned>(std::atoi(s.substr(0, 4).c_str()));
      const unsigned month = static_cast<unsigned>(std::atoi(s.substr(dotted ? 5 : 4, 2).c_str()));
      const unsigned day = static_cast<unsigned>(std::atoi(s.substr(dotted ? 8 : 6, 2).c_str()));
      char text[64];
      if (day != 0 && month != 0 && year != 0) {
        // The patient list's day/month/year: one date reads the same in every view.
        std::snprintf(text, sizeof text, "%02u/%02u/%04u", day, month, year);
      } else {
        std::snprintf(text, sizeof text, "%s", s.c_str());
        TrimTrailingBlanks(text);
      }
      const OSErr err = MakeTextHandle(out, text);
      if (err != media::noErr) return err;
      // A null handle without an error means that the text was all blanks; the parser's own text
      // is then returned below.
      if (*out != nullptr) return media::noErr;
    }
  }
  return Value1Handle(parser, element, out);
}

OSErr ReadElementTime(const DicomElementInfo* info, Handle* out, ComponentInstance parser,
                      DicomElementRef element, bool convert) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  // A TM value is at most 16 bytes (HHMMSS.FFFFFF and padding); one that is not digits as the
  // VR has them (an old "HH:MM:SS") is shown as stored.
  constexpr uint32_t kMaxTime = 16;
  if (info != nullptr && convert && info->vrCode == 'VRTM' && info->valueLength >= 2 &&
      info->valueLength <= kMaxTime) {
    const std::string s = StoredBytes(parser, element, info->valueLength);
    const std::string text = FormatDicomTimeText(s);
    // The size test catches a failed read. A text that formatting left unchanged needs no handle
    // of its own and is fetched through the parser below, like any unconverted value.
    if (s.size() == info->valueLength && text != s) {
      const OSErr err = MakeTextHandle(out, text.c_str());
      if (err != media::noErr) return err;
      if (*out != nullptr) return media::noErr;
    }
  }
  return Value1Handle(parser, element, out);
}

// Chooses the form by the value representation: a hex dump for byte data, the date and time
// readers, a cleaned text for a single value, and a backslash-joined text for several. A missing
// element is no error; it gives noErr with *out null, so the caller must test the handle as well.
OSErr ReadAnnotationField(ComponentInstance parser, DicomTag tag, Handle* out, bool formatDates) {
  if (out == nullptr) return media::paramErr;
  *out = nullptr;
  DicomElementRef e = nullptr;
  OSErr err = FindElement(parser, tag, &e);
  if (err == kElementNotFound) return media::noErr;
  if (err != media::noErr) return err;
  DicomElementInfo info{};
  if ((err = dicom::DicomParserGetElementInfo(parser, e, &info)) != media::noErr) return err;
  const media::FourCC vr = info.vrCode;
  if (vr == 'VROB' || vr == 'VROW' || vr == 'VRAT') {
    // A dump is for reading on screen; a value claiming more than this is not shown.
    constexpr uint32_t kMaxDumpBytes = 16u << 20;
    // This length is DICOM's mark for an undefined length, not a size, so it is refused before
    // anything is allocated from it.
    if (info.valueLength == 0xFFFFFFFF) return media::paramErr;
    // The dump takes more than three characters for each byte, so the limit of 16777216 bytes
    // already means over 50 million characters.
    if (info.valueLength > kMaxDumpBytes) return media::memFullErr;
    std::vector<uint8_t> bytes(info.valueLength);
    if (!bytes.empty()) {
      err = dicom::DicomParserGetElementBytes(parser, e, static_cast<int32_t>(bytes.size()),
                                              bytes.data());
      if (err != media::noErr) return err;
    }
    std::string dump;
    FormatHexDumpText(&dump, bytes.data(), bytes.size());
    // Sized by the text: the line breaks after every eighth byte take more than three bytes.
    Handle h = media::NewHandleClear(static_cast<media::Size>(dump.size() + 1));
    if (h == nullptr) return media::memFullErr;
    // Only the characters are copied; the closing NUL is the extra byte that NewHandleClear has
    // zeroed.
    std::memcpy(*h, dump.data(), dump.size());
    *out = h;
    return media::noErr;
  }
  if (vr == 'VRDA') return ReadElementDate(&info, out, parser, e, formatDates);
  if (vr == 'VRTM') return ReadElementTime(&info, out, parser, e, formatDates);
  if (info.valueCount == 0) return media::noErr;
  // A person name is shown by its first value, even if the element has several.
  if (vr == 'VRPN' || info.valueCount == 1) {
    Handle h = nullptr;
    if ((err = Value1Handle(parser, e, &h)) != media::noErr || h == nullptr) return err;
    const size_t n = static_cast<size_t>(std::max<media::Size>(media::GetHandleSize(h), 0));
    // The order matters. Carets become blanks first, so those at the end are trimmed with the
    // padding, and blanks are collapsed last: "DOE^ JOHN^" becomes "DOE  JOHN ", then "DOE  JOHN",
    // then "DOE JOHN". The handle keeps its size, with NULs filling the end.
    if (vr == 'VRPN') CollapseCarets(*h, n);
    size_t len = n;
    while (len > 0 && ((*h)[len - 1] == ' ' || (*h)[len - 1] == '\0')) (*h)[--len] = '\0';
    if (vr == 'VRPN') CollapseBlanks(*h, n);
    *out = h;
    return media::noErr;
  }
  std::string work;
  constexpr size_t kWork = 1024;
  // Joins values until 1023 bytes are used up. Values that are empty or cannot be read are left
  // out together with their separator.
  for (uint32_t i = 1; i <= info.valueCount && work.size() < kWork - 1; ++i) {
    char value[kWork];
    bool got = false;
    ReadOneText(parser, e, static_cast<int32_t>(i), value, sizeof value, &got);
    if (!got || value[0] == '\0') continue;
    if (!work.empty()) work.push_back('\\');
    // The inner minimum keeps the unsigned subtraction from wrapping. When the separator has just
    // filled the last place the room is 0 and nothing more is appended.
    const size_t room = kWork - 1 - std::min(work.size(), kWork - 1);
    work.append(value, Utf8CutLength(value, std::strlen(value), room));
  }
  if (work.size() > kWork - 1) work.resize(kWork - 1);
  // Sized to the text alone, without a NUL, unlike the hex dump above, so the reader must go by
  // the handle's size. If no value had a text the handle is empty but not null.
  Handle h = media::NewHandle(static_cast<media::Size>(work.size()));
  if (h == nullptr) return media::memFullErr;
  if (!work.empty()) std::memcpy(*h, work.data(), work.size());
  *out = h;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Special readers

namespace {

// One frame time from a rate-like element (r > 0 as an unsigned 16-bit value).
bool RateOf(ComponentInstance parser, DicomTag tag, uint16_t* out) {
  // The number is an integer by now, so a floating rate of 12.5 counts as 12 and one of 0.5 as 0.
  // Zero is refused, which also keeps the caller from dividing by it.
  int32_t v = 0;
  if (ReadElementNumberByTag(parser, tag, &v, 1) != media::noErr) return false;
  *out = static_cast<uint16_t>(v);
  return *out > 0;
}

// 0: found one time; 1: a present vector with no values; negative: failure.
OSErr ReadFrameTimeVector(ComponentInstance parser, double** vec, int32_t* count) {
  DicomElementRef e = nullptr;
  OSErr err = FindElement(parser, dicom::tag::FrameTimeVector, &e);
  if (err != media::noErr) return err;
  DicomElementInfo info{};
  if ((err = dicom::DicomParserGetElementInfo(parser, e, &info)) != media::noErr) return err;
  const uint32_t n = info.valueCount;
  if (n == 0) return 1;
  // Allocated with malloc and handed to the caller through *vec, so it must be released with free.
  double* v = static_cast<double*>(std::malloc(sizeof(double) * n));
  if (v == nullptr) return media::memFullErr;
  for (uint32_t i = 0; i < n; ++i) v[i] = ReadFloatOr(parser, e, static_cast<int32_t>(i + 1), 0.0f);
  // The vector gives the time since the previous frame, so its first entry is usually 0. Shifting
  // it down makes entry i the time that frame i is shown, and the last entry is repeated: {0, 40,
  // 50} becomes {40, 50, 50}. The count stays the same.
  if (v[0] == 0.0) {
    for (uint32_t i = 0; i + 1 < n; ++i) v[i] = v[i + 1];
  }
  *vec = v;
  *count = static_cast<int32_t>(n);
  return media::noErr;
}

bool ReadFrameTimeSingle(ComponentInstance parser, double* frameTime, int32_t* count) {
  float f = 0;
  DicomElementRef e = nullptr;
  if (FindElement(parser, dicom::tag::FrameTime, &e) != media::noErr) return false;
  DicomValue v;
  if (GetValue(parser, e, 1, &v) != media::noErr) return false;
  double d = 0;
  // Only a 32-bit float is accepted as a frame time; a value of another kind is treated as if the
  // element were missing.
  const bool ok = v.kind == dicom::kValueFloat32 && ValueAsDouble(v, &d);
  DisposeValue(v);
  if (!ok) return false;
  f = static_cast<float>(d);
  *frameTime = f;
  *count = 1;
  return true;
}

}  // namespace

// Gives either one time in milliseconds, with *count at 1, or an array of times in *timeVector
// that the caller frees. The first source that answers wins: recommended display rate, cine rate,
// actual frame duration, then frame time and frame time vector. noErr does not promise a time, so
// the caller has to look at *count.
OSErr ReadFrameTiming(ComponentInstance parser, double* frameTime, double** timeVector,
                      int32_t* count) {
  if (frameTime == nullptr || timeVector == nullptr || count == nullptr) return media::paramErr;
  *frameTime = 0.0;
  *timeVector = nullptr;
  *count = 0;
  uint16_t r = 0;
  // A rate in frames per second becomes a duration here: 25 gives 40 ms. The actual frame duration
  // below is in milliseconds already and is taken as it is.
  if (RateOf(parser, dicom::tag::RecommendedDisplayFrameRate, &r) ||
      RateOf(parser, dicom::tag::CineRate, &r)) {
    *frameTime = 1000.0 / r;
    *count = 1;
    return media::noErr;
  }
  if (RateOf(parser, dicom::tag::ActualFrameDuration, &r)) {
    *frameTime = r;
    *count = 1;
    return media::noErr;
  }
  // The frame increment pointer names the element that times the frames. Without a readable
  // pointer the single frame time is tried first; a pointer to anything but the frame time puts
  // the vector first.
  bool frameTimeFirst = true;
  DicomTag pointer{};
  if (ReadAttributeTagValue(parser, dicom::tag::FrameIncrementPointer, &pointer) == media::noErr)
    frameTimeFirst = dicom::TagKey(pointer) == dicom::TagKey(dicom::tag::FrameTime);
  if (frameTimeFirst) {
    if (ReadFrameTimeSingle(parser, frameTime, count)) return media::noErr;
    const OSErr err = ReadFrameTimeVector(parser, timeVector, count);
    // A vector that is present but has no values is turned into noErr with a count of 0. Other
    // failures, a missing vector included, reach the caller.
    return err == 1 ? static_cast<OSErr>(media::noErr) : err;
  }
  const OSErr err = ReadFrameTimeVector(parser, timeVector, count);
  // Both 0 and 1 end here, so an empty vector does not fall back to the frame time. After a real
  // failure the frame time is tried, and its absence still gives noErr with a count of 0.
  if (err >= 0) return media::noErr;
  ReadFrameTimeSingle(parser, frameTime, count);
  return media::noErr;
}

namespace {

// The letter for the side an axis component points to, and the one for the side it comes from,
// used at the opposite edge of the image.
struct AxisLetters {
  char letter;
  char opposite;
};

// Follows the DICOM patient axes: x grows toward the left, y toward the back and z toward the
// head. The letters come in order of falling magnitude, so (0.8, 0, -0.6) gives "LF" and, for the
// opposite edge, "RH".
void OrientationLetters(const float v[3], std::string* letters, std::string* opposites) {
  const AxisLetters axes[3] = {{v[0] < 0 ? 'R' : 'L', v[0] < 0 ? 'L' : 'R'},
                               {v[1] < 0 ? 'A' : 'P', v[1] < 0 ? 'P' : 'A'},
                               {v[2] < 0 ? 'F' : 'H', v[2] < 0 ? 'H' : 'F'}};
  float m[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
  // Each component taken is set to zero, so the next largest can win, in the same round or a later
  // one. Three components need no more than three rounds, and a round that takes nothing ends the
  // search.
  for (int round = 0; round < 3; ++round) {
    bool took = false;
    for (int i = 0; i < 3; ++i) {
      const float a = m[i], b = m[(i + 1) % 3], c = m[(i + 2) % 3];
      // The lower limit keeps rounding noise in a nearly axis-parallel direction from adding a
      // letter.
      if (a > 0.0001f && a > b && a > c) {
        letters->push_back(axes[i].letter);
        opposites->push_back(axes[i].opposite);
        m[i] = 0;
        took = true;
      }
    }
    if (!took) break;
  }
}

// Writes up to 32 bytes with the NUL, so each of the four buffers passed to ReadOrientationText
// must hold that many.
void CopyLabel(char* out, const std::string& s) { std::snprintf(out, 32, "%s", s.c_str()); }

}  // namespace

// Labels the four image edges with patient directions. All four are empty after an error other
// than a null argument, and the result tells a missing orientation from one without exactly six
// values.
OSErr ReadOrientationText(ComponentInstance parser, char* top, char* left, char* bottom,
                          char* right) {
  if (top == nullptr || left == nullptr || bottom == nullptr || right == nullptr)
    return media::paramErr;
  top[0] = left[0] = bottom[0] = right[0] = '\0';
  DicomElementRef po = FindTopLevelElement(parser, dicom::tag::PatientOrientation);
  // A patient orientation of a single value is shown as it stands at the top, with the other edges
  // empty. The usual pair of values is not used here; the labels are then worked out from the
  // image orientation.
  if (po != nullptr && CountReadableValues(parser, po) == 1) {
    char text[32];
    if (ReadElementText(1, text, parser, po, sizeof text) == media::noErr && text[0] != '\0') {
      CopyLabel(top, text);
      return media::noErr;
    }
  }
  DicomElementRef io = FindTopLevelElement(parser, dicom::tag::ImageOrientationPatient);
  if (io == nullptr) return kElementNotFound;
  if (CountReadableValues(parser, io) != 6) return media::paramErr;
  float v[6];
  // The fallback 2.0 lies outside the range of a direction cosine, -1 to 1, so it cannot be
  // mistaken for a stored component.
  for (int i = 0; i < 6; ++i) v[i] = ReadFloatOr(parser, io, i + 1, 2.0f);
  std::string rowL, rowO, colL, colO;
  OrientationLetters(v, &rowL, &rowO);
  OrientationLetters(v + 3, &colL, &colO);
  // The first three values point along a row to the right edge, the last three down a column to
  // the bottom edge. For 1\0\0\0\1\0 this gives L right, R left, P bottom and A top.
  CopyLabel(right, rowL);
  CopyLabel(left, rowO);
  CopyLabel(bottom, colL);
  CopyLabel(top, colO);
  return media::noErr;
}

// Reads the preset at stored position n, counted from 1 and with repeats included. Each out
// pointer may be null; explanation needs room for 64 bytes.
void ReadWindowPresetAt(ComponentInstance parser, int32_t n, int32_t* width, int32_t* centre,
                        char* explanation) {
  if (width) *width = 0;
  if (centre) *centre = 0;
  if (explanation) explanation[0] = '\0';
  if (n < 1) return;
  const auto count = [&](uint16_t el) {
    return ElementValueCount(parser, FindTopLevelElement(parser, 0x0028, el));
  };
  // Centre, width and explanation are tested against their own value counts, so a file with two
  // centres and one width gives a second preset of width 0 and not an error.
  if (centre && count(0x1050) >= static_cast<uint32_t>(n))
    (void)ReadElementNumberByTag(parser, dicom::tag::WindowCenter, centre, n);  // 0 when unreadable
  if (width && count(0x1051) >= static_cast<uint32_t>(n))
    (void)ReadElementNumberByTag(parser, dicom::tag::WindowWidth, width, n);  // 0 when unreadable
  // Empty when unreadable.
  if (explanation && count(0x1055) >= static_cast<uint32_t>(n))
    (void)ReadElementTextByTag(parser, dicom::tag::WindowCenterWidthExplanation, n, explanation,
                               64);
}

namespace {

// The 1-based stored positions at which each distinct (width, centre) pair first occurs.
void DistinctPresets(ComponentInstance parser, std::vector<int32_t>* firsts) {
  // The number of centres decides how many positions are looked at; widths beyond it are ignored.
  const uint32_t n =
      ElementValueCount(parser, FindTopLevelElement(parser, dicom::tag::WindowCenter));
  std::set<std::pair<int32_t, int32_t>> seen;
  for (uint32_t i = 1; i <= n; ++i) {
    int32_t w = 0, c = 0;
    ReadWindowPresetAt(parser, static_cast<int32_t>(i), &w, &c, nullptr);
    // insert reports whether the pair is new, so repeats are dropped and the stored order is kept.
    // Pairs A, A, B give positions 1 and 3. The explanation plays no part: two presets that differ
    // only in their names count as one.
    if (seen.insert({w, c}).second) firsts->push_back(static_cast<int32_t>(i));
  }
}

}  // namespace

int32_t CountWindowPresets(ComponentInstance parser) {
  const uint32_t n =
      ElementValueCount(parser, FindTopLevelElement(parser, dicom::tag::WindowCenter));
  // No repeat is possible with fewer than two presets, so the values need not be read.
  if (n < 2) return static_cast<int32_t>(n);
  std::vector<int32_t> firsts;
  DistinctPresets(parser, &firsts);
  return static_cast<int32_t>(firsts.size());
}

// Here n counts distinct presets and not stored positions: with A, A, B stored, n = 2 gives B from
// position 3. An n beyond the last distinct preset gives paramErr, with the outputs already
// cleared.
OSErr GetWindowPreset(ComponentInstance parser, int32_t n, int32_t* width, int32_t* centre,
                      char* explanation) {
  if (width) *width = 0;
  if (centre) *centre = 0;
  if (explanation) explanation[0] = '\0';
  if (n < 1) return media::paramErr;
  // The first distinct preset is the first stored one, so no list is needed. This case returns
  // noErr even if the file has no preset; width and centre are then 0.
  if (n == 1) {
    ReadWindowPresetAt(parser, 1, width, centre, explanation);
    return media::noErr;
  }
  std::vector<int32_t> firsts;
  DistinctPresets(parser, &firsts);
  if (static_cast<size_t>(n) > firsts.size()) return media::paramErr;
  ReadWindowPresetAt(parser, firsts[static_cast<size_t>(n - 1)], width, centre, explanation);
  return media::noErr;
}

OSErr ReadPixelSpacing(ComponentInstance parser, float* first, float* second) {
  if (first == nullptr || second == nullptr) return media::paramErr;
  *first = 0.0f;
  *second = 0.0f;
  DicomElementRef e = FindTopLevelElement(parser, dicom::tag::PixelSpacing);
  // A null element counts as 0 values, so a missing spacing passes through the reads below without
  // a test and is reported at the end.
  const uint32_t n = CountReadableValues(parser, e);
  char text[64];
  if (n >= 1 && ReadElementText(1, text, parser, e, sizeof text) == media::noErr)
    *first = static_cast<float>(ReadDecimal(text));
  // A single stored value is taken for both directions.
  if (n >= 2) {
    if (ReadElementText(2, text, parser, e, sizeof text) == media::noErr)
      *second = static_cast<float>(ReadDecimal(text));
  } else if (n == 1) {
    *second = *first;
  }
  int32_t a = 0, b = 0;
  PixelAspect(parser, &a, &b);
  if (a != 0 && b != 0) *second = *second * static_cast<float>(a) / static_cast<float>(b);
  return n == 0 ? kElementNotFound : media::noErr;
}

// Needs exactly three readable values. If the element is missing or has another count, all three
// coordinates are 0, which is also a possible position, so the caller must test the error.
OSErr ReadImagePosition(ComponentInstance parser, double* x, double* y, double* z) {
  if (x == nullptr || y == nullptr || z == nullptr) return media::paramErr;
  *x = *y = *z = 0.0;
  DicomElementRef e = FindTopLevelElement(parser, dicom::tag::ImagePositionPatient);
  if (e == nullptr) return kElementNotFound;
  if (CountReadableValues(parser, e) != 3) return media::paramErr;
  double* outs[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    char text[64];
    // Each coordinate goes through float, so the doubles given back carry only single precision.
    if (ReadElementText(i + 1, text, parser, e, sizeof text) == media::noErr)
      *outs[i] = static_cast<float>(ReadDecimal(text));
  }
  return media::noErr;
}

// Any out pointer may be null. Unlike the other geometry readers this one clears nothing
// beforehand: after an error the caller's variables hold what they held before.
OSErr ReadImageOrientation(ComponentInstance parser, double* rowX, double* rowY, double* rowZ,
                           double* colX, double* colY, double* colZ, double* normX, double* normY,
                           double* normZ) {
  DicomElementRef e = FindTopLevelElement(parser, dicom::tag::ImageOrientationPatient);
  if (e == nullptr) return kElementNotFound;
  if (CountReadableValues(parser, e) != 6) return media::paramErr;
  double v[6];
  for (int i = 0; i < 6; ++i) v[i] = ReadFloatOr(parser, e, i + 1, 2.0f);
  double* outs[6] = {rowX, rowY, rowZ, colX, colY, colZ};
  for (int i = 0; i < 6; ++i)
    if (outs[i]) *outs[i] = v[i];
  // The normal is the cross product of row and column: (1,0,0) and (0,1,0) give (0,0,1). It is not
  // normalised, so its length is 1 only if the stored vectors are perpendicular unit vectors.
  if (normX) *normX = v[1] * v[5] - v[2] * v[4];
  if (normY) *normY = v[2] * v[3] - v[0] * v[5];
  if (normZ) *normZ = v[0] * v[4] - v[1] * v[3];
  return media::noErr;
}

// Gives one entry for each item of the region sequence, in stored order, in an array that the
// caller releases with free. Data sets other than US and IVUS are refused with paramErr before the
// sequence is looked for.
OSErr ReadUltrasoundRegions(ComponentInstance parser, UltrasoundRegion** regions, int32_t* count) {
  if (regions == nullptr || count == nullptr) return media::paramErr;
  *regions = nullptr;
  *count = 0;
  char modality[16];
  OSErr err = ReadElementTextByTag(parser, dicom::tag::Modality, 1, modality, sizeof modality);
  if (err != media::noErr) return err;
  if (std::strcmp(modality, "US") != 0 && std::strcmp(modality, "IVUS") != 0)
    return media::paramErr;
  DicomElementRef seq = nullptr;
  if ((err = FindElement(parser, dicom::tag::SequenceOfUltrasoundRegions, &seq)) != media::noErr)
    return err;
  Handle items = nullptr;
  // A list may have been delivered even though it has no items, so the early return below has to
  // dispose of it.
  const uint32_t n = CountItems(parser, seq, &items);
  if (n == 0) {
    if (items) media::DisposeHandle(items);
    return media::paramErr;
  }
  // calloc zeroes the regions, so an item whose elements cannot be listed stays in the array as an
  // all-zero region and the positions still match the sequence.
  auto* out = static_cast<UltrasoundRegion*>(std::calloc(n, sizeof(UltrasoundRegion)));
  if (out == nullptr) {
    media::DisposeHandle(items);
    return media::paramErr;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Handle children = nullptr;
    if (dicom::DicomParserGetElementList(parser, dicom::ElementListAt(items, i), &children) != 0)
      continue;
    UltrasoundRegion& r = out[i];
    // The order of these pointers is the order of the tags and must not change: the index is
    // (element - 0x6012) / 2. 0x6012 goes to entry 0, 0x6018 to entry 3 and 0x6026 to entry 10,
    // the last.
    int32_t* ints[11] = {
        &r.regionSpatialFormat,     &r.regionDataType,         &r.regionFlags,
        &r.regionLocationMinX0,     &r.regionLocationMinY0,    &r.regionLocationMaxX1,
        &r.regionLocationMaxY1,     &r.referencePixelX0,       &r.referencePixelY0,
        &r.physicalUnitsXDirection, &r.physicalUnitsYDirection};
    const uint32_t m = dicom::ElementListCount(children);
    bool lastFailed = false;
    for (uint32_t j = 0; j < m; ++j) {
      DicomElementRef c = dicom::ElementListAt(children, j);
      DicomTag tag{};
      lastFailed = dicom::DicomParserGetElementTag(parser, c, &tag) != media::noErr;
      if (lastFailed || tag.group != 0x0018) continue;
      if (tag.element >= 0x6012 && tag.element <= 0x6026 && tag.element % 2 == 0) {
        *ints[(tag.element - 0x6012) / 2] = ReadElementInteger(parser, c);
      } else if (tag.element == 0x602C || tag.element == 0x602E) {
        // The physical deltas are taken only from a 64-bit float; a value of another kind, or one
        // that cannot be read, leaves 0.
        DicomValue v;
        double d = 0.0;
        if (GetValue(parser, c, 1, &v) == media::noErr) {
          if (v.kind == dicom::kValueFloat64) d = v.value.fd;
          DisposeValue(v);
        }
        (tag.element == 0x602C ? r.physicalDeltaX : r.physicalDeltaY) = d;
      }
    }
    if (lastFailed) r = UltrasoundRegion{};
    media::DisposeHandle(children);
  }
  media::DisposeHandle(items);
  *regions = out;
  *count = static_cast<int32_t>(n);
  return media::noErr;
}

// Looks at each value of the image type, since the word has no fixed place among them. The match
// is exact and case-sensitive, and a missing element has no values and gives false.
bool IsLocalizerImageType(ComponentInstance parser) {
  DicomElementRef e = FindTopLevelElement(parser, dicom::tag::ImageType);
  const uint32_t n = ElementValueCount(parser, e);
  for (uint32_t i = 1; i <= n; ++i) {
    char text[64];
    if (ReadElementText(static_cast<int32_t>(i), text, parser, e, sizeof text) == 0 &&
        std::strcmp(text, "LOCALIZER") == 0)
      return true;
  }
  return false;
}

// Goes by free text, so the search ignores case and accepts the word anywhere: "Scout ap" matches.
// A missing description gives false.
bool IsLocalizerSeriesDescription(ComponentInstance parser) {
  char text[512];
  if (ReadElementTextByTag(parser, dicom::tag::SeriesDescription, 1, text, sizeof text) !=
      media::noErr)
    return false;
  // The cast is needed because toupper is undefined for negative values, which the bytes of a
  // non-ASCII text would be where char is signed.
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<uint8_t>(*p)));
  return std::strstr(text, "LOCALIZER") != nullptr || std::strstr(text, "SCOUT") != nullptr;
}

// 0 stands for a missing sequence, an empty one and one that cannot be listed.
int32_t CountReferencedImages(ComponentInstance parser) {
  DicomElementRef e = FindTopLevelElement(parser, dicom::tag::ReferencedImageSequence);
  if (e == nullptr) return 0;
  return static_cast<int32_t>(CountItems(parser, e));
}

// The name comes from the localized texts through the entry number held in the syntax table. An
// unknown UID gives an empty string, which leaves it to the caller what to show.
std::string TransferSyntaxText(const std::string& uid) {
  const dicom::TransferSyntax* syntax = dicom::FindTransferSyntax(uid);
  return syntax != nullptr ? GetLocalizedString(res::DataViewTexts, syntax->nameEntry)
                           : std::string();
}
