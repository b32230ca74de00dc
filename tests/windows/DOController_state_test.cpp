// The controller's state: tools, the current sequence, the modification test behind Revert,
// the patient-table positions and the caches that sequence changes invalidate.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "controller_fixtures.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "imaging/zut_ImageBuffer.h"
#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "tests/dicom_model/sequence_fixtures.h"

namespace {

using controllertest::Wired;

// Three codes trade places: tool 4 becomes 5, 5 becomes 6 and 6 becomes 4. The other listed tools
// from 2 to 17 keep their number, and 0, 1, 18 and -1 become 2.
TEST(ControllerTools, ViewCodeOfEachTool) {
  // The window/level, brightness/contrast and crop tools have other numbers in the grid view;
  // anything outside 2..17 is the hand.
  const struct {
    int32_t tool, viewCode;
  } cases[] = {{2, 2},   {3, 3},   {4, 5}, {5, 6}, {6, 4},  {7, 7},
               {16, 16}, {17, 17}, {0, 2}, {1, 2}, {18, 2}, {-1, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(c.viewCode, ViewToolCodeForTool(static_cast<Tool>(c.tool))) << c.tool;
}

TEST(ControllerTools, ChoosingToolsReachesTheGridAndTheButtons) {
  Wired w;
  // Starts from a code that neither of the tools chosen below maps to, so a grid that was not told
  // would still read 3.
  w.grid.viewTool = 3;
  w.controller.SetTool(Tool::Crop);
  // The grid gets the view code and not the tool number: the crop tool arrives as 4.
  EXPECT_EQ(4, w.grid.viewTool);
  EXPECT_EQ(1, w.grid.selectionClears);
  w.controller.SetTool(static_cast<Tool>(18));
  // The controller keeps the odd number as it was given. The fallback to the hand applies just to
  // the code sent to the grid, which reads 2.
  EXPECT_EQ(static_cast<Tool>(18), w.controller.GetTool());
  EXPECT_EQ(2, w.grid.viewTool);
  // The same tool again: the grid is left alone, the button is still pressed.
  w.controller.SetTool(static_cast<Tool>(18));
  // Still two clears after three calls, so the repeat did not reach the grid, while the list below
  // shows three presses.
  EXPECT_EQ(2, w.grid.selectionClears);
  EXPECT_EQ((std::vector<Tool>{Tool::Crop, static_cast<Tool>(18), static_cast<Tool>(18)}),
            w.window.pressed);
}

// Tool 4 works on greyscale and 5 on colour, so a change of pixel kind swaps one for the other. On
// a sequence without images tool 4 falls back to 2, and tool 3 is left as it is.
TEST(ControllerTools, SequenceChangeFitsWindowToolsToTheImage) {
  const struct {
    int32_t toolBefore;
    int which;  // 0 greyscale, 1 colour, 2 without images
    int32_t toolAfter;
  } cases[] = {
      {4, 1, 5}, {4, 2, 2}, {5, 0, 4}, {5, 1, 5}, {4, 0, 4}, {3, 1, 3},  // other tools stay
  };
  for (const auto& c : cases) {
    Wired w;
    // The series takes ownership in the next statement. The raw pointer is kept as a target to
    // select.
    auto* empty = new dk_Sequence;  // a sequence whose file list is empty
    dk_DicomBaseElem::AppendChild(w.list.usSeries, std::unique_ptr<dk_DicomBaseElem>(empty));
    dk_SequenceBase* targets[] = {w.list.usGrey, w.list.usColour, empty};
    // Starting on the CT sequence makes the second selection a real change, whichever target the
    // case names. The tool is set in between, so it is the change of sequence that has to adjust
    // it.
    w.controller.SelectSequence(w.list.ct);
    w.controller.SetTool(static_cast<Tool>(c.toolBefore));
    w.controller.SelectSequence(targets[c.which]);
    EXPECT_EQ(static_cast<Tool>(c.toolAfter), w.controller.GetTool())
        << c.toolBefore << " " << c.which;
  }
}

TEST(ControllerSelection, SelectingTheCurrentSequenceSendsNothing) {
  Wired w;
  w.controller.SelectSequence(w.list.ct);
  EXPECT_EQ(w.list.ct, w.grid.shown);
  EXPECT_EQ(std::vector<WindowNotice>{WindowNotice::SequenceLeaving}, w.grid.notices);
  w.controller.SelectSequence(w.list.ct);
  // Still one entry: a second selection of the same sequence returns before the grid is notified.
  EXPECT_EQ(std::vector<WindowNotice>{WindowNotice::SequenceLeaving}, w.grid.notices);
}

TEST(ControllerSelection, GoToFrameOutsideTheSequenceKeepsTheFrame) {
  Wired w;
  w.Show(w.list.usGrey, 3);
  // 0 and 6 lie just outside the five frames, and -1 is negative. None is moved to the nearest
  // end: the frame stays at 3.
  for (int32_t n : {0, 6, -1}) {
    w.controller.GoToFrame(n);
    EXPECT_EQ(3, w.list.usGrey->GetCurrentFrame()) << n;
  }
  w.controller.GoToFrame(5);
  EXPECT_EQ(5, w.list.usGrey->GetCurrentFrame());
}

TEST(ControllerModified, LayoutAloneCountsForTheSequenceScope) {
  Wired w(kScopeWholeSequence);
  w.Show(w.list.usGrey);
  // A sequence that has just been shown must not count as modified, or the checks after the
  // changes would prove nothing.
  EXPECT_FALSE(w.controller.IsCurrentSequenceModified(-1));
  SequenceViewState* v = w.list.usGrey->GetViewState();
  // Adding to the present value makes the layout differ from its default without the test having
  // to know that default.
  v->layoutRows += 1;
  EXPECT_TRUE(w.controller.IsCurrentSequenceModified(-1));
  // Only the full mask looks at the layout.
  EXPECT_FALSE(w.controller.IsCurrentSequenceModified(1));
  // In the frame scope only the current frame's display counts.
  w.controller.SetScopeMode(kScopeCurrentFrame);
  EXPECT_FALSE(w.controller.IsCurrentSequenceModified(-1));
  w.controller.SetScopeMode(kScopeWholeSequence);
  // The layout is put back first, so the calibration alone has to explain the next result.
  v->layoutRows -= 1;
  v->calibration = 0.5f;
  EXPECT_TRUE(w.controller.IsCurrentSequenceModified(-1));
}

TEST(ControllerModified, FrameScopeLooksAtTheCurrentFrameOnly) {
  Wired w(kScopeCurrentFrame);
  w.Show(w.list.usGrey, 2);
  // The rotation goes straight to frame 4, while frame 2 is the current one.
  w.list.usGrey->GetFrameInfoArray()->Rotate(4, 90);
  // Mask 2 takes in the rotation, as the same call shows in the sequence scope below. Here it is
  // false because the turned frame is not the current one.
  EXPECT_FALSE(w.controller.IsCurrentSequenceModified(2));
  w.controller.SetScopeMode(kScopeWholeSequence);
  EXPECT_TRUE(w.controller.IsCurrentSequenceModified(2));
}

// Rows of the patient table: patient, study, then for the CT series (no row of its own) one
// row per sequence, for the US series its row and then one per sequence.
TEST(ControllerRows, PositionsFollowTheTableRows) {
  Wired w;
  auto& l = w.list;
  // The rows count from 1: patient, study and CT sequence, then patient, study, series, grey and
  // colour, eight rows in all.
  EXPECT_EQ(3, w.controller.GetRowOfSequence(l.ct));
  EXPECT_EQ(7, w.controller.GetRowOfSequence(l.usGrey));
  EXPECT_EQ(8, w.controller.GetRowOfSequence(l.usColour));
  // Rows of a patient, study or series lead to the first sequence below them, so 1 and 2 give the
  // CT and 4 to 6 the grey one. Rows 0, 9 and -3 lie outside the table and give null.
  const struct {
    int32_t row;
    dk_SequenceBase* sequence;
  } rows[] = {{0, nullptr},    {1, l.ct},     {2, l.ct},     {3, l.ct},
              {4, l.usGrey},   {5, l.usGrey}, {6, l.usGrey}, {7, l.usGrey},
              {8, l.usColour}, {9, nullptr},  {-3, nullptr}};
  for (const auto& r : rows) EXPECT_EQ(r.sequence, w.controller.GetSequenceAtRow(r.row)) << r.row;
  // No row has the number 0, so it can stand for having no sequence.
  EXPECT_EQ(0, w.controller.GetRowOfSequence(nullptr));
}

TEST(ControllerRows, SplitPartsOfASliceSeriesHaveRowsBothWaysAgree) {
  Wired w;
  auto& l = w.list;
  // Two parts of the CT series follow it, as the split leaves them.
  std::vector<dk_Sequence*> parts;
  for (int32_t a = 1; a <= 2; ++a) {
    auto* part = new dk_Sequence;
    // Each part is built from the CT sequence that stays in the series, so the series ends up with
    // three sequences.
    part->BuildSubset(l.ct, a, 2, 1);
    dk_DicomBaseElem::AppendChild(l.ctSeries, std::unique_ptr<dk_DicomBaseElem>(part));
    parts.push_back(part);
  }
  // The parts take rows 4 and 5 right after the CT sequence in row 3, which moves everything below
  // down by two: the grey sequence goes from 7 to 9.
  EXPECT_EQ(4, w.controller.GetRowOfSequence(parts[0]));
  EXPECT_EQ(5, w.controller.GetRowOfSequence(parts[1]));
  EXPECT_EQ(9, w.controller.GetRowOfSequence(l.usGrey));
  // Walks the sequences from the first and takes each there and back, sequence to row to sequence.
  // The two directions are separate calls and have to count rows by the same rule.
  for (dk_SequenceBase* s = w.controller.GetFirstSequence(); s != nullptr;
       s = FindNextSequence(s)) {
    const int32_t row = w.controller.GetRowOfSequence(s);
    // Stops the test on a row of 0, which would mean that the sequence was not found.
    ASSERT_GT(row, 0);
    EXPECT_EQ(s, w.controller.GetSequenceAtRow(row)) << row;
  }
}

TEST(ControllerWalks, PreviousAndNextSequenceCrossPatients) {
  Wired w;
  auto& l = w.list;
  EXPECT_EQ(l.ct, w.controller.GetFirstSequence());
  EXPECT_EQ(l.usColour, w.controller.GetLastSequence());
  // The grey sequence belongs to the second patient, so the step back has to climb out of one
  // patient and down into the other.
  EXPECT_EQ(l.ct, FindPreviousSequence(l.usGrey));
  EXPECT_EQ(nullptr, FindPreviousSequence(l.ct));
  // Files are counted, not frames: three for the CT and one for each ultrasound sequence, although
  // the grey one has five frames.
  EXPECT_EQ(5, w.controller.CountFiles());
  EXPECT_EQ(3, w.controller.CountSequences());
}

TEST(ControllerCaches, CountsTakenAgainAfterALoad) {
  controllertest::RecordingWindow window;
  DOController controller(&window, nullptr);
  // Counting on the empty list is what puts zeros into the caches. Without these two calls the
  // later counts would be taken for the first time and could not be stale.
  EXPECT_EQ(0, controller.CountSequences());
  EXPECT_EQ(0, controller.CountFiles());
  // What a load does: the list is filled, then its first sequence made current.
  controllertest::PatientList list(controller.GetPatientRoot());
  // The selection goes through the base class and must still reach the code that drops the cached
  // counts.
  static_cast<dk_ListController&>(controller).SelectSequence(list.ct);
  EXPECT_EQ(3, controller.CountSequences());
  EXPECT_EQ(5, controller.CountFiles());
}

TEST(ControllerCaches, SequenceChangesDropLocaliserListsAndCounts) {
  Wired w;
  auto& l = w.list;
  // Fills the cached count with 3, so the 4 at the end shows that it was dropped.
  EXPECT_EQ(3, w.controller.CountSequences());
  auto* study = static_cast<dk_SequenceParent*>(l.usSeries->Parent());
  // Gives both the series and the study above it a filled cache, as if localisers had been looked
  // up at either level.
  for (dk_SequenceParent* scope : {static_cast<dk_SequenceParent*>(l.usSeries), study}) {
    scope->localiserList = std::make_unique<dk_DicomBaseElem>();
    dk_DicomBaseElem::AppendChild(scope->localiserList.get(),
                                  std::unique_ptr<dk_DicomBaseElem>(new dk_DicomBaseElem));
    scope->localiserCount = 1;
  }
  // Adding the sequence alone updates no cache. That is left to the SequencesChanged call that
  // follows.
  dk_DicomBaseElem::AppendChild(l.usSeries, std::unique_ptr<dk_DicomBaseElem>(new dk_Sequence));
  w.controller.SequencesChanged(l.usSeries);
  EXPECT_EQ(nullptr, l.usSeries->localiserList.get());
  // The call named the series, but the study above it also gathers localisers from that series and
  // has to lose its list too.
  EXPECT_EQ(nullptr, study->localiserList.get());
  // The count goes to -1, not 0: 0 would be a valid result, while -1 makes the next question count
  // again.
  EXPECT_EQ(-1, study->localiserCount);
  EXPECT_EQ(4, w.controller.CountSequences());
}

TEST(ControllerViews, SwitchingToTheFilesViewAndBack) {
  Wired w;
  w.Show(w.list.ct);
  // The payload of code 105 is the view to switch to. The files view has nothing in it here, hence
  // no current sequence.
  w.Send(kMsgFamilySequenceShown, 105, kViewFiles);
  EXPECT_EQ(kViewFiles, w.controller.GetViewMode());
  EXPECT_EQ(nullptr, w.controller.GetCurrentSequence());
  EXPECT_EQ(std::vector<WindowNotice>{WindowNotice::ViewModeChanged}, w.window.notices);
  w.Send(kMsgFamilySequenceShown, 105, kViewPatientList);
  // The patient list remembers its sequence while the other view is open, and coming back also
  // shows it in the grid again.
  EXPECT_EQ(w.list.ct, w.controller.GetCurrentSequence());
  EXPECT_EQ(w.list.ct, w.grid.shown);
}

TEST(ControllerTools, CropToolTakesTheShapeSelectionAndGivesItBack) {
  Wired w;
  w.Show(w.list.usGrey);
  struct Shape : BaseMeasurement {
    std::unique_ptr<BaseMeasurement> Clone() const override { return std::make_unique<Shape>(); }
  };
  auto* shape = new Shape;
  FrameShapesMgr& shapes = w.list.usGrey->GetFrameInfo(1)->shapes;
  shapes.AddShape(shape);
  // The shape is made both current and selected before the tool changes, so there is a selection
  // for the crop tool to take away.
  shapes.SetCurrentShape(shape);
  shapes.SelectShape(shape);
  w.controller.SetTool(Tool::Crop);
  EXPECT_EQ(0, shape->selected);
  w.controller.SetTool(Tool::Hand);
  // Leaving the crop tool selects the same shape again without it being chosen anew, so the
  // controller must have remembered it.
  EXPECT_EQ(1, shape->selected);
}

TEST(ControllerRows, ChoosingAPatientRow) {
  Wired w;
  w.Show(w.list.usGrey, 4);
  auto* third = static_cast<dk_ImageFile*>(w.list.ct->GetChild(3));
  // A file row of another sequence: that sequence at the file's frame.
  w.Send(kMsgFamilyPatientRowChosen, 1, static_cast<dk_DicomBaseElem*>(third));
  EXPECT_EQ(w.list.ct, w.controller.GetCurrentSequence());
  // The file is the third child of the CT sequence, and choosing its row also moves the sequence
  // to that frame.
  EXPECT_EQ(3, w.list.ct->GetCurrentFrame());
  // The current sequence's own study row changes nothing.
  w.Send(kMsgFamilyPatientRowChosen, 1, w.list.ctSeries->Parent());
  EXPECT_EQ(3, w.list.ct->GetCurrentFrame());
  // A patient row leads to the first sequence below it.
  w.Send(kMsgFamilyPatientRowChosen, 1, w.list.usSeries->Parent()->Parent());
  EXPECT_EQ(w.list.usGrey, w.controller.GetCurrentSequence());
  // The frame set by the first Show is still there: a sequence keeps its own current frame while
  // another one is shown.
  EXPECT_EQ(4, w.list.usGrey->GetCurrentFrame());
}

TEST(ControllerPreferences, ScopeAndExportSourceFromThePreferences) {
  controllertest::RecordingServices services;
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  prefs.SetDefaults();
  // The defaults come first, since setting them afterwards would overwrite these two choices. Both
  // must be in place before the controller is created, which takes its scope from them.
  prefs.Record().displayScope = kScopeCurrentFrame;
  prefs.Record().lastExportSource = kScopeFile;
  controllertest::RecordingWindow window;
  DOController controller(&window, &prefs);
  controllertest::PatientList list(controller.GetPatientRoot());
  EXPECT_EQ(kScopeCurrentFrame, controller.GetScopeMode());
  controller.SetScopeMode(kScopeWholeSequence);
  // A change of scope is written back to the preferences record at once.
  EXPECT_EQ(kScopeWholeSequence, prefs.Record().displayScope);
  controller.SelectSequence(list.ct);
  dk_Message m(kMsgCodeExport, kMsgFamilyWindowCommand, nullptr, 0);
  controller.ListenToMessage(&m);
  // A stored file scope exports the sequence in the patient list.
  ASSERT_EQ(1u, services.calls.size());
  EXPECT_EQ(kScopeSequence, services.calls[0].scope);
}

TEST(ControllerWalks, FilesViewSkipsFoldersBothWays) {
  controllertest::RecordingWindow window;
  DOController controller(&window, nullptr);
  dk_FolderElem* root = controller.GetFilesRoot();
  // Hands the child over to the parent and returns the plain pointer, so the tree can be written
  // down in nested order and its nodes compared afterwards.
  auto add = [](dk_DicomBaseElem* parent, dk_DicomBaseElem* child) {
    dk_DicomBaseElem::AppendChild(parent, std::unique_ptr<dk_DicomBaseElem>(child));
    return child;
  };
  // root: a, folder{ folder{ b }, c }, empty folder, d
  auto* a = add(root, new dk_FileSequence);
  auto* outer = add(root, new dk_FolderElem(dk_FileSpec()));
  auto* inner = add(outer, new dk_FolderElem(dk_FileSpec()));
  auto* b = add(inner, new dk_FileSequence);
  auto* c = add(outer, new dk_FileSequence);
  add(root, new dk_FolderElem(dk_FileSpec()));
  auto* d = add(root, new dk_FileSequence);
  // The order is depth first: b lies two folders down and comes before c, and the empty folder
  // between c and d is stepped over.
  const std::vector<dk_DicomBaseElem*> order = {a, b, c, d};
  // Checks each neighbouring pair in both directions, so a folder skipped on the way forward must
  // be skipped on the way back as well.
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    EXPECT_EQ(order[i + 1], controller.NextFilesViewItem(order[i])) << i;
    EXPECT_EQ(order[i], controller.PreviousFilesViewItem(order[i + 1])) << i;
  }
  EXPECT_EQ(nullptr, controller.NextFilesViewItem(d));
  EXPECT_EQ(nullptr, controller.PreviousFilesViewItem(a));
}

TEST(ControllerWalks, UnreadFoldersAreReadOnTheWay) {
  // The file table lists a folder's files when a walk first enters it.
  struct FolderTable : controllertest::RecordingTable {
    // Adds one new file per call. Reading the folder twice would give it a second file and raise
    // the counter to 2.
    void ReadFolder(dk_DicomBaseElem* folder) override {
      ++reads;
      dk_DicomBaseElem::AppendChild(folder, std::unique_ptr<dk_DicomBaseElem>(new dk_FileSequence));
    }
    int reads = 0;
  };
  controllertest::RecordingWindow window;
  DOController controller(&window, nullptr);
  FolderTable table;
  controller.SetFileTable(&table);
  dk_FolderElem* root = controller.GetFilesRoot();
  auto* a = new dk_FileSequence;
  auto* folder = new dk_FolderElem(dk_FileSpec());
  auto* b = new dk_FileSequence;
  dk_DicomBaseElem::AppendChild(root, std::unique_ptr<dk_DicomBaseElem>(a));
  dk_DicomBaseElem::AppendChild(root, std::unique_ptr<dk_DicomBaseElem>(folder));
  dk_DicomBaseElem::AppendChild(root, std::unique_ptr<dk_DicomBaseElem>(b));
  // The step from a enters the folder, which is still empty, so it has to be read before the walk
  // can decide whether to skip it.
  dk_SequenceBase* inside = controller.NextFilesViewItem(a);
  ASSERT_NE(nullptr, inside);
  EXPECT_EQ(folder, inside->Parent());
  EXPECT_EQ(b, controller.NextFilesViewItem(inside));
  // Going back enters the same folder from its far end. It has been read already and must yield
  // the same file.
  EXPECT_EQ(inside, controller.PreviousFilesViewItem(b));
  EXPECT_EQ(1, table.reads);
}

class ElementTable : public controllertest::RecordingTable {
 public:
  // Group 0 plays a group row, with no element selected: it returns false and leaves the outputs
  // unwritten.
  bool SelectedElement(uint16_t* g, uint16_t* e, uint32_t* v) override {
    if (group == 0) return false;
    *g = group, *e = element, *v = vr;
    return true;
  }
  uint16_t group = 0, element = 0;
  uint32_t vr = 'VRPN';
};

TEST(ControllerDataView, SummaryFieldsFromTheSelectedElement) {
  // Adding a field saves the preferences: a file of its own keeps the others' defaults.
  zut_Prefs prefs("ostrel-test", "summary-field-prefs");
  prefs.SetDefaults();
  controllertest::RecordingWindow window;
  DOController controller(&window, &prefs);
  ElementTable table;
  controller.SetDataTable(&table);
  // Later sizes are compared with this one, so the test does not depend on how many summary fields
  // the defaults contain.
  const size_t before = prefs.SummaryFields().size();
  // The order of the cases matters, as they share one set of preferences: the second adds
  // 0018,0050, and the third is refused because that field is now there.
  const struct {
    int32_t level;
    uint16_t group, element;
    uint32_t vr;
    bool can;
    const char* name;
  } cases[] = {
      {1, 0x0010, 0x0010, 'VRPN', false, nullptr},  // a summary field from the start
      {1, 0x0018, 0x0050, 'VRDS', true, "Slice Thickness"},
      {1, 0x0018, 0x0050, 'VRDS', false, nullptr},      // now a summary field
      {1, 0x0029, 0x1010, 'VROB', true, "0029, 1010"},  // private: named by its numbers
      {1, 0x0008, 0x1140, 'VRSQ', false, nullptr},
      {2, 0x0018, 0x0088, 'VRDS', false, nullptr},  // an element inside a sequence item
      {1, 0, 0, 0, false, nullptr},                 // a group row
  };
  size_t added = 0;
  for (const auto& c : cases) {
    table.level = c.level;
    table.group = c.group;
    table.element = c.element;
    table.vr = c.vr;
    EXPECT_EQ(c.can, controller.CanAddSummaryField()) << c.group << "," << c.element;
    // Called even where the answer was no. The refused cases must leave the list as it is, which
    // the size checks show.
    controller.AddSummaryFieldFromSelection();
    if (!c.can) continue;
    ++added;
    ASSERT_EQ(before + added, prefs.SummaryFields().size());
    // A known element gets its dictionary name, while the private one is named by its numbers in
    // hexadecimal.
    EXPECT_STREQ(c.name, prefs.SummaryFields().back().name);
    EXPECT_EQ(c.element, prefs.SummaryFields().back().element);
  }
  EXPECT_EQ(before + added, prefs.SummaryFields().size());
}

TEST(ControllerDataView, RefilledOnlyWhenTheFileChanges) {
  struct CountingTable : controllertest::RecordingTable {
    void Refill() override { ++refills; }
    int refills = 0;
  };
  Wired w;
  CountingTable table;
  w.controller.SetDataTable(&table);
  w.Show(w.list.usGrey);
  w.controller.SetDataViewFile(w.list.usGrey->GetCurrentFile());
  w.controller.RefreshDataView();
  w.controller.RefreshDataView();
  // Two refreshes, one refill: the second finds the table already filled for this file.
  EXPECT_EQ(1, table.refills);
  // Setting the same file again must not count as a change, so the refresh after it still finds
  // one refill.
  w.controller.SetDataViewFile(w.list.usGrey->GetCurrentFile());
  w.controller.RefreshDataView();
  EXPECT_EQ(1, table.refills);
  // Switching the private elements refills the same file.
  w.Send(kMsgFamilyTreeChanged, kMsgCodeTogglePrivateElements);
  // The switch refills at once, without a call of RefreshDataView, because other rows are now
  // wanted from an unchanged file.
  EXPECT_EQ(2, table.refills);
  EXPECT_TRUE(w.controller.ShowsPrivateElements());
}

// A study of a localiser series and an axial series whose localiser list points at it.
TEST(ControllerCaches, RemovedSequencesLeaveNoLocaliserEntryBehind) {
  // The factory, the folder and the window are declared ahead of the controller, so they are
  // destroyed after it and the sequences it holds.
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  controllertest::RecordingWindow window;
  DOController controller(&window, nullptr);
  const testdata::Tag imageType{0x0008, 0x0008};
  auto* patient = new dk_Patient;
  auto* study = new dk_Study;
  auto* locSeries = new dk_Series;
  auto* axSeries = new dk_Series;
  dk_DicomBaseElem::AppendChild(controller.GetPatientRoot(),
                                std::unique_ptr<dk_DicomBaseElem>(patient));
  dk_DicomBaseElem::AppendChild(patient, std::unique_ptr<dk_DicomBaseElem>(study));
  dk_DicomBaseElem::AppendChild(study, std::unique_ptr<dk_DicomBaseElem>(locSeries));
  dk_DicomBaseElem::AppendChild(study, std::unique_ptr<dk_DicomBaseElem>(axSeries));
  // The two files differ in the third value of their image type, and that is what makes one of
  // them a localiser.
  auto localiser = modeltest::MakeSequenceOf(
      dir, {modeltest::FileOf("CT", 1, {{imageType, "ORIGINAL\\PRIMARY\\LOCALIZER"}})}, "loc");
  auto axial = modeltest::MakeSequenceOf(
      dir, {modeltest::FileOf("CT", 1, {{imageType, "ORIGINAL\\PRIMARY\\AXIAL"}})}, "ax");
  // Plain pointers are taken before the moves below, which leave the unique_ptrs empty.
  dk_Sequence* loc = localiser.get();
  dk_Sequence* ax = axial.get();
  dk_DicomBaseElem::AppendChild(locSeries, std::move(localiser));
  dk_DicomBaseElem::AppendChild(axSeries, std::move(axial));
  // These questions build the lists and counts that are kept. Without them nothing could still
  // refer to the localiser after it is deleted.
  ASSERT_EQ(1, ax->GetReferencedLocaliserCount());
  ASSERT_EQ(1, study->GetLocaliserCount());
  ASSERT_NE(nullptr, ax->GetReferencedLocaliserList());

  // The localiser sequence goes, as a delete or a join would take it.
  dk_DicomBaseElem::DeleteChild(locSeries, loc);
  controller.SequencesChanged(locSeries);
  // Reads the member itself and comes before the counts are asked for, since asking could build a
  // new list.
  EXPECT_EQ(nullptr, study->localiserList.get());
  // The axial sequence lies in the other series of the study, so the cleanup has to go beyond the
  // series it was told about.
  EXPECT_EQ(nullptr, ax->GetReferencedLocaliserList());
  EXPECT_EQ(0, ax->GetReferencedLocaliserCount());
  EXPECT_EQ(0, study->GetLocaliserCount());
}

TEST(ControllerCaches, CachedFramesOfTheWindowsFilesGoWithIt) {
  ASSERT_EQ(media::noErr, media::InitializeMediaLayer());
  // The process id in the name keeps test runs that overlap from sharing, or deleting, each
  // other's folder.
  const std::string parent =
      testing::TempDir() + "/ostrel_controller_cache_test_" + std::to_string(::getpid());
  std::filesystem::create_directories(parent);
  SetRunTempParentFolder(parent);
  {
    // Lives in an outer block, so it is still there when the fixture below is destroyed and its
    // entries can be counted afterwards.
    zut_ImageBuffer cache;
    cache.EnsureScratchBuffer();
    media::GWorldPtr world = nullptr;
    const media::Rect r = media::MakeRect(0, 0, 4, 4);
    ASSERT_EQ(media::noErr,
              media::QTNewGWorld(&world, media::k16GrayPixelFormat, &r, nullptr, nullptr, 0));
    auto store = [&](int32_t owner) {
      FrameStoreRequest request;
      request.world = world;
      // The frame key is the same for all owners, so the entries differ by their owner key alone.
      request.frameKey = 1;
      request.ownerKey = owner;
      ASSERT_EQ(media::noErr, cache.StoreFrame(&request)) << owner;
    };
    {
      Wired w;
      w.controller.SetFrameCache(&cache);
      std::vector<int32_t> owners;
      // Gathers the serial number of each file's image source, the key under which the cache knows
      // a file's frames: three from the CT and one from the grey sequence.
      for (dk_SequenceBase* s :
           {static_cast<dk_SequenceBase*>(w.list.ct), static_cast<dk_SequenceBase*>(w.list.usGrey)})
        for (dk_DicomBaseElem* c = s->FirstChild(); c != nullptr; c = c->Next())
          owners.push_back(static_cast<int32_t>(
              static_cast<dk_ImageFile*>(c)->GetImageSource()->GetSerialNumber()));
      for (int32_t owner : owners) {
        ASSERT_NE(0, owner);
        store(owner);
      }
      store(0x7FFF0000);  // another window's
      // Four owners and one foreign entry make five, so nothing was replaced or pushed out before
      // the fixture goes.
      EXPECT_EQ(owners.size() + 1, cache.entryCount());
    }
    // The fixture has just been destroyed and its four entries with it. The one that belongs to
    // none of its files has to survive.
    ASSERT_EQ(1u, cache.entryCount());
    EXPECT_EQ(0x7FFF0000, cache.Entries()[0]->ownerKey);
    media::DisposeGWorld(world);
  }
  // Comes after the cache's block has ended, so its scratch buffer is no longer in use when the
  // folder goes.
  DisposeRunTemporaryFolder();
  SetRunTempParentFolder("");
  std::filesystem::remove_all(parent);
}

struct RefreshCounts : controllertest::RecordingWindow {
  void UpdateCineRate() override { ++cineRates; }
  int cineRates = 0;
};

struct VisibleGrid : controllertest::RecordingGrid {
  void RefreshVisibleItems() override { ++refreshes; }
  int refreshes = 0;
};

TEST(ControllerPreferences, ChangedColoursReachShapesAndAnnotations) {
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  prefs.SetDefaults();
  prefs.Record().measurementColor = {0x1111, 0x2222, 0x3333};
  prefs.Record().demographicsColor = {0x4444, 0x5555, 0x6666};
  // The flags are bits: 2 recolours the shapes and 1 the annotations. With both set, the grid is
  // still refreshed just once.
  const struct {
    int32_t flags;
    bool recoloured, annotated;
    int refreshes;
  } cases[] = {{0, false, false, 0}, {2, true, false, 1}, {1, false, true, 1}, {3, true, true, 1}};
  for (const auto& c : cases) {
    RefreshCounts window;
    VisibleGrid grid;
    // A new controller, list and shape for each case, so colours from one case cannot satisfy the
    // next.
    DOController controller(&window, &prefs);
    controllertest::PatientList list(controller.GetPatientRoot());
    controller.SetFrameGrid(&grid);
    struct Shape : BaseMeasurement {
      std::unique_ptr<BaseMeasurement> Clone() const override { return std::make_unique<Shape>(); }
    };
    auto* shape = new Shape;
    // The shape sits in frame 3 of a sequence that was not selected, so the new colour must reach
    // beyond what is being shown.
    list.usGrey->GetFrameInfo(3)->shapes.AddShape(shape);
    SequenceViewState* v = list.usGrey->GetViewState();
    v->showDemographics = 1;
    // The annotations may not exist yet, and without them there would be no colour to read back
    // below.
    if (v->annotations == nullptr) v->annotations = std::make_unique<AnnotationManager>();
    controller.ApplyPreferenceChanges(c.flags);
    // Green alone is compared. The three components differ from each other, so a mix-up between
    // them would show.
    EXPECT_EQ(c.recoloured ? 0x2222 : 0xFFFF, shape->color.green) << c.flags;
    EXPECT_EQ(c.annotated ? 0x5555 : 0, v->annotations->GetColor().green) << c.flags;
    EXPECT_EQ(c.refreshes, grid.refreshes) << c.flags;
    // The cine rate is updated once in each case, even with no flag set.
    EXPECT_EQ(1, window.cineRates) << c.flags;
  }
}

}  // namespace
