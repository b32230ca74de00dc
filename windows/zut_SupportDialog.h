#pragma once
// Support Info: the system report in a window, to read, copy or save as
// "Ostrel Medical Viewer System Info.txt".

#include <cstdint>
#include <functional>
#include <string>

class CP_Dialog;
class CP_PushButton;
class CP_Window;
class zut_MultiLine;

constexpr int32_t kSupportSaveMessage = 7005;
constexpr int32_t kSupportCopyMessage = 7031;
inline constexpr const char* kSystemInfoFileName = "Ostrel Medical Viewer System Info.txt";

// What the running dialog holds, for tests that operate it as a user would.
struct zut_SupportDialogParts {
  CP_Dialog* dialog = nullptr;
  zut_MultiLine* report = nullptr;
  std::string text;  // what Copy and Save hand on
  CP_PushButton* ok = nullptr;
  CP_PushButton* save = nullptr;
  CP_PushButton* copy = nullptr;
};
// Called once the dialog is built, just before its modal run; an empty function removes it.
void SetSupportDialogHook(std::function<void(zut_SupportDialogParts&)> hook);

// Runs the dialog over `owner` (none: the main frame) until OK or Cancel.
void ShowSupportInfoWindow(CP_Window* owner);
