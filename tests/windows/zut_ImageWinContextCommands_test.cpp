// The image window's context-menu commands (one measurement, marks of a row or a thumbnail,
// summary fields, copy) and their menu status, and the measurements pane's table and
// ultrasound region block.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "image_win_fixture.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "media/MediaTypes.h"
#include "tables/zut_MeasurementsTable.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

using imagewintest::Fixture;
using imagewintest::Sent;

struct Shape : BaseMeasurement {
  explicit Shape(const char (&kind)[5]) : kind_(media::MakeFourCC(kind)) {}
  std::unique_ptr<BaseMeasurement> Clone() const override { return nullptr; }
  uint32_t GetKind() const override { return kind_; }
  uint32_t kind_;
};

// What the measurement tools would answer, kept per shape.
class FakeMeasures : public ImageWinMeasurePort {
 public:
  struct State {
    bool describable = false, shown = false, shortText = false, sideLabels = false;
    int32_t label = 0;
    bool legsShared = false;
    std::vector<int32_t> insideRegions;  // 0-based
    int32_t region = -1;
    bool outside = false;
  };
  std::map<BaseMeasurement*, State> states;

  bool CanShowDescription(BaseMeasurement* s) override { return states[s].describable; }
  bool IsDescriptionShown(BaseMeasurement* s) override { return states[s].shown; }
  void SetDescriptionShown(BaseMeasurement* s, bool on) override { states[s].shown = on; }
  bool IsShortDescription(BaseMeasurement* s) override { return states[s].shortText; }
  void SetShortDescription(BaseMeasurement* s, bool on) override { states[s].shortText = on; }
  int32_t GetLabelPosition(BaseMeasurement* s) override { return states[s].label; }
  void SetLabelPosition(BaseMeasurement* s, int32_t p) override { states[s].label = p; }
  bool HasSideLabels(BaseMeasurement* s) override { return states[s].sideLabels; }
  void SetSideLabels(BaseMeasurement* s, bool on) override { states[s].sideLabels = on; }
  bool AreLegsShared(BaseMeasurement* s) override { return states[s].legsShared; }
  bool CanBelongToRegion(BaseMeasurement*) override { return true; }
  bool LiesInRegion(BaseMeasurement* s, const UltrasoundRegion& r) override {
    for (int32_t k : states[s].insideRegions)
      if (regions && &regions[k] == &r) return true;
    return false;
  }
  int32_t GetRegion(BaseMeasurement* s) override { return states[s].region; }
  void SetRegion(BaseMeasurement* s, int32_t r) override { states[s].region = r; }
  bool IsOutsideRegions(BaseMeasurement* s) override { return states[s].outside; }
  void SetOutsideRegions(BaseMeasurement* s, bool on) override { states[s].outside = on; }
  std::string GetDescription(BaseMeasurement* s) override {
    return s->GetKind() == media::MakeFourCC("line") ? "12.5 mm" : "";
  }
  const UltrasoundRegion* regions = nullptr;
};

struct Status : CP_CommandStatus {
  std::map<int32_t, bool> on;
  std::map<int32_t, bool> checked;
  std::map<int32_t, std::string> text;
  void EnableCommand(CommandT c) override { on[c] = true; }
  void DisableCommand(CommandT c) override { on[c] = false; }
  void SetCommandCheck(CommandT c, bool v) override { checked[c] = v; }
  void SetCommandText(CommandT c, const std::string& t) override { text[c] = t; }
};

// Frame 2 of the grey clip holds a line, a polygon and an angle, drawn in that order.
struct ShapesFixture : Fixture {
  ShapesFixture() {
    win.SetMeasurePort(&measures);
    for (BaseMeasurement* s : {line, polygon, angle}) Frame().AddShape(s);
  }
  FrameShapesMgr& Frame() { return list.usGrey->GetFrameInfo(2)->shapes; }
  std::vector<BaseMeasurement*> Order() {
    std::vector<BaseMeasurement*> out;
    for (int32_t p = 1; p <= Frame().List().Count(); ++p) out.push_back(Frame().GetShapeAt(p));
    return out;
  }
  Status StatusOf(std::initializer_list<int32_t> commands) {
    Status s;
    for (int32_t c : commands) EXPECT_TRUE(win.FindCommandStatus(c, s)) << c;
    return s;
  }
  FakeMeasures measures;
  Shape* line = new Shape("line");
  Shape* polygon = new Shape("poly");
  Shape* angle = new Shape("angl");
};

