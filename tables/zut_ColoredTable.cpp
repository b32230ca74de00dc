/*
 * Keeps a tree table's colours, its current row with the marks along that row's path, and the
 * mouse, key and cursor handling around them. SelectItem moves currentRow_ and the onCurrentPath
 * marks together, and a context click borrows it while the menu runs. In the tree-list form an
 * arrow key, or a click beside the expand mark, ends in the row's Chosen and leaves currentRow_ to
 * whoever calls SelectItem next.
 */
#include "tables/zut_ColoredTable.h"

#include <algorithm>
#include <exception>

#include "app/zut_InterfaceColors.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Types.h"
#include "kit/CP_Window.h"
#include "media/QuickDraw.h"
#include "tables/zut_TableItem.h"

namespace {
// A kind's position here is its index in colors_, so the constructor's initialisers must keep this
// order: kind 4 is at index 3 and starts white, kind 5 is at index 4 and starts as kColorGreyEE.
constexpr int32_t kKinds[5] = {0, 1, 2, 4, 5};

// Climbs to the root and keeps overwriting the result, so the highest collapsed ancestor wins. The
// row's own state does not count; null means that no ancestor hides it.
zut_TableItem* TopmostCollapsedAncestor(zut_TableItem* row) {
  zut_TableItem* found = nullptr;
  for (CP_TreeTableItem* p = row->GetParent(); p != nullptr; p = p->GetParent()) {
    if (!p->IsExpanded()) found = dynamic_cast<zut_TableItem*>(p);
  }
  return found;
}
}  // namespace

zut_ColoredTable::zut_ColoredTable(const CP_Frame& frame)
    : CP_TreeTable(frame, kRowHeight, kIndentPerLevel),
      colors_{kColorGrey9D, kColorGreyBD, kColorWhite, kColorWhite, kColorGreyEE} {}

int32_t zut_ColoredTable::SlotOf(int32_t kind) {
  for (int32_t i = 0; i < 5; ++i) {
    if (kKinds[i] == kind) return i;
  }
  return -1;
}

void zut_ColoredTable::SetColor(int32_t kind, const CP_RGBColor& color) {
  if (const int32_t s = SlotOf(kind); s >= 0) colors_[s] = color;
}

CP_RGBColor zut_ColoredTable::GetColor(int32_t kind) const {
  const int32_t s = SlotOf(kind);
  return s >= 0 ? colors_[s] : CP_RGBColor{0, 0, 0};
}

void zut_ColoredTable::SetDefaultBackground(zut_ColoredTable* table) {
  if (table == nullptr) return;
  table->SetBackgroundColor(kColorGreyEF);
  table->InvalidateAll();
}

zut_TableItem* zut_ColoredTable::AddRow(zut_ColoredTable* table, std::unique_ptr<zut_TableItem> row,
                                        zut_TableItem* parent, zut_TableItem* after) {
  if (table == nullptr || row == nullptr) return nullptr;
  auto* added = static_cast<zut_TableItem*>(table->InsertItem(std::move(row), parent, after));
  if (added != nullptr && table->IsVisible()) table->InvalidateAll();
  return added;
}

void zut_ColoredTable::RedrawRow(CP_TreeTableItem* row) {
  if (row == nullptr || !IsVisible()) return;
  const CP_Frame r = GetItemRect(row);
  if (r.height > 0) Invalidate(r);
}

void zut_ColoredTable::SelectItem(zut_ColoredTable* table, zut_TableItem* row) {
  if (table == nullptr || row == table->currentRow_) return;
  if (zut_TableItem* old = table->currentRow_) {
    // Clears marks upwards from the old row until the first row without one. This must precede
    // marking the new path: the two can share ancestors, whose marks would otherwise be lost.
    for (CP_TreeTableItem* p = old; p != nullptr; p = p->GetParent()) {
      auto* item = dynamic_cast<zut_TableItem*>(p);
      if (item == nullptr || item->onCurrentPath != 1) break;
      item->onCurrentPath = 0;
    }
    // A row under a collapsed ancestor is not on screen, so the ancestor standing in for it is
    // redrawn.
    zut_TableItem* hidden = TopmostCollapsedAncestor(old);
    table->RedrawRow(hidden != nullptr ? hidden : old);
  }
  table->currentRow_ = row;
  if (row == nullptr) return;
  for (CP_TreeTableItem* p = row; p != nullptr; p = p->GetParent()) {
    if (auto* item = dynamic_cast<zut_TableItem*>(p)) item->onCurrentPath = 1;
  }
  zut_TableItem* hidden = TopmostCollapsedAncestor(row);
  table->RedrawRow(hidden != nullptr ? hidden : row);
}

namespace {
// The program's cursor for a context menu at hand.
constexpr int16_t kContextMenuCursor = 810;
}  // namespace

void zut_ColoredTable::AdjustCursor(const CP_Point& where) {
  if (!GetLocalFrame().Contains(where)) return;
  CP_Cursor::Set(CP_KeyState::IsDown(CP_Key::Ctrl) && GetContextMenu() != nullptr
                     ? kContextMenuCursor
                     : CP_Cursor::kArrow);
}

