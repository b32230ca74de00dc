/*
 * Lays out and paints one row of a tree table, and finds or opens rows in the tree. Drawing splits
 * the row from left to right into expand mark, icon and text, all measured from the row's indent.
 * Selecting and expanding are passed on to the owning table, and a row without a table ignores
 * them. Drawing the text can also widen the table's scrolled area.
 */
#include "tables/zut_TableItem.h"

#include "media/QuickDraw.h"
#include "tables/zut_ColoredTable.h"
#include "tables/zut_TableIcons.h"
#include "tables/zut_TextView.h"

// Null both when the row is in no table and when its table is of another kind.
zut_ColoredTable* zut_TableItem::GetColoredTable() const {
  return dynamic_cast<zut_ColoredTable*>(GetTable());
}

int32_t zut_TableItem::GetLevel() const {
  const CP_TreeTable* table = GetTable();
  // Also keeps the division below from dividing by zero.
  if (table == nullptr || table->GetIndentPerLevel() <= 0) return 0;
  return GetIndent() / table->GetIndentPerLevel();
}

void zut_TableItem::Select() {
  CP_TreeTable* table = GetTable();
  if (table == nullptr || IsSelected()) return;
  table->SelectItem(this);
}

void zut_TableItem::ToggleExpand() {
  CP_TreeTable* table = GetTable();
  if (table == nullptr || !HasChildren()) return;
  table->ToggleExpand(this);
}

CP_Frame zut_TableItem::ContentRect(const CP_Frame& row) const {
  // The mark's width is set aside even for rows without children, so that rows of equal indent
  // line up.
  const int32_t left = row.left + GetIndent() + kExpandMarkWidth;
  return CP_Frame{row.top, left, std::max(0, row.Right() - left), row.height};
}

CP_Frame zut_TableItem::IconRect(const CP_Frame& row) const {
  // The qualified call ties the icon to this class's own rectangle, whereas TextRect uses
  // whichever ContentRect the row's class supplies.
  const CP_Frame c = zut_TableItem::ContentRect(row);
  return CP_Frame{c.top, c.left, kIconSize + 1, c.height};
}

CP_Frame zut_TableItem::TextRect(const CP_Frame& row) const {
  CP_Frame c = ContentRect(row);
  if (iconIndex > 0) {
    const int32_t shift = kIconSize + 4;
    c.left += shift;
    c.width = std::max(0, c.width - shift);
  }
  return c;
}

void zut_TableItem::DrawExpandMark(const CP_Frame& row) const {
  if (!HasChildren()) return;
  const int32_t x = row.left + GetIndent() + 2;
  const int32_t cy = row.top + row.height / 2;
  const media::RGBColor grey{0x7000, 0x7000, 0x7000};
  media::RGBForeColor(&grey);
  media::PenNormal();
  const media::Rect box = media::MakeRect(cy - 4, x, cy + 5, x + 9);
  media::FrameRect(&box);
  media::ForeColor(media::blackColor);
  media::MoveTo(static_cast<int16_t>(x + 2), static_cast<int16_t>(cy));
  media::LineTo(static_cast<int16_t>(x + 6), static_cast<int16_t>(cy));
  // The box and its horizontal bar form a minus for an open row; the vertical stroke makes it a
  // plus for a closed one.
  if (!IsExpanded()) {
    media::MoveTo(static_cast<int16_t>(x + 4), static_cast<int16_t>(cy - 2));
    media::LineTo(static_cast<int16_t>(x + 4), static_cast<int16_t>(cy + 2));
  }
}

void zut_TableItem::DrawRow(const CP_Frame& row) {
  DrawExpandMark(row);
  DrawIcon(IconRect(row));
  DrawText(TextRect(row));
}

void zut_TableItem::DrawIcon(const CP_Frame& r) {
  if (iconIndex <= 0) return;
  // Centres the icon in the row: a height of 21 leaves (21 - 17) / 2 = 2 pixels above it.
  zut_TableIcons::DrawIcon(iconIndex, r.left, r.top + (r.height - zut_TableIcons::kIconHeight) / 2);
}

