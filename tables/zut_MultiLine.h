#pragma once
// The viewer's multi-line text fields, used as read-only log views and text panes, and the
// bounded append of the logs.

#include <cstddef>
#include <string>

#include "kit/CP_Commander.h"
#include "kit/CP_TextField.h"

class zut_MultiLine : public CP_TextField_MS_MultiLine, public CP_M_Commander {
 public:
  // With both interactive options off the field is a display: the user reads, selects with
  // the keyboard and copies, but cannot type.
  zut_MultiLine(const CP_Frame& frame, bool interactive1 = false, bool interactive2 = false,
                bool editCommandsAllowed = false);

  bool IsDisplayOnly() const { return !interactive1_ && !interactive2_; }
  bool EditCommandsAllowed() const { return editCommandsAllowed_; }

  // Without edit commands the field shows them disabled, and a command that reaches it
  // anyway sounds the beep and climbs the chain.
  int32_t ObeyCommand(CommandT cmd) override;
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override;
  int32_t beeps = 0;  // how often the field beeped, for those who check

 private:
  bool interactive1_;
  bool interactive2_;
  bool editCommandsAllowed_;
};

// A log view holds at most this many characters (the platform's fields hold 32000).
constexpr size_t kLogTextLimit = 16000;

// The log's text after appending `added`: appended as it is while the whole stays within the
// limit; otherwise the oldest lines are dropped up to the first line break at or after the
// excess, and a log without such a break is replaced by the new text alone.
std::string LimitedLogText(const std::string& current, const std::string& added);

// Appends a line or lines to a log view, keeping it within the limit, its newest line in sight.
void AppendLimitedText(const std::string& text, CP_TextField_MS_MultiLine* field);