TEST(ContextMeasurement, DrawingOrderCommandsMoveTheShapeAndKeepTheSelection) {
  struct Case {
    int32_t command;
    int which;  // 0 line, 1 polygon, 2 angle
    std::vector<int> order;
  } cases[] = {
      {1579, 0, {1, 2, 0}},  // bring to front
      {1580, 2, {2, 0, 1}},  // send to back
      {1581, 0, {1, 0, 2}},  // move forward
      {1582, 2, {0, 2, 1}},  // move backwards
      {1581, 2, {0, 1, 2}},  // the front shape cannot go further
  };
  for (const Case& c : cases) {
    ShapesFixture f;
    BaseMeasurement* shapes[3] = {f.line, f.polygon, f.angle};
    // The polygon is the selected one: Delete must still take it after the move.
    f.Frame().SelectShape(f.polygon);
    f.Frame().SetCurrentShape(f.polygon);
    f.grid.contextShape = shapes[c.which];
    (void)f.win.ObeyCommand(c.command);
    std::vector<BaseMeasurement*> expected;
    for (int k : c.order) expected.push_back(shapes[k]);
    EXPECT_EQ(f.Order(), expected) << c.command;
    EXPECT_EQ(f.Frame().GetCurrentShape(), f.polygon) << c.command;
    EXPECT_EQ(f.grid.redraws, std::vector<int32_t>{14}) << c.command;
  }
}

TEST(ContextMeasurement, SettingsToggleThroughTheMeasurementToolsAndReportTheFrames) {
  ShapesFixture f;
  FakeMeasures::State& line = f.measures.states[f.line];
  line.describable = true;
  line.shown = true;
  line.label = 1;
  f.grid.contextShape = f.line;

  (void)f.win.ObeyCommand(1570);  // hide the description
  EXPECT_FALSE(line.shown);
  (void)f.win.ObeyCommand(1571);
  EXPECT_TRUE(line.shortText);
  (void)f.win.ObeyCommand(1577);
  EXPECT_EQ(line.label, 2);
  (void)f.win.ObeyCommand(1577);  // already there: no report
  (void)f.win.ObeyCommand(1572);  // a line has no side labels: nothing
  EXPECT_FALSE(line.sideLabels);
  EXPECT_EQ(f.grid.changes.size(), 3u);
  for (const auto& change : f.grid.changes) EXPECT_EQ(change, (std::vector<int32_t>{14, 0, 1}));

  // A polygon shared by all frames: its report covers every frame.
  f.grid.changes.clear();
  f.polygon->sharedByAllFrames = 1;
  f.grid.contextShape = f.polygon;
  (void)f.win.ObeyCommand(1572);
  EXPECT_TRUE(f.measures.states[f.polygon].sideLabels);
  EXPECT_EQ(f.grid.changes, (std::vector<std::vector<int32_t>>{{14, -1, 1}}));

  // A shape the current frame does not hold is no context measurement.
  f.grid.changes.clear();
  Shape stranger("line");
  f.measures.states[&stranger].describable = true;
  f.grid.contextShape = &stranger;
  (void)f.win.ObeyCommand(1570);
  (void)f.win.ObeyCommand(1569);
  EXPECT_FALSE(f.measures.states[&stranger].shown);
  EXPECT_TRUE(f.grid.changes.empty());
  EXPECT_EQ(f.Frame().List().Count(), 3);
}

