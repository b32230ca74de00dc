/*
 * Shows the elements of a DICOM data set as a tree and the details of the selected row in two text
 * panes. Refill drops the old rows, takes the parser from the file and calls Fill, which makes the
 * root rows, one per run of elements of a group. Deeper rows are made only when a row's
 * InsertChildrenIntoView runs: a group gives its elements, a sequence its items, and an item group
 * rows again, so nesting can go to any depth. Rows keep element references that mean something
 * only to the parser they came from, so rows and parser must change together. Selection changes
 * made through this class go through ShowSelection, which puts the hints back when no row is
 * selected.
 */
#include "windows/zut_DicomElemTable.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "components/DicomDictionary.h"
#include "dicom_model/dk_DicomElem.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_StaticText.h"
#include "media/Memory.h"
#include "resources/zut_Resources.h"
#include "tables/zut_MultiLine.h"
#include "tables/zut_TableIcons.h"
#include "windows/zut_DicomElemTexts.h"

namespace {

// Pads with zeros to four capital digits: 16 becomes "0010". A 16-bit value never needs more, so
// the buffer is large enough.
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}

// A list entry with its placeholders filled in order: "%s" by the texts, "%d" by the numbers.
std::string Formatted(int16_t entry, const char* fallback, const std::vector<std::string>& texts,
                      const std::vector<int64_t>& numbers = {}) {
  std::string format = GetLocalizedString(res::DataViewTexts, entry);
  // The fallback stands in for a text that is missing from the resources, so a label never comes
  // out blank for that reason.
  if (format.empty()) format = fallback;
  std::string out;
  size_t t = 0, n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // The placeholders are replaced by hand and not by printf, so a translated text that does not
    // match its values does no harm. A "%" at the end or before another letter is copied as it is,
    // and inserted text is not searched again, so a "%s" inside a description stays.
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == 's') {
        // A placeholder without a value left becomes nothing.
        out += t < texts.size() ? texts[t++] : std::string();
        // This steps onto the letter, and the loop's own increment steps past it.
        ++i;
        continue;
      }
      if (c == 'd') {
        out += n < numbers.size() ? std::to_string(numbers[n++]) : std::string();
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

// The elements of a list as references; empty when the list does not read.
std::vector<dicom::DicomElementRef> ElementList(media::ComponentInstance parser,
                                                dicom::DicomElementRef parent) {
  // The references are copied out so that the handle can be disposed of here and callers need not
  // free anything. A null parent, as Fill passes it, stands for the top level of the data set.
  std::vector<dicom::DicomElementRef> out;
  media::Handle list = nullptr;
  if (parser == nullptr || dicom::DicomParserGetElementList(parser, parent, &list) != media::noErr)
    return out;
  const uint32_t n = dicom::ElementListCount(list);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(dicom::ElementListAt(list, i));
  media::DisposeHandle(list);
  return out;
}

// What the table knows of one element before it makes a row for it.
struct ElementFacts {
  dicom::DicomTag tag{};
  std::string description;
  // The dictionary's value representation, while info.vrCode is the one the parser reports. Rows
  // keep both, and the code here goes by the parser's to recognise sequences and items.
  media::FourCC dictionaryVR = 'VRND';
  dicom::DicomElementInfo info{};
};

// Reads the tag, dictionary entry and information of an element; false when the element is to
// be passed over (it does not read, or it is private and private elements are not shown).
bool ReadFacts(media::ComponentInstance parser, dicom::DicomElementRef ref, bool showPrivate,
               ElementFacts* f) {
  if (dicom::DicomParserGetElementTag(parser, ref, &f->tag) != media::noErr) return false;
  // DICOM gives private elements odd group numbers: 0x0029 is private, 0x0028 is not.
  if ((f->tag.group & 1) != 0 && !showPrivate) return false;
  // An element the dictionary does not know is still shown, described as unnamed.
  dicom::DicomTagInfo entry{};
  (void)dicom::FindDicomDictionaryEntry(f->tag.element, f->tag.group, 0, &entry);  // see above
  f->description = entry.name != nullptr ? entry.name : "";
  f->dictionaryVR = entry.vrCode;
  // The information is read last, so after a false answer the facts may be half filled and must
  // not be used.
  return dicom::DicomParserGetElementInfo(parser, ref, &f->info) == media::noErr;
}

// Group rows for the elements of `parentRef`, one per run of elements with the same group.
void AddGroupRows(zut_DicomElemTable* table, zut_TableItem* parentRow,
                  dicom::DicomElementRef parentRef, bool showPrivate) {
  media::ComponentInstance parser = table->GetParser();
  // The row of the run being counted. Groups 0008, 0008, 0010, 0008 give three rows: 0008 with two
  // elements, 0010 with one, and 0008 again with one.
  zut_DicomGroupItem* last = nullptr;
  for (dicom::DicomElementRef ref : ElementList(parser, parentRef)) {
    ElementFacts f;
    // An element passed over does not end a run. InsertChildrenIntoView skips by the same test, so
    // elementCount agrees with the number of rows it makes.
    if (!ReadFacts(parser, ref, showPrivate, &f)) continue;
    if (last != nullptr && last->group == f.tag.group) {
      ++last->elementCount;
      continue;
    }
    auto row = std::make_unique<zut_DicomGroupItem>(parentRef, f.tag.group, showPrivate);
    row->elementCount = 1;
    // The group row later finds the start of its own run by this reference, since the group number
    // alone may occur in several runs.
    row->firstElement = ref;
    row->firstElementNumber = f.tag.element;
    row->description = f.description;
    row->vrCode = f.info.vrCode;
    // The table takes the row over, so the pointer it returns is kept to go on counting in a row
    // that is already in the tree.
    last = static_cast<zut_DicomGroupItem*>(
        zut_ColoredTable::AddRow(table, std::move(row), parentRow));
  }
}

// Leaves the label and the icon to the caller, because sequence items are named and drawn
// differently from plain elements.
std::unique_ptr<zut_DicomElemItem> MakeElementRow(dicom::DicomElementRef ref,
                                                  dicom::DicomElementRef parentRef,
                                                  const ElementFacts& f, bool showPrivate) {
  auto row =
      std::make_unique<zut_DicomElemItem>(ref, parentRef, f.tag.group, f.tag.element, showPrivate);
  row->vr = f.dictionaryVR;
  row->description = f.description;
  row->vrCode = f.info.vrCode;
  return row;
}

// The table's icons among the tables' pictures.
void DrawTableIcon(int16_t icon, const CP_Frame& r) {
  int16_t picture = 0;
  switch (icon) {
    case zut_DicomElemTable::kIconClosed:
      picture = zut_TableIcons::kGroup;
      break;
    case zut_DicomElemTable::kIconOpenGroup:
      picture = zut_TableIcons::kOpenFolder;
      break;
    case zut_DicomElemTable::kIconElement:
      picture = zut_TableIcons::kElement;
      break;
    case zut_DicomElemTable::kIconItem:
      picture = zut_TableIcons::kItem;
      break;
    // An icon number not listed here draws nothing.
    default:
      return;
  }
  // Centres the picture vertically: in a frame 20 high, a picture 16 high would start 2 below the
  // top.
  zut_TableIcons::DrawIcon(picture, r.left, r.top + (r.height - zut_TableIcons::kIconHeight) / 2);
}

void RedrawWhole(zut_ColoredTable* table) {
  if (table == nullptr) return;
  table->Refresh();
  table->InvalidateAll();
}

}  // namespace

