/*
 * Tests build a Wired, act on its controller through Send, Hand or Show, and then compare what the
 * ports have stored. The ports append to public vectors, bump counters or return public fields, so
 * a test also sets those fields beforehand to steer what the controller is told. PatientList
 * writes small image files into its own temporary directory and hangs them under the controller's
 * patient root, keeping plain pointers to the nodes a test needs. RecordingServices is not part of
 * Wired: a test that exercises the export runners creates one itself, and it stays registered for
 * as long as it lives.
 */
#pragma once
// A controller over a small patient list of generated files, with ports that record what the
// controller asks of the grid, the window, the tables and the export runners.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_Sequence.h"
#include "tests/dicom_model/test_image_source.h"
#include "tests/support/dicom_fixtures.h"
#include "windows/DOController.h"
#include "windows/DOControllerServices.h"

namespace controllertest {

// One NotifyFramesChanged call, with the change's frame as target. The change's rerender flag is
// not kept, so a test cannot check it here.
struct GridCall {
  int32_t kind;
  int32_t target;
  bool operator==(const GridCall&) const = default;
};

class RecordingGrid : public DOFrameGridPort {
 public:
  void SetSequence(dk_SequenceBase* s) override { shown = s; }
  void Notice(WindowNotice notice, void*) override { notices.push_back(notice); }
  void NotifyFramesChanged(const FramesChange& change) override {
    changes.push_back({change.kind, change.frame});
  }
  // Goes to a list of its own, so the order of these calls relative to NotifyFramesChanged is not
  // recorded.
  void UpdateFrames(int32_t kind, int32_t first, int32_t last) override {
    updates.push_back({kind, first, last});
  }
  void ClearShapeSelection() override { ++selectionClears; }
  void ApplyLayout() override { ++layouts; }
  int32_t GetViewToolCode() override { return viewTool; }
  void SetViewToolCode(int32_t code) override { viewTool = code; }
  // Both outputs are written even when the answer is false. With the default null item the grid
  // reports no current item; a test sets item and itemFrame to give it one.
  bool GetCurrentItem(dk_SequenceBase** s, int32_t* frame) override {
    *s = item;
    *frame = itemFrame;
    return item != nullptr;
  }

  dk_SequenceBase* shown = nullptr;
  std::vector<WindowNotice> notices;
  std::vector<GridCall> changes;
  std::vector<std::vector<int32_t>> updates;
  int selectionClears = 0;
  int layouts = 0;
  // Both the answer to GetViewToolCode and the record of SetViewToolCode: the last code set is the
  // one read back.
  int32_t viewTool = 2;
  dk_SequenceBase* item = nullptr;
  int32_t itemFrame = 0;
};

// A grid whose last click lay at image point {row 3, column 2}.
class ClickGrid : public RecordingGrid {
 public:
  bool GetClickImagePoint(int32_t p[2]) override {
    p[0] = 3;
    p[1] = 2;
    return true;
  }
};

class RecordingWindow : public DOWindowPort {
 public:
  void Notice(WindowNotice notice) override { notices.push_back(notice); }
  void PressToolButton(Tool tool) override { pressed.push_back(tool); }
  void ShowSelectionRect(const media::Rect& r) override {
    shownRect = {r.top, r.left, r.bottom, r.right};
  }
  void RefreshMeasurementsPane() override { ++measurementRefreshes; }
  void ChooseMeasurementRow(int32_t row) override { chosenRows.push_back(row); }
  void Beep() override { ++beeps; }

  std::vector<WindowNotice> notices;
  std::vector<Tool> pressed;
  // Top, left, bottom, right of the last rectangle only; empty as long as none was shown.
  std::vector<int16_t> shownRect;
  int measurementRefreshes = 0;
  std::vector<int32_t> chosenRows;
  int beeps = 0;
};

// Holds state rather than a log of calls. SelectRow and Deselect change only the selected row,
// where -1 means none; level and node stay as they were, so a test that needs them to match the
// row sets them itself.
class RecordingTable : public DOTablePort {
 public:
  int32_t RowCount() override { return rows; }
  int32_t SelectedRow() override { return selected; }
  void SelectRow(int32_t row) override { selected = row; }
  void Deselect() override { selected = -1; }
  int32_t SelectedRowLevel() override { return level; }
  dk_DicomBaseElem* SelectedNode() override { return node; }