TEST(ContextMeasurement, DeletePropagateAndPerpendicular) {
  ShapesFixture f;
  f.grid.contextShape = f.polygon;
  (void)f.win.ObeyCommand(1569);
  EXPECT_EQ(f.Order(), (std::vector<BaseMeasurement*>{f.line, f.angle}));
  EXPECT_EQ(f.grid.changes, (std::vector<std::vector<int32_t>>{{14, 0, 1}}));

  // 1574 and 1575 hand the context shape to the controller; 1573 the selected one.
  f.grid.contextShape = f.line;
  f.Frame().SetCurrentShape(f.angle);
  f.recorder.sent.clear();
  (void)f.win.ObeyCommand(1575);
  (void)f.win.ObeyCommand(1573);
  ASSERT_GE(f.recorder.sent.size(), 2u);
  EXPECT_EQ(f.recorder.sent[0], (Sent{17, 107, reinterpret_cast<intptr_t>(f.line), 0}));
  EXPECT_EQ(f.recorder.sent[1], (Sent{17, 106, reinterpret_cast<intptr_t>(f.angle), 0}));
}

TEST(ContextMeasurement, MenuStatusFollowsTheContextShape) {
  const std::initializer_list<int32_t> all = {1569, 1570, 1571, 1572, 1574, 1575, 1576,
                                              1577, 1578, 1579, 1580, 1581, 1582};
  {
    ShapesFixture f;  // no context shape
    Status s = f.StatusOf(all);
    for (int32_t c : all) EXPECT_FALSE(s.on[c]) << c;
    EXPECT_EQ(s.text[1570], GetLocalizedString(1200, 48));  // "Show Measurement Description"
    EXPECT_FALSE(s.checked[1571]);
  }
  {
    ShapesFixture f;  // the line, first in the list, with its description shown in the middle
    FakeMeasures::State& line = f.measures.states[f.line];
    line.describable = line.shown = line.shortText = true;
    line.label = 2;
    f.grid.contextShape = f.line;
    Status s = f.StatusOf(all);
    const std::map<int32_t, bool> on = {{1569, true}, {1570, true}, {1571, true},  {1572, false},
                                        {1574, true}, {1575, true}, {1576, true},  {1577, true},
                                        {1578, true}, {1579, true}, {1580, false}, {1581, true},
                                        {1582, false}};
    for (auto [c, expected] : on) EXPECT_EQ(s.on[c], expected) << c;
    EXPECT_EQ(s.text[1570], GetLocalizedString(1200, 49));  // "Hide Measurement Description"
    EXPECT_TRUE(s.checked[1571]);
    EXPECT_FALSE(s.checked[1576]);
    EXPECT_TRUE(s.checked[1577]);
    // Spread over all frames, it cannot be propagated again.
    f.line->sharedByAllFrames = 1;
    EXPECT_FALSE(f.StatusOf({1574}).on[1574]);
  }
  {
    ShapesFixture f;  // the angle, last in the list: no label places, propagated with its legs
    FakeMeasures::State& angle = f.measures.states[f.angle];
    angle.describable = angle.shown = true;
    angle.label = 1;
    f.grid.contextShape = f.angle;
    Status s = f.StatusOf(all);
    EXPECT_FALSE(s.on[1576]);
    EXPECT_FALSE(s.checked[1576]);
    EXPECT_FALSE(s.on[1575]);
    EXPECT_FALSE(s.on[1579]);
    EXPECT_TRUE(s.on[1580]);
    EXPECT_FALSE(s.on[1574]);
    angle.legsShared = true;
    EXPECT_TRUE(f.StatusOf({1574}).on[1574]);
  }
  {
    ShapesFixture f;  // the polygon with side labels; 1573 reads the topmost selected shape
    f.measures.states[f.polygon].sideLabels = true;
    f.grid.contextShape = f.polygon;
    f.Frame().SelectShape(f.polygon);
    Status s = f.StatusOf({1572, 1573});
    EXPECT_TRUE(s.on[1572]);
    EXPECT_TRUE(s.checked[1572]);
    EXPECT_TRUE(s.on[1573]);
  }
}

