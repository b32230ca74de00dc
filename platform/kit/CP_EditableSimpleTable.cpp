/*
 * Keeps a grid of pointer-sized values, draws it under a row of titles, and edits one cell at a
 * time through a text field laid over it. Callers count rows and columns from 1 while the vectors
 * count from 0, so accesses subtract one. Mouse positions pass through CellAt to the selection or
 * the editor; the editor's keys come back as zero-delay timers that run CloseEditor or MoveEditor.
 * A subclass supplies the texts, the row comparison and the permission to edit, and receives typed
 * text in CellEdited. Methods that move, add or remove rows close the editor before they touch
 * rows_.
 */
#include "kit/CP_EditableSimpleTable.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

#include "kit/CP_TextField.h"
#include "media/GWorld.h"
#include "media/InkRecorder.h"
#include "media/Owners.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Region.h"

namespace {

// Tab and Shift+Tab in a cell's editor, taken before the focus chain moves the keyboard on,
// and Escape, taken before the dialog around the table reads it as Cancel: it ends the cell's
// edit alone. A child of the editor's widget, so it goes with it.
class CP_EditorKeyFilter : public QObject {
 public:
  CP_EditorKeyFilter(QObject* parent, std::function<void(bool)> onTab,
                     std::function<void()> onEscape)
      : QObject(parent), onTab_(std::move(onTab)), onEscape_(std::move(onEscape)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt offers a key as ShortcutOverride before it sends the KeyPress. Escape needs both: the
    // first is claimed below, the second does the work.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
      return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
      // Claimed as the editor's own key, so that no shortcut takes it.
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
      }
      onEscape_();
      return true;
    }
    // The override step for other keys is left to Qt; Tab is acted on only when pressed, or one
    // press would move the editor twice.
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
      return QObject::eventFilter(watched, event);
    // Shift+Tab usually arrives as Backtab but can also come as Tab with Shift held; both mean
    // backwards.
    onTab_(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0);
    return true;
  }

 private:
  // The argument is true for a move backwards.
  std::function<void(bool)> onTab_;
  std::function<void()> onEscape_;
};

}  // namespace

