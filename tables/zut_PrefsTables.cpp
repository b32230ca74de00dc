/*
 * Draws and edits the three preference tables over one shared base. A click goes to
 * HandleMouseDown, which finds the cell and asks the subclass's CanEditCell before an editor
 * opens. The listener is then told that an edit began, the typed text comes back through
 * CellEdited into the row's record, and the listener is told that the edit ended. Cells hold a
 * record's key, not its text, so GetCellText looks the record up each time and the drawing shows
 * what is stored now. The node table adds a rule of its own: its leading registry rows take no
 * edit, swap, deletion or click.
 */
#include "tables/zut_PrefsTables.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/dk_NetValidation.h"
#include "app/zut_Alerts.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_Strings.h"
#include "components/DicomDictionary.h"
#include "kit/CP_CheckBox.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tables/zut_TruncatedShapeText.h"

namespace {

constexpr int32_t kRowHeight = 20;
constexpr int32_t kTextInset = 2;
enum { kLeft = 0, kCentre = 1, kRight = 2 };

// The first `characters` UTF-8 characters of a text, never cut inside one.
std::string FirstCharacters(const std::string& text, size_t characters) {
  // A character is one byte plus the continuation bytes (10xxxxxx) after it. For "éa", asking for
  // one character takes the two bytes of "é" and stops before "a".
  size_t i = 0, n = 0;
  while (i < text.size() && n < characters) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return text.substr(0, i);
}

// Copies at most 63 bytes (whole characters) into a 64-byte name, terminated.
void StoreName(char (&name)[64], const std::string& text, size_t characters = 63) {
  // The limit is first applied in characters, then lowered one at a time until the bytes fit too.
  // 63 two-byte characters make 126 bytes, so the loop goes down to 31 characters, 62 bytes.
  std::string cut = FirstCharacters(text, characters);
  while (cut.size() > 63) cut = FirstCharacters(cut, characters = characters - 1);
  // Filling all 64 bytes first supplies the terminator, since at most 63 are copied, and leaves
  // nothing of a longer earlier name behind the new one.
  std::memset(name, 0, sizeof name);
  std::memcpy(name, cut.data(), cut.size());
}

// As the C library's atol reads the first `characters` characters: blanks, a sign, digits.
int32_t LeadingNumber(const std::string& text, size_t characters) {
  // The cut counts bytes and comes before the number is read, so with a limit of 10 "-1234567890"
  // is read as -123456789. Text that starts with no number gives 0, and "40abc" gives 40.
  const std::string head = text.substr(0, characters);
  const long long v = std::strtoll(head.c_str(), nullptr, 10);
  // Ten digits can exceed 32 bits: 9999999999 is stored as 2147483647 instead of wrapping.
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string Title(int16_t entry) { return GetLocalizedString(res::PreferencesTexts, entry); }

}  // namespace

PacsEntry MakeDefaultPacsEntry() {
  PacsEntry e;
  e.port = 11112;
  // Both flags must be exactly 1 to count as set; the table's drawing and toggling compare with 1.
  e.hasSend = 1;
  e.hasQR = 1;
  return e;
}

// --- Base

zut_PrefsTableBase::zut_PrefsTableBase(const CP_Frame& frame, std::vector<int32_t> widths,
                                       int32_t beginCode, int32_t endCode)
    : zut_EditableSimpleTable(frame, std::move(widths), kRowHeight),
      beginCode_(beginCode),
      endCode_(endCode) {
  SetScrollUnit(16, kRowHeight);
}

// The subclass's CanEditCell decides here for clicks and for direct calls alike. A refused cell
// leaves the selection and the current cell as they were.
bool zut_PrefsTableBase::BeginEditing(const CP_TableCell& cell) {
  if (!CellExists(cell) || !CanEditCell(cell)) return false;
  SelectCell(cell);
  return OpenEditor(cell);
}

void zut_PrefsTableBase::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  // The cell is found before the base class handles the click, so the editor opens where the click
  // landed even if that handling changes the view.
  const CP_TableCell cell = CellAt(where);
  // A click inside the open editor's own cell must not restart the edit.
  if (IsEditing() && cell == GetEditedCell()) return;
  zut_EditableSimpleTable::HandleMouseDown(where, modifiers);
  (void)BeginEditing(cell);  // an uneditable cell ignores it
}

