// The image window's own application services: counting unsaved derived sequences, refusing
// to report a save or a print that did not happen, and the application's commands.

#include "windows/zut_ImageWinAppServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/zut_Alerts.h"
#include "controller_fixtures.h"
#include "dicom_model/dk_Sequence.h"
#include "kit/CP_Commander.h"
#include "kit/CP_DeferredTask.h"
#include "windows/DOControllerSave.h"
#include "windows/zut_ImageWin.h"

namespace {

// Adds a derived sequence of `kind` to the US series.
dk_Sequence* AddDerived(controllertest::PatientList& list, int32_t kind, bool saved) {
  // The raw pointer stays usable after the unique_ptr hands ownership to the series, so callers
  // borrow the result and must not delete it.
  auto* s = new dk_Sequence;
  s->SetSequenceType(kind);
  s->SetSaved(saved);
  dk_DicomBaseElem::AppendChild(list.usSeries, std::unique_ptr<dk_DicomBaseElem>(s));
  return s;
}

TEST(AppServices, CountsUnsavedProjectionsAndReformatsOverThePatientList) {
  zut_ImageWin win(nullptr, "CT", 800, 600, nullptr);
  // Built on the window controller's own patient root, so sequences added through the list are the
  // ones the services count.
  controllertest::PatientList list(win.GetController().GetPatientRoot());
  // Rows build on each other because every pass adds to the same list, so their order matters. The
  // saved kSequenceProjection leaves the counts at 2 and 0, then the unsaved kSequenceMPRX moves
  // them to 2 and 1.
  struct Case {
    int32_t kind;
    bool saved;
    int32_t projections, reformats;  // the counts after adding it
  } cases[] = {
      {kSequenceMIP, false, 1, 0},       {kSequenceMinIP, false, 2, 0},
      {kSequenceProjection, true, 2, 0}, {kSequenceMPRX, false, 2, 1},
      {kSequenceMPRY, false, 2, 2},      {kSequenceMIP, true, 2, 2},
      {kSequenceOrdinary, false, 2, 2},
  };
  zut_ImageWinAppServices services(win.GetController(), nullptr);
  // Starting at -1 proves that the zeros expected below were written by the call.
  int32_t p = -1, r = -1;
  services.CountUnsavedDerived(&p, &r);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(r, 0);
  for (const Case& c : cases) {
    AddDerived(list, c.kind, c.saved);
    services.CountUnsavedDerived(&p, &r);
    EXPECT_EQ(p, c.projections) << c.kind;
    EXPECT_EQ(r, c.reformats) << c.kind;
  }
  int32_t none = -1, also = -1;
  // A null root must still set both outputs to 0, not leave them at -1.
  CountUnsavedDerived(nullptr, &none, &also);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(also, 0);
}

TEST(AppServices, ACancelledSaveKeepsTheWindowAndPrintIsNotReportedAsDone) {
  // A task left over from an earlier test would make the AnyPending check below fail.
  CP_M_DeferredTask::DiscardAll();
  int32_t asked = 0;
  SetDerivedFolderChooser([&](const std::string&, const std::string& note, dk_FileSpec*) {
    ++asked;
    EXPECT_EQ(note,
              "Unsaved MIP images and/or MPR sequences will be saved in separate sub-directories.");
    return media::OSErr{media::userCanceledErr};
  });
  std::vector<int32_t> alerts;
  SetAlertPresenter([&](const AlertContent& c) {
    alerts.push_back(c.rowId);
    return int16_t{0};  // "Save..."
  });
  auto* win = new zut_ImageWin(nullptr, "MIP", 800, 600, nullptr);
  controllertest::PatientList list(win->GetController().GetPatientRoot());
  AddDerived(list, kSequenceMIP, false);
  AddDerived(list, kSequenceMIP, false);
  // Two unsaved MIPs raise one alert, its answer 0 leads to the folder chooser, and the cancel
  // there makes the close return false.
  EXPECT_FALSE(win->AttemptClose());
  EXPECT_EQ(alerts, std::vector<int32_t>{20212});
  EXPECT_EQ(asked, 1);
  // The chooser captures locals by reference, so it is removed before they go out of scope; the
  // alert presenter is reset below for the same reason.
  SetDerivedFolderChooser({});
  EXPECT_FALSE(CP_M_DeferredTask::AnyPending());

  // Print without a print session: the error is shown, not swallowed.
  alerts.clear();
  win->GetController().SelectSequence(list.ct);
  (void)win->ObeyCommand(1023);
  // The list was cleared after the close attempt, so this exact match covers the print alert
  // alone.
  EXPECT_EQ(alerts, std::vector<int32_t>{20070});
  SetAlertPresenter(nullptr);
  delete win;
}

// Stands in for the application and keeps the commands in the order they arrive.
class Recorder : public CP_M_Commander {
 public:
  int32_t ObeyCommand(CommandT command) override {
    obeyed.push_back(command);
    return 0;
  }
  std::vector<CommandT> obeyed;
};

TEST(AppServices, ApplicationCommandsGoToTheApplication) {
  Recorder application;
  zut_ImageWin win(&application, "CT", 800, 600, nullptr);
  zut_ImageWinAppServices services(win.GetController(), &application);
  services.ObeyApplicationCommand(1101);
  EXPECT_EQ(application.obeyed, std::vector<CommandT>{1101});
  zut_ImageWinAppServices alone(win.GetController(), nullptr);
  alone.ObeyApplicationCommand(5);  // nowhere to go: nothing happens
  EXPECT_FALSE(alone.IsQuitting());
}

}  // namespace