// Widths and row height are raised to at least 1. CellAt divides by the row height, so 0 must not
// get in.
CP_EditableSimpleTable::CP_EditableSimpleTable(const CP_Frame& frame,
                                               std::vector<int32_t> columnWidths, int32_t rowHeight)
    : CP_View(frame), widths_(std::move(columnWidths)), rowHeight_(std::max(1, rowHeight)) {
  for (int32_t& w : widths_) w = std::max(1, w);
  SetScrollUnit(8, rowHeight_);
  SetBackgroundColor(CP_RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
  UpdateImageSize();
}

CP_EditableSimpleTable::~CP_EditableSimpleTable() = default;

int32_t CP_EditableSimpleTable::GetColumnWidth(int32_t column) const {
  return column >= 1 && column <= CountColumns() ? widths_[column - 1] : 0;
}

// Each row holds one value per column, so a different number of widths is refused: it would no
// longer match the stored rows.
void CP_EditableSimpleTable::SetColumnWidths(std::vector<int32_t> widths) {
  if (widths.size() != widths_.size()) return;
  CloseEditor(true);  // its cell moves
  for (int32_t& w : widths) w = std::max(1, w);
  widths_ = std::move(widths);
  UpdateImageSize();
  InvalidateAll();
}

bool CP_EditableSimpleTable::CellExists(const CP_TableCell& c) const {
  return c.row >= 1 && c.row <= CountRows() && c.column >= 1 && c.column <= CountColumns();
}

// A missing cell reads as 0, which a caller cannot tell from a stored 0 without CellExists.
intptr_t CP_EditableSimpleTable::GetCellValue(const CP_TableCell& c) const {
  return CellExists(c) ? rows_[c.row - 1][c.column - 1] : 0;
}

void CP_EditableSimpleTable::SetCellValue(const CP_TableCell& c, intptr_t value) {
  if (!CellExists(c)) return;
  rows_[c.row - 1][c.column - 1] = value;
  Invalidate(GetCellRect(c));
}

void CP_EditableSimpleTable::AppendRow(intptr_t value) { InsertRow(CountRows() + 1, value); }

void CP_EditableSimpleTable::InsertRow(int32_t row, intptr_t value) {
  CloseEditor(true);  // what was typed is kept, as when the user left the cell
  // Clamped after the editor closes, because the CellEdited hook may itself change the row count.
  // With 3 rows, row 0 becomes 1 and row 9 becomes 4, the append position.
  const int32_t at = std::clamp(row, 1, CountRows() + 1);
  rows_.insert(rows_.begin() + (at - 1), std::vector<intptr_t>(widths_.size(), value));
  // A selection at or below the new row moves down with its values: inserting at 2 turns selected
  // row 2 into 3. No selection is row 0 and stays so.
  if (selection_.row >= at) ++selection_.row;
  UpdateImageSize();
  InvalidateAll();
}

void CP_EditableSimpleTable::DeleteRow(int32_t row) {
  if (row < 1 || row > CountRows()) return;
  CloseEditor(true);  // what was typed is kept, as when the user left the cell
  rows_.erase(rows_.begin() + (row - 1));
  // The selection follows its values: with row 5 selected, deleting row 3 leaves row 4 selected,
  // and deleting row 5 clears it.
  if (selection_.row == row) {
    selection_ = CP_TableCell{};
  } else if (selection_.row > row) {
    --selection_.row;
  }
  UpdateImageSize();
  InvalidateAll();
}

void CP_EditableSimpleTable::SwapRows(int32_t a, int32_t b) {
  if (a < 1 || b < 1 || a > CountRows() || b > CountRows() || a == b) return;
  CloseEditor(true);  // what was typed is kept, as when the user left the cell
  std::swap(rows_[a - 1], rows_[b - 1]);
  InvalidateAll();
}

void CP_EditableSimpleTable::MoveRow(int32_t from, int32_t to) {
  if (from < 1 || from > CountRows()) return;
  to = std::clamp(to, 1, CountRows());
  if (from == to) return;
  CloseEditor(true);  // what was typed is kept, as when the user left the cell
  auto row = std::move(rows_[from - 1]);
  rows_.erase(rows_.begin() + (from - 1));
  // The target index holds in both directions because the row is already out. Moving row 1 of A B
  // C D to 3 leaves B C D, and inserting at index 2 gives B C A D.
  rows_.insert(rows_.begin() + (to - 1), std::move(row));
  if (selection_.row == from) selection_.row = to;
  InvalidateAll();
}

void CP_EditableSimpleTable::SortRows() {
  CloseEditor(true);  // what was typed is kept, as when the user left the cell
  // CompareRows speaks of row numbers: sort a permutation, then apply it.
  std::vector<int32_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 1);
  // rows_ stays untouched during the sort, since CompareRows looks rows up by their present
  // numbers. An override must give a consistent order, as std::stable_sort requires.
  std::stable_sort(order.begin(), order.end(),
                   [this](int32_t a, int32_t b) { return CompareRows(a, b) < 0; });
  std::vector<std::vector<intptr_t>> sorted;
  sorted.reserve(rows_.size());
  // An order of 3, 1, 2 puts old row 3 first. Each number occurs once, so no row is moved out
  // twice.
  for (int32_t r : order) sorted.push_back(std::move(rows_[r - 1]));
  rows_ = std::move(sorted);
  selection_ = CP_TableCell{};
  InvalidateAll();
}

