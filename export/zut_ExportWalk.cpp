/*
 * Walks the patient list or a file-list folder down to its sequences and passes each one reached
 * to a visitor, making the output folders on the way. WalkExportScope enters at the requested
 * level, and each level above the series calls the next one down for its children.
 * ExportFilesPerSequence then picks a sequence's folder and has WalkSequenceFiles write one output
 * per child. The levels share the global progress dialog, polled for a stop between steps, and the
 * current write tally, which gets the failures. A cancel or a too-long name ends the whole walk,
 * while other failures cost only the item they hit.
 */
#include "export/zut_ExportWalk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_Export.h"
#include "export/zut_FileScope.h"
#include "export/zut_WriteTally.h"
#include "kit/CP_ProgressIndicator.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"

namespace {

using media::OSErr;

constexpr int16_t kSequenceLine = 19;  // "Sequence: %s (%d/%d)"
constexpr int16_t kFileLine = 20;      // "File: %s (%d/%d)"
constexpr char kMarkedFolderName[] = "Marked Sequences";

// Bar limits are 16-bit, so larger counts are pinned instead of wrapping: 40000 becomes 32767, and
// a negative count becomes 0.
int16_t Clamp16(int32_t n) { return static_cast<int16_t>(std::clamp(n, 0, 32767)); }

// Without a dialog nobody can stop the walk, so the answer is false.
bool Stopped() { return gProgressDlog != nullptr && gProgressDlog->IsStopped(); }

std::string Line(int16_t entry, const std::string& name, int32_t at, int32_t of) {
  // The pattern is one of ours: %s first, then two numbers.
  char out[600];
  // The arguments must keep the order of the pattern: name, position, total. Output past 599 bytes
  // is cut, so a very long name can push the numbers off the end.
  std::snprintf(out, sizeof out, GetLocalizedString(res::ProgressTexts, entry).c_str(),
                name.c_str(), at, of);
  return out;
}

// Looks at direct children only. Study uses it as its filter, so there the node is a series and
// the children are its sequences.
bool HasMarkedChild(dk_DicomBaseElem* node) {
  for (dk_DicomBaseElem* c = node->FirstChild(); c; c = c->Next())
    if (c->IsMarked()) return true;
  return false;
}

// The walk's dialog, made by the outermost level: a double one when the walk covers two
// sequences or more (its outer bar counts them from 1); otherwise a single one over the files
// or none, as the visitor wants.
class WalkDialog {
 public:
  // The sequence count decides first. Three sequences give an outer range of 1 to 4, so the bar
  // reaches its end after the third Advance. With one sequence, doubleForOne still forces the
  // double form; otherwise the visitor decides whether a single dialog opens.
  WalkDialog(const ExportWalkVisitor& visitor, int16_t title, int32_t sequences, int32_t files,
             bool doubleForOne) {
    const std::string text = GetLocalizedString(res::ProgressTexts, title);
    if (sequences >= 2 || (doubleForOne && sequences >= 1)) {
      scope_.emplace(zut_ProgressScope::kDouble, text, 0, 1, 1, Clamp16(sequences + 1),
                     zut_ProgressScope::kLeaveNested);
    } else if (visitor.OpensSingleDialog()) {
      // A walk that does not know its files yet (the marked sequences) leaves room for the
      // first step; the sequence it reaches re-ranges the bar to its files.
      scope_.emplace(zut_ProgressScope::kSingle, text, 1, Clamp16(std::max(files + 1, 2)), 0, 0,
                     zut_ProgressScope::kLeaveNested);
    }
    // The count is kept only when this level's own dialog was made. It stays 0 on other levels,
    // which tells Show to read the numbers from the dialog already open.
    if (scope_ && scope_->Created()) count_ = sequences;
  }

