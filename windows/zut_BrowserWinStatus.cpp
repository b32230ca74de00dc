#include "windows/zut_BrowserWinStatus.h"

#include "app/zut_CommandAnswer.h"
#include "app/zut_Commands.h"

namespace {
using Answer = CommandAnswer;
using In = BrowserWinStatusInputs;

// The derived-series commands act on the patient list's image.
bool ListImageShown(const In& in) { return in.patientListView && in.imageShown; }
bool StripShown(const In& in) { return !in.thumbnailsHidden && in.hasStrip; }

// The status rules of windows/zut_BrowserWinCommands.def.

// --- Sequences and derived series

bool PreviousSequenceStatus(Answer& a, const In& in) {
  a.TextIfListed(in.patientListView ? 78 : 80);
  a.Enable(in.imageShown && in.hasSequence && !in.sequenceIsFirst);
  return true;
}

bool NextSequenceStatus(Answer& a, const In& in) {
  a.TextIfListed(in.patientListView ? 77 : 79);
  a.Enable(in.imageShown && in.hasSequence && !in.sequenceIsLast);
  return true;
}

bool CalculateMPRStatus(Answer& a, const In& in) {
  a.Enable(ListImageShown(in) && in.hasSequence && in.canCalculateMPR);
  return true;
}

bool DeleteMPRStatus(Answer& a, const In& in) {
  a.Enable(ListImageShown(in) && in.hasSequence && in.sequenceIsReformat);
  return true;
}

bool CalculateMIPStatus(Answer& a, const In& in) {
  a.Enable(ListImageShown(in) && in.hasSequence && in.canCalculateMIP);
  return true;
}

bool ProjectionShownStatus(Answer& a, const In& in) {
  a.Enable(ListImageShown(in) && in.hasSequence && in.sequenceIsProjection);
  return true;
}

bool PatientListDerivedStatus(Answer& a, const In& in) {
  // The patient table's selection names what is deleted or saved.
  const bool mpr = in.tableSelectionIsMPR, mip = in.tableSelectionIsMIP;
  const int16_t base = a.Command() == cmd::PatientListDeleteImage ? 66 : 69;
  a.TextIfListed(mpr ? base + 2 : mip ? base + 1 : base);
  a.Enable(ListImageShown(in) && (mpr || mip));
  return true;
}

bool ThumbnailDerivedStatus(Answer& a, const In& in) {
  a.Enable(ListImageShown(in) && StripShown(in) && in.stripItemIsDerived);
  return true;
}

// --- Context menus of the lists and the thumbnails

bool PatientListAnonymizeStatus(Answer& a, const In& in) {
  a.Enable(in.patientListView && in.patientRowHit && in.anonymizeAvailable);
  return true;
}

bool PatientListRowStatus(Answer& a, const In& in) {
  a.Enable(in.patientListView && in.patientRowHit);
  return true;
}

bool PatientListExportStatus(Answer& a, const In& in) {
  a.Enable(in.patientListView && in.patientRowHit && in.exportAvailable);
  return true;
}

bool FilesDicomStatus(Answer& a, const In& in) {
  a.Enable(in.filesView && in.selectedFileIsDicom &&
           (a.Command() != cmd::FilesAnonymize || in.anonymizeAvailable));
  return true;
}

bool ThumbnailDicomStatus(Answer& a, const In& in) {
  a.Enable(StripShown(in) && in.stripSourceIsDicom &&
           (a.Command() != cmd::ThumbnailAnonymize || in.anonymizeAvailable));
  return true;
}

bool ThumbnailExportStatus(Answer& a, const In& in) {
  a.Enable(StripShown(in) && in.stripImageIsNonDicom && in.exportAvailable);
  return true;
}

bool FilesExportStatus(Answer& a, const In& in) {
  a.Enable(in.filesView && in.selectedFileHasFrames && in.exportAvailable);
  return true;
}

bool OpenInNewWindowStatus(Answer& a, const In& in) {
  if (in.filesView) {
    // A click beside the rows leaves nothing to open.
    a.TextIfListed(in.fileRowHit && in.selectedIsFile ? 9 : 10);
    a.Enable(in.fileRowHit);
  } else if (in.patientListView) {
    a.Enable(in.tableFileRowSelected);
  }
  return true;
}

bool ThumbnailOpenFileStatus(Answer& a, const In& in) {
  a.Enable(StripShown(in));
  return true;
}

// --- View

bool TogglePatientListStatus(Answer& a, const In& in) {
  const bool list = in.patientListView;
  a.TextIfListed(in.patientListVisible ? (list ? 6 : 8) : (list ? 5 : 7));
  a.Enable(!in.playing);
  return true;
}

bool PatientListViewStatus(Answer& a, const In& in) {
  a.Enable(in.hasFiles && !in.playing);
  a.Check(in.patientListView && in.hasFiles && !in.playing);
  return true;
}

bool FilesViewStatus(Answer& a, const In& in) {
  a.Enable(!in.playing);
  a.Check(in.filesView);
  return true;
}

bool ExpandLevelStatus(Answer& a, const In& in) {
  a.Enable(in.patientListView);
  return true;
}

bool ToggleThumbnailsStatus(Answer& a, const In& in) {
  a.TextIfListed(in.thumbnailsHidden ? 3 : 4);
  a.Enable(in.imageShown && !in.playing);
  return true;
}

bool StripSideStatus(Answer& a, const In& in) {
  a.Enable(!in.thumbnailsHidden);
  a.Check(!in.thumbnailsHidden && in.stripSide == cmd::StripSides.IndexOf(a.Command()) + 1);
  return true;
}

struct StatusEntry {
  cmd::Key key;
  bool (*rule)(Answer&, const In&);
};

constexpr StatusEntry kStatusRules[] = {
#define BROWSER_WIN_COMMAND(key, status, handler) {cmd::key, status},
#include "windows/zut_BrowserWinCommands.def"
};
static_assert(cmd::EveryEntryReachable(kStatusRules));
}  // namespace

bool FindBrowserWinCommandStatus(int32_t command, const BrowserWinStatusInputs& in,
                                 CP_CommandStatus& status) {
  const StatusEntry* entry = cmd::FindEntry(kStatusRules, command);
  if (entry == nullptr) return false;
  Answer a(command, status);
  return entry->rule(a, in);
}
