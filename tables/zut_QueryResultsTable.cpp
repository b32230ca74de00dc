/*
 * Every row carries, as the value of its column 1 cell, the key of a record in records_; drawing,
 * ticking, sorting and counting all go through GetRow, which turns that key into the record.
 * Clicks change the tick in the record itself and then tell the listeners. Sorting moves the rows
 * and leaves the records where they are. Column widths are worked out from the titles at
 * construction, and again when the table leaves an empty frame.
 */
#include "tables/zut_QueryResultsTable.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <vector>

#include "app/dk_NetValidation.h"
#include "app/zut_Strings.h"
#include "kit/CP_CheckBox.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tables/zut_TruncatedShapeText.h"

namespace {

constexpr int16_t kFirstTitleEntry = 3;  // entry 3 titles column 2
constexpr int32_t kColumnCount = 8;
constexpr int32_t kTextInset = 4;
constexpr int32_t kDateShift = 2;
constexpr int16_t kCheckSide = 13;
constexpr int32_t kCheckTop = 2;
// A column title's margin on either side.
constexpr int32_t kTitleRoom = 6;

// These are the table's own column numbers, counted from 1, so their order must match the eight
// widths given to the constructor and kDrawn; arrays are indexed with the column less one.
enum Column : int32_t {
  kCheck = 1,
  kPatientName,
  kPatientID,
  kDescription,
  kBirthDate,
  kModalities,
  kImages,
  kStudyDate
};

// An unknown key yields null, which Sort and CompareRows treat like an empty text, so such a sort
// leaves the rows in their order.
const char* SortText(const QueryResultRow& row, int16_t key) {
  if (key == zut_QueryResultsTable::kByPatientName) return row.patientName;
  if (key == zut_QueryResultsTable::kByStudyUID) return row.studyUID;
  return nullptr;
}

}  // namespace

// Only the length is tested, not the digits: 20240131 becomes 2024/01/31, while an empty text or
// 2024.01.31 comes back as it is.
std::string FormatQueryDate(const std::string& date) {
  if (date.size() != 8) return date;
  return date.substr(0, 4) + "/" + date.substr(4, 2) + "/" + date.substr(6, 2);
}

zut_QueryResultsTable::zut_QueryResultsTable(const CP_Frame& frame)
    : zut_DoubleClickableTable(frame, {22, 160, 140, 162, 72, 48, 52, 72}) {
  SetSelectsWholeRows(true);
  FitColumnsToTitles();
}

void zut_QueryResultsTable::FitColumnsToTitles() {
  media::GWorldPtr world = GetPixelWorld();
  // Titles cannot be measured without a pixel world, so the widths then stay as they are.
  if (world == nullptr) return;
  const media::GWorldSaver saver(world);
  // The short columns (dates, modalities, count) as wide as their titles in the interface
  // language need; the names, IDs and descriptions, whose texts are cut with dots, give it.
  static constexpr int32_t kDrawn[kColumnCount] = {22, 160, 140, 162, 72, 48, 52, 72};
  static constexpr int32_t kLeastTextColumn = 96;
  std::vector<int32_t> widths(std::begin(kDrawn), std::end(kDrawn));
  int32_t taken = 0;
  // Adds up what the short columns gain. A birth date title 70 pixels wide needs 82 with its
  // margins, so that column grows from 72 to 82 and taken rises by 10.
  for (const int32_t c : {kBirthDate, kModalities, kImages, kStudyDate}) {
    const int32_t needed = media::UTF8Width(GetColumnTitle(c)) + 2 * kTitleRoom;
    const int32_t& drawn = kDrawn[c - 1];
    widths[static_cast<size_t>(c) - 1] = std::max(drawn, needed);
    taken += widths[static_cast<size_t>(c) - 1] - drawn;
  }
  // From the widest first, down to the least each keeps: its own title whole.
  const auto least = [this](int32_t c) {
    return std::max(kLeastTextColumn, media::UTF8Width(GetColumnTitle(c)) + 2 * kTitleRoom);
  };
  // Takes one pixel per turn from the column that is widest at that moment; on a tie the leftmost
  // gives. With 5 to take and short titles, 160, 140 and 162 become 158, 140 and 159, so the
  // columns together keep their total width.
  while (taken > 0) {
    int32_t* widest = nullptr;
    for (const int32_t c : {kPatientName, kPatientID, kDescription}) {
      int32_t& w = widths[static_cast<size_t>(c) - 1];
      if (w > least(c) && (widest == nullptr || w > *widest)) widest = &w;
    }
    // All three text columns are at their least width. The loop has to end here because taken can
    // no longer reach zero; the table then grows wider by what is left.
    if (widest == nullptr) break;
    --*widest;
    --taken;
  }
  SetColumnWidths(widths);
}