TEST(ContextCommands, MarksFromTheListAndTheThumbnails) {
  Fixture f;
  // No selected sequence row, no clicked thumbnail: both items off, reading "Mark".
  Status s;
  for (int32_t c : {1532, 1550}) EXPECT_TRUE(f.win.FindCommandStatus(c, s));
  EXPECT_FALSE(s.on[1532]);
  EXPECT_FALSE(s.on[1550]);
  EXPECT_EQ(s.text[1550], GetLocalizedString(1200, 72));

  f.app.sequenceRow = f.list.ct;
  f.app.thumbnail = f.list.usColour;
  (void)f.win.ObeyCommand(1532);
  (void)f.win.ObeyCommand(1550);
  EXPECT_TRUE(f.list.ct->IsMarked());
  EXPECT_TRUE(f.list.usColour->IsMarked());
  EXPECT_FALSE(f.list.usGrey->IsMarked());  // the current sequence is not touched
  EXPECT_EQ(f.app.markRefreshes, 2);
  s = Status();
  for (int32_t c : {1532, 1550}) EXPECT_TRUE(f.win.FindCommandStatus(c, s));
  EXPECT_TRUE(s.on[1532]);
  EXPECT_TRUE(s.on[1550]);
  EXPECT_EQ(s.text[1532], GetLocalizedString(1200, 73));
  EXPECT_EQ(s.text[1550], GetLocalizedString(1200, 73));

  // Thumbnails hidden: the thumbnail item is off and keeps its text.
  f.win.GetController().SetThumbnailsHidden(true);
  s = Status();
  EXPECT_TRUE(f.win.FindCommandStatus(1550, s));
  EXPECT_FALSE(s.on[1550]);
  EXPECT_EQ(s.text.count(1550), 0u);
}

TEST(ContextCommands, CopyInvertAndPlayFromTheImageMenu) {
  Fixture f;
  (void)f.win.ObeyCommand(1557);
  EXPECT_EQ(f.grid.copies, 1);

  // Invert from the context menu acts on the clicked frame and shows that frame's state.
  f.grid.contextFrame = 4;
  f.win.GetController().SetScopeMode(kScopeCurrentFrame);
  f.recorder.sent.clear();
  (void)f.win.ObeyCommand(1558);
  ASSERT_FALSE(f.recorder.sent.empty());
  EXPECT_EQ(f.recorder.sent[0], (Sent{29, 26, 4, 0}));
  Status s;
  EXPECT_TRUE(f.win.FindCommandStatus(1558, s));
  EXPECT_EQ(s.checked[1558], f.list.usGrey->GetFrameInfo(4)->display.invert != 0);
  EXPECT_TRUE(s.checked[1558]);
  EXPECT_EQ(f.list.usGrey->GetFrameInfo(2)->display.invert, 0);  // the current frame is not it

  // Play Cine from the context menu only on the current item.
  EXPECT_TRUE(f.win.FindCommandStatus(1406, s));
  EXPECT_FALSE(s.on[1406]);
  f.grid.contextCurrent = true;
  EXPECT_TRUE(f.win.FindCommandStatus(1406, s));
  EXPECT_TRUE(s.on[1406]);

  // Add to Summary needs the DICOM data view; copy needs the image view.
  EXPECT_TRUE(f.win.FindCommandStatus(1542, s));
  EXPECT_FALSE(s.on[1542]);
  f.win.GetController().SetContentMode(kContentDicomData);
  (void)f.win.ObeyCommand(1557);
  EXPECT_EQ(f.grid.copies, 1);
}

// An ultrasound clip of two frames with two regions: the first in centimetres, the second not.
class RegionClip : public dk_Sequence {
 public:
  RegionClip() {
    regions_[0].regionSpatialFormat = 1;
    regions_[0].regionDataType = 1;
    regions_[0].physicalUnitsXDirection = regions_[0].physicalUnitsYDirection = 3;
    regions_[1].regionSpatialFormat = 3;
    regions_[1].physicalUnitsXDirection = 4;
    regions_[1].physicalUnitsYDirection = 7;
  }
  bool IsUltrasound() override { return true; }
  const UltrasoundRegion* GetUltrasoundRegions() override { return regions_; }
  int32_t GetUltrasoundRegionCount() override { return 2; }
  UltrasoundRegion regions_[2]{};
};

