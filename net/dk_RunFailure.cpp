/*
 * Sorts a failed run of a network tool into a kind of failure and puts that kind into words for
 * the user. ReadRunFailure searches the tool's output against a fixed table of messages, and
 * RunFailureText maps the resulting kind to an entry of the localized texts and fills in the exit
 * code. Neither function keeps any state between calls.
 */
#include "net/dk_RunFailure.h"

#include <array>
#include <utility>

#include "app/zut_Strings.h"
#include "resources/zut_Resources.h"

namespace {

// List 1204: the reasons.
constexpr int16_t kNoServerEntry = 229;
constexpr int16_t kUnknownHostEntry = 230;
constexpr int16_t kNoAnswerEntry = 231;
constexpr int16_t kCalledTitleEntry = 232;
constexpr int16_t kCallingTitleEntry = 233;
constexpr int16_t kRefusedEntry = 234;
constexpr int16_t kOtherEntry = 235;

// The DCMTK tools' messages, the more particular first: an association rejected for a title
// reads "Association Rejected:" too.
constexpr std::array<std::pair<const char*, dk_RunFailure>, 10> kMessages{{
    {"Called AE Title Not Recognized", dk_RunFailure::kCalledTitleRefused},
    {"Calling AE Title Not Recognized", dk_RunFailure::kCallingTitleRefused},
    {"Association Rejected", dk_RunFailure::kRefused},
    {"Connection refused", dk_RunFailure::kNoServer},
    {"unknown host", dk_RunFailure::kUnknownHost},
    {"Connection timed out", dk_RunFailure::kNoAnswer},
    {"No route to host", dk_RunFailure::kNoAnswer},
    {"Network is unreachable", dk_RunFailure::kNoAnswer},
    {"Timeout", dk_RunFailure::kNoAnswer},
    {"timed out", dk_RunFailure::kNoAnswer},
}};

}  // namespace

// The order of the table decides, not the order of the output: text holding both "Association
// Rejected" and "Called AE Title Not Recognized" gives kCalledTitleRefused. Matching is
// case-sensitive, and an exit code of 0 wins over whatever was printed.
dk_RunFailure ReadRunFailure(const std::string& output, int32_t exitCode) {
  if (exitCode == 0) return dk_RunFailure::kNone;
  for (const auto& [message, failure] : kMessages)
    if (output.find(message) != std::string::npos) return failure;
  // A failed run with empty output ends here too.
  return dk_RunFailure::kOther;
}

std::string RunFailureText(dk_RunFailure failure, int32_t exitCode) {
  int16_t entry = 0;
  // Without a default case, a compiler can warn when a new failure kind has no entry.
  switch (failure) {
    case dk_RunFailure::kNone:
      return std::string();
    case dk_RunFailure::kNoServer:
      entry = kNoServerEntry;
      break;
    case dk_RunFailure::kUnknownHost:
      entry = kUnknownHostEntry;
      break;
    case dk_RunFailure::kNoAnswer:
      entry = kNoAnswerEntry;
      break;
    case dk_RunFailure::kCalledTitleRefused:
      entry = kCalledTitleEntry;
      break;
    case dk_RunFailure::kCallingTitleRefused:
      entry = kCallingTitleEntry;
      break;
    case dk_RunFailure::kRefused:
      entry = kRefusedEntry;
      break;
    case dk_RunFailure::kOther:
      entry = kOtherEntry;
      break;
  }
  std::string text = GetLocalizedString(res::ExportAndNetworkTexts, entry);
  // Only the first "^1" is replaced; with exit code 2, "(^1)" becomes "(2)". A text without the
  // marker is returned unchanged.
  const size_t at = text.find("^1");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(exitCode));
  return text;
}
