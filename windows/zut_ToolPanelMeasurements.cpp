// The measurements pane's table of the current frame's shapes and its ultrasound region
// block: which region the selected measurement belongs to, and that region's type and units.

#include <cstdio>
#include <string>

#include "app/zut_Commands.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_StaticText.h"
#include "media/MediaTypes.h"
#include "resources/zut_Resources.h"
#include "tables/zut_MeasurementsTable.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_RegionMenus.h"
#include "windows/zut_ToolPanel.h"

namespace {
constexpr int16_t kNotApplicable = 65;  // in res::MeasurementTexts
constexpr int16_t kNoRegionsFound = 7;
constexpr int16_t kNoValue = 29;        // "--"; the spatial formats follow it
constexpr int16_t kFirstUnitText = 35;  // "pixels"; the other unit codes follow it
// Entries 29 to 34 hold the spatial formats, so offset 5 is the last one before the unit texts
// begin at 35.
constexpr int32_t kLastSpatialFormat = 5;
constexpr int32_t kLastUnitCode = 12;
constexpr int32_t kCentimetres = 3;
constexpr media::FourCC kCalibrationLine = media::MakeFourCC("klbr");

// The text of a list entry, "--" when the list has none.
std::string TextOr(int16_t list, int32_t entry, int32_t offset, int32_t last) {
  // The check keeps an offset from running into a neighbouring group of texts: a spatial format of
  // 6 would otherwise read entry 35, which is "pixels".
  if (offset < 0 || offset > last) return GetLocalizedString(res::RegionTexts, kNoValue);
  std::string text = GetLocalizedString(list, static_cast<int16_t>(entry + offset));
  return text.empty() ? std::string("--") : text;
}

CP_MenuItem Item(const std::string& text, CommandT command, bool enabled = true) {
  CP_MenuItem item;
  item.text = text;
  item.command = command;
  item.enabled = enabled;
  return item;
}

// Goes by the selected flag and takes the first flagged shape in list order; positions count from
// 1. Gives null without a frame or a flagged shape.
BaseMeasurement* SelectedShapeOf(dk_FrameInfo* f) {
  if (!f) return nullptr;
  const ShapeList& list = f->shapes.List();
  for (int32_t p = 1; p <= list.Count(); ++p)
    if (list.GetShapeAt(p)->selected) return list.GetShapeAt(p);
  return nullptr;
}
}  // namespace

// Index 0 is the region's type, 1 its horizontal units and 2 its vertical units, the order
// SetRegionValues writes them in. Another index or an absent text pane gives an empty string.
std::string zut_ToolPanel::GetRegionValueText(int32_t k) const {
  if (k < 0 || k > 2 || !regionValues_[k]) return {};
  return regionValues_[k]->GetText();
}

void zut_ToolPanel::SetRegionValues(const std::string& type, const std::string& unitsX,
                                    const std::string& unitsY) {
  const std::string* texts[3] = {&type, &unitsX, &unitsY};
  for (int32_t k = 0; k < 3; ++k)
    if (regionValues_[k]) regionValues_[k]->SetText(*texts[k]);
}

// Edits the menu the popup already holds: items are taken off the end until at most one is left,
// then a disabled "no regions" item is added and item 1 is disabled and shown.
void zut_ToolPanel::ClearRegionsMenu() {
  CP_PopupMenu* popup = Popup(ctl::RegionPopup);
  if (!popup) return;
  std::shared_ptr<CP_Menu> menu = popup->GetMenu();
  while (menu->CountItems() > 1) menu->RemoveItem(menu->CountItems());
  menu->AppendItem(Item(GetLocalizedString(res::RegionTexts, kNoRegionsFound), 0, false));
  if (CP_MenuItem* first = menu->GetItem(1)) first->enabled = false;
  popup->SetValue(1, false);
  const std::string na = GetLocalizedString(res::MeasurementTexts, kNotApplicable);
  SetRegionValues(na, na, na);
}

void zut_ToolPanel::FillRegionsMenu(int32_t count, const UltrasoundRegion* regions) {
  CP_PopupMenu* popup = Popup(ctl::RegionPopup);
  if (!popup) return;
  // A new menu replaces the old one whole. Choosing the shown item and enabling the regions is
  // left to UpdateRegionInfo.
  auto menu = std::make_shared<CP_Menu>(499, "");
  FillUSRegionsMenu(menu.get(), count, regions);
  popup->SetMenu(menu);
}

