/*
 * Gathers the files of a chosen part of the patient tree into a send list and sends that list in
 * batches through dcmsend. The collectors walk down the tree one level at a time, and all of them
 * end in AddFile. StartSendOfFiles starts one batch and answers how many items it took; once that
 * run has ended, TakeSendResults has to read the same range before the next batch starts, because
 * all runs share one report path and each start deletes the report found there.
 */
#include "net/zut_DICOMSend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "export/zut_FileScope.h"
#include "net/dk_NetLog.h"
#include "net/dk_QueryRuns.h"

std::unique_ptr<CRedir> gSendRunner;

namespace {

// Adds a file element that has an image source; false when it has none.
bool AddFile(dk_DicomBaseElem* element, SendList& list) {
  // The cast gives null both for a null element and for one of another type, so neither needs a
  // check by the caller.
  auto* file = dynamic_cast<dk_ImageFile*>(element);
  if (file == nullptr || file->GetImageSource() == nullptr) return false;
  const FileInfoRecord* record = file->EnsureRecord();
  dk_FileSpec spec;
  if (file->GetImageSource()->GetFileSpec(spec) != media::noErr) return false;
  std::string path = spec.GetPath();
  if (path.empty()) return false;
  // A path is one argument of the tool; one that began with '-' would read as an option.
  if (path.front() == '-') path = "./" + path;
  dk_NetFile item;
  // TakeSendResults later compares the item's path with the names in the report as exact text, so
  // both must keep this spelling: "-a.dcm" is sent, and looked up, as "./-a.dcm".
  item.SetPath(path);
  // A file without a record is treated like one with an unknown syntax and is sent with "-dn".
  item.noDecompression = record == nullptr || !IsKnownTransferSyntax(record->transferSyntaxUID);
  list.push_back(std::move(item));
  return true;
}

// The sequences of a series, or only the marked ones.
void AddSeries(dk_DicomBaseElem* series, SendList& list, bool markedOnly) {
  if (series == nullptr) return;
  for (dk_DicomBaseElem* s = series->FirstChild(); s != nullptr; s = s->Next()) {
    // With markedOnly, an unmarked sequence is passed over together with its files.
    if (markedOnly && !s->IsMarked()) continue;
    (void)AddSendFilesOfSequence(s, list);  // always noErr
  }
}

}  // namespace

bool IsKnownTransferSyntax(const std::string& uid) {
  // A UID missing from the table and one listed without dcmsendConverts both answer false.
  const dicom::TransferSyntax* syntax = dicom::FindTransferSyntax(uid);
  return syntax != nullptr && syntax->dcmsendConverts;
}

media::OSErr AddSendFileOfElement(dk_DicomBaseElem* file, SendList& list) {
  return AddFile(file, list) ? media::noErr : kNoImageSourceErr;
}

media::OSErr AddSendFilesOfSequence(dk_DicomBaseElem* sequence, SendList& list) {
  if (sequence == nullptr) return media::noErr;
  for (dk_DicomBaseElem* f = sequence->FirstChild(); f != nullptr; f = f->Next()) {
    (void)AddFile(f, list);  // a file without a source is left out
  }
  return media::noErr;
}

media::OSErr AddSendFilesOfSeries(dk_DicomBaseElem* series, SendList& list, int32_t level) {
  // Only the marked level filters; any other level value takes every sequence of the series.
  AddSeries(series, list, level == kFileScopeMarkedSequences);
  return media::noErr;
}

media::OSErr AddSendFilesOfStudy(dk_DicomBaseElem* study, SendList& list, int32_t level) {
  if (study == nullptr) return media::noErr;
  for (dk_DicomBaseElem* series = study->FirstChild(); series != nullptr; series = series->Next()) {
    AddSeries(series, list, level == kFileScopeMarkedSequences);
  }
  return media::noErr;
}

media::OSErr AddSendFilesOfPatient(dk_DicomBaseElem* patient, SendList& list, int32_t level) {
  if (patient == nullptr) return media::noErr;
  for (dk_DicomBaseElem* study = patient->FirstChild(); study != nullptr; study = study->Next()) {
    (void)AddSendFilesOfStudy(study, list, level);  // always noErr
  }
  return media::noErr;
}

media::OSErr AddSendFilesOfAllPatients(dk_DicomBaseElem* root, SendList& list, int32_t level) {
  if (root == nullptr) return media::noErr;
  for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next()) {
    (void)AddSendFilesOfPatient(p, list, level);  // always noErr
  }
  return media::noErr;
}