struct PanelFixture : ShapesFixture {
  PanelFixture()
      : content(CP_Frame{0, 0, 1300, 700}),
        gridPane(content.MakeSubPane<CP_Pane>(CP_Frame{32, 0, 900, 600})),
        pane(content.MakeSubPane<CP_Pane>(CP_Frame{32, 900, 200, 600})),
        panel(content, *gridPane, *pane, &win) {
    win.SetToolPanel(&panel);
    win.SetHasToolPanel(true);
  }
  ~PanelFixture() { win.SetToolPanel(nullptr); }
  RegionClip* AddClip() {
    auto* clip = new RegionClip;
    dk_DicomBaseElem::AppendChild(list.usSeries, std::unique_ptr<dk_DicomBaseElem>(clip));
    dk_DicomBaseElem::AppendChild(clip, std::unique_ptr<dk_DicomBaseElem>(
                                            controllertest::MakeFile(list.dir, "usr", "US", 2)));
    win.GetController().SelectSequence(clip);
    measures.regions = clip->GetUltrasoundRegions();
    return clip;
  }
  CP_Pane content;
  CP_Pane* gridPane;
  CP_Pane* pane;
  zut_ToolPanel panel;
};

TEST(RegionInfo, TheSelectedMeasurementsRegionPrefersCentimetres) {
  struct Case {
    std::vector<int32_t> inside;
    bool outside;
    int32_t popupItem;
    int32_t region;
    std::vector<std::string> values;  // type, units X, units Y
  } cases[] = {
      // In both: the centimetre one.
      {{0, 1}, false, 3, 0, {"2D (Tissue or Flow)", "cm", "cm"}},
      {{1}, false, 4, 1, {"Spectral (CW or PW Doppler)", "seconds", "cm/sec"}},
      {{}, false, 1, -1, {"--", "--", "--"}},
      {{0, 1}, true, 1, -1, {"--", "--", "--"}},  // the user said none
  };
  for (const Case& c : cases) {
    PanelFixture f;
    RegionClip* clip = f.AddClip();
    auto* shape = new Shape("line");
    FrameShapesMgr& frame = clip->GetFrameInfo(clip->GetCurrentFrame())->shapes;
    frame.AddShape(shape);
    frame.SelectShape(shape);
    f.measures.states[shape].insideRegions = c.inside;
    f.measures.states[shape].outside = c.outside;
    f.panel.UpdateUSRegionsBlock(f.win);
    ASSERT_TRUE(f.panel.IsUSBlockShown());
    CP_PopupMenu* popup = f.panel.Popup(7098);
    EXPECT_EQ(popup->GetValue(), c.popupItem);
    EXPECT_EQ(f.measures.states[shape].region, c.region);
    // "None", a separator, then the regions, enabled where the shape lies.
    ASSERT_EQ(popup->GetMenu()->CountItems(), 4);
    EXPECT_EQ(popup->GetMenu()->GetItem(1)->text, "None");
    EXPECT_EQ(popup->GetMenu()->GetItem(3)->text, "1: Tissue");
    EXPECT_EQ(popup->GetMenu()->GetItem(4)->text, "2");
    for (int32_t k = 0; k < 2; ++k) {
      const bool in = std::find(c.inside.begin(), c.inside.end(), k) != c.inside.end();
      EXPECT_EQ(popup->GetMenu()->GetItem(k + 3)->enabled, in);
    }
    for (int32_t k = 0; k < 3; ++k)
      EXPECT_EQ(f.panel.GetRegionValueText(k), c.values[static_cast<size_t>(k)]);
  }
}

TEST(RegionInfo, ChoosingARegionOrNoneFromThePopup) {
  PanelFixture f;
  RegionClip* clip = f.AddClip();
  auto* shape = new Shape("line");
  FrameShapesMgr& frame = clip->GetFrameInfo(clip->GetCurrentFrame())->shapes;
  frame.AddShape(shape);
  frame.SelectShape(shape);
  FakeMeasures::State& state = f.measures.states[shape];
  state.insideRegions = {0, 1};
  f.panel.UpdateUSRegionsBlock(f.win);
  EXPECT_EQ(state.region, 0);

  CP_PopupMenu* popup = f.panel.Popup(7098);
  f.grid.changes.clear();
  popup->SetValue(1);  // "None": the shape belongs to no region
  EXPECT_TRUE(state.outside);
  EXPECT_EQ(f.panel.GetRegionValueText(1), "--");
  EXPECT_EQ(f.grid.changes, (std::vector<std::vector<int32_t>>{{14, 0, 1}}));

  popup->SetValue(4);  // the second region, though not in centimetres
  EXPECT_FALSE(state.outside);
  // Both regions contain it again, so the centimetre one is shown once more.
  EXPECT_EQ(state.region, 0);
  EXPECT_EQ(f.grid.changes.size(), 2u);

  // A shape that moved out of its region loses it.
  state.region = 1;
  state.insideRegions = {};
  f.panel.UpdateRegionInfo(f.win);
  EXPECT_EQ(state.region, -1);
  EXPECT_EQ(popup->GetValue(), 1);
}