// Gives the region block its room by moving the table's top edge down and shortening it by the
// same amount, so the bottom edge stays put. The usBlockShown_ flag lets each shift happen once
// per change, however often this is called; without it the table would shrink at every refresh.
void zut_ToolPanel::UpdateUSRegionsBlock(zut_ImageWin& w) {
  if (!tableFrame_ || !regionBlock_) return;
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  const bool regions = s && s->IsUltrasound() && s->GetUltrasoundRegions() != nullptr;
  const CP_Frame f = tableFrame_->GetFrame();
  CP_PopupMenu* popup = Popup(ctl::RegionPopup);
  if (regions) {
    if (!usBlockShown_) {
      tableFrame_->SetFrame(
          CP_Frame{f.top + kUSBlockHeight, f.left, f.width, f.height - kUSBlockHeight});
      regionBlock_->Show();
      usBlockShown_ = true;
    }
    if (popup) popup->Show();
    ClearRegionsMenu();
    FillRegionsMenu(s->GetUltrasoundRegionCount(), s->GetUltrasoundRegions());
    // Comes after the menu is filled, because it enables items and sets the value in the menu the
    // popup holds at that moment.
    UpdateRegionInfo(w);
    return;
  }
  if (usBlockShown_) {
    regionBlock_->Hide();
    tableFrame_->SetFrame(
        CP_Frame{f.top - kUSBlockHeight, f.left, f.width, f.height + kUSBlockHeight});
    usBlockShown_ = false;
  }
  if (popup) popup->Hide();
}

// Brings the popup, the selected measurement's stored region and the three value texts into
// agreement. Without a selected shape the menu becomes a single disabled item and the texts show
// "--".
void zut_ToolPanel::UpdateRegionInfo(zut_ImageWin& w) {
  CP_PopupMenu* popup = Popup(ctl::RegionPopup);
  if (!popup) return;
  const std::string none = TextOr(res::RegionTexts, kNoValue, 0, 0);
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  BaseMeasurement* m = s ? SelectedShapeOf(w.GetController().GetCurrentFrameInfo()) : nullptr;
  if (!m) {
    auto menu = std::make_shared<CP_Menu>(499, "");
    menu->AppendItem(Item(GetLocalizedString(res::MeasurementTexts, kNotApplicable), 0, false));
    popup->SetMenu(menu);
    popup->SetValue(1, false);
    SetRegionValues(none, none, none);
    return;
  }
  ImageWinMeasurePort& port = w.GetMeasurePort();
  // The sequence can't be null here, since a measurement is looked up only when there is one.
  const UltrasoundRegion* regions = s->GetUltrasoundRegions();
  const int32_t n = regions ? s->GetUltrasoundRegionCount() : 0;
  const int32_t current = port.GetRegion(m);
  // A stored index is dropped, with -1 for no region, when it is past the list's end or the shape
  // no longer lies in that region. The range test comes first so that regions[current] is read
  // only for a valid index.
  if (current >= 0 && (current >= n || !port.LiesInRegion(m, regions[current])))
    port.SetRegion(m, -1);
  std::shared_ptr<CP_Menu> menu = popup->GetMenu();
  const bool capable = port.CanBelongToRegion(m);
  const bool outside = port.IsOutsideRegions(m);
  int32_t counted = 0, highest = 0, centimetres = 0;
  // Runs from the last region down, so the first hit is the highest-numbered one. With four
  // regions and a shape inside 2 and 4, highest is 4; if only region 2 has centimetres in both
  // directions, it is chosen, the popup shows item 4 and index 1 is stored.
  for (int32_t k = n; k >= 1; --k) {
    const UltrasoundRegion& r = regions[k - 1];
    const bool inside = capable && port.LiesInRegion(m, r);
    // Region k, counted from 1, is menu item k + 2. Enabling comes before the test for outside, so
    // a measurement marked as outside can still be given a region that contains it.
    if (CP_MenuItem* item = menu->GetItem(k + 2)) item->enabled = inside;
    if (!inside || outside) continue;
    ++counted;
    if (highest == 0) highest = k;
    if (centimetres == 0 && r.physicalUnitsXDirection == kCentimetres &&
        r.physicalUnitsYDirection == kCentimetres)
      centimetres = k;
  }
  const int32_t chosen = centimetres != 0 ? centimetres : highest;
  popup->SetValue(counted == 0 ? 1 : chosen + 2, false);
  if (counted != 0) port.SetRegion(m, chosen - 1);

  const int32_t region = port.GetRegion(m);
  // A measurement marked as outside shows "--" whatever index the port returns for it.
  if (outside || region < 0 || region >= n) {
    SetRegionValues(none, none, none);
    return;
  }
  const UltrasoundRegion& r = regions[region];
  // A unit code is an offset from entry 35: code 3 reads entry 38, while 13 is past the last code
  // and gives "--".
  SetRegionValues(
      TextOr(res::RegionTexts, kNoValue, r.regionSpatialFormat, kLastSpatialFormat),
      TextOr(res::RegionTexts, kFirstUnitText, r.physicalUnitsXDirection, kLastUnitCode),
      TextOr(res::RegionTexts, kFirstUnitText, r.physicalUnitsYDirection, kLastUnitCode));
}

