#pragma once
// The kinds of network operation, the tool each one runs, the check that a tool (and for
// echo and send a node) exists before a run, and the node popup and label of the two
// network dialogs.

#include <cstdint>
#include <string>

#include "app/zut_ErrorCodes.h"

class CP_PopupMenu;

// Network operations by four-character code; the same codes name a dialog's running operation.
constexpr int32_t kNetEcho = 'DEHO';
constexpr int32_t kNetQuery = 'DQUR';
constexpr int32_t kNetRetrieve = 'DGET';
constexpr int32_t kNetSend = 'DSTR';

// The node lists changed in the preferences: set by the preferences dialog when it applies a
// changed list; filling a dialog's node popup clears that dialog's flag.
extern bool gPacsListChanged;       // the send dialog's
extern bool gQueryPacsListChanged;  // the query/retrieve dialog's

// The tool's file name of a kind; null for any other code.
const char* GetNetToolName(int32_t kind);

// True when the kind's tool exists (in the tools folder when there is one, else on PATH) and,
// for echo and send, at least one node exists; otherwise shows the alert that says what is
// missing and answers false.
bool CheckNetTool(int32_t kind);

// Fills a dialog's node popup with the nodes that allow the use (sending, or query/retrieve),
// named by mnemonic, else AE title, else "address : port"; chooses the node stored in the
// preferences (resetting a stored choice beyond the list to 1). With no such node the popup
// holds "No DICOM Servers were found" and is disabled.
void FillPacsPopup(CP_PopupMenu* popup, bool forSend);

// "AE @ address : port" of the chosen node ("Untitled AE" and "No Defined Address" stand in for
// empty ones); "N/A" when no node allows the use; empty with no node at all.
std::string GetPacsLabel(bool forSend);
