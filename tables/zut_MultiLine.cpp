/*
 * Gives text fields a switch for edit commands, which governs both the command's status and the
 * beep, and trims log text from its oldest end before it is set in a field.
 */
#include "tables/zut_MultiLine.h"

#include "app/zut_Commands.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_TextFieldSupport.h"

zut_MultiLine::zut_MultiLine(const CP_Frame& frame, bool interactive1, bool interactive2,
                             bool editCommandsAllowed)
    : CP_TextField_MS_MultiLine(frame, std::string(), !(interactive1 || interactive2)),
      interactive1_(interactive1),
      interactive2_(interactive2),
      editCommandsAllowed_(editCommandsAllowed) {}

int32_t zut_MultiLine::ObeyCommand(CommandT cmd) {
  if (!editCommandsAllowed_) {
    CP_Beep();
    ++beeps;
  }
  return kCommandNotHandled;
}

bool zut_MultiLine::FindCommandStatus(CommandT cmd, CP_CommandStatus& status) {
  if (editCommandsAllowed_ || !cmd::EditCommands.Contains(cmd)) return false;
  status.DisableCommand(cmd);
  return true;
}

std::string LimitedLogText(const std::string& current, const std::string& added) {
  const size_t n = current.size();
  const size_t m = added.size();
  if (n + m <= kLogTextLimit) return current + added;
  // With 15990 characters held and 30 added, from is 20: everything up to and including the first
  // line break at or after index 20 goes, so the kept text starts on a whole line.
  const size_t from = n + m - kLogTextLimit;
  const size_t lineBreak = from < n ? current.find('\n', from) : std::string::npos;
  if (lineBreak == std::string::npos) return added;
  return current.substr(lineBreak + 1) + added;
}

void AppendLimitedText(const std::string& text, CP_TextField_MS_MultiLine* field) {
  if (field == nullptr) return;
  field->SetText(LimitedLogText(field->GetText(), text));
  CP_ShowTextEnd(*field);
}
