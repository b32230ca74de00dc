/*
 * Turns the DICOM data set of a file into a text table and writes it in one piece. WriteHeaderDump
 * makes the heading row, then WriteElementDumpLines walks the parser's element tree and calls
 * itself for sequences and their items. For each row, Contents supplies either readable text or
 * raw bytes, and the bytes go through FormatMetadataHex. The row counter and the output string are
 * shared by all levels of the recursion, so the numbering runs on through nested elements.
 */
#include "export/zut_ExportMetadata.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/zut_Strings.h"
#include "components/DicomDictionary.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "media/AtomicFile.h"
#include "media/Memory.h"
#include "resources/zut_Resources.h"

namespace {

using media::OSErr;

constexpr char kRowEnd[] = "\n\r";
constexpr int32_t kMaxTextLength = 1023;
// Counted in characters of the finished dump, separators included. Nine full lines and the
// separators of the tenth take 491, so 150 bytes give 509 and stay in the row, while 151 give 512
// and move below it.
constexpr size_t kDumpOnItsOwnLines = 512;

bool IsHexVR(media::FourCC vr) {
  return vr == 'VRAT' || vr == 'VROB' || vr == 'VROW' || vr == 'VRUN' || vr == 'VR  ';
}

// One field of a row. In the comma variant a field holding the separator, a quote or a line
// break is quoted, so that it stays one column; line breaks and tabs inside a value become
// blanks in both variants, so that a row stays one line.
std::string Field(const std::string& text, bool comma) {
  std::string clean;
  bool quote = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ',' || c == '"') quote = comma;
    clean += c;
  }
  if (!quote) return clean;
  std::string out = "\"";
  for (char c : clean) {
    // A quote inside a quoted field is doubled: 5" disc becomes "5"" disc".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// Copies the references out and frees the handle at once, so no list stays allocated while the
// caller recurses. A failed read gives an empty list, and the element then simply has no child
// rows.
std::vector<dicom::DicomElementRef> ElementList(media::ComponentInstance parser,
                                                dicom::DicomElementRef parent) {
  std::vector<dicom::DicomElementRef> out;
  media::Handle list = nullptr;
  if (dicom::DicomParserGetElementList(parser, parent, &list) != media::noErr || !list) return out;
  const uint32_t n = dicom::ElementListCount(list);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(dicom::ElementListAt(list, i));
  media::DisposeHandle(list);
  return out;
}

// Entries of the export texts' list: the header's columns after "#", then the words that
// stand for a value.
constexpr int16_t kFirstColumnEntry = 209;  // Level, Field Name, Group #, Element #, Contents
constexpr int16_t kOmittedEntry = 214;
constexpr int16_t kEmptyEntry = 215;
constexpr int16_t kPrivateElementEntry = 216;

std::string Text(int16_t entry) { return GetLocalizedString(res::ExportAndNetworkTexts, entry); }

// Answers text for the contents column or, with hex set, leaves the value in bytes and answers
// nothing. If the bytes cannot be read, hex stays false and the column is blank. The tests on the
// tag come first so that pixel data and padding are never loaded.
std::string Contents(media::ComponentInstance parser, dicom::DicomElementRef ref,
                     const dicom::DicomTag& tag, const dicom::DicomElementInfo& info, bool* hex,
                     std::vector<uint8_t>* bytes) {
  *hex = false;
  // Pixel Data, Float and Double Float Pixel Data.
  if (tag.group == 0x7FE0 &&
      (tag.element == 0x0010 || tag.element == 0x0008 || tag.element == 0x0009))
    return Text(kOmittedEntry);
  // Trailing padding, often megabytes, says nothing.
  if (tag.group == 0xFFFC && tag.element == 0xFFFC) return Text(kOmittedEntry);
  // Tested before the length, so a sequence of length zero gets a blank column and not the word
  // for an empty value.
  if (info.vrCode == 'VRSQ') return "";
  if (info.valueLength == 0) return Text(kEmptyEntry);
  if (IsHexVR(info.vrCode)) {
    // The parser call takes a signed 32-bit count, so a greater length cannot be passed on.
    if (info.valueLength > INT32_MAX) return "";
    bytes->assign(info.valueLength, 0);
    if (dicom::DicomParserGetElementBytes(parser, ref, static_cast<int32_t>(bytes->size()),
                                          bytes->data()) != media::noErr)
      return "";
    *hex = true;
    return "";
  }
  char text[kMaxTextLength + 1] = "";
  if (ReadElementText(-1, text, parser, ref, sizeof text) != media::noErr) text[0] = '\0';
  return text;
}

}  // namespace

