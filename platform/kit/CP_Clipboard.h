#pragma once
// The system clipboard (an image or a text) and the system beep.

#include <functional>
#include <string>

#include "media/GWorld.h"
#include "media/Memory.h"

class CP_Clipboard {
 public:
  // paramErr without a world or without the GUI application.
  [[nodiscard]] static media::OSErr PutImage(media::GWorldPtr world);
  // The image, and beside it the same image as a QuickDraw picture (PICT data, without the
  // 512-byte header of a picture file) under kPictMimeType as a picture file, for the programs
  // that take one. paramErr without a world, a picture or the GUI application.
  [[nodiscard]] static media::OSErr PutImageAndPicture(media::GWorldPtr world,
                                                       media::Handle picture);
  static constexpr const char* kPictMimeType = "image/x-pict";
  // A new 32-bit world holding the clipboard's image; the caller disposes of it. paramErr
  // when the clipboard holds no image.
  [[nodiscard]] static media::OSErr GetImage(media::GWorldPtr* out);
  static void PutText(const std::string& text);
  static std::string GetText();
};

void CP_Beep();
// Where the beeps go instead of the system's speaker (a test that listens for them); an empty
// listener gives them back to the system.
void CP_SetBeepListener(std::function<void()> listener);