void CP_EditableSimpleTable::ApplyRowOrder(const std::vector<int32_t>& order) {
  const size_t n = rows_.size();
  if (order.size() != n) return;
  // The whole order is checked before anything changes. The right count, numbers in range and no
  // repeats together prove a permutation; for 3 rows, 3, 1, 1 is refused at the second 1.
  std::vector<bool> taken(n, false);
  for (int32_t r : order) {
    if (r < 1 || static_cast<size_t>(r) > n || taken[static_cast<size_t>(r) - 1]) return;
    taken[static_cast<size_t>(r) - 1] = true;
  }
  // Typed text is dropped here, unlike in SortRows, so CellEdited does not run between the check
  // of the order and its use.
  CloseEditor(false);
  std::vector<std::vector<intptr_t>> ordered;
  ordered.reserve(n);
  for (int32_t r : order) ordered.push_back(std::move(rows_[static_cast<size_t>(r) - 1]));
  rows_ = std::move(ordered);
  InvalidateAll();
}

void CP_EditableSimpleTable::EraseRows(const std::vector<int32_t>& rows) {
  const size_t n = rows_.size();
  // One flag per row makes the order of the list irrelevant and repeated numbers harmless.
  std::vector<bool> gone(n, false);
  bool any = false;
  for (int32_t r : rows) {
    if (r < 1 || static_cast<size_t>(r) > n) continue;
    gone[static_cast<size_t>(r) - 1] = true;
    any = true;
  }
  // With nothing to remove, an open editor and its text stay as they are.
  if (!any) return;
  CloseEditor(false);
  // Survivors slide down over the gaps in one pass. Erasing 2 and 4 of five rows moves row 3 to 2
  // and row 5 to 3; a selection on row 5 becomes row 3.
  size_t kept = 0;
  int32_t selectedRow = 0;
  for (size_t i = 0; i < n; ++i) {
    if (gone[i]) continue;
    if (static_cast<int32_t>(i) + 1 == selection_.row) selectedRow = static_cast<int32_t>(kept) + 1;
    // A row already in place is skipped, because moving a vector onto itself may lose its
    // contents.
    if (kept != i) rows_[kept] = std::move(rows_[i]);
    ++kept;
  }
  rows_.resize(kept);
  // Still 0 when the selected row was removed or nothing was selected.
  if (selectedRow == 0) {
    selection_ = CP_TableCell{};
  } else {
    selection_.row = selectedRow;
  }
  UpdateImageSize();
  InvalidateAll();
}

std::string CP_EditableSimpleTable::GetColumnTitle(int32_t column) const {
  return "Col " + std::to_string(column);
}

CP_Frame CP_EditableSimpleTable::GetCellRect(const CP_TableCell& c) const {
  if (!CellExists(c)) return CP_Frame{};
  int32_t left = 0;
  for (int32_t k = 1; k < c.column; ++k) left += widths_[k - 1];
  // Only the cell's place in the image is converted for scrolling; the header height is added
  // afterwards, so cells start below the titles. With widths 50 and 80 and rows of 18, row 3,
  // column 2 lies at image top 36, left 50.
  const CP_Point p = ImageToLocal(CP_Point{(c.row - 1) * rowHeight_, left});
  return CP_Frame{p.v + kHeaderHeight, p.h, widths_[c.column - 1], rowHeight_};
}

// The reverse of GetCellRect: takes the header height off, then converts to image coordinates.
// Points on the titles, right of the last column or below the last row give row 0.
CP_TableCell CP_EditableSimpleTable::CellAt(const CP_Point& local) const {
  if (local.v < kHeaderHeight) return CP_TableCell{};
  const CP_Point img = LocalToImage(CP_Point{local.v - kHeaderHeight, local.h});
  if (img.v < 0 || img.h < 0) return CP_TableCell{};
  const int32_t row = img.v / rowHeight_ + 1;
  int32_t x = 0;
  for (int32_t k = 1; k <= CountColumns(); ++k) {
    x += widths_[k - 1];
    // A column's right edge belongs to the next one: with widths 50 and 80, 49 is column 1 and 50
    // is column 2.
    if (img.h < x) {
      const CP_TableCell cell{row, k};
      return CellExists(cell) ? cell : CP_TableCell{};
    }
  }
  return CP_TableCell{};
}

