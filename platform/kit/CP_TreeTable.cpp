/*
 * Keeps a tree of rows and, beside it, shown_, the flat list of rows without a collapsed ancestor,
 * from which drawing, hit testing, scrolling and the keyboard work. Inserting, removing, expanding
 * and collapsing edit that list by whole subtrees, which lie in it as one unbroken run, while
 * ExpandAll and CollapseAll rebuild it. The image height follows from the length of the list.
 * Since the list holds bare pointers to rows the tree owns, rows must leave it before they are
 * destroyed.
 */
#include "kit/CP_TreeTable.h"

#include <algorithm>

#include "media/QuickDraw.h"

namespace {
constexpr int32_t kMarkWidth = 12;  // the expand mark left of a row's label

// An item counts as under itself, so removing the selected row itself also clears the selection.
bool IsUnder(const CP_TreeTableItem* item, const CP_TreeTableItem* ancestor) {
  for (const CP_TreeTableItem* p = item; p; p = p->GetParent()) {
    if (p == ancestor) return true;
  }
  return false;
}
}  // namespace

// The text baseline lies 4 below the row's middle: 13 below the top of a row 18 high.
void CP_TreeTableItem::DrawRow(const CP_Frame& row) {
  const int16_t base = static_cast<int16_t>(row.top + row.height / 2 + 4);
  media::ForeColor(selected_ ? media::whiteColor : media::blackColor);
  if (selected_) {
    const media::RGBColor hi{0x3030, 0x6060, 0xC0C0};
    media::RGBForeColor(&hi);
    const media::Rect r = media::MakeRect(row.top, row.left, row.Bottom(), row.Right());
    media::PaintRect(&r);
    // The highlight's colour is still current after the fill; without this the mark and label
    // would vanish into it.
    media::ForeColor(media::whiteColor);
  }
  const int16_t x = static_cast<int16_t>(row.left + indent_);
  if (HasChildren()) {
    const int16_t cy = static_cast<int16_t>(row.top + row.height / 2);
    media::MoveTo(static_cast<int16_t>(x + 2), cy);
    media::LineTo(static_cast<int16_t>(x + 8), cy);
    // The horizontal stroke alone is the minus of an open row; this upright makes it a plus.
    if (!expanded_) {
      media::MoveTo(static_cast<int16_t>(x + 5), static_cast<int16_t>(cy - 3));
      media::LineTo(static_cast<int16_t>(x + 5), static_cast<int16_t>(cy + 3));
    }
  }
  media::MoveTo(static_cast<int16_t>(x + kMarkWidth + 2), base);
  media::DrawUTF8(label_);
}

// A row height below 1 becomes 1, because ItemAt and Draw divide by it.
CP_TreeTable::CP_TreeTable(const CP_Frame& frame, int32_t rowHeight, int32_t indentPerLevel)
    : CP_View(frame),
      rowHeight_(std::max(1, rowHeight)),
      indentPerLevel_(std::max(0, indentPerLevel)) {
  SetScrollUnit(rowHeight_, rowHeight_);
  SetBackgroundColor(CP_RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
}

CP_TreeTable::~CP_TreeTable() = default;

// Goes depth first, parent before children, and stops at a collapsed row. Rows further down keep
// their own expanded flags, so they come back as they were left.
void CP_TreeTable::AppendShownSubtree(CP_TreeTableItem* item,
                                      std::vector<CP_TreeTableItem*>& out) const {
  out.push_back(item);
  if (!item->expanded_) return;
  for (const auto& c : item->children_) AppendShownSubtree(c.get(), out);
}

// With the head at 3 and shown descendants at 4 and 5 the answer is 6; without any it is index +
// 1.
size_t CP_TreeTable::EndOfShownSubtree(size_t index) const {
  const CP_TreeTableItem* head = shown_[index];
  size_t i = index + 1;
  while (i < shown_.size() && IsUnder(shown_[i], head)) ++i;
  return i;
}

int32_t CP_TreeTable::IndexOfShown(const CP_TreeTableItem* item) const {
  // From the end: a table being filled asks for the row it has just added, and a search from
  // the start would make filling it quadratic in its rows.
  auto it = std::find(shown_.rbegin(), shown_.rend(), item);
  return it == shown_.rend() ? -1 : static_cast<int32_t>(shown_.rend() - it - 1);
}

CP_TreeTableItem* CP_TreeTable::InsertItem(std::unique_ptr<CP_TreeTableItem> item,
                                           CP_TreeTableItem* parent, CP_TreeTableItem* after) {
  // On refusal the row passed in is destroyed, as this method already owns it.
  if (!item || (parent && parent->table_ != this)) return nullptr;
  CP_TreeTableItem* raw = item.get();
  raw->table_ = this;
  raw->parent_ = parent;
  raw->indent_ = parent ? parent->indent_ + indentPerLevel_ : 0;
  auto& siblings = parent ? parent->children_ : roots_;
  // Where among the siblings, and the row the new one follows in display order.
  size_t pos = siblings.size();
  if (after && after == parent) {
    pos = 0;
  } else if (after) {
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [after](const auto& s) { return s.get() == after; });
    // An `after` that is not among the siblings leaves pos at the end.
    if (it != siblings.end()) pos = static_cast<size_t>(it - siblings.begin()) + 1;
  }
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));

  // Indices right after the row it follows: its previous sibling's whole shown subtree, or
  // its parent. (Scanning for the first row of another indent would put it among the
  // previous sibling's own children when those are expanded.)
  const bool parentShown = !parent || (parent->expanded_ && IndexOfShown(parent) >= 0);
  if (parentShown) {
    size_t at = 0;
    if (pos > 0) {
      // The previous sibling is sure to be in shown_, since the parent is shown and open. If it
      // stands at 3 with two shown descendants, the new row goes in at 6.
      at = EndOfShownSubtree(static_cast<size_t>(IndexOfShown(siblings[pos - 1].get())));
    } else if (parent) {
      at = static_cast<size_t>(IndexOfShown(parent)) + 1;
    }
    std::vector<CP_TreeTableItem*> sub;
    AppendShownSubtree(raw, sub);
    shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(at), sub.begin(), sub.end());
    InvalidateAll();
  } else if (parent && IndexOfShown(parent) >= 0) {
    // The parent's expand mark appears.
    InvalidateAll();
  }
  UpdateImageSize();
  return raw;
}

