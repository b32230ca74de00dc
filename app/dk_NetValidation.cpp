/*
 * Pure yes-or-no checks on network settings: nothing is corrected or trimmed, and no state is kept
 * between calls. A host passes as a numeric address or else as a name, which is cut at its dots
 * and judged label by label. Titles and UIDs are scanned once, and the first bad character or
 * component refuses the whole value.
 */
#include "app/dk_NetValidation.h"

#include <arpa/inet.h>

#include <cctype>

namespace {

constexpr size_t kMaxAETitle = 16;
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxHostLabel = 63;
constexpr size_t kMaxUID = 64;
constexpr int32_t kMaxPort = 65535;
constexpr int32_t kFirstUnprivilegedPort = 1025;

bool IsHostLabel(const std::string& label) {
  if (label.empty() || label.size() > kMaxHostLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label) {
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    // Without a further dot the count is npos, so substr takes the rest. "a.b" gives "a", then
    // "b"; "a." gives an empty last label, which is refused.
    const std::string label = host.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!IsHostLabel(label)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool IsIPAddress(const std::string& host) {
  // Sized for an IPv6 address, the larger of the two; the parsed bytes are dropped.
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

bool IsValidAETitle(const std::string& title) {
  if (title.empty() || title.size() > kMaxAETitle) return false;
  bool onlyBlanks = true;
  for (unsigned char c : title) {
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
    if (c != ' ') onlyBlanks = false;
  }
  return !onlyBlanks;
}

bool IsValidHostAddress(const std::string& host) {
  if (host.size() > kMaxHostName) return false;
  // An IPv6 address can pass only the first test, since ':' is not allowed in a label.
  return IsIPAddress(host) || IsHostName(host);
}

bool IsValidPort(int32_t port) { return port >= 1 && port <= kMaxPort; }

bool IsValidIncomingPort(int32_t port) {
  return port >= kFirstUnprivilegedPort && port <= kMaxPort;
}

bool IsValidUID(const std::string& uid) {
  if (uid.empty() || uid.size() > kMaxUID) return false;
  size_t componentStart = 0;
  // Runs one step past the end so that the last component is closed like the others: "1.2." fails
  // there with length 0.
  for (size_t i = 0; i <= uid.size(); ++i) {
    if (i == uid.size() || uid[i] == '.') {
      const size_t length = i - componentStart;
      if (length == 0) return false;
      // "1.02" is refused, "1.0" passes.
      if (length > 1 && uid[componentStart] == '0') return false;
      componentStart = i + 1;
    } else if (!std::isdigit(static_cast<unsigned char>(uid[i]))) {
      return false;
    }
  }
  return true;
}
