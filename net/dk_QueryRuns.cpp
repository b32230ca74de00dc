#include "net/dk_QueryRuns.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/dk_CharacterSet.h"
#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"
#include "app/dk_NetValidation.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "imaging/DicomToolkit.h"
#include "media/AtomicFile.h"
#include "net/dk_NetLog.h"
#include "resources/zut_Resources.h"
#include "tables/zut_QueryResultsTable.h"

std::unique_ptr<CRedir> gQueryRunner;

namespace {

constexpr size_t kPatientNameLimit = 63;
constexpr size_t kPatientIDLimit = 63;
constexpr size_t kTextLimit = 255;

// List 1204: why a run refuses a value.
constexpr int16_t kBadTitleEntry = 201;
constexpr int16_t kBadAddressEntry = 202;
constexpr int16_t kBadPortEntry = 203;
constexpr int16_t kBadIncomingPortEntry = 204;
constexpr int16_t kBadStudyUIDEntry = 205;

// A limit on a value counts its characters, whatever bytes UTF-8 takes for them.
std::string CutText(const std::string& text, size_t limit) {
  return text.substr(0, Utf8CharacterCutLength(text.c_str(), text.size(), limit));
}

size_t Characters(const std::string& text) { return Utf8CharacterCount(text.data(), text.size()); }

bool AllAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Shows which value may not reach a tool, and why.
media::OSErr Refuse(int16_t entry, const std::string& value) {
  std::string text = GetLocalizedString(res::ExportAndNetworkTexts, entry);
  const size_t at = text.find("^1");
  if (at != std::string::npos) text.replace(at, 2, value);
  SetAlertTextSlot(1, text);
  ShowAlert(kAlertNetValueRefused);  // one button: nothing to choose
  return kNetValueRefusedErr;
}

std::string WorkingFolder(media::OSErr (*get)(dk_FileSpec&)) {
  dk_FileSpec folder;
  if (get(folder) != media::noErr) return std::string();
  return folder.GetPath();
}

// The common start of a run: the log opened (truncated at its first use in this program run),
// the slot's previous runner stopped and replaced, the header line, the tool started.
void StartRun(std::unique_ptr<CRedir>& slot, NetLogSlot& log, const char* logName, bool& firstUse,
              const char* tool, const RunNode& node, const std::vector<std::string>& options,
              const std::string& workingFolder, CP_Dialog* exitWindow, CP_Dialog* outputReceiver) {
  OpenNetLog(log, logName, firstUse);
  firstUse = false;
  if (slot) {
    slot->Stop();
    slot.reset();
  }
  slot = std::make_unique<CRedir>(log.get(), exitWindow, outputReceiver);
  if (log) {
    log->Printf("\n%s called for %s @ %s : %s\n\n", tool, node.calledAE.c_str(), node.host.c_str(),
                node.port.c_str());
  }
  // See below.
  (void)RunTool(slot.get(), tool, node.callingAE, 0, nullptr, node.calledAE, node.host, node.port,
                options, false, workingFolder);  // answers 0 in every case
}

void StopRunner(std::unique_ptr<CRedir>& slot) {
  if (!slot) return;
  slot->Stop();
  slot.reset();
}

// Deletes the plain files of a working folder (never its sub-folders).
void DeleteFolderFiles(media::OSErr (*get)(dk_FileSpec&)) {
  const std::string folder = WorkingFolder(get);
  if (folder.empty()) return;
  std::vector<std::string> names;
  int32_t count = 0;
  if (ListFolderFiles(dk_FileSpec(folder, true), names, count) != media::noErr) return;
  // Best effort.
  for (const std::string& name : names) (void)::unlink((folder + "/" + name).c_str());
}

// A value as UTF-8. Names and descriptions are in the character set the response declares
// (each archive answers in its own); dates, UIDs and codes are in the default repertoire.
std::string ValueOf(const toolkit::DataSet& data, dicom::DicomTag tag,
                    const dk_CharacterSet& set = dk_CharacterSet()) {
  std::string value;
  if (!data.GetText(tag, &value, true)) return std::string();
  const bool personName =
      tag.group == dicom::tag::PatientName.group && tag.element == dicom::tag::PatientName.element;
  return set.Decode(value, personName);
}

// A row's text holds at most `characters` characters, by default its width less one.
template <size_t N>
void CopyField(char (&field)[N], const std::string& value, size_t characters = N - 1) {
  CStrCopyCharacters(value.c_str(), field, N, characters);
}

// An Integer String read as strtol reads it; values beyond 32 bits are held at the limits.
bool ReadCount(const toolkit::DataSet& data, dicom::DicomTag tag, int32_t* count) {
  std::string value;
  if (!data.GetText(tag, &value)) return false;
  errno = 0;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  *count = static_cast<int32_t>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
  return true;
}

}  // namespace

