// The measurements table: its cells, the window told once per row chosen, the keys that remove
// a measurement, and the rows of selected measurements drawn selected.

#include "tables/zut_MeasurementsTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_Message.h"
#include "kit/CP_Types.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "media/Resources.h"

namespace {

// The smallest measurement a row can hold: a label fixed at construction and one tool image. Clone
// gives null, so it suits only tests that never need a copy.
struct Shape : BaseMeasurement {
  explicit Shape(std::string label) : label_(std::move(label)) {}
  std::unique_ptr<BaseMeasurement> Clone() const override { return nullptr; }
  std::string GetLabelText() override { return label_; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kRectangle; }
  std::string label_;
};

// Hears what the table tells its window.
class Window : public dk_M_Broadcaster, public dk_M_Listener {
 public:
  // The window listens to itself, so a message sent out through it as the table's owner comes back
  // into ListenToMessage and can be recorded.
  Window() { AddListener(this, this); }
  int32_t ListenToMessage(dk_Message* message) override {
    if (message->family == kMsgFamilyShapesChanged && message->code == kMsgCodeMeasurementRowChosen)
      rows.push_back(message->payload.Number32());
    return 0;
  }
  std::vector<int32_t> rows;
};

CP_Point CenterOf(const CP_Frame& f) {
  // CP_Point takes the vertical coordinate first, then the horizontal.
  return CP_Point{f.top + f.height / 2, f.left + f.width / 2};
}

class MeasurementsTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without the resource
    // file.
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    table_.SetOwner(&window_);
    // Rows count from 1 in the order added: first_ is row 1, second_ is row 2.
    for (Shape* s : {&first_, &second_}) table_.AddRow(s);
  }
  media::RGBColor PixelAt(int32_t h, int32_t v) {
    media::RGBColor c{};
    // Without a pixel world the colour stays zero, that is black.
    media::GWorldPtr world = table_.GetPixelWorld();
    if (world) media::GetPixelRGB(world->portPixMap, h, v, &c);
    return c;
  }
  CP_Point Row(int32_t row) { return CenterOf(table_.GetCellRect(CP_TableCell{row, 2})); }
  // Declared before table_, the shapes and the window are destroyed after it, so the pointers the
  // table was given outlive it.
  Shape first_{"R1, Area = 20 sq.pix, Mean = 2.50,\rMin = 1, Max = 4, SD = 1.12"};
  Shape second_{"E2, Area = 78.54 sq.pix"};
  Window window_;
  zut_MeasurementsTable table_{CP_Frame{0, 0, 300, 200}};
};

TEST_F(MeasurementsTableTest, CellsShowThePictureColumnAndTheLabelOnOneLine) {
  EXPECT_EQ(table_.GetColumnTitle(2), "Measurements      ");
  EXPECT_EQ(table_.GetColumnTitle(1), "");
  // The carriage return in the label becomes a space: "2.50,\rMin" reads "2.50, Min".
  EXPECT_EQ(table_.GetCellText(CP_TableCell{1, 2}),
            "R1, Area = 20 sq.pix, Mean = 2.50, Min = 1, Max = 4, SD = 1.12");
  EXPECT_EQ(table_.GetCellText(CP_TableCell{1, 1}), "");
  EXPECT_EQ(table_.ShapeAt(2), &second_);
  EXPECT_EQ(table_.ShapeAt(3), nullptr);
}

TEST_F(MeasurementsTableTest, AChosenRowIsReportedOnceAndAgainOnlyForAnotherRow) {
  table_.HandleDoubleClick(Row(2), 0);
  EXPECT_EQ(table_.SelectedRow(), 2);
  EXPECT_EQ(window_.rows, (std::vector<int32_t>{2}));
  // Row 2 is already the selected one, so this click adds no second report.
  table_.HandleMouseDown(Row(2), 0);
  EXPECT_EQ(window_.rows, (std::vector<int32_t>{2}));
  table_.HandleMouseDown(Row(1), 0);
  EXPECT_EQ(window_.rows, (std::vector<int32_t>{2, 1}));
  // Below the last row: nothing chosen.
  table_.HandleMouseDown(CP_Point{190, 100}, 0);
  EXPECT_EQ(window_.rows, (std::vector<int32_t>{2, 1}));
}

TEST_F(MeasurementsTableTest, BackspaceAndDeleteGoToTheWindowOnlyForAChosenRow) {
  int asked = 0;
  bool allowed = true;
  // Captured by reference, so clearing allowed further down changes the answer of the callback
  // already installed.
  table_.deleteKey = [&] {
    ++asked;
    return allowed;
  };
  // With no row chosen the key is refused before the callback is asked, hence the count of 0.
  EXPECT_FALSE(table_.HandleKeyPress(kit_key::Backspace, 8, 0));
  EXPECT_EQ(asked, 0);
  table_.SelectRow(1);
  EXPECT_TRUE(table_.HandleKeyPress(kit_key::Backspace, 8, 0));
  EXPECT_TRUE(table_.HandleKeyPress(kit_key::Delete, 0, 0));
  EXPECT_EQ(asked, 2);
  // A frame without measurements: the window declines and the key is not taken.
  allowed = false;
  EXPECT_FALSE(table_.HandleKeyPress(kit_key::Delete, 0, 0));
  EXPECT_FALSE(table_.HandleKeyPress('a', 'a', 0));
}

TEST_F(MeasurementsTableTest, RowsOfSelectedMeasurementsAreDrawnSelected) {
  table_.Show();
  table_.InvalidateAll();
  table_.UpdateNow();
  const CP_Point inRow2 = Row(2);
  const media::RGBColor before = PixelAt(inRow2.h + 60, inRow2.v - 8);
  // Set on the measurement itself, not through SelectRow, so the table has to read the flag while
  // drawing; the row shows it only after another invalidate and update.
  second_.selected = 1;
  table_.InvalidateAll();
  table_.UpdateNow();
  // The same point as before, so only the selection can account for a different colour.
  const media::RGBColor after = PixelAt(inRow2.h + 60, inRow2.v - 8);
  EXPECT_NE(before.blue, after.blue);
}

}  // namespace
