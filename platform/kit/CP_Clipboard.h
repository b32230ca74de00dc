#pragma once
// The system clipboard (an image or a text) and the system beep.

#include <string>

#include "media/GWorld.h"

class CP_Clipboard {
 public:
  // paramErr without a world or without the GUI application.
  [[nodiscard]] static media::OSErr PutImage(media::GWorldPtr world);
  // A new 32-bit world holding the clipboard's image; the caller disposes of it. paramErr
  // when the clipboard holds no image.
  [[nodiscard]] static media::OSErr GetImage(media::GWorldPtr* out);
  static void PutText(const std::string& text);
  static std::string GetText();
};

void CP_Beep();
