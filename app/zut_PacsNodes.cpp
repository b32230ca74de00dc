/*
 * Supplies the PACS nodes and the station's AE title from a configuration file laid out like
 * registry keys and from the nodes and record that zut_Prefs holds. The free functions parse the
 * file anew on each call; zut_Prefs keeps their result in its record, where -1 marks what has not
 * been looked up yet. Nodes are numbered from 1 across both lists, the configuration's first.
 * Entries are handed out as pointers into those lists and last only while the lists are unchanged.
 */
#include "app/zut_PacsNodes.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesBytes.h"
#include "sys/SystemServices.h"

using media::OSErr;

namespace {

constexpr const char* kSendKey = "Software\\OstrelOE\\DodurezErediz\\DICOMSend";
constexpr const char* kListKey = "Software\\OstrelOE\\DodurezErediz\\DICOMSend\\PACS List";
// The registry's read buffer: values of 127 bytes or more do not fit with their terminator.
constexpr size_t kValueBuffer = 127;
// A configuration file larger than this is not read.
constexpr uint64_t kMaxConfigBytes = 1024 * 1024;

// Empty means no override, and NodeConfigurationPath then searches the system folders.
std::string& PathOverride() {
  static std::string path;
  return path;
}

// Null means that the host's own interfaces are asked.
std::string (*g_addressSource)() = nullptr;

// The number counts only when isNumber is set; otherwise the value is the text.
struct Value {
  bool isNumber = false;
  std::string text;
  uint32_t number = 0;
};

// Keys are case-sensitive, and a key repeated within a section keeps its last value.
struct Section {
  std::string name;
  std::map<std::string, Value> values;
};

// The carriage return is trimmed too, so files with CRLF line ends read the same. A string of
// blanks gives an empty one.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// The spelling decides the type: 104 and dword:00000068 are both the number 104, while "104" in
// quotes is text. Whatever fits no number form is kept as text.
Value ParseValue(const std::string& raw) {
  Value v;
  // The length test keeps a single quote character from serving as both ends.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    v.text = raw.substr(1, raw.size() - 2);
    return v;
  }
  // 14 is the 6 characters of the prefix plus exactly 8 hexadecimal digits.
  if (raw.rfind("dword:", 0) == 0 && raw.size() == 14) {
    char* end = nullptr;
    unsigned long n = std::strtoul(raw.c_str() + 6, &end, 16);
    if (*end == '\0') {
      v.isNumber = true;
      v.number = static_cast<uint32_t>(n);
      return v;
    }
  }
  if (!raw.empty()) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would spoil
    // the test below.
    errno = 0;
    long long n = std::strtoll(raw.c_str(), &end, 10);
    // The range covers signed and unsigned 32-bit values. -1 is stored as 0xFFFFFFFF and becomes
    // -1 again when cast to int32_t.
    if (*end == '\0' && errno == 0 && n >= INT32_MIN && n <= UINT32_MAX) {
      v.isNumber = true;
      v.number = static_cast<uint32_t>(n);
      return v;
    }
  }
  v.text = raw;
  return v;
}

bool ReadConfiguration(std::vector<Section>* sections) {
  std::string text;
  if (!sys::ReadSmallFile(NodeConfigurationPath(), kMaxConfigBytes, &text)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    // Moved on before the line is examined, so each continue below goes to the next line. After
    // the last line pos is past the end and the loop stops.
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Sections with the same name stay separate entries and are not merged.
      sections->push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    const size_t eq = line.find('=');
    // A value ahead of the first section header is dropped; back() below needs at least one
    // section.
    if (eq == std::string::npos || sections->empty()) continue;
    // The line is split at its first equals sign, so "a=b=c" stores "b=c" under "a".
    sections->back().values[Trim(line.substr(0, eq))] = ParseValue(Trim(line.substr(eq + 1)));
  }
  return true;
}

// A string value read through the registry's buffer; -50 for a number or a value that does
// not fit, -2 for a missing one.
int ReadString(const Section& s, const char* name, size_t limit, std::string* out) {
  auto it = s.values.find(name);
  if (it == s.values.end()) return -2;
  // The limit is in bytes, and a text of exactly that length still fits.
  if (it->second.isNumber || it->second.text.size() > limit) return media::paramErr;
  *out = it->second.text;
  return 0;
}

std::string FirstAddressDigits() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127001";
  std::string loopback, found;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    const uint32_t ip = ntohl(in->sin_addr.s_addr);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u%u%u%u", (ip >> 24) & 255, (ip >> 16) & 255,
                  (ip >> 8) & 255, ip & 255);
    if ((ip >> 24) == 127) {
      if (loopback.empty()) loopback = digits;
    } else {
      found = digits;
      break;
    }
  }
  freeifaddrs(list);
  if (!found.empty()) return found;
  return loopback.empty() ? std::string("127001") : loopback;
}

}  // namespace