  // Shows the sequence at `position` of this level in the dialog's second line; false when
  // stopped.
  bool Show(int16_t entry, const std::string& label, int32_t position) const {
    zut_SingleProgressDlog* d = gProgressDlog;
    if (d == nullptr) return true;
    if (d->IsStopped()) return false;
    int32_t at = 1, of = 1;  // a single dialog made outside: one sequence, and no line shows it
    if (count_ > 0) {
      at = position;
      of = count_;
    } else if (auto* outer = dynamic_cast<zut_DoubleProgressDlog*>(d)) {
      // A nested level knows only its own positions, so the overall ones come from the outer bar.
      // Its maximum is one above the number of sequences: value 2 with maximum 4 reads as 2 of 3.
      at = d->GetSecondValue();
      of = outer->GetOuterBar() != nullptr ? outer->GetOuterBar()->GetMaximum() - 1 : 0;
    }
    const std::string text = Line(entry, label, at, of);
    // Both bar values are passed back as they are, so only text changes here; Advance does the
    // moving.
    return d->Update(nullptr, text.c_str(), d->GetValue(), d->GetSecondValue());
  }

  // One sequence done: the outer bar moves on; false when stopped.
  static bool Advance() {
    // Works on whichever dialog is current, not on this object's own. That is why it is static and
    // why an inner series can move the bar opened by an outer level.
    zut_SingleProgressDlog* d = gProgressDlog;
    if (d == nullptr) return true;
    if (d->IsStopped()) return false;
    return d->Update(nullptr, nullptr, d->GetValue(), d->GetSecondValue() + 1);
  }

 private:
  std::optional<zut_ProgressScope> scope_;
  int32_t count_ = 0;
};

// One walk over one visitor. The marked flag is fixed for its whole life and changes two things at
// every level: unmarked branches are skipped, and the levels make no folders of their own.
class Walk {
 public:
  Walk(ExportWalkVisitor& visitor, bool marked) : visitor_(visitor), marked_(marked) {}

  OSErr Series(dk_DicomBaseElem* series, const dk_FileSpec& folder) {
    if (series == nullptr) return media::paramErr;
    const WalkDialog dialog(visitor_, visitor_.Titles().series, series->ChildCount(),
                            series->CountGrandchildren(), false);
    // Called once per series before its first sequence, and also when no sequence ends up being
    // visited.
    visitor_.EnterSeries();
    const ExportWalkPlace place = marked_ ? ExportWalkPlace::kMarked : ExportWalkPlace::kSeries;
    int32_t position = 0;
    for (dk_DicomBaseElem* s = series->FirstChild(); s != nullptr; s = s->Next()) {
      // Children that are not sequences, or are unmarked in the marked scope, are passed over
      // before the position is raised, so labels number the visited sequences without gaps.
      if (dynamic_cast<dk_SequenceBase*>(s) == nullptr) continue;
      if (marked_ && !s->IsMarked()) continue;
      ++position;
      if (!dialog.Show(kSequenceLine, visitor_.SequenceLabel(s, position), position))
        return Recorded(media::userCanceledErr);
      const OSErr err = visitor_.VisitSequence(s, folder, place);
      // Any other error is dropped here and the next sequence is tried. The series then still
      // answers noErr.
      if (EndsExportWalk(err)) return Recorded(err);
      if (!WalkDialog::Advance()) return Recorded(media::userCanceledErr);
    }
    return media::noErr;
  }

  OSErr Study(dk_DicomBaseElem* study, const dk_FileSpec& folder) {
    if (study == nullptr) return media::paramErr;
    // The depth arguments grow by one per level: sequences are counted with 1 from a study, 2 from
    // a patient and 3 from the root, and files with one more.
    const WalkDialog dialog(visitor_, visitor_.Titles().study, study->GetDescendantCount(1),
                            study->GetDescendantCount(2), false);
    return Children(study, kFileScopeSeries, folder, HasMarkedChild, &Walk::Series);
  }

  OSErr Patient(dk_DicomBaseElem* patient, const dk_FileSpec& folder) {
    if (patient == nullptr) return media::paramErr;
    const WalkDialog dialog(visitor_, visitor_.Titles().patient, patient->GetDescendantCount(2),
                            patient->GetDescendantCount(3), false);
    return Children(
        patient, kFileScopeStudy, folder,
        [](dk_DicomBaseElem* study) { return study->CountMarkedStudies() > 0; }, &Walk::Study);
  }

  OSErr AllPatients(dk_DicomBaseElem* root, const dk_FileSpec& folder) {
    if (root == nullptr) return media::paramErr;
    const WalkDialog dialog(visitor_, visitor_.Titles().allPatients, root->GetDescendantCount(3),
                            root->GetDescendantCount(4), false);
    // The filter matters only in the marked scope, which enters through Marked and never through
    // this method, so it can keep everything.
    return Children(
        root, kFileScopePatient, folder, [](dk_DicomBaseElem*) { return true; }, &Walk::Patient);
  }

