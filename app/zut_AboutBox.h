#pragma once
// The About box: a borderless picture with the program's version, closed by the first key
// press or left click anywhere in the program (which still acts). While it shows, the
// deferred start waits.

#include <memory>

#include "kit/CP_EventHandlerAttachment.h"
#include "media/MediaTypes.h"

class CP_BorderlessWindow;
class CP_Pane;

// The version and build that the About box and the system report show.
inline constexpr const char* kProgramVersionText = "4.0.9";
inline constexpr const char* kProgramBuildText = "1480";

class zut_AboutBox : public CP_EventHandlerAttachment {
 public:
  zut_AboutBox();
  ~zut_AboutBox() override;

  // Makes, centres and shows the window and starts watching events; memFullErr when the
  // window cannot be made.
  [[nodiscard]] media::OSErr Show();
  [[nodiscard]] media::OSErr BuildContent(CP_Pane* content);
  // Deletes the box on a key press or left click.
  bool HandleEvent(int32_t code, uint32_t message) override;

  CP_BorderlessWindow* GetWindow() const { return window_.get(); }

 private:
  std::unique_ptr<CP_BorderlessWindow> window_;
};

extern zut_AboutBox* gAboutBox;

void ShowAboutBox();
// "v.4.0.9.1480".
std::string AboutVersionText();