void zut_PrefsTableBase::EditorOpened(const CP_TableCell& cell) {
  // Set before the message goes out, so that a listener asking for the current cell gets the one
  // just opened.
  current_ = cell;
  BroadcastMessage(CP_Message{beginCode_, kPrefsTableMessageFamily, nullptr, 0});
}

// Sent for accepted and abandoned edits alike. The current cell is kept, so a button that acts on
// it still finds its row after the editor has gone.
void zut_PrefsTableBase::EditorClosed(const CP_TableCell& cell, bool accepted) {
  BroadcastMessage(CP_Message{endCode_, kPrefsTableMessageFamily, nullptr, 0});
}

void zut_PrefsTableBase::RowDeleted(int32_t row) {
  // Column 1 is enough, as the cells of a row share one key. The row's values must still be
  // readable when this is called.
  DeleteRecord(GetCellValue(CP_TableCell{row, 1}));
}

// Must be called from the destructor of the class that keeps the records. By the time this base is
// being destroyed, those records and the DeleteRecord override are gone.
void zut_PrefsTableBase::DeleteAllRecords() {
  for (int32_t row = 1; row <= CountRows(); ++row) {
    DeleteRecord(GetCellValue(CP_TableCell{row, 1}));
    // Clearing the whole row leaves no cell with the key of a deleted record.
    for (int32_t c = 1; c <= CountColumns(); ++c) SetCellValue(CP_TableCell{row, c}, 0);
  }
}

// The inset is taken from both sides before aligning. In a cell 72 wide, text 20 wide has 68 to
// sit in: it starts 2 from the left edge, 26 when centred and 50 when right-aligned. In a row 20
// high the baseline lies 14 below the top.
void zut_PrefsTableBase::DrawText(const std::string& text, const CP_Frame& rect, int align) {
  if (text.empty()) return;
  const int32_t left = rect.left + kTextInset;
  const int32_t width = rect.width - 2 * kTextInset;
  const int32_t w = media::UTF8Width(text);
  int32_t h = left;
  if (align == kCentre) h = left + (width - w) / 2;
  if (align == kRight) h = left + width - w;
  media::MoveTo(static_cast<int16_t>(h), static_cast<int16_t>(rect.top + rect.height / 2 + 4));
  media::DrawUTF8(text);
}

// --- Level presets

zut_LevelPrefsTable::zut_LevelPrefsTable(const CP_Frame& frame, int32_t nameWidth)
    : zut_PrefsRecordTable(frame, {nameWidth, 72, 72}, 'LBEG', 'LEND') {}

void zut_LevelPrefsTable::AddPreset(const LevelPreset& preset, int32_t beforeRow) {
  InsertRecord(preset, beforeRow);
}

const LevelPreset* zut_LevelPrefsTable::GetPreset(int32_t row) const { return GetRecord(row); }

std::string zut_LevelPrefsTable::GetCellText(const CP_TableCell& cell) const {
  const LevelPreset* p = GetPreset(cell.row);
  if (!p) return std::string();
  switch (cell.column) {
    case 1:
      // The length is bounded by the array, so a name that fills all 64 bytes without a terminator
      // is not read past its end.
      return std::string(p->name, strnlen(p->name, sizeof p->name));
    case 2:
      return std::to_string(p->width);
    case 3:
      return std::to_string(p->centre);
    default:
      return std::string();
  }
}

std::string zut_LevelPrefsTable::GetColumnTitle(int32_t column) const {
  switch (column) {
    case 1:
      return Title(34);
    case 2:
      return Title(35);
    case 3:
      return Title(36);
    default:
      return std::string();
  }
}

bool zut_LevelPrefsTable::CanEditCell(const CP_TableCell& cell) const { return CellExists(cell); }

void zut_LevelPrefsTable::CellEdited(const CP_TableCell& cell, const std::string& text) {
  auto* p = RecordOf(cell);
  if (!p) return;
  if (cell.column == 1) StoreName(p->name, text);
  // Text without a leading number is not refused here; it stores 0.
  if (cell.column == 2) p->width = LeadingNumber(text, 10);
  if (cell.column == 3) p->centre = LeadingNumber(text, 10);
}

void zut_LevelPrefsTable::DrawCell(const CP_TableCell& cell, const CP_Frame& rect) {
  if (cell.column == 1) {
    DrawText(GetCellText(cell), rect, kLeft);
  } else {
    CP_Frame inner = rect;
    // Narrowing the cell moves the numbers away from its right edge. A column 72 wide leaves 52,
    // and after the text inset the digits end 22 short of the edge.
    inner.width = std::max(0, rect.width - 20);
    DrawText(GetCellText(cell), inner, kRight);
  }
}

