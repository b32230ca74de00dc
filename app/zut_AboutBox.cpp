#include "app/zut_AboutBox.h"

#include <exception>
#include <new>
#include <string>

#include "app/zut_InterfaceMetrics.h"
#include "kit/CP_BorderlessWindow.h"
#include "kit/CP_Commander.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Pane.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

zut_AboutBox* gAboutBox = nullptr;

namespace {

constexpr int32_t kAttachmentCode = 0x4556616E;  // 'EVan'
constexpr int32_t kTextTop = 9;
constexpr int32_t kTextLeft = 415;
constexpr int32_t kTextWidth = 120;
constexpr int32_t kTextHeight = 24;

// The About picture with the version written on it, white and italic.
class AboutPicturePane : public CP_Pane {
 public:
  AboutPicturePane(const CP_Frame& frame, std::string text)
      : CP_Pane(frame), picture_(frame.width, frame.height), text_(std::move(text)) {
    (void)picture_.AddBitmapResource(res::AboutPicture, 0);  // built in; else no picture
  }
  void Draw(const CP_Frame& area) override {
    picture_.Draw(0, 0, 0, false);
    const zut_TextStyle* style = gTextStyle3;
    media::TextFont(media::FontIdForName(style ? style->font : kInterfaceFontName));
    media::TextSize(style ? style->size : 9);
    media::TextFace(media::italic);
    const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    media::RGBForeColor(&white);
    const media::Rect box =
        media::MakeRect(kTextTop, kTextLeft, kTextTop + kTextHeight, kTextLeft + kTextWidth);
    media::ClipRect(&box);
    media::MoveTo(kTextLeft, kTextTop + 14);
    media::DrawUTF8(text_);
    media::TextFace(0);
    media::ForeColor(media::blackColor);
  }

 private:
  CP_ImageList picture_;
  std::string text_;
};

}  // namespace

std::string AboutVersionText() {
  return std::string("v.") + kProgramVersionText + "." + kProgramBuildText;
}

zut_AboutBox::zut_AboutBox() : CP_EventHandlerAttachment(kAttachmentCode) {}

zut_AboutBox::~zut_AboutBox() {
  Detach();
  if (window_) window_->Hide();
  window_.reset();
  if (gAboutBox == this) gAboutBox = nullptr;
}

media::OSErr zut_AboutBox::Show() {
  try {
    window_ = std::make_unique<CP_BorderlessWindow>(nullptr, 10, 10, gAboutWindowSize.width,
                                                    gAboutWindowSize.height);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  try {
    window_->Centre();
    const media::OSErr err = BuildContent(window_->GetRootPane());
    if (err != media::noErr) return err;
    window_->Show();
    Attach();
  } catch (const std::exception&) {
    return media::paramErr;
  }
  return media::noErr;
}

media::OSErr zut_AboutBox::BuildContent(CP_Pane* content) {
  if (!content) return media::noErr;
  const CP_Frame f = content->GetLocalFrame();
  content->MakeSubPane<AboutPicturePane>(CP_Frame{0, 0, f.width, f.height}, AboutVersionText());
  return media::noErr;
}

bool zut_AboutBox::HandleEvent(int32_t code, uint32_t message) {
  if (code != kWindowEventCode) return true;
  if (message != kKeyDown && message != kLeftButtonDown) return true;
  // The click may be on the box itself, which is still to receive it: its window only hides
  // now and goes once the event is done.
  if (window_) {
    window_->Hide();
    CP_DeleteAfterEvent(window_.release());
  }
  delete this;
  return true;
}

void ShowAboutBox() {
  CP_M_Commander* target = CP_M_Commander::GetTarget();
  zut_AboutBox* box = nullptr;
  try {
    box = new zut_AboutBox;
  } catch (const std::bad_alloc&) {
    return;
  }
  // A box still up from before goes: only one is shown.
  delete gAboutBox;
  gAboutBox = box;
  (void)box->Show();  // a box that could not be shown stays without a window
  CP_M_Commander::SetTarget(target);
}