std::string FormatMetadataHex(const uint8_t* bytes, size_t count, bool comma) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Five separators skip the row number, level, name, group and element columns.
  const std::string separators(5, comma ? ',' : '\t');
  std::string out = separators;
  out.reserve(out.size() + count * 3 + count / 8 + (count / 16) * 8 + 9);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
    const size_t inLine = i % 16 + 1;
    if (inLine == 16) {
      out += '\n';
      // With exactly 16 bytes the dump ends at the line feed; a 17th byte makes separators follow
      // it.
      if (i + 1 < count) out += separators;
    } else {
      out += ' ';
      if (inLine == 8) out += ' ';
    }
  }
  return out;
}

void WriteElementDumpLines(media::ComponentInstance parser, dicom::DicomElementRef parent,
                           int32_t* row, int32_t level, std::string* out, bool comma) {
  const char sep = comma ? ',' : '\t';
  for (dicom::DicomElementRef ref : ElementList(parser, parent)) {
    dicom::DicomTag tag{};
    dicom::DicomElementInfo info{};
    if (dicom::DicomParserGetElementTag(parser, ref, &tag) != media::noErr ||
        dicom::DicomParserGetElementInfo(parser, ref, &info) != media::noErr)
      continue;
    if (tag.group == 0xFFFE) {
      // Items and delimiters get no row; an item's elements stand at the item's level.
      if (tag.element == 0xE000) WriteElementDumpLines(parser, ref, row, level, out, comma);
      continue;
    }
    dicom::DicomTagInfo entry{};
    (void)dicom::FindDicomDictionaryEntry(tag.element, tag.group, 0, &entry);  // unknown: no name
    std::string name = entry.name != nullptr ? entry.name : "";
    // Odd group numbers belong to private elements in DICOM, for example 0009; a name from the
    // dictionary takes precedence.
    if (name.empty() && (tag.group & 1) != 0) name = Text(kPrivateElementEntry);
    bool hex = false;
    std::vector<uint8_t> bytes;
    const std::string contents = Contents(parser, ref, tag, info, &hex, &bytes);
    // Counted only once the element is sure to get a row, so skipped elements and items leave no
    // gap in the numbers.
    ++*row;
    std::string head = std::to_string(*row) + sep + std::to_string(level) + sep +
                       Field(name, comma) + sep + Hex4(tag.group) + sep + Hex4(tag.element);
    if (hex) {
      const std::string dump = FormatMetadataHex(bytes.data(), bytes.size(), comma);
      // A long dump starts on a line of its own and needs its five leading separators. A short one
      // continues the row, where head and sep already supply five, so its own are cut off.
      if (dump.size() >= kDumpOnItsOwnLines)
        *out += head + kRowEnd + dump + kRowEnd;
      else
        *out += head + sep + dump.substr(5) + kRowEnd;
    } else {
      *out += head + sep + Field(contents, comma) + kRowEnd;
    }
    // The children follow their sequence's row one level deeper. Items pass the level on
    // unchanged, so an element in an item of a top-level sequence is at level 2.
    if (info.vrCode == 'VRSQ') WriteElementDumpLines(parser, ref, row, level + 1, out, comma);
  }
}

OSErr WriteHeaderDump(dk_DicomBaseElem* file, const dk_FileSpec& output, bool comma) {
  auto* image = dynamic_cast<dk_ImageFile*>(file);
  dk_ImageSource* source = image ? image->GetImageSource() : nullptr;
  if (!source) return kNoImageSourceErr;
  // The header is for the person who reads the file: in the interface language.
  std::string text = "#";
  for (int16_t k = 0; k < 5; ++k)
    text += (comma ? ',' : '\t') + Field(Text(static_cast<int16_t>(kFirstColumnEntry + k)), comma);
  text += kRowEnd;
  // Without a parser the table is still written, with the heading row alone.
  if (media::ComponentInstance parser = source->GetParser()) {
    int32_t row = 0;
    WriteElementDumpLines(parser, nullptr, &row, 1, &text, comma);
  }
  return media::WriteFileAtomically(output.Path(), text.data(), text.size());
}
