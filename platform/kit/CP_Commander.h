#pragma once
// Commands travel up a chain of commanders, from the kit's target to the application.

#include <cstdint>
#include <string>

using CommandT = int32_t;

// ObeyCommand's answer when a commander leaves a command to the next one up the chain.
constexpr int32_t kCommandNotHandled = 0xFFFF;

// Kit command numbers shared by menus, buttons and keys.
namespace kit_cmd {
constexpr CommandT Quit = 9;
constexpr CommandT Preferences = 17;
constexpr CommandT About = 18;
constexpr CommandT StartUpDone = 30;  // sent once after start-up; refreshes the menus
constexpr CommandT Cascade = 120;
constexpr CommandT TileHorizontally = 121;
constexpr CommandT TileVertically = 122;
constexpr CommandT CloseAllWindows = 123;
constexpr CommandT FirstWindowItem = 900;  // the Window menu's items, one per open window
constexpr CommandT LastWindowItem = 999;
}  // namespace kit_cmd

// What a commander answers about one command: enabled, checked, text.
class CP_CommandStatus {
 public:
  virtual ~CP_CommandStatus() = default;
  virtual void EnableCommand(CommandT cmd) = 0;
  virtual void DisableCommand(CommandT cmd) = 0;
  virtual void SetCommandCheck(CommandT cmd, bool checked) = 0;
  virtual void SetCommandText(CommandT cmd, const std::string& text) = 0;
};

class CP_M_Commander {
 public:
  explicit CP_M_Commander(CP_M_Commander* superCommander = nullptr);
  virtual ~CP_M_Commander();
  CP_M_Commander(const CP_M_Commander&) = delete;
  CP_M_Commander& operator=(const CP_M_Commander&) = delete;

  CP_M_Commander* GetSuperCommander() const { return super_; }
  void SetSuperCommander(CP_M_Commander* super) { super_ = super; }

  // Answers 0 when handled, kCommandNotHandled to pass the command up.
  virtual int32_t ObeyCommand(CommandT cmd) { return kCommandNotHandled; }
  // Answers true when this commander decided the command's status.
  virtual bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) { return false; }

  // Offers the command to this commander and then up the chain; answers 0 when someone took it.
  int32_t ProcessCommand(CommandT cmd);
  // Asks this commander and then the chain until one decides; false when nobody did.
  bool ProcessCommandStatus(CommandT cmd, CP_CommandStatus& status);

  // The kit's target: where commands from menus and keys start.
  static CP_M_Commander* GetTarget();
  virtual void MakeTarget();
  static void SetTarget(CP_M_Commander* target);

 private:
  CP_M_Commander* super_;
};