  int32_t rows = 0;
  int32_t selected = -1;
  int32_t level = -1;
  dk_DicomBaseElem* node = nullptr;
};

struct RunnerCall {
  std::string what;  // "export", "anonymize", "metadata", "send"
  int32_t scope = 0;
  // Taken from a dk_SequenceBase or dk_ImageFile pointer, so compare it with a pointer of that
  // same type.
  const void* node = nullptr;  // the sequence for an export, the file otherwise
  int32_t frame = 0;
  // For a send this holds the batch flag; for an export it tells whether the view mode was
  // kViewPatientList.
  bool patientList = false;
};

class RecordingServices : public DOExportServices {
 public:
  RecordingServices() { SetExportServices(this); }
  // Clears the registration instead of putting an earlier one back, so keep only one of these
  // alive at a time.
  ~RecordingServices() override { SetExportServices(nullptr); }
  void RunExportCommand(int32_t scope, int32_t viewMode, zut_ImageWin*, dk_SequenceBase* s,
                        int32_t frame) override {
    calls.push_back({"export", scope, s, frame, viewMode == kViewPatientList});
  }
  void RunAnonymize(zut_ImageWin*, int32_t scope, dk_ImageFile* f, bool patientList) override {
    calls.push_back({"anonymize", scope, f, 0, patientList});
  }
  void RunMetadataExport(zut_ImageWin*, int32_t scope, dk_ImageFile* f, bool patientList) override {
    calls.push_back({"metadata", scope, f, 0, patientList});
  }
  media::OSErr RunDicomSendDialog(bool batch, dk_ImageFile* f, zut_ImageWin*,
                                  int32_t scope) override {
    calls.push_back({"send", scope, f, 0, batch});
    return media::noErr;
  }
  bool ExportAvailable() const override { return exportAvailable; }
  bool AnonymizeAvailable() const override { return anonymizeAvailable; }
  std::vector<RunnerCall> calls;
  // Both start false, so a test has to switch a runner on before the controller can see it as
  // available.
  bool exportAvailable = false, anonymizeAvailable = false;
};

// One image file of `frames` frames, 4 x 4 pixels.
inline dk_ImageFile* MakeFile(const testdata::TempDir& dir, const std::string& name,
                              const std::string& modality, uint32_t frames, bool colour = false) {
  // No samples are given, so a test should not count on particular pixel values.
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 4;
  spec.bitsAllocated = spec.bitsStored = 8;
  // Bits are counted from 0, so the top one of 8 stored bits is 7.
  spec.highBit = 7;
  spec.modality = modality;
  spec.frames = frames;
  if (colour) {
    spec.photometric = "RGB";
    spec.samplesPerPixel = 3;
  }
  const std::string path = dir.file(name);
  // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value. After a failure the code runs on and still returns a file object.
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  auto file = std::make_unique<dk_ImageFile>();
  EXPECT_EQ(media::noErr, file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false))) << path;
  // Ownership passes to the caller; PatientList wraps the pointer in a unique_ptr again as it
  // appends it.
  return file.release();
}

// Patient 1: one CT series of three one-frame slices (one sequence, no series row).
// Patient 2: one US series of two clips (a greyscale one of 5 frames, a colour one of 1).
struct PatientList {
  explicit PatientList(dk_PatientListRoot* root) {
    // Gives the child to its parent and returns the plain pointer, so that the next level can be
    // attached to it. The result has the base type, hence the casts where a member keeps it.
    auto add = [](dk_DicomBaseElem* parent, dk_DicomBaseElem* child) {
      dk_DicomBaseElem::AppendChild(parent, std::unique_ptr<dk_DicomBaseElem>(child));
      return child;
    };
    dk_DicomBaseElem* p1 = add(root, new dk_Patient);
    dk_DicomBaseElem* st1 = add(p1, new dk_Study);
    ctSeries = static_cast<dk_Series*>(add(st1, new dk_Series));
    ct = static_cast<dk_Sequence*>(add(ctSeries, new dk_Sequence));
    for (int i = 1; i <= 3; ++i) add(ct, MakeFile(dir, "ct" + std::to_string(i), "CT", 1));
    dk_DicomBaseElem* p2 = add(root, new dk_Patient);
    dk_DicomBaseElem* st2 = add(p2, new dk_Study);
    usSeries = static_cast<dk_Series*>(add(st2, new dk_Series));
    usGrey = static_cast<dk_Sequence*>(add(usSeries, new dk_Sequence));
    add(usGrey, MakeFile(dir, "us1", "US", 5));
    usColour = static_cast<dk_Sequence*>(add(usSeries, new dk_Sequence));
    add(usColour, MakeFile(dir, "us2", "US", 1, true));
  }

  modeltest::TestSourceFactory factory;
  // Built before the constructor body runs, so the directory is there when MakeFile writes into
  // it.
  testdata::TempDir dir;
  // This and the pointers below own nothing: the nodes belong to the tree under the root.
  dk_Series* ctSeries = nullptr;
  dk_Sequence* ct = nullptr;
  dk_Series* usSeries = nullptr;
  dk_Sequence* usGrey = nullptr;
  dk_Sequence* usColour = nullptr;
};

// A controller wired to recording ports, over the patient list above.
struct Wired {
  explicit Wired(int32_t scope = kScopeWholeSequence)
      : controller(&window, nullptr), list(controller.GetPatientRoot()) {
    controller.SetScopeMode(scope);
    controller.SetFrameGrid(&grid);
    controller.SetPatientTable(&patientTable);
    controller.SetDataTable(&dataTable);
  }
  // Calls the controller directly, with no broadcaster between, so its reaction is complete when
  // this returns.
  void Send(int32_t family, int32_t code, dk_Payload payload = {}) {
    dk_Message m(code, family, nullptr, payload);
    controller.ListenToMessage(&m);
  }
  template <typename Record>
  void Hand(int32_t family, int32_t code, std::unique_ptr<Record> record) {
    dk_Message m(code, family, nullptr);
    // The record is moved away, so a test must copy out what it wants to compare before calling
    // Hand.
    SendRecord(controller, m, std::move(record));
  }
  void Show(dk_SequenceBase* s, int32_t frame = 1) {
    controller.SelectSequence(s);
    (void)s->SetCurrentFrame(frame);
    // Only these two lists are emptied. Other records, such as grid.updates or window.pressed, may
    // still hold entries from the selection above.
    grid.changes.clear();
    window.notices.clear();
  }

  RecordingWindow window;
  RecordingGrid grid;
  RecordingTable patientTable;
  RecordingTable dataTable;
  // Declared after the ports, whose addresses it is given, so that it is destroyed before them,
  // and ahead of the list, which needs its patient root.
  DOController controller;
  PatientList list;
};

}  // namespace controllertest
