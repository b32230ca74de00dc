/*
 * Lists measurements that belong to someone else, one row each. The cell in column 1 holds the key
 * of a record in records_, and the record holds the shape pointer; ShapeAt follows that path, and
 * labels and drawing depend on it. A row chosen by the user goes through Report to the owner's
 * listeners, while SelectRow changes the selection without reporting. As the shape pointers are
 * not owned, rows must be gone before their shapes are deleted.
 */
#include "tables/zut_MeasurementsTable.h"

#include <algorithm>
#include <map>
#include <memory>

#include "app/zut_InterfaceColors.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_Message.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Types.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kTitleEntry = 66;  // "Measurements      "
constexpr int32_t kPictureWidth = 24;
constexpr int32_t kPictureHeight = 20;
constexpr int32_t kPictureTop = 4;
constexpr int32_t kTextInset = 2;

// The tool buttons' bitmaps, one per kind of shape.
int16_t ToolBitmap(MeasurementToolImage image) {
  switch (image) {
    case MeasurementToolImage::kLine:
      return res::DistanceToolButton;
    case MeasurementToolImage::kAngle:
      return res::AngleToolButton;
    case MeasurementToolImage::kRectangle:
      return res::RectangleToolButton;
    case MeasurementToolImage::kEraser:
      return res::EraserToolButton;
    case MeasurementToolImage::kEllipse:
      return res::EllipseToolButton;
    case MeasurementToolImage::kPolygon:
      return res::PolygonToolButton;
    case MeasurementToolImage::kArrow:
      return res::ArrowToolButton;
    case MeasurementToolImage::kPixelValue:
      return res::DensityToolButton;
    case MeasurementToolImage::kText:
      return res::CommentToolButton;
    default:
      // 0 means no bitmap; ToolPicture turns it into null before it touches its map.
      return 0;
  }
}

const CP_ImageList* ToolPicture(MeasurementToolImage image) {
  // The lists are made on first use and shared by all tables. A list whose bitmap did not load
  // stays in the map empty, so the load is not tried again and the answer stays null.
  static std::map<int16_t, std::unique_ptr<CP_ImageList>> lists;
  const int16_t bitmap = ToolBitmap(image);
  if (bitmap == 0) return nullptr;
  std::unique_ptr<CP_ImageList>& list = lists[bitmap];
  if (!list) {
    list = std::make_unique<CP_ImageList>(kPictureWidth, kPictureHeight);
    // Without its bitmap a row shows no picture.
    (void)list->AddBitmapResource(bitmap);  // see above
  }
  return list->Count() > 0 ? list.get() : nullptr;
}

}  // namespace

// One row's record: the measurement it lists (not owned: the frame's list holds it).
struct zut_MeasurementsTable::Row {
  BaseMeasurement* shape = nullptr;
};

// The label column gets what the 32-pixel picture column leaves, but at least 40: a frame 200 wide
// gives 168, while one 60 wide gives 40 and the columns exceed the frame.
zut_MeasurementsTable::zut_MeasurementsTable(const CP_Frame& frame)
    : zut_DoubleClickableTable(
          frame, {kPictureColumnWidth, std::max(frame.width - kPictureColumnWidth, 40)},
          kRowHeight) {
  SetSelectsWholeRows(true);
}

zut_MeasurementsTable::~zut_MeasurementsTable() {
  for (int32_t row = 1; row <= CountRows(); ++row) RowDeleted(row);
}

void zut_MeasurementsTable::AddRow(BaseMeasurement* shape) {
  AppendRow(records_.Add(std::make_unique<Row>(Row{shape})));
}

// Goes from the last row to the first, so no remaining row changes its number on the way; the
// selection is then cleared without a report.
void zut_MeasurementsTable::RemoveAll() {
  while (CountRows() > 0) DeleteRow(CountRows());
  SelectCell(CP_TableCell{});
}

BaseMeasurement* zut_MeasurementsTable::ShapeAt(int32_t row) const {
  const CP_TableCell cell{row, 1};
  // Row 0, the value for no selection, ends here as null, as does a row past the end.
  if (!CellExists(cell)) return nullptr;
  const Row* record = records_.Find(GetCellValue(cell));
  return record ? record->shape : nullptr;
}