TEST(MeasurementsTable, TheTableAndTheImageFollowEachOthersSelection) {
  PanelFixture f;
  FrameShapesMgr& frame = f.Frame();
  f.panel.FillMeasurementsTable(f.win);
  zut_MeasurementsTable* table = f.panel.MeasurementsTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->RowCount(), 3);
  // A click on the polygon's row: the window's controller selects it.
  const CP_Frame cell = table->GetCellRect(CP_TableCell{2, 2});
  table->HandleMouseDown(CP_Point{cell.top + cell.height / 2, cell.left + 10}, 0);
  EXPECT_EQ(frame.GetCurrentShape(), f.polygon);
  EXPECT_TRUE(f.polygon->selected);
  // The angle selected in the image, as the selection tool reports it: its row follows.
  frame.DeselectShape(f.polygon);
  frame.SelectShape(f.angle);
  frame.SetCurrentShape(f.angle);
  dk_Message changed(kMsgCodeShapeAddedOrChanged, kMsgFamilyShapesChanged, nullptr,
                     static_cast<BaseMeasurement*>(f.angle));
  f.win.BroadcastMessage(&changed);
  table = f.panel.MeasurementsTable();
  EXPECT_EQ(table->SelectedRow(), 3);
  // Backspace in the table removes it from the frame and from the table.
  EXPECT_TRUE(table->HandleKeyPress(kit_key::Backspace, 8, 0));
  EXPECT_EQ(f.Order(), (std::vector<BaseMeasurement*>{f.line, f.polygon}));
  EXPECT_EQ(table->RowCount(), 2);
  // Without measurements the key is left to the table.
  frame.ReleaseAll();
  f.panel.FillMeasurementsTable(f.win);
  EXPECT_FALSE(f.panel.MeasurementsTable()->HandleKeyPress(kit_key::Backspace, 8, 0));
}

TEST(MeasurementsTable, RowsLeaveOutCalibrationLinesAndAClickSelectsTheRowsShape) {
  PanelFixture f;
  auto* calibration = new Shape("klbr");
  FrameShapesMgr& frame = f.Frame();
  // Order: line, polygon, angle, calibration line; the angle is selected.
  frame.AddShape(calibration);
  frame.SelectShape(f.angle);
  frame.SetCurrentShape(f.angle);
  f.line->labelNumber = 1;
  f.panel.FillMeasurementsTable(f.win);
  zut_MeasurementsTable* table = f.panel.MeasurementsTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->RowCount(), 3);
  EXPECT_EQ(table->ShapeAt(1), f.line);
  EXPECT_EQ(table->ShapeAt(3), f.angle);
  EXPECT_EQ(table->SelectedRow(), 3);
  EXPECT_NE(table->GetCellText(CP_TableCell{1, 2}).find("12.5 mm"), std::string::npos);

  f.grid.changes.clear();
  f.panel.SelectMeasurementRow(f.win, 2);
  EXPECT_EQ(frame.GetCurrentShape(), f.polygon);
  EXPECT_TRUE(f.polygon->selected);
  EXPECT_FALSE(f.angle->selected);
  EXPECT_EQ(frame.selectedCount, 1);
  EXPECT_EQ(f.grid.changes, (std::vector<std::vector<int32_t>>{{14, 0, 1}}));

  // With the calibration line first, row 1 is still the line.
  frame.List().SendToBack(calibration);
  f.panel.FillMeasurementsTable(f.win);
  f.panel.SelectMeasurementRow(f.win, 1);
  EXPECT_EQ(frame.GetCurrentShape(), f.line);
  EXPECT_FALSE(calibration->selected);
}

}  // namespace