media::OSErr TakeRunNode(bool forSend, RunNode* node) {
  if (gPrefs == nullptr || !gPrefs->HasRecord()) return media::paramErr;
  const PrefsRecord& r = gPrefs->Record();
  const PacsEntry* entry = forSend ? gPrefs->GetSendPacsEntry(r.defaultSendNode)
                                   : gPrefs->GetQueryPacsEntry(r.queryNode);
  if (entry == nullptr) return media::paramErr;
  // A longer title is refused whole, never cut: its first 16 characters may name another peer.
  node->callingAE = gPrefs->GetStationAETitle();
  node->calledAE = std::string(entry->aeTitle, strnlen(entry->aeTitle, sizeof entry->aeTitle));
  node->host = entry->address;
  node->port = std::to_string(entry->port);
  if (!node->callingAE.empty() && !IsValidAETitle(node->callingAE)) {
    return Refuse(kBadTitleEntry, node->callingAE);
  }
  if (!node->calledAE.empty() && !IsValidAETitle(node->calledAE)) {
    return Refuse(kBadTitleEntry, node->calledAE);
  }
  if (!IsValidHostAddress(node->host)) return Refuse(kBadAddressEntry, node->host);
  if (!IsValidPort(entry->port)) return Refuse(kBadPortEntry, node->port);
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Options

std::string WildcardValue(const std::string& text, size_t limit) {
  if (text.empty()) return "*";
  std::string value = CutText(text, limit);
  while (!value.empty()) {
    const bool front = value.front() != '*';
    const bool back = value.back() != '*';
    const size_t needed = Characters(value) + (front ? 1 : 0) + (back ? 1 : 0);
    if (needed <= limit) {
      return (front ? "*" : "") + value + (back ? "*" : "");
    }
    value = CutText(value, Characters(value) - 1);
  }
  return "*";
}

std::vector<std::string> EchoOptions() { return {"-v"}; }

namespace {

// A field left empty asks for every study, the ones that lack the attribute included: an empty
// key matches all and returns the value, where archives such as Orthanc match "*" only against
// studies that have the attribute.
std::string TypedValue(const std::string& text, size_t limit) {
  return text.empty() ? std::string() : WildcardValue(text, limit);
}

}  // namespace

std::vector<std::string> FindOptions(const QueryFilters& f, std::time_t now) {
  const std::string modalities = ModalityFilterText(f.modalities, false);
  const std::pair<const char*, std::string> keys[] = {
      {"(0008,0052)", "STUDY"},
      {"(0010,0010)", TypedValue(f.patientName, kPatientNameLimit)},
      {"(0010,0020)", CutText(f.patientID, kPatientIDLimit)},
      {"(0008,0050)", ""},
      {"(0010,0030)", ""},
      {"(0008,1030)", TypedValue(f.description, kTextLimit)},
      {"(0008,0020)", DateFilterText(f.date, false, now)},
      {"(0020,000d)", ""},
      {"(0020,1208)", ""},
      {"(0020,0010)", ""},
      {"(0008,0090)", TypedValue(f.referringPhysician, kTextLimit)},
      {"(0008,0061)", modalities},
      {"(0008,0060)", modalities},
  };
  std::vector<std::string> options = {"-v", "-S"};
  bool ascii = true;
  for (const auto& [tag, value] : keys) {
    options.push_back("-k");
    options.push_back(std::string(tag) + "=" + value);
    ascii = ascii && AllAscii(value);
  }
  // Typed letters outside ASCII go as the program holds them, in UTF-8, and the query says so:
  // without it the archive would read them in the default repertoire.
  if (!ascii) {
    options.push_back("-k");
    options.push_back("(0008,0005)=ISO_IR 192");
  }
  options.push_back("-X");
  return options;
}

std::vector<std::string> MoveOptions(const std::string& callingAE, int32_t incomingPort,
                                     const std::string& studyUID) {
  std::vector<std::string> options = {"-v"};
  if (!callingAE.empty()) {
    options.push_back("-aem");
    options.push_back(callingAE);
  }
  options.push_back("+P");
  options.push_back(std::to_string(incomingPort));
  // The row is a study: it is retrieved at the study level, the level whose unique key it holds.
  const std::vector<std::string> rest = {
      "+x=", "-S", "-k", "0008,0052=STUDY", "-k", "0020,000d=" + studyUID, "+F"};
  options.insert(options.end(), rest.begin(), rest.end());
  return options;
}

// ---------------------------------------------------------------------------------------------
// Runs

media::OSErr RunEcho(std::unique_ptr<CRedir>& slot, CP_Dialog* exitWindow,
                     CP_Dialog* outputReceiver, bool forSend) {
  RunNode node;
  const media::OSErr err = TakeRunNode(forSend, &node);
  if (err != media::noErr) return err;
  StartRun(slot, gEchoLog, forSend ? kSendLogName : kQueryLogName, gEchoSendLogFirstUse,
           kEchoToolName, node, EchoOptions(), std::string(), exitWindow, outputReceiver);
  return media::noErr;
}

void EndEcho(std::unique_ptr<CRedir>& slot) {
  StopRunner(slot);
  OpenNetLog(gEchoLog, nullptr, false);
}

void AbortEcho(std::unique_ptr<CRedir>& slot) {
  if (gEchoLog) gEchoLog->Write("\nechoscu aborted by the user\n\n");
  EndEcho(slot);
}

media::OSErr RunFindscu(const QueryFilters& filters, CP_Dialog* exitWindow) {
  RunNode node;
  const media::OSErr err = TakeRunNode(false, &node);
  if (err != media::noErr) return err;
  const std::string folder = WorkingFolder(GetQueryResultsFolder);
  if (folder.empty()) return media::fnfErr;
  StartRun(gQueryRunner, gQueryLog, kQueryLogName, gQueryLogFirstUse, kFindToolName, node,
           FindOptions(filters, std::time(nullptr)), folder, exitWindow, nullptr);
  return media::noErr;
}

media::OSErr RunMovescu(const QueryResultRow& row, CP_Dialog* exitWindow) {
  RunNode node;
  media::OSErr err = TakeRunNode(false, &node);
  if (err != media::noErr) return err;
  const int32_t incomingPort = gPrefs->Record().incomingPort;
  if (!IsValidIncomingPort(incomingPort)) {
    return Refuse(kBadIncomingPortEntry, std::to_string(incomingPort));
  }
  // A move without a valid study UID would ask the archive for whatever it matches.
  if (!IsValidUID(row.studyUID)) return Refuse(kBadStudyUIDEntry, row.patientName);
  const std::string folder = WorkingFolder(GetRetrievedFilesFolder);
  if (folder.empty()) return media::fnfErr;
  StartRun(gQueryRunner, gQueryLog, kQueryLogName, gQueryLogFirstUse, kMoveToolName, node,
           MoveOptions(node.callingAE, incomingPort, row.studyUID), folder, exitWindow, nullptr);
  return media::noErr;
}

void EndQueryRun() {
  StopRunner(gQueryRunner);
  OpenNetLog(gQueryLog, nullptr, false);
}

void AbortQueryRun(bool retrieve) {
  if (gQueryLog) {
    gQueryLog->Write(retrieve ? "\nmovescu aborted by the user\n\n"
                              : "\nfindscu aborted by the user\n\n");
  }
  EndQueryRun();
}

// ---------------------------------------------------------------------------------------------
// Working folders and responses

void ClearQueryResults(zut_QueryResultsTable* table) {
  if (table != nullptr && table->CountRows() > 0) table->RemoveAllRows();
  DeleteFolderFiles(GetQueryResultsFolder);
}

void EmptyRetrievedFiles() { DeleteFolderFiles(GetRetrievedFilesFolder); }

std::unique_ptr<QueryResultRow> ReadQueryResponse(const std::string& path) {
  std::unique_ptr<toolkit::DataSet> data = toolkit::NewDataSet();
  if (data == nullptr || !data->Load(path)) return nullptr;
  std::string declared;
  (void)data->GetText(dicom::tag::SpecificCharacterSet, &declared, true);  // absent: default
  const dk_CharacterSet set = dk_CharacterSet::FromElementValue(declared);
  auto row = std::make_unique<QueryResultRow>();
  constexpr size_t kCharacters = QueryResultRow::kTextCharacters;
  // Named as the patient list names the same file's patient.
  CopyListedPersonName(ValueOf(*data, dicom::tag::PatientName, set), row->patientName,
                       sizeof row->patientName, kCharacters);
  CopyField(row->patientID, ValueOf(*data, dicom::tag::PatientID, set), kCharacters);
  CopyField(row->birthDate, ValueOf(*data, dicom::tag::PatientBirthDate));
  CopyField(row->studyDate, ValueOf(*data, dicom::tag::StudyDate));
  std::string modalities = ValueOf(*data, dicom::tag::ModalitiesInStudy);
  if (modalities.empty()) modalities = ValueOf(*data, dicom::tag::Modality);
  CopyField(row->modalities, modalities);
  CopyField(row->description, ValueOf(*data, dicom::tag::StudyDescription, set), kCharacters);
  int32_t count = 0;
  if (ReadCount(*data, dicom::tag::NumberOfPatientRelatedInstances, &count)) row->images = count;
  if (ReadCount(*data, dicom::tag::NumberOfStudyRelatedInstances, &count)) row->images = count;
  CopyField(row->studyUID, ValueOf(*data, dicom::tag::StudyInstanceUID));
  return row;
}

void ReadQueryResults(zut_QueryResultsTable* table) {
  if (table == nullptr) return;
  const std::string folder = WorkingFolder(GetQueryResultsFolder);
  std::vector<std::string> names;
  int32_t count = 0;
  if (!folder.empty() && ListFolderFiles(dk_FileSpec(folder, true), names, count) == media::noErr) {
    for (const std::string& name : names) {
      if (auto row = ReadQueryResponse(folder + "/" + name)) table->AddRow(std::move(row));
    }
  }
  table->Sort(zut_QueryResultsTable::kByStudyUID);
  // A row goes when a row above it has the same study UID: each study keeps its first row.
  std::unordered_set<std::string_view> studies;
  std::vector<int32_t> repeated;
  for (int32_t r = 1; r <= table->CountRows(); ++r) {
    const std::string_view uid = table->GetRow(r)->studyUID;
    if (!uid.empty() && !studies.insert(uid).second) repeated.push_back(r);
  }
  table->DeleteRows(repeated);
  table->Sort(zut_QueryResultsTable::kByPatientName);
  table->InvalidateAll();
}

media::OSErr CopyRetrievedFiles() {
  const std::string folder = WorkingFolder(GetRetrievedFilesFolder);
  std::vector<std::string> names;
  int32_t count = 0;
  if (folder.empty() || ListFolderFiles(dk_FileSpec(folder, true), names, count) != media::noErr) {
    return media::noErr;  // nothing was received
  }
  const std::string destination =
      gPrefs != nullptr && gPrefs->HasRecord() ? gPrefs->Record().saveDialogFolder.path : "";
  if (!IsExistingFolder(destination)) return media::fnfErr;
  media::OSErr first = media::noErr;
  for (const std::string& name : names) {
    // The names are the tool's, made of what the archive sent.
    if (!IsSafeFileName(name)) continue;
    const media::OSErr err =
        media::CopyFileAtomically(folder + "/" + name, destination + "/" + name);
    if (err != media::noErr && first == media::noErr) first = err;
  }
  return first;
}
