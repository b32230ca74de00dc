#pragma once
// What the viewer asks of the desktop it runs on: standard folders, the user's language, the
// screens, the appearance's button face colour and default font, and opening a document or an
// address with the desktop's own handler.

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

enum class StandardFolder { Documents, Desktop, Pictures, Downloads, Home, AppData, Temp };
// The writable folder of that kind, empty when the desktop has none.
std::string StandardFolderPath(StandardFolder folder);

// The folder of the running program, empty before the application object exists.
std::string ApplicationFolder();

enum class SystemLanguage { English, French, Italian, Spanish, Portuguese, Other };
SystemLanguage CurrentSystemLanguage();

struct ScreenInfo {
  std::string name;
  int32_t width = 0, height = 0, depth = 0;
  double devicePixelRatio = 1.0;
};
// Empty before the application object exists.
std::vector<ScreenInfo> Screens();

struct Colour8 {
  uint8_t red = 0, green = 0, blue = 0;
};
// False before the application object exists.
bool ButtonFaceColour(Colour8* colour);

// The font every control uses unless it sets its own; ignored before the application exists.
void SetDefaultFont(const std::string& family, int pointSize);

// The whole of a regular file of at most `maxBytes` bytes; false when it cannot be read or is
// larger.
bool ReadSmallFile(const std::string& path, uint64_t maxBytes, std::string* contents);

// A local file (true) or an address typed by a person (false), opened by the desktop.
bool OpenWithDesktop(const std::string& target, bool isLocalFile);

}  // namespace sys
