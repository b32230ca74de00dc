#pragma once
// The send list and the send runs: the DICOM files of a part of the patient list are collected
// in patient-list order, each with whether DCMTK's dcmsend must leave its transfer syntax alone
// ("-dn": any syntax outside a fixed list of ones the archive is asked to take as they are), and
// sent in runs of many files, one dcmsend run (one association) for each run of files that
// agree on "-dn", logged in "dcmsend.log". Each file's result comes from dcmsend's report.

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

// The most files one run sends (the tool's command line stays well within the system's limit).
constexpr int32_t kMaxFilesPerSend = 500;

// Starts the run of the items from `first` on to the chosen send node: as many as agree on
// "-dn" (at most kMaxFilesPerSend), their number answered in `*count`. The send log is opened
// (truncated at its first use in this program run), the header and the files written, dcmsend
// started; the end is posted to `exitWindow`, the output to `outputReceiver`. noErr once the
// tool was handed to the runner (a tool that cannot start then ends at once with -1); paramErr
// without a node or item, kNetValueRefusedErr for a value that may not reach the tool (its
// alert shown).
[[nodiscard]] media::OSErr StartSendOfFiles(int32_t first, CP_Dialog* exitWindow,
                                            CP_Dialog* outputReceiver, const SendList& list,
                                            int32_t* count);
// After the run of items [first, first + count) ended with `exitCode`: each item's result, 0
// for a file the peer stored (its report says so; a run that ended well without a report
// stored all), else the exit code or -1. Answers how many were not stored; the report is
// deleted.
int32_t TakeSendResults(int32_t first, int32_t count, int32_t exitCode, SendList& list);
// The reason the tool gave for its last failure in `output` ("Connection refused"), or empty.
std::string SendFailureCause(const std::string& output);
// Stops the run, empties the slot and closes the send log.
void EndSendRun();
// The same after noting the abort in the send log.
void AbortSendRun();
