#include "measure/TextFieldAnnotation.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/zut_AppHelpers.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "measure/zut_ShadowedText.h"
#include "media/Memory.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"

namespace measure {

namespace {

constexpr size_t kTitleBytes = 255;
constexpr int16_t kTitleColonEntry = 15;
constexpr size_t kSeparatorBytes = 15;
constexpr size_t kValueBytes = 256;
const char kDegreeSign[] = "\xC2\xB0";

std::string Cut(std::string text, size_t limit) {
  text.resize(Utf8CutLength(text.data(), text.size(), limit));
  return text;
}

std::string Text(const char* text, size_t limit) {
  return text != nullptr ? Cut(text, limit) : std::string();
}

// "%.0f" when `digits` decimals add nothing to the whole number, else "%.<digits>f".
std::string FormatDecimals(const std::string& number, int digits, double scale) {
  const double v = ReadDecimal(number.c_str());
  char text[64];
  if (std::trunc(v) * scale == std::trunc(v * scale)) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.*f", digits, v);
  }
  return text;
}

bool IsSliceValue(uint16_t group, uint16_t element) {
  return (group == 0x0020 && element == 0x1041) || (group == 0x0018 && element == 0x0050);
}

bool IsPositionerAngle(uint16_t group, uint16_t element) {
  return group == 0x0018 && (element == 0x1510 || element == 0x1511);
}

}  // namespace

std::string FormatOneDecimal(const std::string& number) { return FormatDecimals(number, 1, 10); }

std::string FormatTwoDecimals(const std::string& number) { return FormatDecimals(number, 2, 100); }

std::string ApplyTitle(const std::string& title, const std::string& value) {
  if (value.empty()) return {};
  if (title.empty()) return CapLabelBytes(value);
  if (title.back() == ' ') return CapLabelBytes(title + value);
  // The language's own colon (French sets it off with a no-break space).
  std::string colon = AnnotationWord(kTitleColonEntry);
  if (colon.empty()) colon = ": ";
  return CapLabelBytes(title + colon + value);
}

std::string CutToWidthWithEllipsis(const std::string& text, int32_t width) {
  static const std::string kEllipsis = "\xE2\x80\xA6";
  if (media::UTF8Width(text) <= width) return text;
  if (media::UTF8Width(kEllipsis) > width) return {};
  // Character boundaries, then the longest start that fits, found by halving.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size();) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ends.push_back(i);
  }
  const auto withEllipsis = [&](size_t characters) {
    std::string head = text.substr(0, characters == 0 ? 0 : ends[characters - 1]);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head + kEllipsis;
  };
  size_t fits = 0, tooMany = ends.size();
  while (tooMany - fits > 1) {
    const size_t mid = (fits + tooMany) / 2;
    if (media::UTF8Width(withEllipsis(mid)) <= width) {
      fits = mid;
    } else {
      tooMany = mid;
    }
  }
  return withEllipsis(fits);
}

// ---------------------------------------------------------------------------------------------

TextFieldAnnotation::TextFieldAnnotation(const char* t, media::FourCC c, uint16_t g, uint16_t e)
    : corner(c), title(Text(t, kTitleBytes)), group(g), element(e) {}

std::string TextFieldAnnotation::ReadValue(uint16_t g, uint16_t e) const {
  if (dataSet == nullptr) return {};
  media::Handle h = nullptr;
  // Dates and times read as the lists show them.
  if (ReadAnnotationField(dataSet, dicom::DicomTag{g, e}, &h, true) != media::noErr || h == nullptr)
    return {};
  media::HandleOwner owner(h);
  const media::Size size = media::GetHandleSize(h);
  if (size <= 0 || *h == nullptr) return {};
  const char* bytes = *h;
  const size_t length = strnlen(bytes, static_cast<size_t>(size));
  // The parser has decoded the value from the file's character set.
  std::string value = Cut(std::string(bytes, length), kValueBytes);
  // A slice's place and thickness are lengths in millimetres: said with their unit.
  if (!value.empty() && IsSliceValue(g, e)) value = FormatTwoDecimals(value) + " mm";
  return value;
}