void zut_TableListItem::DrawIcon(const CP_Frame& r) {
  if (iconIndex <= 0) return;
  zut_TableIcons::DrawIcon(iconIndex, r.left + 1,
                           r.top + (r.height - zut_TableIcons::kIconHeight) / 2);
}

// Fills behind the label only, or across the whole width when the label is empty, and returns the
// filled area. A label 40 wide in a rectangle 100 wide gives 44, painted from 2 pixels further
// left as 46. The length is capped because the measuring call takes a 16-bit count.
CP_Frame zut_TableItem::DrawSelection(const CP_Frame& textRect) {
  const std::string& label = GetLabel();
  const int32_t width =
      label.empty()
          ? textRect.width
          : std::min<int32_t>(
                textRect.width,
                media::TextWidth(label.data(), 0,
                                 static_cast<int16_t>(std::min<size_t>(label.size(), 32767))) +
                    4);
  const CP_Frame filled{textRect.top + 1, textRect.left - 2, width + 2, textRect.height - 2};
  const media::RGBColor highlight{0x3030, 0x6060, 0xC0C0};
  media::RGBForeColor(&highlight);
  const media::Rect r = media::MakeRect(filled.top, filled.left, filled.Bottom(), filled.Right());
  media::PaintRect(&r);
  return filled;
}

void zut_TableItem::DrawText(const CP_Frame& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  // Must precede the clipping below, which would cut off the 2 pixels the highlight extends to the
  // left.
  if (IsSelected()) (void)DrawSelection(rect);  // best effort: drawn unselected
  const media::Rect clip = media::MakeRect(rect.top, rect.left, rect.Bottom(), rect.Right());
  media::ClipRect(&clip);
  media::ForeColor(IsSelected() ? media::whiteColor : media::blackColor);
  // Centres the text by its font metrics: height 20, ascent 12 and descent 4 put the baseline 14
  // below the top.
  const int32_t base = rect.top + (rect.height + fi.ascent - fi.descent) / 2;
  media::MoveTo(static_cast<int16_t>(rect.left), static_cast<int16_t>(base));
  // Kept because the width measured below must be that of the text drawn, which may have been cut.
  shownLabel_ = CutsLabelToRoom() ? CutTextToWidth(GetLabel(), rect.width) : GetLabel();
  media::DrawUTF8(shownLabel_);
  media::ForeColor(media::blackColor);
  const media::Rect all = media::MakeRect(-32767, -32767, 32767, 32767);
  media::ClipRect(&all);
  // A label beyond the table's width widens what the table scrolls over.
  if (CP_TreeTable* table = GetTable()) {
    const int32_t end =
        rect.left +
        media::TextWidth(shownLabel_.data(), 0,
                         static_cast<int16_t>(std::min<size_t>(shownLabel_.size(), 32767)));
    // Only ever grows the width. With an end of 300 and a width of 250 it becomes 316, so drawing
    // the same row again changes nothing.
    if (end > table->GetImageWidth()) table->SetImageSize(end + 16, table->GetImageHeight());
  }
}

// Searches depth first below this row, not the row itself, and returns the first match. Children
// of another item class are compared but not searched further.
CP_TreeTableItem* zut_TableItem::FindItemByData(const void* node) const {
  for (const auto& child : GetChildren()) {
    if (child->data == node) return child.get();
    if (auto* c = dynamic_cast<zut_TableItem*>(child.get())) {
      if (CP_TreeTableItem* found = c->FindItemByData(node)) return found;
    }
  }
  return nullptr;
}

// Follows first children downwards; a row without children is returned itself, and null stays
// null.
CP_TreeTableItem* FirstLeafItem(CP_TreeTableItem* row) {
  while (row != nullptr && !row->GetChildren().empty()) row = row->GetChildren().front().get();
  return row;
}

// True means only that the table was asked to expand the row, not that anything opened.
bool ExpandTableItem(CP_TreeTableItem* row) {
  if (row == nullptr || row->GetTable() == nullptr) return false;
  row->GetTable()->Expand(row);
  return true;
}
