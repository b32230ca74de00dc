#pragma once
// The walk of the commands that write a part of the patient list into a folder tree (anonymize,
// metadata export, export): which sequences a scope covers and in what order, the folders of
// patients, studies and series, the shared progress dialog and its stop, what a failure ends,
// and the write tally. A visitor says only what it writes for one sequence and how it names
// things.
//
// The walk goes patient by patient, study by study, series by series, in list order. In the
// marked scope only the marked sequences are written, all into one "Marked Sequences" folder
// without patient, study or series folders. A stop (userCanceledErr) and a path too long
// (kNameTooLongErr) end the walk; any other failure of one folder, sequence or file is counted
// in the current write tally (when the command keeps one) and the walk goes on.

#include <cstdint>
#include <string>

#include "app/dk_FileSpec.h"
#include "media/MediaTypes.h"

class dk_DicomBaseElem;

// The titles of the walk's progress dialog (string list 1202), by the scope that opens it.
struct ExportWalkTitles {
  int16_t folder = 0;  // the sequences of a folder of the file list
  int16_t marked = 0;
  int16_t allPatients = 0;
  int16_t patient = 0;
  int16_t study = 0;
  int16_t series = 0;
  int16_t sequence = 0;  // the dialog a sequence's files open when no walk opened one
};

// Where a visited sequence lies.
enum class ExportWalkPlace { kSeries, kMarked, kFileFolder };

class ExportWalkVisitor {
 public:
  virtual ~ExportWalkVisitor() = default;

  virtual const ExportWalkTitles& Titles() const = 0;
  // Whether a walk over fewer than two sequences opens a single dialog over their files, whose
  // bar the sequence's writer re-ranges; otherwise it opens none (the writer opens its own).
  virtual bool OpensSingleDialog() const = 0;
  // The name of the folder made for a patient, study or series (`level` of the file scope
  // numbering), before it is made safe and free.
  virtual std::string FolderName(dk_DicomBaseElem* node, int32_t level) = 0;
  // The sequence's name in the progress dialog; `position` counts the sequences of its series
  // that the walk writes, from 1.
  virtual std::string SequenceLabel(dk_DicomBaseElem* sequence, int32_t position) = 0;
  // How many files the walk would write for what lies below `node` (the node itself when it is
  // a sequence); a folder that cannot be made counts them as not written.
  virtual int32_t OutputsBelow(dk_DicomBaseElem* node) = 0;
  // A series begins: its sequences may share its folder.
  virtual void EnterSeries() {}
  // Writes one sequence into `folder`. userCanceledErr and kNameTooLongErr end the walk.
  [[nodiscard]] virtual media::OSErr VisitSequence(dk_DicomBaseElem* sequence,
                                                   const dk_FileSpec& folder,
                                                   ExportWalkPlace place) = 0;
};

// Walks the scope `level` (series 4 .. marked 8 of the file scope numbering) from `node`, the
// element of that level (the series, study, patient, or the root for all patients and the marked
// sequences), into `folder`. paramErr without a node or for any other level.
[[nodiscard]] media::OSErr WalkExportScope(ExportWalkVisitor& visitor, dk_DicomBaseElem* node,
                                           int32_t level, const dk_FileSpec& folder);
// Walks the sequences of a folder element of the file list (folders among them are skipped),
// each into `folder`.
[[nodiscard]] media::OSErr WalkExportFolder(ExportWalkVisitor& visitor,
                                            dk_DicomBaseElem* folderElement,
                                            const dk_FileSpec& folder);

// A stop and a path that does not fit end a walk; any other failure of one item is skipped.
bool EndsExportWalk(media::OSErr err);

// Removes a folder the walk made once nothing was written into it (every file refused, or a
// stop before the first): a walk leaves no empty patient, study, series or sequence folders.
void RemoveExportFolderIfEmpty(const dk_FileSpec& folder);

// Makes the sub-folder `name` (made safe and free) of `parent` for `node`. When it cannot be
// made, the files the visitor would write below `node` are counted as not written.
[[nodiscard]] media::OSErr MakeExportWalkFolder(ExportWalkVisitor& visitor, dk_DicomBaseElem* node,
                                                const std::string& name, const dk_FileSpec& parent,
                                                dk_FileSpec* out);

// What a command writes per file of a sequence (anonymized copies, metadata text).
class ExportFileVisitor {
 public:
  virtual ~ExportFileVisitor() = default;
  // The dialog's title when the sequence's files open their own (string list 1202).
  virtual int16_t SequenceTitle() const = 0;
  // The output's name for a file, before it is made safe and free in the folder.
  virtual std::string OutputName(dk_DicomBaseElem* file) = 0;
  // The file's name in the progress dialog.
  virtual std::string FileLabel(dk_DicomBaseElem* file, const std::string& outputName) = 0;
  // The name the report of what was not written gives a file that failed: its output's name,
  // unless that tells the user nothing of which file it was.
  virtual std::string FailureName(dk_DicomBaseElem* file, const std::string& outputName) {
    (void)file;
    return outputName;
  }
  [[nodiscard]] virtual media::OSErr WriteFile(dk_DicomBaseElem* file, const dk_FileSpec& out) = 0;
};

// Writes every file of `sequence` into `folder`, in order, with the progress, stop and failure
// rules of the walk: a file that fails is counted and skipped.
[[nodiscard]] media::OSErr WalkSequenceFiles(ExportFileVisitor& visitor, dk_DicomBaseElem* sequence,
                                             const dk_FileSpec& folder);

// The visit of a sequence for the commands that write one output per file: a sequence whose
// modality keeps one image per sequence (ultrasound and the like) gets a folder of its own;
// in the marked scope the others go into a folder named after their series.
class ExportFilesPerSequence : public ExportWalkVisitor, public ExportFileVisitor {
 public:
  bool OpensSingleDialog() const override { return true; }
  int32_t OutputsBelow(dk_DicomBaseElem* node) override;
  [[nodiscard]] media::OSErr VisitSequence(dk_DicomBaseElem* sequence, const dk_FileSpec& folder,
                                           ExportWalkPlace place) override;
  int16_t SequenceTitle() const override { return Titles().sequence; }

 protected:
  // The sequence's files are about to be written, into a folder of their own or not.
  virtual void EnterSequence(bool ownFolder) { (void)ownFolder; }
};