// --- Summary fields

zut_FieldPrefsTable::zut_FieldPrefsTable(const CP_Frame& frame, int32_t nameWidth)
    : zut_PrefsRecordTable(frame, {kLeastLabelWidth, 64, 64, nameWidth}, 'DBEG', 'DEND') {}

void zut_FieldPrefsTable::AddField(const SummaryField& field, int32_t beforeRow) {
  InsertRecord(field, beforeRow);
  FitLabelColumn();
}

// Measures all labels afresh, so the column can shrink as well as grow. It runs after a field is
// added, a label is edited or the frame changes.
void zut_FieldPrefsTable::FitLabelColumn() {
  media::GWorldPtr world = GetPixelWorld();
  if (world == nullptr) return;  // measured once the table has its frame
  const media::GWorldSaver saver(world);
  int32_t widest = media::UTF8Width(GetColumnTitle(1));
  for (int32_t row = 1; row <= CountRows(); ++row)
    widest = std::max(widest, media::UTF8Width(GetCellText(CP_TableCell{row, 1})));
  // Columns 1 and 4 trade width within this sum, so the table's full width stays the same. With
  // 128 + 300 = 428, a widest label of 150 gives a label column of 156 and leaves 272 for the
  // names. With a sum of 200, the upper bound 80 is raised to 128, because std::clamp needs its
  // bounds in order.
  const int32_t total = GetColumnWidth(1) + GetColumnWidth(4);
  // The labels as wide as the longest needs; the standard names keep room to be read.
  const int32_t label = std::clamp(widest + 2 * kTextInset + 2, kLeastLabelWidth,
                                   std::max(kLeastLabelWidth, total - kLeastNameWidth));
  if (label == GetColumnWidth(1)) return;
  SetColumnWidths({label, GetColumnWidth(2), GetColumnWidth(3), total - label});
}

void zut_FieldPrefsTable::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  // The base class takes in the new frame first, since the fit starts from the column widths it
  // finds afterwards.
  zut_PrefsRecordTable::FrameChanged(oldFrame, newFrame);
  FitLabelColumn();
}

const SummaryField* zut_FieldPrefsTable::GetField(int32_t row) const { return GetRecord(row); }

std::string zut_FieldPrefsTable::StandardName(int32_t group, int32_t element) {
  // A linear search in which the first entry with a matching pair and a name wins. It runs again
  // whenever a name cell's text is asked for, drawing included.
  for (size_t i = 0; i < dicom::kDicomDataDictionarySize; ++i) {
    const dicom::DicomDictionaryEntry& e = dicom::kDicomDataDictionary[i];
    if (e.group == group && e.element == element && e.name != nullptr)
      return std::string(" ") + e.name;
  }
  return " --";
}

std::string zut_FieldPrefsTable::GetCellText(const CP_TableCell& cell) const {
  const SummaryField* f = GetField(cell.row);
  if (!f) return std::string();
  switch (cell.column) {
    case 1:
      return std::string(f->name, strnlen(f->name, sizeof f->name));
    case 2:
      return FormatHex16(static_cast<uint16_t>(f->group));
    case 3:
      return FormatHex16(static_cast<uint16_t>(f->element));
    case 4:
      return StandardName(f->group, f->element);
    default:
      return std::string();
  }
}

std::string zut_FieldPrefsTable::GetColumnTitle(int32_t column) const {
  switch (column) {
    case 1:
      return Title(24);
    case 2:
      return Title(25);
    case 3:
      return Title(26);
    case 4:
      return "\u00A0\u00A0" + Title(27);
    default:
      return std::string();
  }
}

bool zut_FieldPrefsTable::CanEditCell(const CP_TableCell& cell) const {
  // Column 4 is looked up from columns 2 and 3, so there is nothing of its own to edit.
  return CellExists(cell) && cell.column >= 1 && cell.column <= 3;
}