void zut_QueryResultsTable::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  zut_DoubleClickableTable::FrameChanged(oldFrame, newFrame);
  // Only the change from an empty frame fits the columns again; later resizes leave the widths
  // alone.
  if (oldFrame.width <= 0 || oldFrame.height <= 0) FitColumnsToTitles();
}

zut_QueryResultsTable::~zut_QueryResultsTable() = default;

void zut_QueryResultsTable::AddRow(std::unique_ptr<QueryResultRow> row) {
  // A null record adds no row. The key that Add returns is what GetRow later looks up.
  if (row) AppendRow(records_.Add(std::move(row)));
}

QueryResultRow* zut_QueryResultsTable::GetRow(int32_t row) const {
  return records_.Find(GetCellValue(CP_TableCell{row, 1}));
}

void zut_QueryResultsTable::RemoveAllRows() {
  while (CountRows() > 0) DeleteRow(CountRows());
}

void zut_QueryResultsTable::RowDeleted(int32_t row) {
  // The record must go first: its key is in column 1, which the next line sets to zero.
  records_.Remove(GetCellValue(CP_TableCell{row, 1}));
  for (int32_t c = 1; c <= CountColumns(); ++c) SetCellValue(CP_TableCell{row, c}, 0);
}

void zut_QueryResultsTable::Sort(int16_t key) {
  const int32_t n = CountRows();
  if (n < 2) return;
  sortKey_ = key;
  // A row with an empty key compares equal to every row, so no exchange ever moves it: it
  // keeps its place, and the other rows are ordered among the remaining places.
  std::vector<int32_t> places;
  for (int32_t r = 1; r <= n; ++r) {
    const QueryResultRow* row = GetRow(r);
    const char* text = row != nullptr ? SortText(*row, key) : nullptr;
    if (text != nullptr && text[0] != '\0') places.push_back(r);
  }
  std::vector<int32_t> keyed = places;
  // Places holds only rows with a record and a non-empty key, so the comparison can use GetRow and
  // SortText without null checks. The stable sort keeps rows with equal texts in their order.
  std::stable_sort(keyed.begin(), keyed.end(), [this, key](int32_t a, int32_t b) {
    return std::strcmp(SortText(*GetRow(a), key), SortText(*GetRow(b), key)) < 0;
  });
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  // Each entry of order names the old row that goes to that place. For the names C, empty, A, B,
  // places is 1, 3, 4 and keyed is 3, 4, 1, so order becomes 3, 2, 4, 1: A, empty, B, C.
  for (size_t i = 0; i < places.size(); ++i) order[static_cast<size_t>(places[i]) - 1] = keyed[i];
  ApplyRowOrder(order);
  InvalidateAll();
}

// With empty keys this is no consistent ordering: B equals an empty key and the empty key equals
// A, yet B comes after A. It therefore cannot serve as the predicate of a standard sort, and Sort
// sets the empty rows aside first.
int32_t zut_QueryResultsTable::CompareRows(int32_t a, int32_t b) const {
  const QueryResultRow* ra = GetRow(a);
  const QueryResultRow* rb = GetRow(b);
  if (ra == nullptr || rb == nullptr) return 0;
  const char* ta = SortText(*ra, sortKey_);
  const char* tb = SortText(*rb, sortKey_);
  if (ta == nullptr || tb == nullptr || ta[0] == '\0' || tb[0] == '\0') return 0;
  const int order = std::strcmp(ta, tb);
  // The size of strcmp's result is unspecified, so only its sign is passed on.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int32_t zut_QueryResultsTable::CountCheckedRows() const {
  int32_t count = 0;
  for (int32_t r = 1; r <= CountRows(); ++r) {
    if (GetRow(r) != nullptr && GetRow(r)->checked != 0) ++count;
  }
  return count;
}

