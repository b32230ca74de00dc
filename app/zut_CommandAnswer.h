#pragma once
// A window's answer to a menu's status request for one command: enabled, checked, and a text
// from the menu texts list.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/zut_Commands.h"
#include "app/zut_Strings.h"
#include "kit/CP_Commander.h"
#include "resources/zut_Resources.h"

class CommandAnswer {
 public:
  CommandAnswer(CommandT command, CP_CommandStatus& status) : command_(command), status_(status) {}
  CommandT Command() const { return command_; }
  void Enable(bool on) {
    if (on) {
      status_.EnableCommand(command_);
    } else {
      status_.DisableCommand(command_);
    }
  }
  // A rule that only enables: answered, enabled when `on`.
  bool EnableIf(bool on) {
    Enable(on);
    return true;
  }
  void Check(bool on) { status_.SetCommandCheck(command_, on); }
  void Text(int16_t entry) {
    status_.SetCommandText(command_, GetLocalizedString(res::MenuTexts, entry));
  }
  // A text the list does not hold leaves the menu's own.
  void TextIfListed(int16_t entry) {
    const std::string text = GetLocalizedString(res::MenuTexts, entry);
    if (!text.empty()) status_.SetCommandText(command_, text);
  }

 private:
  CommandT command_;
  CP_CommandStatus& status_;
};

// One entry of a window's status table: a command or a run, and the rule that answers for it
// from a snapshot of the window (`Inputs`).
template <class Inputs>
struct StatusRule {
  cmd::Key key;
  bool (*rule)(CommandAnswer&, const Inputs&);
};

// The answer of the rule of the command's entry; false when no entry holds the command or its
// rule leaves the command to the next commander.
template <class Inputs, size_t N>
bool AnswerFromRules(const StatusRule<Inputs> (&rules)[N], CommandT command, const Inputs& in,
                     CP_CommandStatus& status) {
  const StatusRule<Inputs>* entry = cmd::FindEntry(rules, command);
  if (entry == nullptr) return false;
  CommandAnswer a(command, status);
  return entry->rule(a, in);
}