  // Every patient with marked sequences into one "Marked Sequences" folder.
  OSErr Marked(dk_DicomBaseElem* root, const dk_FileSpec& folder) {
    if (root == nullptr) return media::paramErr;
    // A walk that opens no single dialog still shows one marked sequence in a double one.
    const WalkDialog dialog(visitor_, visitor_.Titles().marked, root->CountMarkedSequences(), 0,
                            !visitor_.OpensSingleDialog());
    dk_FileSpec into;
    OSErr err = MakeExportFileSpec(kMarkedFolderName, folder, &into);
    if (err == media::noErr) {
      into = dk_FileSpec(into.Path(), true);
      err = CreateDirectoryForSpec(&into);
    }
    if (err != media::noErr) {
      // With a tally the summary tells it; without one the walk's answer does.
      if (zut_WriteTally* tally = CurrentWriteTally()) {
        // None of the marked sequences can be written without this folder, so their whole output
        // count is entered as failed. An ordinary error then becomes noErr, since the tally
        // already holds it.
        tally->Failed(kMarkedFolderName, folder.Path(), err, MarkedOutputs(root));
        if (!EndsExportWalk(err)) err = media::noErr;
      }
      return Recorded(err);
    }
    // Calls Patient directly instead of going through Children, with the shared folder as target.
    // Patients without marked series are left out beforehand.
    for (dk_DicomBaseElem* patient = root->FirstChild(); patient != nullptr;
         patient = patient->Next()) {
      if (patient->CountMarkedSeries() <= 0) continue;
      err = Patient(patient, into);
      if (EndsExportWalk(err)) break;
    }
    // Runs after a cancel too, so a walk stopped before its first output does not leave an empty
    // folder behind.
    RemoveExportFolderIfEmpty(into);
    return EndsExportWalk(err) ? Recorded(err) : media::noErr;
  }

  OSErr Folder(dk_DicomBaseElem* element, const dk_FileSpec& folder) {
    if (element == nullptr) return media::paramErr;
    // Counts the same children the loop visits: nested folders are skipped below and are not
    // descended into, so the total must leave them out as well.
    const int32_t count = element->CountNonFolderChildren();
    const WalkDialog dialog(visitor_, visitor_.Titles().folder, count, 0, false);
    int32_t position = 0;
    for (dk_DicomBaseElem* s = element->FirstChild(); s != nullptr; s = s->Next()) {
      if (dynamic_cast<dk_SequenceBase*>(s) == nullptr) continue;
      if (s->GetModality() == kModalityCodeFolder) continue;
      ++position;
      if (!dialog.Show(kFileLine, visitor_.SequenceLabel(s, position), position))
        return Recorded(media::userCanceledErr);
      const OSErr err = visitor_.VisitSequence(s, folder, ExportWalkPlace::kFileFolder);
      if (EndsExportWalk(err)) return Recorded(err);
      if (!WalkDialog::Advance()) return Recorded(media::userCanceledErr);
    }
    return media::noErr;
  }

 private:
  // The children of `node` in order, each into its own sub-folder; in the marked scope only
  // those `holdsMarked` keeps, all into `folder` itself.
  template <typename Keep>
  OSErr Children(dk_DicomBaseElem* node, int32_t childLevel, const dk_FileSpec& folder,
                 Keep holdsMarked, OSErr (Walk::*next)(dk_DicomBaseElem*, const dk_FileSpec&)) {
    for (dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next()) {
      // In the marked scope this stays the parent's folder. Otherwise it is replaced by the
      // child's own sub-folder.
      dk_FileSpec into = folder;
      OSErr err = media::noErr;
      if (marked_) {
        if (!holdsMarked(c)) continue;
      } else {
        // On failure the child's whole branch is skipped. MakeExportWalkFolder has already tallied
        // it, so nothing is reported again here, and the next sibling is tried unless the error
        // ends the walk.
        err = MakeExportWalkFolder(visitor_, c, visitor_.FolderName(c, childLevel), folder, &into);
      }
      if (err == media::noErr) {
        err = (this->*next)(c, into);
        // Done whatever the child returned. In the marked scope the folder is shared with the
        // siblings and is left to Marked to clean up.
        if (!marked_) RemoveExportFolderIfEmpty(into);
      }
      if (EndsExportWalk(err)) return Recorded(err);
    }
    return media::noErr;
  }

