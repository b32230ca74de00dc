/*
 * Turns one definition list into tables of commands, runs and controls by including it under
 * different macros, then answers name and membership queries by linear search.
 */
#include "app/zut_Commands.h"

#include <iterator>

namespace {
struct Named {
  int32_t number;
  const char* name;
};

constexpr Named kCommands[] = {
#define COMMAND(name, number) {number, #name},
#include "app/zut_Commands.def"
};

struct NamedRun {
  cmd::Run run;
  const char* name;
};

constexpr NamedRun kRuns[] = {
#define COMMAND_RUN(name, first, last) {cmd::Run{first, last}, #name},
#include "app/zut_Commands.def"
};

constexpr Named kControls[] = {
#define CONTROL(name, number) {number, #name},
#include "app/zut_Commands.def"
};

template <size_t N>
const char* Find(const Named (&table)[N], int32_t number) {
  for (const Named& n : table)
    if (n.number == number) return n.name;
  return nullptr;
}
}  // namespace

namespace cmd {

// Relies on NameOf giving an empty string, not null, for an unknown number.
bool IsKnown(CommandT c) { return NameOf(c)[0] != '\0'; }

const char* NameOf(CommandT c) {
  // Single commands go first, so a run member with its own name keeps it.
  if (const char* name = Find(kCommands, c)) return name;
  for (const NamedRun& r : kRuns)
    if (r.run.Contains(c)) return r.name;
  return "";
}

}  // namespace cmd

namespace ctl {

bool IsKnown(int32_t id) { return Find(kControls, id) != nullptr; }

}  // namespace ctl