namespace {

TEST(PanelPopups, MarqueeMenuListsTheRegionsAndRevertMenuWhatChanged) {
  PanelFixture f;
  RegionClip* clip = f.AddClip();
  clip->regions_[1].regionLocationMinX0 = 10;
  clip->regions_[1].regionLocationMinY0 = 20;
  clip->regions_[1].regionLocationMaxX1 = 29;
  clip->regions_[1].regionLocationMaxY1 = 59;
  CP_Menu marquee;
  f.win.UpdateCropRegionsMenu(marquee);
  ASSERT_EQ(marquee.CountItems(), 5);
  EXPECT_EQ(marquee.GetItem(1)->text, "Entire Image");
  EXPECT_FALSE(marquee.GetItem(2)->enabled);  // "User Selection"
  EXPECT_TRUE(marquee.GetItem(3)->separator);
  EXPECT_EQ(marquee.GetItem(4)->text, "Region #1 Tissue");
  EXPECT_EQ(marquee.GetItem(5)->text, "Region #2");
  // The item matching the frame's crop carries the check: none, a region's, or another.
  struct Crop final : CropShape {
    explicit Crop(std::array<int16_t, 4> r) : r_(r) {}
    std::unique_ptr<CropShape> CloneCrop() const override { return std::make_unique<Crop>(r_); }
    media::Rect GetCropBounds() const override { return media::Rect{r_[0], r_[1], r_[2], r_[3]}; }
    std::array<int16_t, 4> r_;
  };
  dk_FrameInfo* frame = f.win.GetController().GetCurrentSequence()->GetFrameInfo(0);
  ASSERT_NE(frame, nullptr);
  const struct {
    const char* name;
    std::optional<std::array<int16_t, 4>> crop;
    int checkedItem;
  } crops[] = {{"no crop", std::nullopt, 1},
               {"second region", std::array<int16_t, 4>{20, 10, 60, 30}, 5},
               {"own selection", std::array<int16_t, 4>{1, 2, 3, 4}, 2}};
  for (const auto& c : crops) {
    SCOPED_TRACE(c.name);
    frame->crop.reset(c.crop ? new Crop(*c.crop) : nullptr);
    f.win.UpdateCropRegionsMenu(marquee);
    for (int i = 1; i <= marquee.CountItems(); ++i)
      EXPECT_EQ(marquee.GetItem(i)->checked, i == c.checkedItem) << i;
    EXPECT_FALSE(marquee.GetItem(2)->enabled);
  }
  frame->crop.reset();
  // Choosing the second region selects its rectangle, bottom and right one past the last pixel.
  f.recorder.sent.clear();
  f.win.ChooseMarquee(5);
  ASSERT_EQ(f.recorder.sent.size(), 1u);
  EXPECT_EQ(f.recorder.sent[0].family, 30);
  EXPECT_EQ(f.recorder.sent[0].code, 49);
  EXPECT_EQ(f.recorder.selection, (std::vector<int16_t>{20, 10, 60, 30}));

  // Without regions the last item says so and cannot be chosen.
  f.win.GetController().SelectSequence(f.list.ct);
  f.win.UpdateCropRegionsMenu(marquee);
  ASSERT_EQ(marquee.CountItems(), 4);
  EXPECT_FALSE(marquee.GetItem(4)->enabled);

  // Revert: nothing changed, nothing to reset; a flip enables Reset All and Reset Orientation.
  std::shared_ptr<CP_Menu> revert = f.panel.Button(1009)->GetPopupMenu();
  ASSERT_TRUE(revert);
  ASSERT_EQ(revert->CountItems(), 6);
  f.win.FillRevertMenu(*revert);
  for (int i = 1; i <= 6; ++i) EXPECT_FALSE(revert->GetItem(i)->enabled) << i;
  (void)f.win.ObeyCommand(1102);
  f.win.FillRevertMenu(*revert);
  const bool expected[6] = {true, false, false, true, false, false};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(revert->GetItem(i)->enabled, expected[i - 1]) << i;
}

}  // namespace