media::OSErr AddSendFilesOfMarked(dk_DicomBaseElem* root, SendList& list) {
  if (root == nullptr) return media::noErr;
  for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next()) {
    // This check only saves walking patients without marks. The files are chosen by IsMarked in
    // AddSeries, so a patient can pass here for a marked series and still add nothing.
    if (p->CountMarkedSeries() > 0 || p->CountMarkedSequences() > 0) {
      (void)AddSendFilesOfPatient(p, list, kFileScopeMarkedSequences);  // always noErr
    }
  }
  return media::noErr;
}

media::OSErr CollectSendFiles(dk_DicomBaseElem* sequence, dk_DicomBaseElem* file, int32_t level,
                              SendList& list) {
  // Only the file level uses `file`; the others start from `sequence`. The wider levels answer
  // noErr even when nothing was added, so the caller learns of an empty result from the list
  // itself.
  switch (level) {
    case kFileScopeFile:
      return AddSendFileOfElement(file, list);
    case kFileScopeSequence:
      return AddSendFilesOfSequence(sequence, list);
    case kFileScopeSeries:
      return AddSendFilesOfSeries(ScopeNode(sequence, level), list, level);
    case kFileScopeStudy:
      return AddSendFilesOfStudy(ScopeNode(sequence, level), list, level);
    case kFileScopePatient:
      return AddSendFilesOfPatient(ScopeNode(sequence, level), list, level);
    case kFileScopeAllPatients:
      return AddSendFilesOfAllPatients(ScopeNode(sequence, level), list, level);
    case kFileScopeMarkedSequences:
      return AddSendFilesOfMarked(sequence != nullptr ? sequence->GetRoot() : nullptr, list);
    default:
      return media::paramErr;
  }
}

namespace {

// dcmsend's report of the run: which file reached the peer with which status. It names files and
// instances, so it lies beside the logs, owner-only.
std::string SendReportPath() { return NetLogFolder() + "/dcmsend-report.txt"; }

}  // namespace

media::OSErr StartSendOfFiles(int32_t first, CP_Dialog* exitWindow, CP_Dialog* outputReceiver,
                              const SendList& list, int32_t* count) {
  // Zeroed before the first check, so a caller that advances by the count stays in place after an
  // error.
  if (count != nullptr) *count = 0;
  if (first < 0 || static_cast<size_t>(first) >= list.size()) return media::paramErr;
  RunNode node;
  // The node is checked before the log, the runner or the old report is touched, so a refusal
  // leaves them as they were.
  const media::OSErr err = TakeRunNode(true, &node);
  if (err != media::noErr) return err;
  const bool noDecompression = list[static_cast<size_t>(first)].noDecompression;
  int32_t n = 0;
  // The first item always agrees with itself, so n ends at 1 or more. With the flags false, false,
  // true, false, a start at 0 takes two items, a start at 2 takes one, and a start at 3 takes the
  // last.
  while (n < kMaxFilesPerSend && static_cast<size_t>(first + n) < list.size() &&
         list[static_cast<size_t>(first + n)].noDecompression == noDecompression)
    ++n;
  OpenNetLog(gSendLog, kSendLogName, gEchoSendLogFirstUse);
  // Cleared so that later batches do not truncate the log again.
  gEchoSendLogFirstUse = false;
  if (gSendRunner) {
    gSendRunner->Stop();
    gSendRunner.reset();
  }
  gSendRunner = std::make_unique<CRedir>(gSendLog.get(), exitWindow, outputReceiver);
  if (gSendLog) {
    // The heading is written for the first batch only, while file numbers run through the whole
    // list: a batch starting at index 500 begins with file 501.
    if (first == 0) {
      gSendLog->Printf("\nstorescu called for %s @ %s : %s\n", node.calledAE.c_str(),
                       node.host.c_str(), node.port.c_str());
    }
    for (int32_t i = first; i < first + n; ++i)
      gSendLog->Printf("\n--- Sending file %d: %s\n", i + 1,
                       list[static_cast<size_t>(i)].GetPath().c_str());
    gSendLog->Write("\n");
  }
  const std::string report = SendReportPath();
  (void)::unlink(report.c_str());  // a report of an earlier run must not speak for this one
  // The mode 0600 takes effect only when a file is created, which is why the old one is removed
  // first. If the tool writes nothing, the empty file yields no lines and TakeSendResults falls
  // back on the exit code.
  const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  std::vector<std::string> options;
  // The switch applies to the whole run, which is why a batch may not mix files that differ in it.
  if (noDecompression) options.push_back("-dn");
  // "-nh" lets the run continue after a file fails, so the files behind it are still tried. The
  // report path must directly follow "+crf", which takes it as its value.
  options.insert(options.end(), {"-v", "-nh", "+crf", report});
  const SendList batch(list.begin() + first, list.begin() + first + n);
  // See below.
  (void)RunTool(gSendRunner.get(), kSendToolName, node.callingAE, n, &batch, node.calledAE,
                node.host, node.port, options, false);  // answers 0 in every case
  if (count != nullptr) *count = n;
  return media::noErr;
}