  // Goes down exactly four levels from the root (patient, study, series, sequence) and asks the
  // visitor how many outputs each marked sequence stands for.
  int32_t MarkedOutputs(dk_DicomBaseElem* root) {
    int32_t n = 0;
    for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next())
      for (dk_DicomBaseElem* st = p->FirstChild(); st != nullptr; st = st->Next())
        for (dk_DicomBaseElem* se = st->FirstChild(); se != nullptr; se = se->Next())
          for (dk_DicomBaseElem* q = se->FirstChild(); q != nullptr; q = q->Next())
            if (q->IsMarked()) n += visitor_.OutputsBelow(q);
    return n;
  }

  // Held by reference, so the visitor must outlive the walk.
  ExportWalkVisitor& visitor_;
  bool marked_;
};

// The files below `node` (the node itself when it is one).
int32_t CountFiles(dk_DicomBaseElem* node) {
  if (node == nullptr) return 0;
  // A file counts as 1 and is not searched further. Other nodes add up their children, so a series
  // with sequences of 3 and 5 files gives 8.
  if (dynamic_cast<dk_ImageFile*>(node) != nullptr) return 1;
  int32_t n = 0;
  for (dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next()) n += CountFiles(c);
  return n;
}

}  // namespace

// A cancel is the user's wish to stop everything, and a too-long name is treated the same way.
// Loops test this after each item to choose between leaving and going on.
bool EndsExportWalk(OSErr err) { return err == media::userCanceledErr || err == kNameTooLongErr; }

void RemoveExportFolderIfEmpty(const dk_FileSpec& folder) {
  std::error_code ec;
  // An error while testing counts as not empty, so the folder stays. The removal is not recursive:
  // if something appears in the folder after the test, the call fails and the content is kept.
  if (std::filesystem::is_directory(folder.Path(), ec) &&
      std::filesystem::is_empty(folder.Path(), ec) && !ec)
    std::filesystem::remove(folder.Path(), ec);  // only an empty folder goes
}

// Makes one folder and, on failure, tallies every output that would have gone below it: a failed
// folder over 12 files counts as 12. Callers must not tally that error again. If the name itself
// cannot be made into a spec, *out keeps its old value.
OSErr MakeExportWalkFolder(ExportWalkVisitor& visitor, dk_DicomBaseElem* node,
                           const std::string& name, const dk_FileSpec& parent, dk_FileSpec* out) {
  dk_FileSpec spec;
  OSErr err = MakeExportFileSpec(name, parent, &spec);
  if (err == media::noErr) {
    *out = dk_FileSpec(spec.Path(), true);
    err = CreateDirectoryForSpec(out);
  }
  if (err != media::noErr) {
    if (zut_WriteTally* tally = CurrentWriteTally())
      tally->Failed(name, parent.Path(), err, visitor.OutputsBelow(node));
  }
  return err;
}

OSErr WalkExportScope(ExportWalkVisitor& visitor, dk_DicomBaseElem* node, int32_t level,
                      const dk_FileSpec& folder) {
  // The level sets the marked flag as well as the entry point. A single sequence is not a level
  // here and gives paramErr.
  Walk walk(visitor, level == kFileScopeMarkedSequences);
  switch (level) {
    case kFileScopeSeries:
      return walk.Series(node, folder);
    case kFileScopeStudy:
      return walk.Study(node, folder);
    case kFileScopePatient:
      return walk.Patient(node, folder);
    case kFileScopeAllPatients:
      return walk.AllPatients(node, folder);
    case kFileScopeMarkedSequences:
      return walk.Marked(node, folder);
    default:
      return media::paramErr;
  }
}

OSErr WalkExportFolder(ExportWalkVisitor& visitor, dk_DicomBaseElem* folderElement,
                       const dk_FileSpec& folder) {
  // Uses an unmarked walk, and Folder makes no sub-folders itself, so the visitor receives the
  // given folder for every sequence.
  return Walk(visitor, false).Folder(folderElement, folder);
}