// The "0x" is part of the inserted text here, while the formats for element labels and group
// details carry it themselves.
zut_DicomGroupItem::zut_DicomGroupItem(dicom::DicomElementRef parent, uint16_t group,
                                       bool showPrivate)
    : zut_TableItem(Formatted(12, "Group %s", {"0x" + Hex4(group)})),
      parentRef(parent),
      group(group),
      showPrivate(showPrivate) {
  iconIndex = zut_DicomElemTable::kIconClosed;
}

void zut_DicomGroupItem::InsertChildrenIntoView() {
  auto* table = dynamic_cast<zut_DicomElemTable*>(GetColoredTable());
  // A row that already has children is left alone, so opening it a second time does not add them
  // twice.
  if (table == nullptr || !GetChildren().empty()) return;
  media::ComponentInstance parser = table->GetParser();
  // The group's own run of elements: a group met again later (after the pixel data, say) has
  // a row of its own.
  bool inRun = false;
  for (dicom::DicomElementRef ref : ElementList(parser, parentRef)) {
    if (!inRun && ref != firstElement) continue;
    inRun = true;
    ElementFacts f;
    if (!ReadFacts(parser, ref, showPrivate, &f)) continue;
    // The first shown element of another group ends the run; later elements of this group belong
    // to another row.
    if (f.tag.group != group) break;
    auto row = MakeElementRow(ref, parentRef, f, showPrivate);
    row->iconIndex =
        row->HasChildren() ? zut_DicomElemTable::kIconClosed : zut_DicomElemTable::kIconElement;
    // The label has to be set before the row is moved into the table on the next line.
    row->SetLabel(Formatted(1, "0x%s: %s", {Hex4(f.tag.element), f.description}));
    (void)zut_ColoredTable::AddRow(table, std::move(row), this);  // the row is not needed here
  }
  RedrawWhole(table);
}

// The folder follows the row's state, so iconIndex need not change when the group opens or closes.
void zut_DicomGroupItem::DrawIcon(const CP_Frame& iconRect) {
  DrawTableIcon(IsExpanded() ? zut_DicomElemTable::kIconOpenGroup : zut_DicomElemTable::kIconClosed,
                iconRect);
}