void zut_FieldPrefsTable::CellEdited(const CP_TableCell& cell, const std::string& text) {
  auto* f = RecordOf(cell);
  if (!f) return;
  if (cell.column == 1) {
    StoreName(f->name, text);
    // The new label may be the longest, or the old one may have been.
    FitLabelColumn();
    return;
  }
  const int32_t value = ParseHexSuffix(text.c_str(), static_cast<int32_t>(text.size()));
  int32_t& field = cell.column == 2 ? f->group : f->element;
  if (field != value) {
    field = value;
    // The standard name depends on both numbers, so changing either makes the text in column 4
    // stale. An unchanged number skips the repaint.
    Invalidate(GetCellRect(CP_TableCell{cell.row, 4}));
  }
}

void zut_FieldPrefsTable::DrawCell(const CP_TableCell& cell, const CP_Frame& rect) {
  if (cell.column == 4) {
    const media::RGBColor grey = kColorGreyEE;
    const media::Rect r = media::MakeRect(rect.top + 1, rect.left + 1, rect.Bottom(), rect.Right());
    media::RGBForeColor(&grey);
    media::PaintRect(&r);
    // Back to black before the text is drawn, or the name would be grey on grey.
    media::ForeColor(media::blackColor);
  }
  DrawText(GetCellText(cell), rect, cell.column == 2 || cell.column == 3 ? kCentre : kLeft);
}

void zut_FieldPrefsTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  // Returning before the base class leaves the selection and an open edit untouched.
  if (CellAt(where).column == 4) return;
  zut_PrefsTableBase::HandleMouseDown(where, modifiers);
}

// --- Archive nodes

zut_PacsPrefsTable::zut_PacsPrefsTable(const CP_Frame& frame, int32_t nameWidth)
    : zut_PrefsRecordTable(frame, {32, 32, nameWidth, 116, 92, 80}, 'PBEG', 'PEND') {}

void zut_PacsPrefsTable::AddNode(const PacsEntry& node, int32_t beforeRow) {
  // The last argument moves a request that falls among the registry rows down past them. With 3
  // such rows out of 5, asking for row 2 inserts at row 4; asking for row 0 appends.
  InsertRecord(node, beforeRow, registryRows_ + 1);
}

const PacsEntry* zut_PacsPrefsTable::GetNode(int32_t row) const { return GetRecord(row); }

void zut_PacsPrefsTable::SwapUserRows(int32_t a, int32_t b) {
  if (a <= registryRows_ || b <= registryRows_) return;
  SwapRows(a, b, true);
}

void zut_PacsPrefsTable::DeleteRow(int32_t row) {
  // Also turns away row 0 when there are no registry rows.
  if (row <= registryRows_) return;
  zut_PrefsTableBase::DeleteRow(row);
}

std::string zut_PacsPrefsTable::GetCellText(const CP_TableCell& cell) const {
  const PacsEntry* n = GetNode(cell.row);
  if (!n) return std::string();
  auto text = [](const char(&s)[64]) { return std::string(s, strnlen(s, sizeof s)); };
  switch (cell.column) {
    case 3:
      return text(n->mnemonic);
    case 4:
      return text(n->aeTitle);
    case 5:
      return text(n->address);
    case 6:
      return std::to_string(n->port);
    // Columns 1 and 2 hold check boxes and so have no text.
    default:
      return std::string();
  }
}

std::string zut_PacsPrefsTable::GetColumnTitle(int32_t column) const {
  switch (column) {
    case 1:
      return "S";
    case 2:
      return "Q";
    case 3:
      return Title(42);
    case 4:
      return Title(44);
    case 5:
      return Title(45);
    case 6:
      return Title(46);
    default:
      return std::string();
  }
}

bool zut_PacsPrefsTable::CanEditCell(const CP_TableCell& cell) const {
  // The check boxes in columns 1 and 2 are left out because HandleMouseDown toggles them without
  // an editor.
  return CellExists(cell) && cell.row > registryRows_ && cell.column >= 3 && cell.column <= 6;
}

