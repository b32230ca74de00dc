#pragma once
// What a window answered to a menu's status requests, by command: enabled, checked, text.

#include <cstdint>
#include <map>
#include <string>

#include "kit/CP_Commander.h"

class CommandStatusRecorder : public CP_CommandStatus {
 public:
  std::map<int32_t, bool> enabled;
  std::map<int32_t, bool> checked;
  std::map<int32_t, std::string> texts;
  void EnableCommand(CommandT c) override { enabled[c] = true; }
  void DisableCommand(CommandT c) override { enabled[c] = false; }
  void SetCommandCheck(CommandT c, bool on) override { checked[c] = on; }
  void SetCommandText(CommandT c, const std::string& t) override { texts[c] = t; }
};