// The order of these calls is the stored layout. PacsEntryFromBytes must read the fields in the
// same order, or saved entries come back scrambled.
void PacsEntryToBytes(const PacsEntry& entry, uint8_t out[kPacsEntryStoredSize]) {
  prefs_bytes::RowWriter row(out);
  row.Text(entry.mnemonic);
  row.Text(entry.aeTitle);
  row.Text(entry.address);
  row.Int32(entry.port);
  row.Byte(entry.hasSend);
  row.Byte(entry.hasQR);
}

PacsEntry PacsEntryFromBytes(const uint8_t* bytes, size_t size) {
  PacsEntry e;
  // Missing or short input gives a default entry rather than a partly read one.
  if (!bytes || size < kPacsEntryStoredSize) return e;
  prefs_bytes::RowReader row(bytes);
  row.Text(e.mnemonic);
  // A title longer than an AE title's 16 characters is kept whole, so that a run refuses it
  // rather than calling whoever its first 16 characters name.
  row.Text(e.aeTitle);
  row.Text(e.address);
  e.port = row.Int32();
  e.hasSend = row.Byte();
  e.hasQR = row.Byte();
  return e;
}

std::string NodeConfigurationPath() {
  if (!PathOverride().empty()) return PathOverride();
  // The system's configuration folders, most important first, as the XDG rules name them.
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  const std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
  std::string first;
  size_t from = 0;
  // "/a:/b" is read as "/a" and then "/b": the last search finds no colon, end is held to the
  // list's length, and from moves past it, which ends the loop.
  while (from <= list.size()) {
    const size_t end = std::min(list.find(':', from), list.size());
    const std::string dir = list.substr(from, end - from);
    from = end + 1;
    // Only absolute folders count; a relative one would depend on the current folder.
    if (dir.empty() || dir.front() != '/') continue;
    const std::string path = dir + "/OstrelOE/DodurezErediz.conf";
    // Kept so that a path can be answered even when no folder has the file.
    if (first.empty()) first = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return first.empty() ? "/etc/xdg/OstrelOE/DodurezErediz.conf" : first;
}

void SetNodeConfigurationPath(const std::string& path) { PathOverride() = path; }

// Tells the cases apart: no file or no such section is fnfErr, a section without the value is
// noErr with an empty title, and a number or a text above 32 bytes is paramErr.
OSErr ReadRegistryStationAETitle(std::string* title) {
  if (!title) return media::paramErr;
  title->clear();
  std::vector<Section> sections;
  if (!ReadConfiguration(&sections)) return media::fnfErr;
  for (const Section& s : sections) {
    if (s.name != kSendKey) continue;
    std::string value;
    int err = ReadString(s, "StationAET", 32, &value);
    if (err == -2) return media::noErr;
    if (err != 0) return media::paramErr;
    *title = value;  // a longer title is refused when a run starts, never cut
    return media::noErr;
  }
  return media::fnfErr;
}

// An unreadable file counts as an empty list, not as an error. A node with a missing or unfit
// value is left out alone, and the others are kept.
OSErr ReadRegistryPacsList(std::vector<PacsEntry>* nodes) {
  if (!nodes) return media::paramErr;
  nodes->clear();
  std::vector<Section> sections;
  if (!ReadConfiguration(&sections)) return media::noErr;
  const std::string prefix = std::string(kListKey) + "\\";
  for (const Section& s : sections) {
    // The key must go on after the prefix: "PACS List\1" counts, the list's own key does not.
    if (s.name.size() <= prefix.size() || s.name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only direct subkeys of the list.
    if (s.name.find('\\', prefix.size()) != std::string::npos) continue;
    PacsEntry e;
    std::string ae, mnemonic, address;
    if (ReadString(s, "AETitle", 32, &ae) != 0) continue;
    if (ReadString(s, "Mnemonic", kValueBuffer - 1, &mnemonic) != 0) continue;
    // An empty address drops the node, whereas an empty mnemonic or title is let through.
    if (ReadString(s, "Address", kValueBuffer - 1, &address) != 0 || address.empty()) continue;
    auto port = s.values.find("Port");
    // A port in quotes is parsed as text, so such a node is skipped.
    if (port == s.values.end() || !port->second.isNumber) continue;
    prefs_bytes::CopyText(e.aeTitle, sizeof e.aeTitle, ae.c_str(), sizeof e.aeTitle - 1);
    prefs_bytes::CopyText(e.mnemonic, sizeof e.mnemonic, mnemonic.c_str(), 63);
    prefs_bytes::CopyText(e.address, sizeof e.address, address.c_str(), 63);
    e.port = static_cast<int32_t>(port->second.number);
    auto flag = [&](const char* name) -> uint8_t {
      auto it = s.values.find(name);
      // A flag that is missing or not a number counts as set; only an explicit 0 takes the node
      // out of that list.
      if (it == s.values.end() || !it->second.isNumber) return 1;
      return it->second.number != 0 ? 1 : 0;
    };
    e.hasSend = flag("HasSend");
    e.hasQR = flag("HasQR");
    nodes->push_back(e);
  }
  return media::noErr;
}

std::string GetLocalAddressDigits() {
  return g_addressSource ? g_addressSource() : FirstAddressDigits();
}

// Passing null goes back to the host's own address.
void SetLocalAddressDigitsSource(std::string (*source)()) { g_addressSource = source; }

// ---------------------------------------------------------------------------------------------
// zut_Prefs

const char* zut_Prefs::GetStationAETitle() {
  if (!record_) return "";
  PrefsRecord& r = *record_;
  // The lookup runs once: the source then becomes 1 for the configuration's title or 0 for none,
  // and later calls skip the file. An empty configured title counts as none.
  if (r.stationAETitleSource == -1) {
    std::string title;
    if (ReadRegistryStationAETitle(&title) == media::noErr && !title.empty()) {
      // The typed title stays in the record's file copy: saving skips the title while the
      // configuration's is in force, so it is kept for when that goes away.
      typedStationTitle_.assign(r.stationAETitle,
                                strnlen(r.stationAETitle, sizeof r.stationAETitle - 1));
      prefs_bytes::CopyText(r.stationAETitle, sizeof r.stationAETitle, title.c_str(),
                            sizeof r.stationAETitle - 1);
      r.stationAETitleSource = 1;
    } else {
      r.stationAETitleSource = 0;
    }
  }
  // The made-up title, such as "OST192168120", is written into the record, so later calls answer
  // the same one while it stays there.
  if (r.stationAETitle[0] == '\0') {
    // The program's short name and the host's address: 3 + at most 12 digits fit the 16
    // characters of an AE title.
    std::snprintf(r.stationAETitle, sizeof r.stationAETitle, "OST%s",
                  GetLocalAddressDigits().c_str());
  }
  // The pointer leads into the record, so it is valid only as long as the record is, and its text
  // changes with it.
  return r.stationAETitle;
}

void zut_Prefs::ReadRegistryNodes() {
  if (!record_) return;
  std::vector<PacsEntry> nodes;
  (void)ReadRegistryPacsList(&nodes);  // unreadable: no nodes
  // Replacing the list invalidates pointers that GetPacsEntry gave out for the old one.
  record_->registryNodes = std::move(nodes);
  record_->registryNodeCount = static_cast<int32_t>(record_->registryNodes.size());
  // Either value differs from -1, so an empty list is remembered too and the file is not read
  // again.
  record_->registryNodeState = record_->registryNodeCount > 0 ? 1 : 0;
}

int32_t zut_Prefs::GetRegistryPacsCount() {
  if (!record_) return 0;
  if (record_->registryNodeState == -1) ReadRegistryNodes();
  return record_->registryNodeCount;
}

int32_t zut_Prefs::GetPacsCount() {
  return GetRegistryPacsCount() + static_cast<int32_t>(storedNodes_.size());
}

// With 2 configuration nodes and 3 stored ones, 1 and 2 come from the configuration, 3 is the
// first stored node, and 6 gives null. Without a record the registry count is 0, so record_ is not
// touched.
const PacsEntry* zut_Prefs::GetPacsEntry(int32_t n) {
  const int32_t registry = GetRegistryPacsCount();
  if (n < 1 || n > GetPacsCount()) return nullptr;
  if (n <= registry) return &record_->registryNodes[static_cast<size_t>(n - 1)];
  return &storedNodes_[static_cast<size_t>(n - 1 - registry)];
}

int16_t zut_Prefs::CountPacsEntries(bool send) {
  int16_t count = 0;
  const int32_t total = GetPacsCount();
  for (int32_t i = 1; i <= total; ++i) {
    const PacsEntry* e = GetPacsEntry(i);
    if (e && (send ? e->hasSend : e->hasQR)) ++count;
  }
  return count;
}

// The number counts flagged nodes only, and one out of range falls back to the first. With the
// flags yes, no, yes, the number 2 finds the third node. Null means that no node has the flag.
const PacsEntry* zut_Prefs::GetFlaggedEntry(int32_t n, bool send) {
  const int16_t flagged = CountPacsEntries(send);
  if (flagged == 0) return nullptr;
  if (n < 1 || n > flagged) n = 1;
  const int32_t total = GetPacsCount();
  for (int32_t i = 1; i <= total; ++i) {
    const PacsEntry* e = GetPacsEntry(i);
    // The decrement stands last, so that nodes without the flag do not use up the count.
    if (e && (send ? e->hasSend : e->hasQR) && --n == 0) return e;
  }
  return nullptr;
}

const PacsEntry* zut_Prefs::GetQueryPacsEntry(int32_t n) { return GetFlaggedEntry(n, false); }
const PacsEntry* zut_Prefs::GetSendPacsEntry(int32_t n) { return GetFlaggedEntry(n, true); }
