#include "windows/zut_BrowserWinStatus.h"

#include <algorithm>
#include <iterator>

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

// Enabled when the patient list's image shows a current sequence of which `fact` holds.
template <bool In::*fact>
bool CurrentSequenceRule(Answer& a, const In& in) {
  a.Enable(ListImageShown(in) && in.hasSequence && in.*fact);
  return true;
}
constexpr auto CalculateMPRStatus = CurrentSequenceRule<&In::canCalculateMPR>;
constexpr auto DeleteMPRStatus = CurrentSequenceRule<&In::sequenceIsReformat>;
constexpr auto CalculateMIPStatus = CurrentSequenceRule<&In::canCalculateMIP>;
constexpr auto ProjectionShownStatus = CurrentSequenceRule<&In::sequenceIsProjection>;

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

bool PatientListShown(const In& in) { return in.patientListView; }
bool FilesShown(const In& in) { return in.filesView; }

// Anonymize and Export wait for the runners that can do them; the other commands need none.
constexpr CommandT kAnonymizing[] = {cmd::PatientListAnonymize, cmd::FilesAnonymize,
                                     cmd::ThumbnailAnonymize};
constexpr CommandT kExporting[] = {cmd::PatientListExport, cmd::FilesExport, cmd::ThumbnailExport};

bool RunnerReady(const Answer& a, const In& in) {
  auto listed = [&a](const auto& commands) {
    return std::find(std::begin(commands), std::end(commands), a.Command()) != std::end(commands);
  };
  if (listed(kAnonymizing)) return in.anonymizeAvailable;
  if (listed(kExporting)) return in.exportAvailable;
  return true;
}

// Enabled on the item of a list that shows when the item is of the kind the command acts on
// and the command's runner is ready.
template <bool (*shown)(const In&), bool In::*item>
bool ContextItemRule(Answer& a, const In& in) {
  a.Enable(shown(in) && in.*item && RunnerReady(a, in));
  return true;
}
constexpr auto PatientListRowStatus = ContextItemRule<PatientListShown, &In::patientRowHit>;
constexpr auto FilesDicomStatus = ContextItemRule<FilesShown, &In::selectedFileIsDicom>;
constexpr auto FilesExportStatus = ContextItemRule<FilesShown, &In::selectedFileHasFrames>;
constexpr auto ThumbnailDicomStatus = ContextItemRule<StripShown, &In::stripSourceIsDicom>;
constexpr auto ThumbnailExportStatus = ContextItemRule<StripShown, &In::stripImageIsNonDicom>;
constexpr auto ThumbnailOpenFileStatus = ContextItemRule<StripShown, &In::hasStrip>;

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

// The Thumbnails Position submenu: nothing to place while the thumbnails are hidden.
bool StripSideSubmenuStatus(Answer& a, const In& in) {
  a.Enable(!in.thumbnailsHidden);
  return true;
}

constexpr StatusRule<In> kStatusRules[] = {
#define BROWSER_WIN_COMMAND(key, status, handler) {cmd::key, status},
#include "windows/zut_BrowserWinCommands.def"
};
static_assert(cmd::EveryEntryReachable(kStatusRules));
}  // namespace

bool FindBrowserWinCommandStatus(int32_t command, const In& in, CP_CommandStatus& status) {
  return AnswerFromRules(kStatusRules, command, in, status);
}