void zut_DicomGroupItem::ShowDetails() {
  auto* table = dynamic_cast<zut_DicomElemTable*>(GetColoredTable());
  if (table == nullptr) return;
  // Gives the group number in both notations: group 0x0010 reads "DICOM Group 0x0010 [dec 16]".
  const std::string description =
      Formatted(3, "DICOM Group 0x%s [dec %d]", {Hex4(group)}, {int64_t{group}});
  // A single element has a text of its own, so no translation has to fit both one and many.
  const std::string contents = elementCount == 1 ? Formatted(4, "1 group element found in file", {})
                                                 : Formatted(5, "%d group elements found in file",
                                                             {}, {int64_t{elementCount}});
  table->ShowTexts(description, contents);
}

zut_DicomElemItem::zut_DicomElemItem(dicom::DicomElementRef element, dicom::DicomElementRef parent,
                                     uint16_t group, uint16_t elementNumber, bool showPrivate)
    : elementRef(element),
      parentRef(parent),
      group(group),
      elementNumber(elementNumber),
      showPrivate(showPrivate) {}

// 'VRSQ' marks a sequence, whose children are its items; 'VRS1' marks one item, whose children are
// group rows. Other elements get no children.
void zut_DicomElemItem::InsertChildrenIntoView() {
  auto* table = dynamic_cast<zut_DicomElemTable*>(GetColoredTable());
  if (table == nullptr || !GetChildren().empty()) return;
  media::ComponentInstance parser = table->GetParser();
  if (vrCode == 'VRSQ') {
    int32_t made = 0;
    for (dicom::DicomElementRef ref : ElementList(parser, elementRef)) {
      ElementFacts f;
      if (!ReadFacts(parser, ref, showPrivate, &f)) continue;
      auto row = MakeElementRow(ref, elementRef, f, showPrivate);
      // Only rows that are really made are counted, so the item numbers run 1, 2, 3 without gaps
      // even when an element was passed over.
      row->itemIndex = ++made;
      if (row->vrCode == 'VRS1') {
        row->iconIndex = zut_DicomElemTable::kIconItem;
        row->SetLabel(Formatted(2, "Sequence Item %d", {}, {int64_t{row->itemIndex}}));
      } else {
        row->iconIndex = zut_DicomElemTable::kIconElement;
        row->SetLabel(Formatted(1, "0x%s: %s", {Hex4(f.tag.element), f.description}));
      }
      (void)zut_ColoredTable::AddRow(table, std::move(row), this);  // the row is not needed here
    }
  } else if (vrCode == 'VRS1') {
    // The item takes the place the data set has in Fill: its element is the parent to list and its
    // row the parent of the new group rows.
    AddGroupRows(table, this, elementRef, showPrivate);
  }
  RedrawWhole(table);
}

void zut_DicomElemItem::DrawIcon(const CP_Frame& iconRect) {
  // Only a row with the closed folder changes when it opens; a sequence item keeps its own
  // picture.
  const bool open = iconIndex == zut_DicomElemTable::kIconClosed && IsExpanded();
  DrawTableIcon(open ? int16_t{zut_DicomElemTable::kIconOpenGroup} : iconIndex, iconRect);
}

void zut_DicomElemItem::ShowDetails() {
  auto* table = dynamic_cast<zut_DicomElemTable*>(GetColoredTable());
  if (table == nullptr || table->GetParser() == nullptr) return;
  media::ComponentInstance parser = table->GetParser();
  // The texts are read from the parser anew on each call, so the row stores no values. This is why
  // the parser must still be the one that gave elementRef.
  table->ShowTexts(
      FormatElementText(parser, description, group, elementRef, elementNumber, GetLabel()),
      ElementValueText(parser, elementRef, group, elementNumber));
}

zut_DicomElemTable::zut_DicomElemTable(const CP_Frame& frame) : zut_ColoredTable(frame) {}

// The table keeps plain pointers to the panes, so they must stay alive for as long as it may write
// to them. Either may be null; its text is then skipped and reads back as empty.
void zut_DicomElemTable::SetDetailViews(CP_StaticText* description, zut_MultiLine* contents,
                                        const std::string& descriptionHint,
                                        const std::string& contentsHint) {
  description_ = description;
  contents_ = contents;
  descriptionHint_ = descriptionHint;
  contentsHint_ = contentsHint;
  // Fills the new panes at once, with the selected row's details or the hints.
  ShowSelection();
}

std::string zut_DicomElemTable::GetDescriptionText() const {
  return description_ ? description_->GetText() : std::string();
}

std::string zut_DicomElemTable::GetContentsText() const {
  return contents_ ? contents_->GetText() : std::string();
}