void zut_MeasurementsTable::SelectRow(int32_t row) {
  // Any row outside 1 to the row count clears the selection, not just 0.
  SelectCell(row >= 1 && row <= CountRows() ? CP_TableCell{row, 1} : CP_TableCell{});
}

void zut_MeasurementsTable::Report(int32_t row) {
  if (!owner_) return;
  // The message lives on the stack, so a listener may use it only during the broadcast.
  dk_Message message(kMsgCodeMeasurementRowChosen, kMsgFamilyShapesChanged, this, row);
  owner_->BroadcastMessage(&message);
}

void zut_MeasurementsTable::RowChosen(const CP_TableCell& cell) {
  SelectCell(cell);
  Report(cell.row);
}

void zut_MeasurementsTable::ClickCell(const CP_Point& where) {
  CloseEditor(true);
  const CP_TableCell cell = CellAt(where);
  // A click on the row already selected ends here, so it is not reported twice; RowChosen makes no
  // such test.
  if (!CellExists(cell) || cell.row == GetSelection().row) return;
  InvalidateAll();
  SelectCell(cell);
  Report(cell.row);
}

bool zut_MeasurementsTable::HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  // The callback is reached only with an existing selected cell. When it is unset or answers
  // false, the key goes on to the base class like any other.
  if ((key == kit_key::Backspace || key == kit_key::Delete) && CellExists(GetSelection()) &&
      deleteKey && deleteKey())
    return true;
  return zut_DoubleClickableTable::HandleKeyPress(key, ch, modifiers);
}

std::string zut_MeasurementsTable::GetCellText(const CP_TableCell& cell) const {
  BaseMeasurement* shape = cell.column == 2 ? ShapeAt(cell.row) : nullptr;
  if (!shape) return {};
  std::string text = labelOf ? labelOf(shape) : shape->GetLabelText();
  // Labels of two lines show on one.
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string zut_MeasurementsTable::GetColumnTitle(int32_t column) const {
  return column == 2 ? GetLocalizedString(res::MeasurementTexts, kTitleEntry) : std::string();
}

void zut_MeasurementsTable::DrawCell(const CP_TableCell& cell, const CP_Frame& rect) {
  BaseMeasurement* shape = ShapeAt(cell.row);
  // This runs per cell, so both columns get the fill. It has to come before the picture and the
  // text, which it would otherwise cover.
  if (shape && shape->selected && cell.row != GetSelection().row) {
    // Every selected measurement shows as a selected row, not only the chosen one.
    const media::RGBColor selected{0xC8C8, 0xD8D8, 0xF8F8};
    const media::Rect r =
        media::MakeRect(rect.top + 1, rect.left + 1, rect.Bottom() - 1, rect.Right() - 1);
    media::RGBForeColor(&selected);
    media::PaintRect(&r);
    media::ForeColor(media::blackColor);
  }
  if (cell.column == 1) {
    // The picture is centred: in the 32-pixel column it starts (32 - 24) / 2 = 4 pixels in.
    if (const CP_ImageList* picture = shape ? ToolPicture(shape->GetToolImage()) : nullptr)
      picture->Draw(0, rect.left + (rect.width - kPictureWidth) / 2, rect.top + kPictureTop,
                    !IsActive());
  } else {
    // In a 30-pixel row the text's baseline lies 15 + 4 = 19 pixels below the top.
    media::MoveTo(static_cast<int16_t>(rect.left + kTextInset),
                  static_cast<int16_t>(rect.top + rect.height / 2 + 4));
    media::DrawUTF8(GetCellText(cell));
  }
  // The selection fill reaches down to the separator's height, so the separator is drawn last.
  const media::RGBColor separator = kColorGreyA0;
  media::RGBForeColor(&separator);
  media::MoveTo(static_cast<int16_t>(rect.left), static_cast<int16_t>(rect.Bottom() - 2));
  media::LineTo(static_cast<int16_t>(rect.Right() - 1), static_cast<int16_t>(rect.Bottom() - 2));
  media::ForeColor(media::blackColor);
}

void zut_MeasurementsTable::RowDeleted(int32_t row) {
  const CP_TableCell cell{row, 1};
  if (!CellExists(cell)) return;
  // The key must be read before the loop zeroes the cells; afterwards no cell refers to the
  // removed record.
  records_.Remove(GetCellValue(cell));
  for (int32_t c = 1; c <= CountColumns(); ++c) SetCellValue(CP_TableCell{row, c}, 0);
}