// Must run while the removed rows still exist, as IsUnder reads their parent links.
void CP_TreeTable::ForgetSelection(CP_TreeTableItem* removedRoot) {
  if (selected_ && IsUnder(selected_, removedRoot)) selected_ = nullptr;
}

// Both shown_ and selected_ let go of the subtree before erase_if destroys it, children included;
// from then on `item` dangles for the caller too.
void CP_TreeTable::RemoveItem(CP_TreeTableItem* item) {
  if (!item || item->table_ != this) return;
  const int32_t at = IndexOfShown(item);
  if (at >= 0) {
    const size_t end = EndOfShownSubtree(static_cast<size_t>(at));
    shown_.erase(shown_.begin() + at, shown_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  ForgetSelection(item);
  auto& siblings = item->parent_ ? item->parent_->children_ : roots_;
  std::erase_if(siblings, [item](const auto& s) { return s.get() == item; });
  UpdateImageSize();
  InvalidateAll();
}

void CP_TreeTable::RemoveAll() {
  shown_.clear();
  selected_ = nullptr;
  roots_.clear();
  UpdateImageSize();
  InvalidateAll();
}

void CP_TreeTable::Expand(CP_TreeTableItem* item) {
  if (!item || item->expanded_ || item->table_ != this) return;
  // Children made on demand are added while the row still counts as closed, so InsertItem keeps
  // them out of shown_. Were the flag set first, the insertion below would list them a second
  // time.
  item->InsertChildrenIntoView();
  item->expanded_ = true;
  const int32_t at = IndexOfShown(item);
  // A row hidden under a collapsed ancestor just keeps its flag; its children appear once it is
  // shown itself.
  if (at < 0) return;
  std::vector<CP_TreeTableItem*> sub;
  for (const auto& c : item->children_) AppendShownSubtree(c.get(), sub);
  shown_.insert(shown_.begin() + at + 1, sub.begin(), sub.end());
  UpdateImageSize();
  InvalidateAll();
}

void CP_TreeTable::Collapse(CP_TreeTableItem* item) {
  if (!item || !item->expanded_ || item->table_ != this) return;
  const int32_t at = IndexOfShown(item);
  if (at >= 0) {
    const size_t end = EndOfShownSubtree(static_cast<size_t>(at));
    // The row itself stays: with it at 2 and end at 6, entries 3 to 5 go. A selected descendant
    // remains selected though hidden.
    shown_.erase(shown_.begin() + at + 1, shown_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  item->expanded_ = false;
  UpdateImageSize();
  InvalidateAll();
}

void CP_TreeTable::ToggleExpand(CP_TreeTableItem* item) {
  if (!item) return;
  if (item->expanded_) {
    Collapse(item);
  } else {
    Expand(item);
  }
}

// The loop over children_ starts after InsertChildrenIntoView, so rows made on demand are opened
// in their turn. The shown list is built once at the end instead of being spliced row by row.
void CP_TreeTable::ExpandAll() {
  auto walk = [](auto&& self, CP_TreeTableItem* i) -> void {
    if (i->HasChildren() && !i->expanded_) {
      i->InsertChildrenIntoView();
      i->expanded_ = true;
    }
    for (const auto& c : i->children_) self(self, c.get());
  };
  for (const auto& r : roots_) walk(walk, r.get());
  shown_.clear();
  for (const auto& r : roots_) AppendShownSubtree(r.get(), shown_);
  UpdateImageSize();
  InvalidateAll();
}

// Flags are cleared at every depth, so a row opened later shows its children closed.
void CP_TreeTable::CollapseAll() {
  auto walk = [](auto&& self, CP_TreeTableItem* i) -> void {
    i->expanded_ = false;
    for (const auto& c : i->children_) self(self, c.get());
  };
  for (const auto& r : roots_) walk(walk, r.get());
  shown_.clear();
  for (const auto& r : roots_) shown_.push_back(r.get());
  UpdateImageSize();
  InvalidateAll();
}

// The product is taken in 64 bits and capped, so a very long table cannot wrap to a negative
// height.
void CP_TreeTable::UpdateImageSize() {
  const int64_t h = int64_t{rowHeight_} * static_cast<int64_t>(shown_.size());
  SetImageSize(GetFrame().width, static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
}

// At 18 per row and scrolled by 20, row 3 has its top at 3 * 18 - 20 = 34. A row that is not shown
// gets an all-zero frame.
CP_Frame CP_TreeTable::GetItemRect(const CP_TreeTableItem* item) const {
  const int32_t at = IndexOfShown(item);
  if (at < 0) return CP_Frame{};
  const int64_t top = int64_t{at} * rowHeight_ - GetScrollPosition().v;
  return CP_Frame{static_cast<int32_t>(top), 0, GetFrame().width, rowHeight_};
}

CP_TreeTableItem* CP_TreeTable::ItemAt(const CP_Point& local) const {
  const int64_t y = int64_t{local.v} + GetScrollPosition().v;
  // A negative y must be refused before dividing: division truncates towards zero, so -5 / 18
  // would hit row 0.
  if (y < 0 || local.h < 0 || local.h >= GetFrame().width) return nullptr;
  const int64_t row = y / rowHeight_;
  return row < static_cast<int64_t>(shown_.size()) ? shown_[static_cast<size_t>(row)] : nullptr;
}

// The table's pointer and the row's own flag change together, because DrawRow looks at the flag
// alone.
void CP_TreeTable::SelectItem(CP_TreeTableItem* item) {
  if (item == selected_) return;
  if (selected_) selected_->selected_ = false;
  selected_ = item;
  if (selected_) selected_->selected_ = true;
  InvalidateAll();
}

void CP_TreeTable::ClearSelection() { SelectItem(nullptr); }

// Moves no further than needed to bring the row in. In a view 100 high at position 0, row 10 ends
// at 11 * 18 = 198, so the view scrolls to 98.
void CP_TreeTable::ScrollToItem(const CP_TreeTableItem* item) {
  const int32_t at = IndexOfShown(item);
  if (at < 0) return;
  const int64_t top = int64_t{at} * rowHeight_;
  const int32_t v = GetScrollPosition().v;
  if (top < v) {
    ScrollTo(GetScrollPosition().h, static_cast<int32_t>(top));
  } else if (top + rowHeight_ > int64_t{v} + GetFrame().height) {
    ScrollTo(GetScrollPosition().h, static_cast<int32_t>(top + rowHeight_ - GetFrame().height));
  }
}

// Draws just the rows that meet the area: scrolled by 20, an area from 0 to 100 covers rows 20 /
// 18 = 1 to 120 / 18 = 6, the first of them starting at -2.
void CP_TreeTable::Draw(const CP_Frame& area) {
  if (shown_.empty()) return;
  const int32_t v = GetScrollPosition().v;
  const int64_t first = std::max<int64_t>(0, (int64_t{v} + area.top) / rowHeight_);
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(shown_.size()) - 1,
                                         (int64_t{v} + area.Bottom()) / rowHeight_);
  for (int64_t i = first; i <= last; ++i) {
    const int32_t top = static_cast<int32_t>(i * rowHeight_ - v);
    shown_[static_cast<size_t>(i)]->DrawRow(CP_Frame{top, 0, GetFrame().width, rowHeight_});
  }
}

// With an indent of 19, h from 19 to 30 is the expand mark; a click there leaves the selection
// alone.
void CP_TreeTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  CP_TreeTableItem* item = ItemAt(where);
  if (!item) {
    ClearSelection();
    return;
  }
  // A click on the expand mark opens or closes the row; elsewhere it selects.
  if (item->HasChildren() && where.h >= item->indent_ && where.h < item->indent_ + kMarkWidth) {
    ToggleExpand(item);
    return;
  }
  SelectItem(item);
}

void CP_TreeTable::HandleDoubleClick(const CP_Point& where, int32_t modifiers) {
  if (CP_TreeTableItem* item = ItemAt(where)) item->Chosen();
}

// With nothing selected, or the selected row hidden, `at` is -1 and both Up and Down select row 0.
// Right and Left count as handled even without a selection.
bool CP_TreeTable::HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  const int32_t at = selected_ ? IndexOfShown(selected_) : -1;
  const int32_t n = static_cast<int32_t>(shown_.size());
  if (n == 0) return false;
  switch (key) {
    case kit_key::Up:
      SelectItem(shown_[static_cast<size_t>(std::max(0, at - 1))]);
      break;
    case kit_key::Down:
      SelectItem(shown_[static_cast<size_t>(std::min(n - 1, at + 1))]);
      break;
    case kit_key::Right:
      if (selected_) Expand(selected_);
      break;
    case kit_key::Left:
      if (selected_) Collapse(selected_);
      break;
    default:
      return false;
  }
  if (selected_) ScrollToItem(selected_);
  return true;
}