int32_t zut_QueryResultsTable::GetCheckedRow(int32_t n) const {
  if (n < 1) return 0;
  for (int32_t r = 1; r <= CountRows(); ++r) {
    // n counts down on ticked rows only. With rows 2 and 5 ticked and n = 2, row 2 lowers it to 1
    // and row 5 to 0, so 5 is returned.
    if (GetRow(r) != nullptr && GetRow(r)->checked != 0 && --n == 0) return r;
  }
  return 0;
}

bool zut_QueryResultsTable::IsRetrievable(int32_t row) const {
  const QueryResultRow* record = GetRow(row);
  return record != nullptr && IsValidUID(record->studyUID);
}

void zut_QueryResultsTable::SelectRow(int32_t row) {
  if (row >= 1 && row <= CountRows()) SelectCell(CP_TableCell{row, 1});
}

void zut_QueryResultsTable::ClickCell(const CP_Point& where) {
  if (!IsEnabled()) return;
  CloseEditor(true);
  const CP_TableCell cell = CellAt(where);
  // IsRetrievable also proves that the row has a record, which the lines below use without a null
  // check.
  if (!CellExists(cell) || cell.column != kCheck || !IsRetrievable(cell.row)) return;
  QueryResultRow* record = GetRow(cell.row);
  record->checked = record->checked != 0 ? 0 : 1;
  InvalidateAll();
  // Sent after the tick has changed, so a listener that calls CountCheckedRows gets the new count.
  BroadcastMessage(CP_Message{kTicksChanged, 0, this, cell.row});
}

std::string zut_QueryResultsTable::GetCellText(const CP_TableCell& cell) const {
  const QueryResultRow* r = CellExists(cell) ? GetRow(cell.row) : nullptr;
  if (r == nullptr) return std::string();
  switch (cell.column) {
    case kPatientName:
      return r->patientName;
    case kPatientID:
      return r->patientID;
    case kDescription:
      return r->description;
    case kBirthDate:
      return FormatQueryDate(r->birthDate);
    case kModalities:
      return r->modalities;
    case kImages:
      return std::to_string(r->images);
    case kStudyDate:
      return FormatQueryDate(r->studyDate);
    default:
      return std::string();
  }
}

std::string zut_QueryResultsTable::GetColumnTitle(int32_t column) const {
  // The check column has no title, nor has a column number out of range.
  if (column <= kCheck || column > kColumnCount) return std::string();
  return GetLocalizedString(res::QueryFieldTexts,
                            static_cast<int16_t>(kFirstTitleEntry + column - 2));
}

void zut_QueryResultsTable::DrawCell(const CP_TableCell& cell, const CP_Frame& rect) {
  const QueryResultRow* r = GetRow(cell.row);
  if (r == nullptr) return;
  if (cell.column == kCheck) {
    const int32_t left = rect.left + (rect.width - kCheckSide) / 2;
    const int32_t top = rect.top + kCheckTop;
    const media::Rect box = media::MakeRect(top, left, top + kCheckSide, left + kCheckSide);
    // A study that cannot be retrieved shows a disabled box, matching the clicks that ClickCell
    // ignores.
    CP_DrawCheckBoxSquare(box, r->checked != 0 ? CP_CheckBox::kOn : CP_CheckBox::kOff,
                          IsEnabled() && IsRetrievable(cell.row));
    return;
  }
  const bool centred = cell.column == kModalities || cell.column == kImages;
  const int32_t shift = cell.column == kBirthDate || cell.column == kStudyDate ? kDateShift : 0;
  // In a date column 72 pixels wide the text box starts 6 pixels in and is 62 wide, which leaves
  // the usual 4 pixels on the right.
  const CP_Frame box{rect.top, rect.left + kTextInset + shift, rect.width - 2 * kTextInset - shift,
                     rect.height};
  zut_TruncatedShapeText shape(box, GetCellText(cell));
  shape.Draw(centred ? zut_TruncatedShapeText::kCentre : zut_TruncatedShapeText::kLeft,
             zut_TruncatedShapeText::kCentredAndCut);
}