OSErr WalkSequenceFiles(ExportFileVisitor& visitor, dk_DicomBaseElem* sequence,
                        const dk_FileSpec& folder) {
  if (sequence == nullptr) return media::paramErr;
  const int32_t files = sequence->ChildCount();
  std::optional<zut_ProgressScope> own;
  // Opens a dialog of its own only for two files or more and when none is showing. An open dialog
  // is reused, with its bar re-ranged to this sequence's files, so 5 files give a range of 1 to 6.
  if (files > 1 && gProgressDlog == nullptr) {
    own.emplace(zut_ProgressScope::kSingle,
                GetLocalizedString(res::ProgressTexts, visitor.SequenceTitle()), 1,
                Clamp16(files + 1));
  } else if (gProgressDlog != nullptr) {
    ProgressSetRange(1, Clamp16(files + 1));
    if (!Stopped()) (void)ProgressSetValue(nullptr, 1);  // a stop is polled per file
  }
  zut_WriteTally* tally = CurrentWriteTally();
  OSErr err = media::noErr;
  int32_t position = 0;
  for (dk_DicomBaseElem* f = sequence->FirstChild(); f != nullptr; f = f->Next()) {
    ++position;
    const std::string name = visitor.OutputName(f);
    dk_FileSpec out;
    // A failure here is held while the progress line is updated, so the file is still shown.
    // WriteFile is then skipped and the error goes to the tally.
    err = MakeExportFileSpec(name, folder, &out);
    if (zut_SingleProgressDlog* d = gProgressDlog) {
      const std::string line = Line(kFileLine, visitor.FileLabel(f, name), position, files);
      if (!d->Update(line.c_str(), nullptr, d->GetValue(), d->GetSecondValue())) {
        err = media::userCanceledErr;
        break;
      }
    }
    if (err == media::noErr) err = visitor.WriteFile(f, out);
    // Leaves before the tally, so a cancelled file counts neither as written nor as failed. A
    // too-long name is tallied first and ends the loop afterwards.
    if (err == media::userCanceledErr) break;
    if (tally != nullptr) {
      if (err == media::noErr)
        tally->Wrote();
      else
        tally->Failed(visitor.FailureName(f, name), folder.Path(), err);
    }
    if (err == kNameTooLongErr) break;
    if (gProgressDlog != nullptr && !ProgressSetValue(nullptr, position)) {
      err = media::userCanceledErr;
      break;
    }
    // Cleared so that an ordinary failure, already given to the tally if there is one, is not
    // returned. After the loop only noErr, a cancel or a too-long name can remain.
    err = media::noErr;
  }
  return Recorded(err);
}

// One output per file, matching the one WriteFile call for each child in WalkSequenceFiles.
int32_t ExportFilesPerSequence::OutputsBelow(dk_DicomBaseElem* node) { return CountFiles(node); }

OSErr ExportFilesPerSequence::VisitSequence(dk_DicomBaseElem* sequence, const dk_FileSpec& folder,
                                            ExportWalkPlace place) {
  dk_FileSpec into = folder;
  // This test comes first, so a per-file modality gets a folder named after the sequence even in
  // the marked scope. Other marked sequences get one named after their series, because the marked
  // walk made no series folder. The rest write straight into the given folder.
  const bool ownFolder = dk_ModalityTable::IsPerFileModality(sequence->GetModality());
  OSErr err = media::noErr;
  if (ownFolder) {
    err = MakeExportWalkFolder(*this, sequence, FolderName(sequence, kFileScopeSequence), folder,
                               &into);
  } else if (place == ExportWalkPlace::kMarked && sequence->Parent() != nullptr) {
    err = MakeExportWalkFolder(*this, sequence, FolderName(sequence->Parent(), kFileScopeSeries),
                               folder, &into);
  }
  if (err != media::noErr) return err;
  // Reached only once the target folder exists, so the visitor is not told of a sequence whose
  // folder failed.
  EnterSequence(ownFolder);
  err = WalkSequenceFiles(*this, sequence, into);
  // Differing paths mean the folder was made here. The caller's own folder is left alone, as later
  // sequences may still write into it.
  if (into.Path() != folder.Path()) RemoveExportFolderIfEmpty(into);
  return err;
}