// A cell that does not exist clears the selection, so callers may pass CellAt's answer unchecked.
void CP_EditableSimpleTable::SelectCell(const CP_TableCell& cell) {
  selection_ = CellExists(cell) ? cell : CP_TableCell{};
  InvalidateAll();
}

bool CP_EditableSimpleTable::OpenEditor(const CP_TableCell& cell) {
  if (!CellExists(cell) || !CanEditCell(cell)) return false;
  // Only one editor exists at a time; an earlier one hands over its text before editor_ is
  // replaced.
  CloseEditor(true);
  editedCell_ = cell;
  editor_ = MakeSubPane<CP_TextField_SingleLine>(GetCellRect(cell), GetCellText(cell));
  editor_->SelectAll();
  editor_->Focus();
  // Return keeps what was typed. The editor goes once its key is handled, never inside it.
  editor_->SetReturnAction(
      [this] { QTimer::singleShot(0, GetWidget(), [this] { CloseEditor(true); }); });
  // Tab moves to the next cell rather than out of the table; the filter sees the key before
  // the focus chain does. Escape drops what was typed in the cell, and only that.
  if (QWidget* field = editor_->GetWidget()) {
    auto* filter = new CP_EditorKeyFilter(
        field,
        [this](bool backwards) {
          // The table's widget is the timer's context, so a pending call is dropped if that widget
          // is destroyed first. If the editor has closed meanwhile, MoveEditor and CloseEditor
          // return at once.
          QTimer::singleShot(0, GetWidget(), [this, backwards] { MoveEditor(backwards); });
        },
        [this] { QTimer::singleShot(0, GetWidget(), [this] { CloseEditor(false); }); });
    field->installEventFilter(filter);
  }
  // Called last, so the hook finds the editor filled, selected and reachable through GetEditor.
  EditorOpened(cell);
  return true;
}

void CP_EditableSimpleTable::MoveEditor(bool backwards) {
  if (!editor_) return;
  // Copied first, because CloseEditor resets editedCell_.
  const CP_TableCell from = editedCell_;
  const int32_t columns = CountColumns();
  const int32_t total = CountRows() * columns;
  CloseEditor(true);
  // The next editable cell along the rows, wrapping at the table's ends.
  int32_t at = (from.row - 1) * columns + (from.column - 1);
  // The starting cell comes up last, so a lone editable cell is opened again; if none is editable,
  // the table is left without an editor.
  for (int32_t step = 1; step <= total; ++step) {
    // Adding total keeps the remainder from being negative. With 2 rows of 3 columns, going back
    // from index 0 gives 5, which is row 2, column 3; going forward from 2 gives 3, which is row
    // 2, column 1.
    at = ((at + (backwards ? -1 : 1)) % total + total) % total;
    const CP_TableCell cell{at / columns + 1, at % columns + 1};
    if (CellExists(cell) && CanEditCell(cell)) {
      SelectCell(cell);
      (void)OpenEditor(cell);  // editable, just checked
      return;
    }
  }
}

void CP_EditableSimpleTable::CloseEditor(bool accept) {
  if (!editor_) return;
  // Text and cell are copied and the editor's state cleared before the hooks run. A hook that
  // changes rows calls back into CloseEditor, which then finds no editor and returns.
  const std::string text = editor_->GetText();
  const CP_TableCell cell = editedCell_;
  DeleteSubPane(editor_);
  editor_ = nullptr;
  editedCell_ = CP_TableCell{};
  // If the edited cell no longer exists, its text is dropped and EditorClosed reports it as not
  // accepted.
  const bool accepted = accept && CellExists(cell);
  if (accepted) CellEdited(cell, text);
  EditorClosed(cell, accepted);
  InvalidateAll();
}

