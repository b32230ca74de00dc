#pragma once
// The send list and the per-file send runs: the DICOM files of a part of the patient list are
// collected in patient-list order, each with whether DCMTK's dcmsend must leave its transfer
// syntax alone ("-dn": any syntax outside a fixed list of ones the archive is asked to take as
// they are), and sent one by one, one dcmsend run (one association) per file, logged in
// "dcmsend.log".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_ErrorCodes.h"
#include "media/MediaTypes.h"
#include "net/CRedirect.h"
#include "net/dk_NetFile.h"

class CP_Dialog;
class dk_DicomBaseElem;

using SendList = std::vector<dk_NetFile>;

// The runner of the send dialog (its sends and its test); empty between runs.
extern std::unique_ptr<CRedir> gSendRunner;

// Whether dcmsend may be left to its own choice of transfer syntax for a file with this one.
bool IsKnownTransferSyntax(const std::string& uid);

// The collectors of each level, appending to the list in patient-list order. Level 2 answers
// kNoImageSourceErr (and adds nothing) for a file without an image source; the wider levels
// skip such files. The marked level adds only the files of marked sequences.
[[nodiscard]] media::OSErr AddSendFileOfElement(dk_DicomBaseElem* file, SendList& list);
[[nodiscard]] media::OSErr AddSendFilesOfSequence(dk_DicomBaseElem* sequence, SendList& list);
[[nodiscard]] media::OSErr AddSendFilesOfSeries(dk_DicomBaseElem* series, SendList& list,
                                                int32_t level);
[[nodiscard]] media::OSErr AddSendFilesOfStudy(dk_DicomBaseElem* study, SendList& list,
                                               int32_t level);
[[nodiscard]] media::OSErr AddSendFilesOfPatient(dk_DicomBaseElem* patient, SendList& list,
                                                 int32_t level);
[[nodiscard]] media::OSErr AddSendFilesOfAllPatients(dk_DicomBaseElem* root, SendList& list,
                                                     int32_t level);
[[nodiscard]] media::OSErr AddSendFilesOfMarked(dk_DicomBaseElem* root, SendList& list);

// The files of a level (a FileScopeLevel, 2 to 8) reached from the current sequence and file.
[[nodiscard]] media::OSErr CollectSendFiles(dk_DicomBaseElem* sequence, dk_DicomBaseElem* file,
                                            int32_t level, SendList& list);

// Starts the run of item `index` to the chosen send node: the send log opened (truncated at
// its first use in this program run), the header written, dcmsend started; the end is posted
// to `exitWindow`, the output to `outputReceiver`. noErr once the tool was handed to the
// runner (a tool that cannot start then ends at once with -1); paramErr without a node or
// item, kNetValueRefusedErr for a value that may not reach the tool (its alert shown).
[[nodiscard]] media::OSErr StartSendOfFile(int32_t index, CP_Dialog* exitWindow,
                                           CP_Dialog* outputReceiver, const SendList& list);
// Stops the run, empties the slot and closes the send log.
void EndSendRun();
// The same after noting the abort in the send log.
void AbortSendRun();
