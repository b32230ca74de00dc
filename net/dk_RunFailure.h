#pragma once
// Why a run of a network tool failed, read from what the tool wrote, in words a user can act
// on: nothing answers at the node's address and port, the address cannot be found, the server
// does not answer, the server refused the title it was called by or this station's title, or
// refused the connection for another reason.

#include <cstdint>
#include <string>

enum class dk_RunFailure {
  kNone,  // the run succeeded
  kNoServer,
  kUnknownHost,
  kNoAnswer,
  kCalledTitleRefused,
  kCallingTitleRefused,
  kRefused,
  kOther,  // the tool's exit code says why
};

// What the tool's output (its messages, the last ones at least) and exit code say.
dk_RunFailure ReadRunFailure(const std::string& output, int32_t exitCode);
// The sentence for a failure in the interface language; empty for kNone.
std::string RunFailureText(dk_RunFailure failure, int32_t exitCode);
