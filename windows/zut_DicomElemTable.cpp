#include "windows/zut_DicomElemTable.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "components/DicomDictionary.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "kit/CP_StaticText.h"
#include "media/Memory.h"
#include "tables/zut_MultiLine.h"

namespace {

constexpr uint32_t kGroupRow = 0xFFFFFFFF;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItemElement = 0xE000;
constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr int16_t kDataViewTexts = 1219;
constexpr int16_t kGroupText = 12;  // "Group %s"
constexpr int16_t kItemText = 13;   // "Item %d"

// A row title from its list entry, the value put in place of its one placeholder.
std::string Titled(int16_t entry, const char* fallback, const std::string& value) {
  std::string text = GetLocalizedString(kDataViewTexts, entry);
  if (text.empty()) text = fallback;
  const size_t at = text.find('%');
  if (at != std::string::npos && at + 1 < text.size()) text.replace(at, 2, value);
  return text;
}

// A row: a group (element kGroupRow), an item of a sequence, or an element with its texts.
class ElemRow : public CP_TreeTableItem {
 public:
  ElemRow(std::string label, int32_t depth) : CP_TreeTableItem(std::move(label)), depth(depth) {}
  int32_t depth;
  uint16_t group = 0;
  uint32_t element = kGroupRow;
  uint32_t vr = 0;
  std::string description;
  std::string contents;
};

std::string Hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
  return text;
}

std::string VRText(media::FourCC vr) {
  // The codes are 'VR' followed by the two letters.
  const char a = static_cast<char>((vr >> 8) & 0xFF), b = static_cast<char>(vr & 0xFF);
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return "--";
  return std::string{a, b};
}

// Values whose bytes are no text: their size is shown instead.
bool IsBulkVR(media::FourCC vr) {
  constexpr media::FourCC kBulk[] = {media::MakeFourCC("VROB"), media::MakeFourCC("VROW"),
                                     media::MakeFourCC("VROF"), media::MakeFourCC("VROD"),
                                     media::MakeFourCC("VROL"), media::MakeFourCC("VRUN"),
                                     media::MakeFourCC("VROV")};
  return std::find(std::begin(kBulk), std::end(kBulk), vr) != std::end(kBulk);
}

std::string ValueText(media::ComponentInstance ci, dicom::DicomElementRef ref, uint32_t number) {
  media::Handle text = nullptr;
  if (dicom::DicomParserGetElementText(ci, ref, static_cast<int32_t>(number), &text) !=
          media::noErr ||
      text == nullptr)
    return {};
  std::string s(*text, static_cast<size_t>(media::GetHandleSize(text)));
  media::DisposeHandle(text);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<dicom::DicomElementRef> Children(media::ComponentInstance ci,
                                             dicom::DicomElementRef ref) {
  std::vector<dicom::DicomElementRef> out;
  media::Handle list = nullptr;
  if (dicom::DicomParserGetElementList(ci, ref, &list) != media::noErr) return out;
  const uint32_t n = dicom::ElementListCount(list);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(dicom::ElementListAt(list, i));
  media::DisposeHandle(list);
  return out;
}

class Filler {
 public:
  Filler(zut_DicomElemTable& table, media::ComponentInstance ci, bool showPrivate)
      : table_(table), ci_(ci), showPrivate_(showPrivate) {}

  void AddElements(CP_TreeTableItem* parent, dicom::DicomElementRef parentRef, int32_t depth) {
    if (depth > zut_DicomElemTable::kMaxDepth) return;
    int32_t item = 0;
    for (dicom::DicomElementRef ref : Children(ci_, parentRef)) {
      dicom::DicomTag tag{};
      if (dicom::DicomParserGetElementTag(ci_, ref, &tag) != media::noErr) continue;
      if (tag.group == kItemGroup) {
        if (tag.element != kItemElement) continue;  // delimiters
        auto row =
            std::make_unique<ElemRow>(Titled(kItemText, "Item %d", std::to_string(++item)), depth);
        row->group = tag.group;
        row->element = tag.element;
        CP_TreeTableItem* added = table_.InsertItem(std::move(row), parent);
        AddElements(added, ref, depth + 1);
        continue;
      }
      if ((tag.group & 1) != 0 && !showPrivate_) continue;
      CP_TreeTableItem* under = parent;
      if (parentRef == nullptr) under = GroupRow(tag.group);
      AddElement(under, ref, tag, parentRef == nullptr ? 1 : depth);
    }
  }

 private:
  CP_TreeTableItem* GroupRow(uint16_t group) {
    if (groupRow_ != nullptr && group == lastGroup_) return groupRow_;
    auto row = std::make_unique<ElemRow>(Titled(kGroupText, "Group %s", Hex4(group)), 0);
    row->group = group;
    groupRow_ = table_.InsertItem(std::move(row), nullptr);
    lastGroup_ = group;
    return groupRow_;
  }

  void AddElement(CP_TreeTableItem* parent, dicom::DicomElementRef ref, const dicom::DicomTag& tag,
                  int32_t depth) {
    dicom::DicomElementInfo info{};
    const bool known = dicom::DicomParserGetElementInfo(ci_, ref, &info) == media::noErr;
    dicom::DicomTagInfo entry{};
    (void)dicom::FindDicomDictionaryEntry(tag.element, tag.group, 0, &entry);
    const std::string name =
        entry.name != nullptr && entry.name[0] != '\0' ? entry.name : "Unknown";
    const std::string id = "(" + Hex4(tag.group) + "," + Hex4(tag.element) + ")";
    const bool sequence = known && info.vrCode == media::MakeFourCC("VRSQ");
    const uint32_t tagValue = (uint32_t{tag.group} << 16) | tag.element;

    std::string contents;
    if (!known || sequence) {
    } else if (IsBulkVR(info.vrCode) || tagValue == kPixelDataTag) {
      contents = info.valueLength == 0xFFFFFFFF
                     ? "(encapsulated)"
                     : "(" + std::to_string(info.valueLength) + " bytes)";
    } else {
      const uint32_t count = std::min(info.valueCount, zut_DicomElemTable::kMaxValuesShown);
      for (uint32_t v = 1; v <= count; ++v) {
        if (v > 1) contents += "\\";
        contents += ValueText(ci_, ref, v);
      }
      if (info.valueCount > count) contents += "\\...";
    }
    std::string label = id + "  " + name + "  " + (known ? VRText(info.vrCode) : "--");
    if (!contents.empty()) label += "  " + contents.substr(0, 120);
    auto row = std::make_unique<ElemRow>(label, depth);
    row->group = tag.group;
    row->element = tag.element;
    row->vr = known ? info.vrCode : 0;
    row->description = id + " " + name + "\nVR " + (known ? VRText(info.vrCode) : "--") + ", VM " +
                       std::to_string(known ? info.valueCount : 0) + ", length " +
                       (known && info.valueLength != 0xFFFFFFFF ? std::to_string(info.valueLength)
                                                                : std::string("undefined"));
    row->contents = contents;
    CP_TreeTableItem* added = table_.InsertItem(std::move(row), parent);
    if (sequence) AddElements(added, ref, depth + 1);
  }

  zut_DicomElemTable& table_;
  media::ComponentInstance ci_;
  bool showPrivate_;
  CP_TreeTableItem* groupRow_ = nullptr;
  uint16_t lastGroup_ = 0;
};

}  // namespace