void CP_EditableSimpleTable::UpdateImageSize() {
  const int32_t width = std::accumulate(widths_.begin(), widths_.end(), 0);
  // Computed in 64 bits and capped: 200 million rows of 18 would overflow 32 bits. The header
  // height is included so that the last row can scroll clear of the titles.
  const int64_t h = int64_t{rowHeight_} * CountRows() + kHeaderHeight;
  SetImageSize(width, static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
}

void CP_EditableSimpleTable::DrawCell(const CP_TableCell& cell, const CP_Frame& rect) {
  // The pen sets the text's baseline, a little below the middle: 13 under the top in a row of 18.
  media::MoveTo(static_cast<int16_t>(rect.left + 3),
                static_cast<int16_t>(rect.top + rect.height / 2 + 4));
  media::DrawUTF8(GetCellText(cell));
}

namespace {

// Draws with the clip narrowed to the rectangle: a text longer than its cell stops at the
// cell's edge rather than running into the next one (the layout check still finds it cut).
void DrawClippedTo(const CP_Frame& cell, const std::function<void()>& draw) {
  const media::RgnHandle saved = media::NewRgn();
  const media::RgnHandle cellRgn = media::NewRgn();
  const media::RgnHandle both = media::NewRgn();
  media::GetClip(saved);
  const media::Rect r = media::MakeRect(cell.top, cell.left, cell.Bottom(), cell.Right());
  media::RectRgn(cellRgn, &r);
  // Intersecting with the present clip, rather than replacing it, keeps drawing inside whatever
  // limit the caller had set.
  media::SectRgn(saved, cellRgn, both);
  media::SetClip(both);
  draw();
  media::SetClip(saved);
  media::DisposeRgn(both);
  media::DisposeRgn(cellRgn);
  media::DisposeRgn(saved);
}

}  // namespace

void CP_EditableSimpleTable::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::RGBColor grid{0xC0C0, 0xC0C0, 0xC0C0};
  const media::RGBColor hi{0xC8C8, 0xD8D8, 0xF8F8};
  // Rows first, then the header over them.
  for (int32_t r = 1; r <= CountRows(); ++r) {
    for (int32_t c = 1; c <= CountColumns(); ++c) {
      const CP_Frame rect = GetCellRect(CP_TableCell{r, c});
      // Rows hidden wholly under the titles or below the pane are skipped, so DrawCell runs only
      // for rows at least partly in view.
      if (rect.Bottom() <= kHeaderHeight || rect.top >= f.height) continue;
      const media::Rect mr = media::MakeRect(rect.top, rect.left, rect.Bottom(), rect.Right());
      if (selection_.row == r && (selection_.column == c || wholeRows_)) {
        media::RGBForeColor(&hi);
        media::PaintRect(&mr);
      }
      // The frame comes after the fill, or the highlight would cover the grid lines.
      media::RGBForeColor(&grid);
      media::FrameRect(&mr);
      media::ForeColor(media::blackColor);
      DrawClippedTo(rect, [&] { DrawCell(CP_TableCell{r, c}, rect); });
    }
  }
  // Titles follow the horizontal scroll only and so stay at the top.
  int32_t x = -GetScrollPosition().h;
  for (int32_t c = 1; c <= CountColumns(); ++c) {
    const CP_Frame rect{0, x, widths_[c - 1], kHeaderHeight};
    DrawClippedTo(rect, [&] { DrawColumnHeader(c, rect); });
    x += widths_[c - 1];
  }
}

