#include "net/zut_DICOMSend.h"

#include <algorithm>
#include <iterator>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "export/zut_FileScope.h"
#include "net/dk_NetLog.h"
#include "net/dk_QueryRuns.h"

std::unique_ptr<CRedir> gSendRunner;

namespace {

constexpr const char* kKnownTransferSyntaxes[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",
    "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",
    "1.2.840.10008.1.2.4.53", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.57",
    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.5",
};

// Adds a file element that has an image source; false when it has none.
bool AddFile(dk_DicomBaseElem* element, SendList& list) {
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
  item.SetPath(path);
  item.noDecompression = record == nullptr || !IsKnownTransferSyntax(record->transferSyntaxUID);
  list.push_back(std::move(item));
  return true;
}

// The sequences of a series, or only the marked ones.
void AddSeries(dk_DicomBaseElem* series, SendList& list, bool markedOnly) {
  if (series == nullptr) return;
  for (dk_DicomBaseElem* s = series->FirstChild(); s != nullptr; s = s->Next()) {
    if (markedOnly && !s->IsMarked()) continue;
    (void)AddSendFilesOfSequence(s, list);  // always noErr
  }
}

}  // namespace

bool IsKnownTransferSyntax(const std::string& uid) {
  return std::find(std::begin(kKnownTransferSyntaxes), std::end(kKnownTransferSyntaxes), uid) !=
         std::end(kKnownTransferSyntaxes);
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
    if (p->CountMarkedSeries() > 0 || p->CountMarkedSequences() > 0) {
      (void)AddSendFilesOfPatient(p, list, kFileScopeMarkedSequences);  // always noErr
    }
  }
  return media::noErr;
}

media::OSErr CollectSendFiles(dk_DicomBaseElem* sequence, dk_DicomBaseElem* file, int32_t level,
                              SendList& list) {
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

media::OSErr StartSendOfFile(int32_t index, CP_Dialog* exitWindow, CP_Dialog* outputReceiver,
                             const SendList& list) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return media::paramErr;
  RunNode node;
  const media::OSErr err = TakeRunNode(true, &node);
  if (err != media::noErr) return err;
  OpenNetLog(gSendLog, kSendLogName, gEchoSendLogFirstUse);
  gEchoSendLogFirstUse = false;
  if (gSendRunner) {
    gSendRunner->Stop();
    gSendRunner.reset();
  }
  gSendRunner = std::make_unique<CRedir>(gSendLog.get(), exitWindow, outputReceiver);
  if (gSendLog) {
    if (index == 0) {
      gSendLog->Printf("\nstorescu called for %s @ %s : %s\n", node.calledAE.c_str(),
                       node.host.c_str(), node.port.c_str());
    }
    gSendLog->Printf("\n--- Sending file %d: %s\n\n", index + 1,
                     list[static_cast<size_t>(index)].GetPath().c_str());
  }
  // See below.
  (void)RunTool(gSendRunner.get(), kSendToolName, node.callingAE, index, &list, node.calledAE,
                node.host, node.port, {"-v"}, true);  // answers 0 in every case
  return media::noErr;
}

void EndSendRun() {
  if (gSendRunner) {
    gSendRunner->Stop();
    gSendRunner.reset();
  }
  OpenNetLog(gSendLog, nullptr, false);
}

void AbortSendRun() {
  if (gSendLog) gSendLog->Write("\ndcmsend aborted by the user\n\n");
  EndSendRun();
}