std::string TextFieldAnnotation::FormatValue() {
  if (dataSet == nullptr) return {};
  // "Im " is the stored instance number, the number a report cites: the frame's place in the
  // list differs from it as soon as a series starts at another number or has gaps.
  return ApplyTitle(title, ReadValue(group, element));
}

const std::string& TextFieldAnnotation::PassText() {
  if (drawPass == 0 || textPass_ != drawPass) {
    passText_ = FormatValue();
    textPass_ = drawPass;
  }
  return passText_;
}

AnnotationTextSize TextFieldAnnotation::GetTextSize() {
  ApplyTextSettings();
  return MeasureText(PassText());
}

bool TextFieldAnnotation::FitWidth(int32_t width) {
  // Outside a pass the text is read again at every use, and a cut would not stay.
  if (drawPass == 0) return false;
  ApplyTextSettings();
  const std::string& text = PassText();
  if (text.empty()) return false;
  std::string cut = CutToWidthWithEllipsis(text, width);
  if (cut.empty()) return false;
  passText_ = std::move(cut);
  return true;
}

void TextFieldAnnotation::Draw(const media::Rect& rect) {
  if (rect.bottom <= rect.top || rect.right <= rect.left) return;
  ApplyTextSettings();
  const std::string& text = PassText();
  if (text.empty()) return;
  const int32_t align = GetHAlign();
  int32_t h = rect.left;
  if (align == -1) {
    h = rect.right;
  } else if (align == 1) {
    h = (rect.left + rect.right) / 2;
  }
  const dk_RGBColor ink = InkColour(), shadow = ShadowColour();
  DrawShadowedText(text, CP_Point{rect.top, h}, CurrentTextSize(),
                   CP_RGBColor{ink.red, ink.green, ink.blue},
                   CP_RGBColor{shadow.red, shadow.green, shadow.blue}, align);
}

// ---------------------------------------------------------------------------------------------

DoubleFieldAnnotation::DoubleFieldAnnotation(media::FourCC c, uint16_t group1, uint16_t element1,
                                             const char* title1, uint16_t group2, uint16_t element2,
                                             const char* title2, const char* sep)
    : TextFieldAnnotation(title1, c, group1, element1),
      separator(Text(sep, kSeparatorBytes)),
      secondTitle(Text(title2, kTitleBytes)),
      secondGroup(group2),
      secondElement(element2) {}

std::string DoubleFieldAnnotation::FormatValue() {
  if (dataSet == nullptr) return {};
  const auto read = [this](uint16_t g, uint16_t e) {
    std::string v = ReadValue(g, e);
    if (!v.empty() && IsPositionerAngle(g, e)) v = FormatOneDecimal(v) + kDegreeSign;
    return v;
  };
  const std::string first = read(group, element);
  const std::string second = ApplyTitle(secondTitle, read(secondGroup, secondElement));
  if (first.empty()) return second;
  std::string result = ApplyTitle(title, first);
  if (!second.empty()) result += separator + second;
  return CapLabelBytes(result);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The built-in annotations' words, in the interface language: 1 "St ", 2 "Se ", 3 "Im ",
// 4 "Slice Loc", 5 "Slice Thickness", 6 "Pos. Angle", 7 "Frm %d/%d", 8 "Total frames %d",
// 9 "Total files %d", 10 "Scale:", 11 "C: %d, W: %d", 12 "B: %d%, C: %d%", 15 the colon
// between a title and its value, 16 the window where decimals are written with a comma.
constexpr int16_t kWindowEntry = 11;
constexpr int16_t kWindowCommaDecimalsEntry = 16;

// Entry `entry` with each "%d" replaced by the next number, in order; the English text when the
// list's entry does not hold exactly that many. Texts from the lists never reach printf.
// The entry with its numbers, each already written, in the place of its %d.
std::string FillNumberTexts(int16_t entry, std::initializer_list<std::string> numbers) {
  std::string format = GetLocalizedString(res::AnnotationTexts, entry);
  auto count = [](const std::string& f) {
    size_t n = 0;
    for (size_t at = f.find("%d"); at != std::string::npos; at = f.find("%d", at + 2)) ++n;
    return n;
  };
  if (count(format) != numbers.size()) format = media::GetIndString(res::AnnotationTexts, entry);
  if (count(format) != numbers.size()) return {};
  std::string out;
  size_t from = 0;
  for (const std::string& n : numbers) {
    const size_t at = format.find("%d", from);
    out += format.substr(from, at - from) + n;
    from = at + 2;
  }
  return out + format.substr(from);
}

std::string FillNumbers(int16_t entry, std::initializer_list<int32_t> numbers) {
  std::vector<std::string> texts;
  for (int32_t n : numbers) texts.push_back(std::to_string(n));
  switch (texts.size()) {
    case 1:
      return FillNumberTexts(entry, {texts[0]});
    case 2:
      return FillNumberTexts(entry, {texts[0], texts[1]});
    default:
      return {};
  }
}

}  // namespace