std::vector<CP_PaneText> CP_EditableSimpleTable::GetShownTexts() {
  std::vector<CP_PaneText> shown;
  const CP_Frame f = GetLocalFrame();
  if (f.width <= 0 || f.height <= 0) return shown;
  // Drawn apart from the pane's own pixels, at their ratio, so that each text is known with the
  // cell that drew it.
  const media::GWorldPtr own = GetPixelWorld();
  const media::Rect bounds = media::MakeRect(0, 0, f.height, f.width);
  media::GWorldPtr world = nullptr;
  if (media::NewGWorldForScreen(&world, media::k32ARGBPixelFormat, &bounds,
                                own != nullptr ? media::GetPortBackingScale(own) : 1.0) !=
      media::noErr)
    return shown;
  // Locals are destroyed in reverse order, so the saver finishes before the owner of the world
  // does.
  const media::GWorldOwner owner(world);
  const media::GWorldSaver saver(world);
  // A cell must fit wholly: a column wider than the pane is not reported at all.
  const auto inSight = [&f](const CP_Frame& r) {
    return r.left >= 0 && r.top >= 0 && r.Right() <= f.width && r.Bottom() <= f.height;
  };
  // Draws without DrawClippedTo, so a text's full box can be compared with its room: 90 wide in a
  // column of 50 shows as too long.
  const auto record = [&](const CP_Frame& room, const std::function<void()>& draw) {
    std::vector<media::DrawnText> texts;
    {
      // The inner block ends the recorder before the texts are read.
      const media::TextRecorder recorder(world, &texts);
      // Pen and colour are reset for each cell, as an overridden DrawCell may have left them
      // changed.
      media::PenNormal();
      media::ForeColor(media::blackColor);
      draw();
    }
    for (const media::DrawnText& t : texts) {
      if (t.text.empty()) continue;
      shown.push_back(
          {t.text,
           CP_Frame{t.box.top, t.box.left, media::RectWidth(t.box), media::RectHeight(t.box)},
           room});
    }
  };
  int32_t x = -GetScrollPosition().h;
  for (int32_t c = 1; c <= CountColumns(); ++c) {
    const CP_Frame rect{0, x, widths_[c - 1], kHeaderHeight};
    if (inSight(rect)) record(rect, [&] { DrawColumnHeader(c, rect); });
    x += widths_[c - 1];
  }
  for (int32_t r = 1; r <= CountRows(); ++r) {
    for (int32_t c = 1; c <= CountColumns(); ++c) {
      const CP_TableCell cell{r, c};
      const CP_Frame rect = GetCellRect(cell);
      // A row partly under the titles is left out too, since Draw paints the titles over it.
      if (rect.top < kHeaderHeight || !inSight(rect)) continue;
      record(rect, [&] { DrawCell(cell, rect); });
    }
  }
  return shown;
}

void CP_EditableSimpleTable::DrawColumnHeader(int32_t column, const CP_Frame& rect) {
  const media::RGBColor grid{0xC0C0, 0xC0C0, 0xC0C0};
  const media::RGBColor head{0xE8E8, 0xE8E8, 0xE8E8};
  const media::Rect hr = media::MakeRect(rect.top, rect.left, rect.Bottom(), rect.Right());
  media::RGBForeColor(&head);
  // The fill hides the cells that have scrolled beneath the titles; an override has to cover them
  // as well.
  media::PaintRect(&hr);
  media::RGBForeColor(&grid);
  media::FrameRect(&hr);
  media::ForeColor(media::blackColor);
  media::MoveTo(static_cast<int16_t>(rect.left + 3),
                static_cast<int16_t>(rect.top + rect.height / 2 + 4));
  media::DrawUTF8(GetColumnTitle(column));
}

void CP_EditableSimpleTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  const CP_TableCell cell = CellAt(where);
  // A press outside the edited cell, even where there is no cell, keeps the typed text; a press
  // within it leaves the editor open.
  if (editor_ && !(cell == editedCell_)) CloseEditor(true);
  SelectCell(cell);
}

void CP_EditableSimpleTable::HandleDoubleClick(const CP_Point& where, int32_t modifiers) {
  (void)OpenEditor(CellAt(where));  // an uneditable cell ignores it
}