void zut_PacsPrefsTable::CellEdited(const CP_TableCell& cell, const std::string& text) {
  if (cell.row <= registryRows_) return;
  auto* n = RecordOf(cell);
  if (!n) return;
  switch (cell.column) {
    case 3:
      StoreName(n->mnemonic, text);
      break;
    case 4:
      // A title the network tools would refuse (a backslash, more than 16 characters) is
      // refused as it is typed, not cut, and the old title stays.
      if (!text.empty() && !IsValidAETitle(text)) {
        ++refusedTitles;
        (void)ShowPlainMessageBox(Title(63), Title(62), 48);  // only OK to answer
        return;
      }
      StoreName(n->aeTitle, text, 16);
      break;
    case 5:
      // An address the tools would take for an option or that names no host is refused as it
      // is typed, and the old address stays; an empty one is a node still being filled in.
      if (!text.empty() && !IsValidHostAddress(text)) {
        ++refusedAddresses;
        (void)ShowPlainMessageBox(Title(80), Title(79), 48);  // only OK to answer
        return;
      }
      StoreName(n->address, text);
      break;
    case 6: {
      // A port out of range would be kept cut or wrapped and fail only at the next transfer:
      // it is refused here, and the old port stays.
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
      // otherwise refuse a good port.
      errno = 0;
      const long v = std::strtol(text.c_str(), &end, 10);
      while (end && *end == ' ') ++end;
      // The whole text must be one number, with blanks allowed around it: "104 " is taken, "104x"
      // and "70000" are refused. Unlike a title or an address, an empty port is refused as well.
      if (text.empty() || end == text.c_str() || (end && *end != '\0') || errno == ERANGE ||
          v < 1 || v > 65535) {
        ++refusedPorts;
        (void)ShowPlainMessageBox(Title(61), Title(60), 48);  // only OK to answer
        return;
      }
      n->port = static_cast<int32_t>(v);
      break;
    }
    default:
      break;
  }
}

void zut_PacsPrefsTable::DrawCell(const CP_TableCell& cell, const CP_Frame& rect) {
  const PacsEntry* n = GetNode(cell.row);
  if (!n) return;
  if (cell.column == 1 || cell.column == 2) {
    // Centres the 13-pixel box: in a row 20 high it runs from 3 to 16 below the top.
    const int32_t top = rect.top + (rect.height - 13) / 2;
    const media::Rect box = media::MakeRect(top, rect.left + 2, top + 13, rect.left + 15);
    const uint8_t flag = cell.column == 1 ? n->hasSend : n->hasQR;
    // The box is drawn enabled only on a user row in an active table, matching the rows whose
    // clicks are obeyed.
    CP_DrawCheckBoxSquare(box, flag == 1 ? 1 : 0, IsActive() && cell.row > registryRows_);
    return;
  }
  // Names are cut to the cell with dots; an address or port that does not fit its centred
  // place is cut the same way rather than drawn over its neighbours.
  const CP_Frame box{rect.top, rect.left + kTextInset, rect.width - 2 * kTextInset, rect.height};
  zut_TruncatedShapeText shape(box, GetCellText(cell));
  // A value read from the file or the node list that no run would take is drawn in red.
  const bool refused = !HoldsUsableValue(cell);
  if (refused) media::RGBForeColor(&kColorRed);
  shape.Draw(cell.column >= 5 ? zut_TruncatedShapeText::kCentre : zut_TruncatedShapeText::kLeft,
             zut_TruncatedShapeText::kCentredAndCut);
  // The colour outlasts this call, so it is set back to keep the next cell from being drawn in
  // red.
  if (refused) media::ForeColor(media::blackColor);
}

// Applies the checks of CellEdited to values that never passed through the editor. Registry rows
// are checked too, so one can show red although it cannot be edited here. Empty titles and
// addresses count as usable, as they do when typed.
bool zut_PacsPrefsTable::HoldsUsableValue(const CP_TableCell& cell) const {
  const PacsEntry* n = GetNode(cell.row);
  if (!n) return true;
  const std::string text = GetCellText(cell);
  switch (cell.column) {
    case 4:
      return text.empty() || IsValidAETitle(text);
    case 5:
      return text.empty() || IsValidHostAddress(text);
    case 6:
      return IsValidPort(n->port);
    default:
      return true;
  }
}

void zut_PacsPrefsTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  // Comes before all the tests, so a click on a registry row, a check box or empty space still
  // stores what was typed.
  EndEditing();
  const CP_TableCell cell = CellAt(where);
  if (cell.row < 1 || cell.row <= registryRows_) return;
  if (cell.column >= 3) {
    zut_PrefsTableBase::HandleMouseDown(where, modifiers);
    return;
  }
  auto* n = RecordOf(cell);
  if (!n) return;
  // A value other than 1 counts as off, just as it is drawn, so the first click turns it on.
  if (cell.column == 1) n->hasSend = n->hasSend == 1 ? 0 : 1;
  if (cell.column == 2) n->hasQR = n->hasQR == 1 ? 0 : 1;
  SelectCell(cell);
  InvalidateAll();
}
