/*
 * Fills and draws a two-column tree of facts about an image: file, image, DICOM and camera groups
 * with label and value rows. Each Fill function adds a group after the previous one, adds a row
 * for each fact it can read and then opens the group if its kind was left open; except for the
 * file group, a group without rows is taken out again. The table remembers the open state by kind,
 * and the groups' Expand and Collapse update it. Draw measures the labels before the rows are
 * drawn, because each row asks ValueLeft where its value starts.
 */
#include "tables/zut_SummaryTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/dk_Preferences.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "dicom_model/dk_ValueTexts.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_ImageSource.h"
#include "media/Memory.h"
#include "media/Owners.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tables/zut_TableIcons.h"
#include "tables/zut_TextView.h"

namespace {

// Entries of the label lists.
constexpr int16_t kGroupTitleEntry = 31;  // + kind - 1
constexpr int16_t kImageOfFormatEntry = 56;
// Of the common texts: "%d bits", then the units "MB" and "KB".
constexpr int16_t kBitsEntry = 53;
constexpr int16_t kMegabytesEntry = 54;
constexpr int16_t kKilobytesEntry = 55;
constexpr int16_t kPixelsEntry = 36;
constexpr int16_t kPpiEntry = 37;
enum : int16_t { kSizeEntry = 1, kMimeEntry = 2, kCreatedEntry = 3, kModifiedEntry = 4 };
constexpr int16_t kDescriptionEntry = 6;
enum : int16_t {
  kDimensionsEntry = 1,
  kResolutionEntry = 3,
  kDepthEntry = 4,
  kColorSpaceEntry = 5,
  kPixelmapEntry = 7,
  kPixelmapEachEntry = 8,
};

// The row icons: a closed and an open group, and a value.
constexpr int16_t kIconCollapsed = zut_TableIcons::kGroup;
constexpr int16_t kIconExpanded = zut_TableIcons::kOpenFolder;
constexpr int16_t kIconValue = zut_TableIcons::kElement;

// In bytes; the file description and the DICOM values are cut to this with CutText.
constexpr size_t kMaxStoredText = 255;

// DICOM pads values to an even length with a space or a NUL, so both are taken off the end;
// leading blanks stay.
std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// At most `limit` bytes, never ending inside a UTF-8 character.
std::string CutText(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  // s[end] is the first byte to be dropped. While it is a continuation byte the cut moves back:
  // with limit 255 and a two-byte character at 254 and 255, end becomes 254 and the whole
  // character goes.
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// Titles given for Windows labels double their ampersand.
std::string WithoutDoubledAmpersands(std::string s) {
  // Each pair loses one ampersand and the search goes on behind the one that stays, so "&&&&"
  // becomes "&&" and not "&".
  for (size_t at = s.find("&&"); at != std::string::npos; at = s.find("&&", at + 1)) s.erase(at, 1);
  return s;
}

std::string Format(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

bool WholeToTwoDecimals(double v) { return std::trunc(v) * 100 == std::trunc(v * 100); }

// Takes seconds since 1970 and gives the day in the local time zone, or an empty text when the
// time cannot be converted.
std::string DateText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buf[32];
  // Day/month/year, as the patient list and the data view write dates.
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04u", static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_year + 1900));
  return buf;
}

// `previous` carries the last group from one Fill function to the next: it tells AddRow which row
// the new group follows, and moves on only when the group was added. The blob goes into the group
// before the table takes the group over.
zut_SummaryGroup* AddGroup(zut_SummaryTable* table, int32_t kind, zut_SummaryGroup** previous,
                           std::unique_ptr<ExifBlob> blob = nullptr) {
  auto group = std::make_unique<zut_SummaryGroup>(kind);
  group->blob = std::move(blob);
  auto* added = static_cast<zut_SummaryGroup*>(
      zut_ColoredTable::AddRow(table, std::move(group), nullptr, previous ? *previous : nullptr));
  if (added != nullptr && previous != nullptr) *previous = added;
  return added;
}

zut_SummaryItem* AddItem(zut_SummaryTable* table, zut_SummaryGroup* group,
                         std::unique_ptr<zut_SummaryItem> item) {
  if (table == nullptr || group == nullptr) return nullptr;
  return static_cast<zut_SummaryItem*>(zut_ColoredTable::AddRow(table, std::move(item), group));
}

// A group without rows goes; one with rows opens when its kind was left open.
void FinishGroup(zut_SummaryTable* table, zut_SummaryGroup* group, zut_SummaryGroup** previous,
                 zut_SummaryGroup* before) {
  if (group == nullptr) return;
  if (group->GetChildren().empty()) {
    // The caller's pointer goes back to the group before this one ahead of the removal; otherwise
    // the next group would be placed after a row that is no longer in the table.
    if (previous != nullptr) *previous = before;
    table->RemoveItem(group);
    return;
  }
  if (table->IsKindExpanded(group->kind)) table->Expand(group);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table

zut_SummaryTable::zut_SummaryTable(const CP_Frame& frame) : zut_ColoredTable(frame) {
  const CP_RGBColor heading = kColorGreyEF;
  SetColor(0, heading);
  SetColor(1, heading);
  // Half the width that is left beside a 16 pixel scroll bar, never below 0: a frame 416 wide
  // gives 200.
  columnWidth_ = std::max(0, (frame.width - 16) / 2);
}

bool zut_SummaryTable::IsKindExpanded(int32_t kind) const {
  // Kinds run from 1 to 4 and index the array from 0; a kind outside that range counts as open,
  // and SetKindExpanded ignores it.
  return kind >= 1 && kind <= 4 ? expanded_[kind - 1] : true;
}

void zut_SummaryTable::SetKindExpanded(int32_t kind, bool expanded) {
  if (kind >= 1 && kind <= 4) expanded_[kind - 1] = expanded;
}

void zut_SummaryTable::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  zut_ColoredTable::FrameChanged(oldFrame, newFrame);
  if (oldFrame.width != newFrame.width) columnWidth_ = std::max(0, (newFrame.width - 16) / 2);
}

void zut_SummaryTable::Draw(const CP_Frame& area) {
  media::TextFont(media::applFont);
  media::TextSize(12);
  // Measured afresh at each draw, from the value rows among the shown items and not from the
  // headings, so that opening or closing a group can move the value column. The font is set first
  // because the widths depend on it.
  widestLabel_ = 0;
  for (const CP_TreeTableItem* row : GetShownItems()) {
    if (dynamic_cast<const zut_SummaryItem*>(row) == nullptr) continue;
    const std::string& label = row->GetLabel();
    widestLabel_ = std::max<int32_t>(
        widestLabel_, media::TextWidth(label.data(), 0,
                                       static_cast<int16_t>(std::min<size_t>(label.size(), 255))));
  }
  zut_ColoredTable::Draw(area);
}

int32_t zut_SummaryTable::ValueLeft(const CP_Frame& row, int32_t textLeft) const {
  // Values start 10 pixels after the widest label, but not beyond the cap. With row.left 0, width
  // 300, text at 40 and columnWidth_ 142 the cap is 180: a widest label of 90 gives 140, one of
  // 200 would want 250 and gets 180.
  const int32_t wanted = textLeft + widestLabel_ + 10;
  const int32_t cap = row.left + std::max(columnWidth_, (row.width * 3) / 5);
  return std::min(wanted, cap);
}

void zut_SummaryTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  // A press anywhere on a heading toggles it, through the group's own methods so that the table
  // records the new state. The heading is then selected and the press goes no further.
  if (auto* group = dynamic_cast<zut_SummaryGroup*>(ItemAt(where))) {
    if (group->IsExpanded()) {
      group->Collapse();
    } else {
      group->Expand();
    }
    CP_TreeTable::SelectItem(group);
    return;
  }
  zut_ColoredTable::HandleMouseDown(where, modifiers);
}

int32_t zut_SummaryTable::WidthForTexts() const {
  // Measured in a scratch world of its own: the table may not have been drawn yet.
  media::GWorldPtr scratch = nullptr;
  const media::Rect one = media::MakeRect(0, 0, 1, 1);
  if (media::NewGWorld(&scratch, 32, &one, nullptr, nullptr, 0) != media::noErr) return 0;
  // The saver is declared after the owner and so is destroyed first: the scratch world must still
  // exist when the saver finishes with it.
  media::GWorldOwner owned(scratch);
  media::GWorldSaver saver(scratch);
  media::TextFont(media::applFont);
  media::TextSize(12);
  constexpr int32_t kWideRow = 4000;  // where a row's text starts does not depend on its width
  constexpr int32_t kScrollBar = 16;
  constexpr int32_t kRightMargin = 8;
  int32_t labels = 0, values = 0, indent = 0;
  for (const CP_TreeTableItem* row : GetShownItems()) {
    const auto* item = dynamic_cast<const zut_SummaryItem*>(row);
    if (item == nullptr) continue;
    labels = std::max(labels, media::UTF8Width(item->GetLabel()));
    values = std::max(values, media::UTF8Width(item->GetValue()));
    indent = std::max(indent, item->TextRect(CP_Frame{0, 0, kWideRow, 16}).left);
  }
  // 0 means that there is no width to offer: no texts to measure here, or no scratch world above.
  if (labels == 0 && values == 0) return 0;
  // The values start 10 right of the widest label (ValueLeft), which must lie within three
  // fifths of the row for them to start there.
  const int32_t valueLeft = indent + labels + 10;
  // The second term is valueLeft * 5 / 3 rounded up, the narrowest row whose three fifths reach
  // valueLeft. With valueLeft 150 and values 40 wide the texts need 198, but the row must be 250
  // (250 * 3 / 5 = 150), and the result is 266.
  const int32_t row = std::max(valueLeft + values + kRightMargin, (valueLeft * 5 + 2) / 3);
  return row + kScrollBar;
}

std::string zut_SummaryTable::ShownText() const {
  std::string text;
  for (const CP_TreeTableItem* row : GetShownItems()) {
    if (const auto* item = dynamic_cast<const zut_SummaryItem*>(row)) {
      // One line for each shown row, with a tab between label and value; headings stand alone on
      // theirs.
      text += item->GetLabel() + "\t" + item->GetValue() + "\n";
    } else {
      text += row->GetLabel() + "\n";
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Rows

zut_SummaryGroup::zut_SummaryGroup(int32_t k) : kind(k) {
  // Kinds count from 1, so kind 3 takes its title from entry 33.
  SetLabel(WithoutDoubledAmpersands(
      GetLocalizedString(res::CommonTexts, static_cast<int16_t>(kGroupTitleEntry + k - 1))));
  iconIndex = kIconCollapsed;
}

void zut_SummaryGroup::DrawIcon(const CP_Frame& iconRect) {
  // Chosen at each draw, since FinishGroup opens a group through the table without calling the
  // group's Expand.
  iconIndex = IsExpanded() ? kIconExpanded : kIconCollapsed;
  zut_TableItem::DrawIcon(iconRect);
}

void zut_SummaryGroup::DrawRow(const CP_Frame& row) {
  // The heading's band: the whole label area, in the table's heading colour.
  if (zut_ColoredTable* table = GetColoredTable()) {
    const CP_RGBColor c = table->GetHeadingColor();
    const media::RGBColor fill{c.red, c.green, c.blue};
    media::RGBForeColor(&fill);
    const media::Rect band = media::MakeRect(row.top, row.left, row.Bottom(), row.Right());
    media::PaintRect(&band);
    // Back to black, so that what the base draws on the band does not take the band's colour.
    media::ForeColor(media::blackColor);
  }
  zut_TableItem::DrawRow(row);
}

void zut_SummaryGroup::Expand() {
  auto* table = dynamic_cast<zut_SummaryTable*>(GetTable());
  if (table == nullptr) return;
  // The state is recorded by kind in the table, not in the group, so a group of the same kind that
  // is added later opens or stays closed the same way.
  table->SetKindExpanded(kind, true);
  table->Expand(this);
}

void zut_SummaryGroup::Collapse() {
  auto* table = dynamic_cast<zut_SummaryTable*>(GetTable());
  if (table == nullptr) return;
  table->SetKindExpanded(kind, false);
  table->Collapse(this);
}

zut_SummaryItem::zut_SummaryItem(std::string label, std::string value)
    : zut_TableItem(std::move(label)), value_(TrimTrailingBlanks(std::move(value))) {
  iconIndex = kIconValue;
}

void zut_SummaryItem::DrawRow(const CP_Frame& row) {
  DrawIcon(IconRect(row));
  const CP_Frame text = TextRect(row);
  auto* table = dynamic_cast<zut_SummaryTable*>(GetTable());
  const int32_t valueLeft =
      std::max(text.left + 8,
               table != nullptr ? table->ValueLeft(row, text.left) : row.left + row.width / 2);
  // The label left of the values, with "..." when it does not fit.
  const int32_t labelWidth = std::max(0, valueLeft - 6 - text.left);
  const std::string full = GetLabel();
  // DrawText draws the row's own label, so the shortened one is put in for the call only. The full
  // label must come back afterwards, because Draw, WidthForTexts and ShownText read it.
  SetLabel(CutTextToWidth(full, labelWidth));
  CP_Frame label = text;
  label.width = labelWidth;
  zut_TableItem::DrawText(label);
  SetLabel(full);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  // A value too long for the row is cut off at the row's right edge, without dots.
  const media::Rect clip = media::MakeRect(row.top, valueLeft, row.Bottom(), row.Right());
  media::ClipRect(&clip);
  media::ForeColor(media::blackColor);
  // Centres the text's height in the row: with height 16, ascent 12 and descent 3 the baseline
  // lies 12 below the top.
  const int32_t base = row.top + (row.height + fi.ascent - fi.descent) / 2;
  media::MoveTo(static_cast<int16_t>(valueLeft), static_cast<int16_t>(base));
  media::DrawUTF8(value_);
  // Opens the clip to nearly the whole 16-bit coordinate range; otherwise the next row's icon and
  // label would be clipped to this value's area.
  const media::Rect all = media::MakeRect(-32767, -32767, 32767, 32767);
  media::ClipRect(&all);
}

// ---------------------------------------------------------------------------------------------
// Values

std::string FormatSummaryNumber(int16_t list, int16_t entry, int64_t value) {
  // Sizes come in bytes and are shown in kilobytes up to 10000 of them, in megabytes above that.
  // 1536 bytes give 1.50 KB and 2048 give 2 KB; 20971520 bytes are 20480 KB and so appear as 20
  // MB.
  const bool isSize =
      (list == res::FileLabels && entry == kSizeEntry) ||
      (list == res::ImageLabels && (entry == kPixelmapEntry || entry == kPixelmapEachEntry));
  if (isSize) {
    const double k = static_cast<double>(value) / 1024.0;
    if (k > 10000) {
      const double m = k / 1024.0;
      return Format(std::trunc(m) * 1000 == std::trunc(m * 1000) ? "%.0f" : "%.3f", m) + " " +
             GetLocalizedString(res::CommonTexts, kMegabytesEntry);
    }
    return Format(std::trunc(k) * 100 == std::trunc(k * 100) ? "%.0f" : "%.2f", k) + " " +
           GetLocalizedString(res::CommonTexts, kKilobytesEntry);
  }
  if (list == res::ImageLabels && entry == kDepthEntry)
    return FillLocalizedString(res::CommonTexts, kBitsEntry, {}, {value});
  return std::to_string(value);
}

std::string FormatSummaryResolution(int32_t hRes, int32_t vRes) {
  // The resolutions are 16.16 fixed-point numbers: 4718592 / 65536 is 72. Equal values are written
  // once, different ones as "72x96", and a fraction gets two decimals, as in "72.50".
  const double h = hRes / 65536.0;
  const double v = vRes / 65536.0;
  auto one = [](double x) { return Format(WholeToTwoDecimals(x) ? "%.0f" : "%.2f", x); };
  const std::string text = hRes == vRes ? one(h) : one(h) + "x" + one(v);
  return text + GetLocalizedString(res::CommonTexts, kPpiEntry);
}

zut_SummaryItem* AddNumberRow(zut_SummaryTable* table, zut_SummaryGroup* group, int16_t entry,
                              int16_t list, int64_t value) {
  // This function takes the entry before the list, FormatSummaryNumber the list before the entry.
  // Both are int16_t, so the compiler does not notice a swap.
  return AddItem(table, group,
                 std::make_unique<zut_SummaryItem>(GetLocalizedString(list, entry),
                                                   FormatSummaryNumber(list, entry, value)));
}

zut_SummaryItem* AddTextRow(zut_SummaryTable* table, zut_SummaryGroup* group, int16_t entry,
                            int16_t list, const std::string& text) {
  auto item = std::make_unique<zut_SummaryItem>(GetLocalizedString(list, entry), text);
  item->textValue = true;
  return AddItem(table, group, std::move(item));
}

zut_SummaryItem* AddLocalizedValueRow(zut_SummaryTable* table, zut_SummaryGroup* group,
                                      int16_t valueList, int16_t valueEntry) {
  // The label is the colour space label whatever list the value comes from; only the value's list
  // and entry are the caller's choice.
  auto item = std::make_unique<zut_SummaryItem>(
      GetLocalizedString(res::ImageLabels, kColorSpaceEntry),
      WithoutDoubledAmpersands(GetLocalizedString(valueList, valueEntry)));
  item->localizedValue = true;
  return AddItem(table, group, std::move(item));
}

zut_SummaryItem* AddDicomFieldRow(zut_SummaryTable* table, zut_SummaryGroup* group,
                                  const std::vector<SummaryField>& fields, int32_t index,
                                  bool formatDates) {
  // A null result means no row was added; callers pass over it and go on with the next field.
  if (table == nullptr || table->GetParser() == nullptr || index < 0 ||
      static_cast<size_t>(index) >= fields.size())
    return nullptr;
  const SummaryField& field = fields[static_cast<size_t>(index)];
  // Checked before the casts: a group of 0x10010 would otherwise be cut to 0x0010 and read another
  // element.
  if (field.group < 0 || field.group > 0xFFFF || field.element < 0 || field.element > 0xFFFF)
    return nullptr;
  const auto g = static_cast<uint16_t>(field.group);
  const auto e = static_cast<uint16_t>(field.element);
  media::ComponentInstance parser = table->GetParser();
  dicom::DicomElementRef element = FindTopLevelElement(parser, g, e);
  if (element == nullptr) return nullptr;
  dicom::DicomElementInfo info{};
  if (dicom::DicomParserGetElementInfo(parser, element, &info) != media::noErr ||
      info.valueLength == 0)
    return nullptr;
  std::string text;
  if (g == 0x0010 && e == 0x21C0) {
    // Pregnancy Status is a code; its words are what a reader wants.
    int32_t code = 0;
    if (ReadElementNumber(parser, &code, element, 1) != media::noErr) return nullptr;
    char buf[64] = {};
    PregnancyStatusText(buf, sizeof buf, code);
    text = buf;
  } else {
    media::Handle h = nullptr;
    if (ReadAnnotationField(parser, dicom::DicomTag{g, e}, &h, formatDates) != media::noErr ||
        h == nullptr) {
      // A read can fail and still have made a handle, so it is disposed of on this path too.
      if (h != nullptr) media::DisposeHandle(h);
      return nullptr;
    }
    const media::Size n = media::GetHandleSize(h);
    text.assign(*h, static_cast<size_t>(std::max<media::Size>(n, 0)));
    media::DisposeHandle(h);
    // The handle's bytes may hold a NUL before their end; the text stops at the first one.
    text = text.substr(0, std::strlen(text.c_str()));
  }
  // Cut first and trimmed second, so blanks that the cut leaves at the end go as well. A value of
  // blanks alone becomes empty and gets no row.
  text = TrimTrailingBlanks(CutText(text, kMaxStoredText));
  if (text.empty()) return nullptr;
  auto item = std::make_unique<zut_SummaryItem>(field.name, text);
  item->dicomField = true;
  item->localizedValue = true;
  // The item remembers its place in the field list, so the index refers to the list as it was when
  // the rows were filled.
  item->fieldIndex = index;
  return AddItem(table, group, std::move(item));
}

zut_SummaryItem* AddExifRow(zut_SummaryTable* table, zut_SummaryGroup* group, ExifBlob* blob,
                            int32_t n) {
  if (blob == nullptr) return nullptr;
  auto item = std::make_unique<zut_SummaryItem>(
      ExifTagTable::GetPresentName(blob->GetContainer(), n, blob->GetFamilyFilter()),
      FormatExifValue(blob, n));
  item->exifEntry = true;
  // A borrowed pointer: the blob belongs to the camera group, so the group must outlive this row's
  // use of it. The number n counts entries under the blob's current family filter, which must not
  // change between counting and reading.
  item->data = blob;
  return AddItem(table, group, std::move(item));
}

// ---------------------------------------------------------------------------------------------
// Groups

void FillFileInfoGroup(zut_ImageSource* source, zut_SummaryTable* table,
                       zut_SummaryGroup** previous) {
  if (table == nullptr) return;
  zut_SummaryGroup* group = AddGroup(table, kSummaryFileInfo, previous);
  if (group == nullptr) return;
  if (source != nullptr && source->ReadFileInfo() == media::noErr) {
    std::string description = CutText(source->componentName(), kMaxStoredText);
    const std::string& mime = source->mimeType();
    // The importers name their format in English ("JPEG", "DICOM Image"): an image is said
    // as the interface language says an image of that format.
    bool image = mime.find("image") != std::string::npos;
    // "DICOM Image" is cut to "DICOM" and then put into the localized text for an image of that
    // format. A description that still contains the word afterwards is left as it is, so the word
    // does not appear twice.
    for (const std::string suffix : {" Image", " image"}) {
      if (description.size() > suffix.size() &&
          description.compare(description.size() - suffix.size(), suffix.size(), suffix) == 0) {
        description.resize(description.size() - suffix.size());
        image = true;
      }
    }
    if (image && description.find("image") == std::string::npos &&
        description.find("Image") == std::string::npos)
      description = FillLocalizedString(res::CommonTexts, kImageOfFormatEntry, {description});
    AddNumberRow(table, group, kSizeEntry, res::FileLabels, source->fileSize());
    AddTextRow(table, group, kDescriptionEntry, res::FileLabels, description);
    AddTextRow(table, group, kMimeEntry, res::FileLabels, mime);
    // -1 stands for a date that was not supplied, so one date can be shown without the other; 0 is
    // a valid time.
    int64_t created = -1;
    int64_t modified = -1;
    if (source->ReadFileDates(&created, &modified) == media::noErr) {
      if (created >= 0) AddTextRow(table, group, kCreatedEntry, res::FileLabels, DateText(created));
      if (modified >= 0)
        AddTextRow(table, group, kModifiedEntry, res::FileLabels, DateText(modified));
    }
  }
  // A group whose facts could not be read keeps its title.
  if (!group->GetChildren().empty() && table->IsKindExpanded(kSummaryFileInfo))
    table->Expand(group);
}

void FillImageInfoGroup(CImporter* importer, zut_SummaryTable* table, zut_SummaryGroup** previous,
                        bool isDicom) {
  if (table == nullptr || importer == nullptr) return;
  zut_SummaryGroup* before = previous ? *previous : nullptr;
  zut_SummaryGroup* group = AddGroup(table, kSummaryImageInfo, previous);
  if (group == nullptr) return;
  int16_t width = 0;
  int16_t height = 0;
  int32_t pixelClass = 0;
  int32_t depth = 0;
  if (GetImporterPixelClass(importer, &width, &height, &pixelClass, &depth) == media::noErr) {
    // The size goes into the list's text in place of its "%dx%d".
    const std::string dims = std::to_string(width) + "x" + std::to_string(height);
    std::string pixels = GetLocalizedString(res::CommonTexts, kPixelsEntry);
    // The placeholder is replaced as plain text, not through printf. A localized text without it
    // gives way to the bare size, such as "512x512".
    const size_t at = pixels.find("%dx%d");
    pixels = at == std::string::npos ? dims : pixels.replace(at, 5, dims);
    AddTextRow(table, group, kDimensionsEntry, res::ImageLabels, pixels);
    if (!isDicom) {
      media::ImageDescriptionHandle desc = nullptr;
      if (importer->CopyImageDescription(&desc) == media::noErr && desc != nullptr) {
        media::ImageDescriptionOwner owner(desc);
        AddTextRow(table, group, kResolutionEntry, res::ImageLabels,
                   FormatSummaryResolution(desc->hRes, desc->vRes));
      }
    }
    // The classes 1 to 3 serve directly as entries of the colour space names; another class gets
    // no such row, and its pixelmap size below stays 0.
    if (pixelClass >= 1 && pixelClass <= 3)
      AddLocalizedValueRow(table, group, res::ColorSpaceNames, static_cast<int16_t>(pixelClass));
    AddNumberRow(table, group, kDepthEntry, res::ImageLabels, depth);
    int32_t images = 1;
    // Set again because a failed call may have changed the variable.
    if (importer->GetImageCount(&images) != media::noErr) images = 1;
    // 64 bits before multiplying: 30000 x 30000 at 4 bytes is 3600000000, more than 32 signed bits
    // hold.
    const int64_t w = width;
    const int64_t h = height;
    int64_t bytes = 0;
    switch (pixelClass) {
      case kPixelClassBlackAndWhite:
        bytes = w * h / 8;
        break;
      case kPixelClassColour:
        bytes = w * h * (depth == 8 ? 1 : 4);
        break;
      case kPixelClassGrey:
        bytes = int64_t{depth} / 8 * w * h;
        break;
      default:
        break;
    }
    // The size is that of one image; with several images only the label changes, to the one for
    // each image.
    AddNumberRow(table, group, images > 1 ? kPixelmapEachEntry : kPixelmapEntry, res::ImageLabels,
                 bytes);
  }
  FinishGroup(table, group, previous, before);
}

void FillDicomInfoGroup(zut_SummaryTable* table, zut_SummaryGroup** previous,
                        const zut_Prefs* prefs) {
  if (table == nullptr) return;
  zut_SummaryGroup* before = previous ? *previous : nullptr;
  zut_SummaryGroup* group = AddGroup(table, kSummaryDicomInfo, previous);
  if (group == nullptr) return;
  if (prefs != nullptr) {
    const std::vector<SummaryField>& fields = prefs->SummaryFields();
    const PrefsRecord& record = RecordOrDefaults(prefs);
    // Limited to the fields that exist: a count of 12 with 9 fields reads 9, and a negative count
    // reads none. Without preferences the group stays empty and FinishGroup removes it.
    const int32_t count = std::min<int32_t>(std::max(record.summaryFieldCount, 0),
                                            static_cast<int32_t>(fields.size()));
    // An unreadable field gets no row.
    for (int32_t i = 0; i < count; ++i)
      (void)AddDicomFieldRow(table, group, fields, i, record.formatDates != 0);
  }
  FinishGroup(table, group, previous, before);
}

void FillCameraGroupFromBlob(zut_SummaryGroup** previous, std::unique_ptr<ExifBlob> blob,
                             zut_SummaryTable* table) {
  if (table == nullptr || blob == nullptr) return;
  blob->SetFamilyFilter(true);
  if (blob->PresentCount() <= 0) return;
  // The group shows for EXIF or TIFF entries, and then lists every known entry the image has,
  // its GPS position and maker notes too.
  blob->SetFamilyFilter(false);
  const int32_t all = blob->PresentCount();
  // Taken before the blob moves into the group, which owns it from then on; `blob` itself is null
  // after the move.
  ExifBlob* rows = blob.get();
  zut_SummaryGroup* before = previous ? *previous : nullptr;
  zut_SummaryGroup* group = AddGroup(table, kSummaryCamera, previous, std::move(blob));
  if (group == nullptr) return;
  // An unreadable tag gets no row.
  for (int32_t n = 1; n <= all; ++n) (void)AddExifRow(table, group, rows, n);
  FinishGroup(table, group, previous, before);
}

void FillCameraGroup(zut_SummaryGroup** previous, zut_ImageSource* source,
                     zut_SummaryTable* table) {
  if (source == nullptr || table == nullptr) return;
  CImporter* importer = source->GetImporter();
  if (importer == nullptr) return;
  auto blob = std::make_unique<ExifBlob>();
  // When the metadata cannot be loaded the blob is freed here, no group is added and `previous`
  // stays as it was.
  if (ExifBlob::LoadMetadata(importer, blob.get()) != media::noErr) return;
  FillCameraGroupFromBlob(previous, std::move(blob), table);
}