void zut_ColoredTable::HandleContextClick(const CP_Point& where) {
  if (CP_Window* window = GetWindow(); window != nullptr && !window->AllowsContextMenus()) return;
  hitRow_ = dynamic_cast<zut_TableItem*>(ItemAt(where));
  // The menu's commands act on the table's row: the row under the click is that row while the
  // menu runs, and the one before comes back afterwards unless a command chose another.
  zut_TableItem* before = currentRow_;
  zut_TableItem* clicked = hitRow_;
  // Stays false when the click misses the rows or hits the current one; then nothing is moved and
  // nothing needs restoring.
  const bool onlyForClick = clicked != nullptr && clicked != before;
  if (onlyForClick) SelectItem(this, clicked);
  CP_TreeTable::HandleContextClick(where);
  if (!onlyForClick || currentRow_ != clicked || before == nullptr) return;
  // A command may have removed rows: only a row still in the table is chosen again.
  bool present = false;
  // The walk compares addresses only, since before may point to a row that is already deleted.
  auto find = [&](auto& self, CP_TreeTableItem* row) -> void {
    if (present) return;
    if (row == before) {
      present = true;
      return;
    }
    for (const auto& child : row->GetChildren()) self(self, child.get());
  };
  for (const auto& root : GetRootItems()) find(find, root.get());
  if (present) SelectItem(this, before);
}

void zut_ColoredTable::DrawBackground(const CP_Frame& area) {
  if (drawingEnabled_) CP_TreeTable::DrawBackground(area);
}

void zut_ColoredTable::Draw(const CP_Frame& area) {
  if (!drawingEnabled_) return;
  // zut_FileTableFileItem::DrawText sets no font or size and measures the one in force, so these
  // come before the rows are drawn.
  media::TextFont(media::applFont);
  media::TextSize(12);
  media::TextMode(media::srcOr);
  media::PenNormal();
  CP_TreeTable::Draw(area);
}

zut_TreeListTable::zut_TreeListTable(const CP_Frame& frame) : zut_ColoredTable(frame) {
  SetBackgroundColor(kColorGreyF7);
}

CP_TreeTableItem* zut_TreeListTable::FindItemByData(zut_TreeListTable* table, const void* node) {
  if (table == nullptr) return nullptr;
  for (CP_TreeTableItem* row : table->GetShownItems()) {
    if (row->data == node) return row;
    // An expanded row's children stand in the shown list themselves, so only collapsed rows are
    // searched below.
    if (!row->IsExpanded()) {
      if (auto* item = dynamic_cast<zut_TableItem*>(row)) {
        if (CP_TreeTableItem* found = item->FindItemByData(node)) return found;
      }
    }
  }
  return nullptr;
}

int32_t zut_TreeListTable::ExpandRootRows(zut_TreeListTable* table) {
  if (table == nullptr) return 0;
  try {
    for (const auto& root : table->GetRootItems()) {
      if (root->HasChildren() && !root->IsExpanded()) table->Expand(root.get());
    }
  } catch (const std::exception&) {
    return media::memFullErr;
  }
  return 0;
}

int32_t zut_TreeListTable::CollapseAll(zut_TreeListTable* table) {
  if (table == nullptr) return 0;
  try {
    // Named with its class because the static method of the same name hides the kit's.
    table->CP_TreeTable::CollapseAll();
  } catch (const std::exception&) {
    return media::memFullErr;
  }
  return 0;
}

bool zut_TreeListTable::HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  if (key != kit_key::Up && key != kit_key::Down)
    return zut_ColoredTable::HandleKeyPress(key, ch, modifiers);
  const std::vector<CP_TreeTableItem*>& shown = GetShownItems();
  if (shown.empty()) return false;
  // From the row the controller shows (the current one), else from the one last stepped to.
  CP_TreeTableItem* from = GetCurrentRow();
  if (from == nullptr || IndexOfShown(from) < 0) from = GetSelectedItem();
  const int32_t at = from != nullptr ? IndexOfShown(from) : -1;
  const int32_t n = static_cast<int32_t>(shown.size());
  // With no starting row at is -1: Down gives min(n - 1, 0) = 0 and Up max(0, -2) = 0, so both
  // choose the first row. At either end to equals at, and the key is consumed without choosing
  // again.
  const int32_t to = key == kit_key::Up ? std::max(0, at - 1) : std::min(n - 1, at + 1);
  if (to == at) return true;
  CP_TreeTableItem* row = shown[static_cast<size_t>(to)];
  // Records the kit's selection, the fallback start for the next step; the qualified name is
  // needed because zut_ColoredTable's static SelectItem hides it.
  CP_TreeTable::SelectItem(row);
  row->Chosen();
  // Choosing may have built the list anew: then the controller has shown what it chose.
  if (IndexOfShown(row) >= 0) ScrollToItem(row);
  return true;
}

void zut_TreeListTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  CP_TreeTableItem* row = ItemAt(where);
  if (row == nullptr) return;
  const int32_t markLeft = row->GetIndent();
  // The mark's range excludes its right edge; a row without children has no such zone and is
  // chosen there too.
  if (row->HasChildren() && where.h >= markLeft &&
      where.h < markLeft + zut_TableItem::kExpandMarkWidth) {
    if (auto* item = dynamic_cast<zut_TableItem*>(row)) {
      item->ToggleExpand();
    } else {
      ToggleExpand(row);
    }
    return;
  }
  row->Chosen();
}