void zut_ToolPanel::RegionPopupChanged(zut_ImageWin& w) {
  CP_PopupMenu* popup = Popup(ctl::RegionPopup);
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  dk_FrameInfo* f = w.GetController().GetCurrentFrameInfo();
  BaseMeasurement* m = s ? SelectedShapeOf(f) : nullptr;
  ImageWinMeasurePort& port = w.GetMeasurePort();
  if (!m || !popup || !port.CanBelongToRegion(m)) return;
  const int32_t item = popup->GetValue();
  // Item 1 stands for outside all regions.
  if (item == 1) {
    if (port.IsOutsideRegions(m)) return;
    port.SetOutsideRegions(m, true);
  } else {
    // Item 3 is region 0. Item 2 gives -1 and is turned away by the range test below.
    const int32_t region = item - 3;
    if (region < 0 || region >= s->GetUltrasoundRegionCount()) return;
    if (port.GetRegion(m) == region && !port.IsOutsideRegions(m)) return;
    port.SetRegion(m, region);
    port.SetOutsideRegions(m, false);
  }
  UpdateRegionInfo(w);
  w.NotifyShapesChanged(m->sharedByAllFrames ? -1 : 0);
}

// Collects the rows first and touches the table only if they differ from what it lists. Without a
// sequence or frame the rows stay empty, which clears a table that had some.
void zut_ToolPanel::FillMeasurementsTable(zut_ImageWin& w) {
  if (!table_) return;
  table_->SetOwner(&w);
  // Both callbacks hold the window by reference, so it must outlive their use. They are set anew
  // on each call, even when the rows turn out unchanged.
  table_->labelOf = [&w](BaseMeasurement* shape) {
    return w.GetMeasurePort().GetDescription(shape);
  };
  table_->deleteKey = [&w] { return w.DeleteFromMeasurementsTable(); };
  dk_SequenceBase* s = w.GetController().GetCurrentSequence();
  dk_FrameInfo* f = s ? w.GetController().GetCurrentFrameInfo() : nullptr;
  std::vector<ListedMeasurement> rows;
  int32_t selectedRow = 0;
  if (f) {
    ImageWinMeasurePort& port = w.GetMeasurePort();
    const ShapeList& list = f->shapes.List();
    // The shapes' labels take their ultrasound calibration from the sequence they are listed
    // in (a shape copied from another sequence would still name that one).
    list.ForEach([s](BaseMeasurement* shape) { shape->sequence = s; });
    BaseMeasurement* selected = f->shapes.GetCurrentShape();
    for (int32_t p = 1; p <= list.Count(); ++p) {
      BaseMeasurement* shape = list.GetShapeAt(p);
      if (shape->GetKind() == kCalibrationLine || port.IsEmpty(shape)) continue;
      rows.push_back({shape, shape->selected != 0, port.GetDescription(shape)});
      // Taken after the row is added, so it counts from 1 and skips the shapes left out: with a
      // calibration line second, the third shape is row 2. It stays 0 when the current shape isn't
      // listed.
      if (shape == selected) selectedRow = static_cast<int32_t>(rows.size());
    }
  }
  // Every frame step refreshes the panel: a table that already lists these rows as they are
  // is left as drawn, rather than filled and drawn again for nothing.
  bool same = rows == listedMeasurements_ &&
              table_->RowCount() == static_cast<int32_t>(rows.size()) &&
              table_->SelectedRow() == selectedRow;
  // The table's own shapes are compared too, not just the remembered rows. The row counts are
  // already known to match, so each row asked for exists.
  for (size_t r = 0; same && r < rows.size(); ++r)
    same = table_->ShapeAt(static_cast<int32_t>(r) + 1) == rows[r].shape;
  if (same) return;
  table_->RemoveAll();
  for (const ListedMeasurement& row : rows) table_->AddRow(row.shape);
  // The rows are moved away here and must not be read below this line.
  listedMeasurements_ = std::move(rows);
  if (!f) return;
  table_->SelectRow(selectedRow);
  table_->InvalidateAll();
}

// The row's own shape is selected: the table leaves out calibration lines and shapes still
// being drawn, so a row number is not a position in the frame's list.
void zut_ToolPanel::SelectMeasurementRow(zut_ImageWin& w, int32_t row) {
  dk_FrameInfo* f =
      w.GetController().GetCurrentSequence() ? w.GetController().GetCurrentFrameInfo() : nullptr;
  BaseMeasurement* shape = table_ ? table_->ShapeAt(row) : nullptr;
  // Membership in the frame's list is tested before the shape is read, so a row whose shape has
  // left the frame does nothing.
  if (!f || !shape || !f->shapes.ContainsShape(shape)) return;
  BaseMeasurement* previous = f->shapes.GetCurrentShape();
  if (previous == shape && shape->selected) return;
  f->shapes.DeselectShape(previous);
  f->shapes.SelectShape(shape);
  f->shapes.SetCurrentShape(shape);
  // Must follow the change of selection, as it finds its measurement through the selected flag.
  UpdateRegionInfo(w);
  w.NotifyShapesChanged(0);
}