std::string AnnotationWord(int16_t entry) {
  return GetLocalizedString(res::AnnotationTexts, entry);
}

SequenceFieldAnnotation::SequenceFieldAnnotation(media::FourCC c, int32_t type)
    : TextFieldAnnotation(nullptr, c, 0, 0), valueType(type) {}

std::string SequenceFieldAnnotation::FormatValue() {
  if (sequence == nullptr) return {};
  const int32_t count = sequence->GetFrameCount();
  const int32_t shown = frame > 0 ? frame : sequence->GetCurrentFrame();
  dk_FrameInfo* info = sequence->GetFrameInfo(shown);
  char text[128] = "";
  switch (valueType) {
    case kFieldFrameCounter: {
      const dk_ModalityRow* row = dk_ModalityTable::FindByCode(sequence->GetModality());
      if (row == nullptr || row->flags[2] == 0) return {};
      return ApplyTitle(title, FillNumbers(7, {shown, count}));
    }
    case kFieldTotalFrames:
      return ApplyTitle(title, FillNumbers(8, {count}));
    case kFieldTotalFiles:
      return ApplyTitle(title, FillNumbers(9, {sequence->ChildCount()}));
    case kFieldScale: {
      if (info == nullptr || sequence->GetCurrentImageSource() == nullptr) return {};
      const double s = info->display.zoom / 65536.0 * 100 + 0.005;
      if (std::trunc(s) * 100 == std::trunc(s * 100)) {
        std::snprintf(text, sizeof text, " %.0f%%", s);
      } else {
        std::snprintf(text, sizeof text, " %.2f%%", s);
      }
      return ApplyTitle(title, AnnotationWord(10) + text);
    }
    case kFieldWindow: {
      if (info == nullptr) return {};
      dk_ImageSource* source =
          info->imageSource != nullptr ? info->imageSource : sequence->GetCurrentImageSource();
      if (source != nullptr && source->IsDicomSource() && source->IsDicomGreyscale()) {
        // Where decimals are written with a comma, the two values are set apart by another
        // mark, so that "1,0245, 0,4590" cannot be read as three numbers or as two others.
        const std::lconv* numbers = std::localeconv();
        const bool commaDecimals = numbers != nullptr && numbers->decimal_point != nullptr &&
                                   std::strchr(numbers->decimal_point, ',') != nullptr;
        return ApplyTitle(
            title, FillNumberTexts(commaDecimals ? kWindowCommaDecimalsEntry : kWindowEntry,
                                   {WindowValueText(info->display, info->display.windowCentre),
                                    WindowValueText(info->display, info->display.windowWidth)}));
      } else if (info->display.brightness != 0 || info->display.contrast != 0) {
        return ApplyTitle(title,
                          FillNumbers(12, {info->display.brightness, info->display.contrast}));
      }
      break;
    }
    default:
      return {};
  }
  return ApplyTitle(title, text);
}

}  // namespace measure