zut_DicomElemTable::zut_DicomElemTable(const CP_Frame& frame) : CP_TreeTable(frame, 18, 19) {}

void zut_DicomElemTable::SetDetailViews(CP_StaticText* description, zut_MultiLine* contents,
                                        const std::string& descriptionHint,
                                        const std::string& contentsHint) {
  description_ = description;
  contents_ = contents;
  descriptionHint_ = descriptionHint;
  contentsHint_ = contentsHint;
  ShowSelection();
}

std::string zut_DicomElemTable::GetDescriptionText() const {
  return description_ ? description_->GetText() : std::string();
}

std::string zut_DicomElemTable::GetContentsText() const {
  return contents_ ? contents_->GetText() : std::string();
}

void zut_DicomElemTable::Refill() {
  RemoveAll();
  ShowSelection();
  if (file_ == nullptr) return;
  media::ComponentInstance ci = file_->GetDataSet();
  if (ci == nullptr) return;
  Filler(*this, ci, showPrivate_).AddElements(nullptr, nullptr, 1);
  ExpandRootRows();
}

void zut_DicomElemTable::ExpandRootRows() {
  for (const auto& root : GetRootItems()) Expand(root.get());
}

void zut_DicomElemTable::ScrollToTop() {
  const auto& shown = GetShownItems();
  if (!shown.empty()) ScrollToItem(shown.front());
}

int32_t zut_DicomElemTable::SelectedRow() {
  const int32_t index = IndexOfShown(GetSelectedItem());
  return GetSelectedItem() != nullptr && index >= 0 ? index + 1 : -1;
}

void zut_DicomElemTable::SelectRow(int32_t row) {
  const auto& shown = GetShownItems();
  if (row >= 1 && row <= static_cast<int32_t>(shown.size()))
    SelectItem(shown[static_cast<size_t>(row - 1)]);
  ShowSelection();
}

void zut_DicomElemTable::Deselect() {
  ClearSelection();
  ShowSelection();
}

int32_t zut_DicomElemTable::SelectedRowLevel() {
  const auto* row = dynamic_cast<const ElemRow*>(GetSelectedItem());
  return row != nullptr ? row->depth : -1;
}

bool zut_DicomElemTable::SelectedElement(uint16_t* group, uint16_t* element, uint32_t* vr) {
  const auto* row = dynamic_cast<const ElemRow*>(GetSelectedItem());
  if (row == nullptr || row->element == kGroupRow || row->group == kItemGroup) return false;
  *group = row->group;
  *element = static_cast<uint16_t>(row->element);
  *vr = row->vr;
  return true;
}

void zut_DicomElemTable::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  CP_TreeTable::HandleMouseDown(where, modifiers);
  ShowSelection();
}

void zut_DicomElemTable::ShowSelection() {
  const auto* row = dynamic_cast<const ElemRow*>(GetSelectedItem());
  if (description_) description_->SetText(row ? row->description : descriptionHint_);
  if (contents_) contents_->SetText(row ? row->contents : contentsHint_);
}
