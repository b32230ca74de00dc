#pragma once
// The program's command numbers and tool-panel control ids by name, generated from
// app/zut_Commands.def: `cmd::Play`, `cmd::ZoomLevels.IndexOf(command)`, `ctl::ZoomField`.

#include <cstddef>
#include <cstdint>

#include "kit/CP_Commander.h"

namespace cmd {

enum Command : CommandT {
#define COMMAND(name, number) name = number,
#include "app/zut_Commands.def"
};

// Consecutive commands that stand for positions: the n-th zoom level, layout, loop mode ...
struct Run {
  CommandT first;
  CommandT last;
  constexpr bool Contains(CommandT c) const { return c >= first && c <= last; }
  constexpr int32_t Count() const { return last - first + 1; }
  // The command's 0-based position in the run; -1 outside it.
  constexpr int32_t IndexOf(CommandT c) const { return Contains(c) ? c - first : -1; }
  // The command at a 0-based position; 0 (no command) outside the run.
  constexpr CommandT At(int32_t index) const {
    return index >= 0 && index < Count() ? first + index : 0;
  }
};

#define COMMAND_RUN(name, first, last) inline constexpr Run name{first, last};
#include "app/zut_Commands.def"

// The commands one entry of a window's command table stands for: one command or a run.
struct Key {
  CommandT first;
  CommandT last;
  constexpr Key(Command c) : first(c), last(c) {}
  constexpr Key(Run r) : first(r.first), last(r.last) {}
  constexpr bool Contains(CommandT c) const { return c >= first && c <= last; }
};

// The first entry of a table (each with a `key`) that holds the command; null when none does.
// A command listed on its own comes before a run that holds it too.
template <class Entry, size_t N>
constexpr const Entry* FindEntry(const Entry (&table)[N], CommandT command) {
  for (const Entry& e : table)
    if (e.key.Contains(command)) return &e;
  return nullptr;
}

// True when every entry of a table is the entry of some command: none lies wholly inside an
// earlier one, which would take all its commands first.
template <class Entry, size_t N>
constexpr bool EveryEntryReachable(const Entry (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (table[j].key.first <= table[i].key.first && table[i].key.last <= table[j].key.last)
        return false;
    }
  }
  return true;
}

// A named command or a member of a run.
bool IsKnown(CommandT c);
// The command's name in the table ("Play"); the run's name for a member without one of its own;
// empty for an unknown number.
const char* NameOf(CommandT c);

// The kit handles these itself; its numbers are the table's.
static_assert(Quit == kit_cmd::Quit && Preferences == kit_cmd::Preferences &&
              About == kit_cmd::About && StartUpDone == kit_cmd::StartUpDone);
static_assert(Cascade == kit_cmd::Cascade && TileHorizontally == kit_cmd::TileHorizontally &&
              TileVertically == kit_cmd::TileVertically &&
              CloseAllWindows == kit_cmd::CloseAllWindows);
static_assert(WindowItems.first == kit_cmd::FirstWindowItem &&
              WindowItems.last == kit_cmd::LastWindowItem);

}  // namespace cmd

namespace ctl {

enum Control : int32_t {
#define CONTROL(name, number) name = number,
#include "app/zut_Commands.def"
};

// A tool-panel control id of the table.
bool IsKnown(int32_t id);

}  // namespace ctl