void zut_DicomElemTable::ShowTexts(const std::string& description, const std::string& contents) {
  // The panes break lines at "\n"; a carriage return would show as a stray character.
  auto lines = [](std::string s) {
    // "\r\n" becomes "\n". The lambda works on its own copy, so the caller's text is unchanged.
    std::erase(s, '\r');
    return s;
  };
  if (description_) description_->SetText(lines(description));
  if (contents_) contents_->SetText(lines(contents));
}

void zut_DicomElemTable::SetFile(dk_DicomBaseElem* file) {
  // Only marks the rows as outdated; they stay as they are until Refill. Going back to the earlier
  // file does not clear the mark.
  if (file != file_) needsRefill_ = true;
  file_ = file;
}

void zut_DicomElemTable::SetShowPrivate(bool show) {
  if (show != showPrivate_) needsRefill_ = true;
  showPrivate_ = show;
}

// Adds to whatever rows there are, so Refill empties the table first. The mark is cleared even
// without a parser, since there is then nothing to show.
void zut_DicomElemTable::Fill() {
  needsRefill_ = false;
  if (parser_ == nullptr) return;
  AddGroupRows(this, nullptr, nullptr, showPrivate_);
}

void zut_DicomElemTable::Refill() {
  // The old rows go before the parser is replaced, because their references belong to the old one.
  // The hit row is cleared so that it does not point to a row that is gone.
  RemoveAll();
  SetHitRow(nullptr);
  ShowSelection();
  parser_ = file_ != nullptr ? file_->GetDataSet() : nullptr;
  Fill();
}

void zut_DicomElemTable::ExpandRootRows() {
  // Opens the root groups only; sequences inside them stay closed until they are opened
  // themselves.
  for (const auto& root : GetRootItems()) Expand(root.get());
}

void zut_DicomElemTable::ScrollToTop() {
  const auto& shown = GetShownItems();
  // front() must not be called on an empty list, hence the test.
  if (!shown.empty()) ScrollToItem(shown.front());
}

int32_t zut_DicomElemTable::SelectedRow() {
  const int32_t index = IndexOfShown(GetSelectedItem());
  // Rows count from 1, so the third shown row gives 3. -1 means that nothing is selected or that
  // the selected row is not among those shown.
  return GetSelectedItem() != nullptr && index >= 0 ? index + 1 : -1;
}

void zut_DicomElemTable::SelectRow(int32_t row) {
  const auto& shown = GetShownItems();
  // A number outside the shown rows leaves the selection as it is; the panes are still brought up
  // to date.
  if (row >= 1 && row <= static_cast<int32_t>(shown.size()))
    CP_TreeTable::SelectItem(shown[static_cast<size_t>(row - 1)]);
  ShowSelection();
}

void zut_DicomElemTable::Deselect() {
  ClearSelection();
  ShowSelection();
}

int32_t zut_DicomElemTable::SelectedRowLevel() {
  const auto* row = dynamic_cast<const zut_TableItem*>(GetSelectedItem());
  return row != nullptr ? row->GetLevel() : -1;
}

bool zut_DicomElemTable::SelectedElement(uint16_t* group, uint16_t* element, uint32_t* vr) {
  const auto* row = dynamic_cast<const zut_DicomElemItem*>(GetSelectedItem());
  // Group rows fail the cast and sequence items are turned away here, so only real elements,
  // sequences included, are answered. The outputs are written only when the answer is true.
  if (row == nullptr || row->vrCode == 'VRS1') return false;
  *group = row->group;
  *element = row->elementNumber;
  *vr = row->vrCode;
  return true;
}

void zut_DicomElemTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  CP_TreeTableItem* before = GetSelectedItem();
  zut_ColoredTable::HandleMouseDown(where, modifiers);
  // A click that keeps the same row does not fill the panes again; one that leaves nothing
  // selected brings the hints back.
  if (GetSelectedItem() != before || GetSelectedItem() == nullptr) ShowSelection();
}

bool zut_DicomElemTable::HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  CP_TreeTableItem* before = GetSelectedItem();
  // Up on the first row and Down on the last go nowhere: said as the window says it when it
  // has the keys.
  const int32_t row = SelectedRow();
  // The row is looked up before the key is handled, because handling it may move the selection.
  // After the beep the key still goes on to the base class.
  if ((key == kit_key::Up && row == 1) || (key == kit_key::Down && row == RowCount() && row > 0))
    CP_Beep();
  const bool handled = zut_ColoredTable::HandleKeyPress(key, ch, modifiers);
  if (GetSelectedItem() != before) ShowSelection();
  return handled;
}

void zut_DicomElemTable::ShowSelection() {
  if (CP_TreeTableItem* row = GetSelectedItem()) {
    row->Chosen();
    return;
  }
  if (description_) description_->SetText(descriptionHint_);
  if (contents_) contents_->SetText(contentsHint_);
}
