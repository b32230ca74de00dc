#pragma once
// The runs of the query/retrieve dialog and the send dialog's echo: each builds its tool's
// arguments from the preferences and the dialog's filters, checks every value that reaches the
// tool, opens the run's log and starts the tool through a runner; the end and abort steps stop
// the runner and close the log. A query writes each response as a file into "Query_Results",
// read back into the results table; a retrieve receives its files into "Retrieved_Files",
// copied afterwards into the folder the user chose.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_ErrorCodes.h"
#include "media/MediaTypes.h"
#include "net/CRedirect.h"
#include "net/dk_NetFilters.h"
#include "tables/QueryResultRow.h"

class CP_Dialog;
class zut_QueryResultsTable;

// The runner of the query/retrieve dialog (its echo, query and retrieve); empty between runs.
extern std::unique_ptr<CRedir> gQueryRunner;

// What the user typed and chose in the query/retrieve dialog.
struct QueryFilters {
  std::string patientName;
  std::string patientID;
  std::string description;
  std::string referringPhysician;
  ModalityFilter modalities;
  DateFilter date;
};

// The runs' result codes: kNetValueRefusedErr, for a run that refuses to start for a value that
// may not reach a tool; the alert that says which value and why has been shown.
#include "net/dk_NetErrors.def"

// The titles and the node of a run, as the tool receives them.
struct RunNode {
  std::string callingAE;
  std::string calledAE;
  std::string host;
  std::string port;
};
// The station's title and the chosen node of the send dialog or of the query/retrieve dialog,
// each value checked before it may reach a tool: paramErr without a node; a refused value shows
// the alert that says why and answers kNetValueRefusedErr.
[[nodiscard]] media::OSErr TakeRunNode(bool forSend, RunNode* node);

// The echo of either dialog: the chosen node of the send dialog (log "dcmsend.log") or of the
// query/retrieve dialog ("dcmquery.log"); output pieces go to `outputReceiver` when one is
// given. noErr once the tool was handed to the runner.
[[nodiscard]] media::OSErr RunEcho(std::unique_ptr<CRedir>& slot, CP_Dialog* exitWindow,
                                   CP_Dialog* outputReceiver, bool forSend);
void EndEcho(std::unique_ptr<CRedir>& slot);
void AbortEcho(std::unique_ptr<CRedir>& slot);

// The study-level query of the chosen query/retrieve node with the filters.
[[nodiscard]] media::OSErr RunFindscu(const QueryFilters& filters, CP_Dialog* exitWindow);
// The retrieve of one study, received on the incoming port of the preferences.
[[nodiscard]] media::OSErr RunMovescu(const QueryResultRow& row, CP_Dialog* exitWindow);
void EndQueryRun();
void AbortQueryRun(bool retrieve);

// Empties the results table and the "Query_Results" folder before a query.
void ClearQueryResults(zut_QueryResultsTable* table);
// Empties the "Retrieved_Files" folder before a retrieve.
void EmptyRetrievedFiles();
// Fills the table from the response files: one row per study (responses with the same Study
// Instance UID give one row), sorted by patient name.
void ReadQueryResults(zut_QueryResultsTable* table);
// A row from one response file; null when the file cannot be read as DICOM.
std::unique_ptr<QueryResultRow> ReadQueryResponse(const std::string& path);
// Copies every received file into the retrieve folder of the preferences, replacing files of
// the same name; the first error, else noErr.
[[nodiscard]] media::OSErr CopyRetrievedFiles();

// The option arguments of the runs, as the tools receive them.
std::vector<std::string> EchoOptions();
std::vector<std::string> FindOptions(const QueryFilters& filters, std::time_t now);
std::vector<std::string> MoveOptions(const std::string& callingAE, int32_t incomingPort,
                                     const std::string& studyUID);
// A typed text as a query value with wildcards: "*" for nothing; otherwise "*" before it (unless
// it starts with one) and after it (unless it ends with one), all within `limit` bytes.
std::string WildcardValue(const std::string& text, size_t limit);
