/*
 * Checks that a network run can start and presents the configured nodes to the dialogs. The popup
 * and the label share one stored choice per use, in the preferences: a position, from 1, among the
 * nodes that allow that use, not among all nodes. FillPacsPopup may correct that choice, while
 * GetPacsLabel only reads it.
 */
#include "net/dk_NetTools.h"

#include <cstdio>
#include <memory>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_Strings.h"
#include "kit/CP_ChildProcess.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "net/CRedirect.h"
#include "resources/zut_Resources.h"

bool gPacsListChanged = false;
bool gQueryPacsListChanged = false;

namespace {

constexpr int16_t kNoServersEntry = 65;

// CheckNetTool turns unknown kinds away first, so the default case stands for sending.
int32_t MissingToolAlert(int32_t kind) {
  switch (kind) {
    case kNetEcho:
      return kAlertNoEchoTool;
    case kNetQuery:
      return kAlertNoFindTool;
    case kNetRetrieve:
      return kAlertNoMoveTool;
    default:
      return kAlertNoSendTool;
  }
}

// Menu texts mark their keyboard letter with '&'; a node's name shows its own.
std::string MenuSafe(const std::string& text) {
  // "A&B" becomes "A&&B", which a menu shows as "A&B" instead of underlining the B.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::string NodeName(const PacsEntry& node) {
  if (node.mnemonic[0] != '\0') return node.mnemonic;
  if (node.aeTitle[0] != '\0') return node.aeTitle;
  char text[96];
  std::snprintf(text, sizeof text, "%s : %d", node.address, node.port);
  return text;
}

// Answers a reference, so that FillPacsPopup can correct the stored choice in place. It reads
// gPrefs unchecked; callers make sure first that there are preferences.
int32_t& ChosenNodeIndex(bool forSend) {
  PrefsRecord& r = gPrefs->Record();
  return forSend ? r.defaultSendNode : r.queryNode;
}

}  // namespace

const char* GetNetToolName(int32_t kind) {
  switch (kind) {
    case kNetEcho:
      return kEchoToolName;
    case kNetQuery:
      return kFindToolName;
    case kNetRetrieve:
      return kMoveToolName;
    case kNetSend:
      return kSendToolName;
    default:
      return nullptr;
  }
}

bool CheckNetTool(int32_t kind) {
  const char* tool = GetNetToolName(kind);
  if (tool == nullptr) return false;
  if (!FindToolsFolder()) {
    ShowAlert(kAlertNoNetTools);
    return false;
  }
  if (CP_FindExecutable(tool, gToolsFolder).empty()) {
    ShowAlert(MissingToolAlert(kind));
    return false;
  }
  // The tool is checked before the nodes, so a missing tool is the one reported when both are
  // lacking.
  if (gPrefs != nullptr && gPrefs->GetPacsCount() > 0) return true;
  if (kind == kNetEcho) {
    ShowAlert(kAlertNoNodeForEcho);
    return false;
  }
  if (kind == kNetSend) {
    ShowAlert(kAlertNoNodeForSend);
    return false;
  }
  // Query and retrieve pass without a node here; their runs end with an error in TakeRunNode when
  // it finds no entry.
  return true;
}

void FillPacsPopup(CP_PopupMenu* popup, bool forSend) {
  if (popup == nullptr) return;
  auto menu = popup->GetMenu() ? popup->GetMenu() : std::make_shared<CP_Menu>();
  menu->RemoveAllItems();
  int32_t count = 0;
  const int32_t total = gPrefs != nullptr ? gPrefs->GetPacsCount() : 0;
  for (int32_t i = 1; i <= total; ++i) {
    const PacsEntry* node = gPrefs->GetPacsEntry(i);
    if (node == nullptr || !(forSend ? node->hasSend : node->hasQR)) continue;
    CP_MenuItem item;
    // Numbered without gaps over the listed nodes: if nodes 1 and 3 of the preferences allow
    // sending, they get commands 1 and 2, and 2 is what the stored choice holds for node 3.
    item.command = ++count;
    item.text = MenuSafe(NodeName(*node));
    menu->AppendItem(item);
  }
  if (count == 0) {
    CP_MenuItem item;
    item.command = 1;
    item.text = MenuSafe(GetLocalizedString(res::MenuTexts, kNoServersEntry));
    menu->AppendItem(item);
    popup->SetMenu(menu);
    popup->SetValue(1, false);
    popup->Disable();
  } else {
    int32_t& stored = ChosenNodeIndex(forSend);
    // A stored 0 shows the first node but is left as it is; a choice outside the list is
    // overwritten, so 5 with three nodes becomes 1. At least one node was listed, so gPrefs is not
    // null here and 1 is valid.
    int32_t chosen = stored == 0 ? 1 : stored;
    if (chosen < 1 || chosen > gPrefs->CountPacsEntries(forSend)) {
      stored = 1;
      chosen = 1;
    }
    popup->SetMenu(menu);
    popup->SetValue(chosen, false);
    popup->Enable();
  }
  (forSend ? gPacsListChanged : gQueryPacsListChanged) = false;
}

std::string GetPacsLabel(bool forSend) {
  // Must come before ChosenNodeIndex, which needs the preferences.
  if (gPrefs == nullptr || gPrefs->GetPacsCount() == 0) return std::string();
  const int32_t chosen = ChosenNodeIndex(forSend);
  const PacsEntry* node =
      forSend ? gPrefs->GetSendPacsEntry(chosen) : gPrefs->GetQueryPacsEntry(chosen);
  // Entries of the export and network texts.
  constexpr int16_t kUntitledEntry = 219, kNoAddressEntry = 220, kNoNodeEntry = 221;
  if (node == nullptr) return GetLocalizedString(res::ExportAndNetworkTexts, kNoNodeEntry);
  // Title and address are replaced separately when empty, so the label keeps its form, as in
  // "ARCHIVE @ host : 104".
  std::string label = node->aeTitle[0] != '\0'
                          ? std::string(node->aeTitle)
                          : GetLocalizedString(res::ExportAndNetworkTexts, kUntitledEntry);
  label += " @ ";
  label += node->address[0] != '\0'
               ? std::string(node->address)
               : GetLocalizedString(res::ExportAndNetworkTexts, kNoAddressEntry);
  label += " : " + std::to_string(node->port);
  return label;
}