// Call this once for each run: the report is deleted here, so a second call would judge the files
// by the exit code alone.
int32_t TakeSendResults(int32_t first, int32_t count, int32_t exitCode, SendList& list) {
  if (first < 0 || count <= 0 || static_cast<size_t>(first) >= list.size()) return 0;
  // Cuts the range to the list: with 10 items, first 8 and count 5 leave 2.
  count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(count), list.size() - first));
  const std::string path = SendReportPath();
  std::ifstream in(path);
  std::vector<std::string> stored;  // the files whose status was success or a warning
  bool reported = false;
  std::string line, file;
  while (std::getline(in, line)) {
    reported = true;
    // Answers the text after the colon when the line starts with the key, else an empty string.
    // The search for the colon starts behind the key, so padding is allowed and later colons stay
    // in the value: "Filename   : /x/a:b.dcm" gives "/x/a:b.dcm".
    const auto value = [&](const char* key) -> std::string {
      const std::string k(key);
      if (line.rfind(k, 0) != 0) return {};
      const size_t colon = line.find(':', k.size());
      if (colon == std::string::npos) return {};
      std::string v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      return v;
    };
    // The name is held until its status line arrives.
    if (std::string v = value("Filename"); !v.empty()) file = v;
    if (std::string v = value("DIMSE Status"); !v.empty() && !file.empty()) {
      // Success (0x0000) and warnings (0x0001, 0xBxxx) leave the instance stored.
      if (v.rfind("0x0000", 0) == 0 || v.rfind("0x0001", 0) == 0 || v.rfind("0xB", 0) == 0)
        stored.push_back(file);
      // Forgotten after its status, so that a further status without a name is not credited to
      // this file.
      file.clear();
    }
  }
  in.close();
  (void)::unlink(path.c_str());
  int32_t failed = 0;
  for (int32_t i = first; i < first + count; ++i) {
    dk_NetFile& f = list[static_cast<size_t>(i)];
    bool ok = false;
    // A report outranks the exit code: a file it lists as stored gets 0 even when the run failed,
    // and a file it does not mention counts as failed.
    if (reported)
      ok = std::find(stored.begin(), stored.end(), f.GetPath()) != stored.end();
    else
      ok = exitCode == 0;
    // An unstored file must not get 0, which means success, so a run that exited with 0 gives it
    // -1, and one that exited with 60 gives it 60.
    f.result = ok ? 0 : (exitCode != 0 ? exitCode : -1);
    failed += ok ? 0 : 1;
  }
  return failed;
}

std::string SendFailureCause(const std::string& output) {
  std::istringstream in(output);
  std::string line, cause;
  // Each later error line overwrites the cause, so the last one wins.
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind("E: ", 0) != 0 && line.rfind("F: ", 0) != 0) continue;
    // "F: cannot negotiate network association: TCP Initialization Error: Connection refused":
    // the last part is the reason.
    const size_t colon = line.rfind(": ");
    // In "E: Timeout" the last ": " is the one of the prefix, at index 1, so the text from index 3
    // is taken whole.
    cause = colon != std::string::npos && colon > 1 ? line.substr(colon + 2) : line.substr(3);
  }
  return cause;
}

void EndSendRun() {
  // The runner was given a plain pointer to the log, so it is stopped and destroyed before the log
  // is closed.
  if (gSendRunner) {
    gSendRunner->Stop();
    gSendRunner.reset();
  }
  OpenNetLog(gSendLog, nullptr, false);
}

void AbortSendRun() {
  // Written first, because EndSendRun closes the log.
  if (gSendLog) gSendLog->Write("\ndcmsend aborted by the user\n\n");
  EndSendRun();
}
