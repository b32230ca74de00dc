/*
 * Sets the dialog measures and builds the shared text styles that windows reach through global
 * pointers. The measures start with usable values, and SetUpInterfaceMetrics replaces them
 * according to the Windows release and the desktop's text size. SetUpInterfaceFonts fills the
 * style pointers through MakeOrUpdate and can run again without replacing an object.
 */
#include "app/zut_InterfaceMetrics.h"

#include <algorithm>

#include "app/zut_SystemInfo.h"
#include "kit/CP_Window.h"
#include "sys/SystemServices.h"

int16_t gButtonWidth = 60;
int16_t gButtonHeight = 20;
int16_t gDialogMarginH = 12;
int16_t gDialogMarginV = 12;
int16_t gSupportMarginA = 20;
int16_t gSupportMarginB = 40;
int16_t gSupportMarginC = 16;
zut_Size16 gAboutWindowSize{568, 340};
zut_Size16 gSupportWindowSize{480, 380};
int16_t gSmallFontSize = 7;
int16_t gAnnotationTextSize = 8;

zut_TextStyle* gTextStyle1 = nullptr;
zut_TextStyle* gTextStyle2 = nullptr;
zut_TextStyle* gTextStyle3 = nullptr;
zut_TextStyle* gTextStyle4 = nullptr;
zut_TextStyle* gTextStyle5 = nullptr;
zut_TextStyle* gTextStyle6 = nullptr;
zut_TextStyle* gTextStyle7 = nullptr;
zut_TextStyle* gTextStyle8 = nullptr;
zut_TextStyle* gTextStyle9 = nullptr;
zut_TextStyle* gTextStyle10 = nullptr;

void SetUpInterfaceMetrics() {
  bool newer = IsWindows2000ReleaseOrLater();
  gButtonWidth = newer ? 80 : 60;
  gButtonHeight = newer ? 23 : 20;
  gDialogMarginH = 12;
  gDialogMarginV = 12;
  gSupportMarginA = 20;
  gSupportMarginB = 40;
  gSupportMarginC = 16;
  gAboutWindowSize = {568, 340};
  gSupportWindowSize = {480, 380};
  gSmallFontSize = IsWindows7OrLater() ? 8 : 7;
  // A desktop size of 6 gives 8, 20 stays 20 and 60 gives 48; the bounds also keep the cast within
  // int16_t.
  gAnnotationTextSize =
      static_cast<int16_t>(std::clamp<int32_t>(CP_Desktop::Get().GetTextPixelSize(), 8, 48));
}

namespace {

// The styles live for the whole run, as the windows that hold them do.
void MakeOrUpdate(zut_TextStyle*& style, const char* font, int16_t size, int16_t face,
                  bool addReference, int16_t justification = 0,
                  const CP_RGBColor* color = nullptr) {
  // An existing object is changed in place, so pointers already handed out stay valid. Its font,
  // justification and colour are left as first made.
  if (style) {
    if (addReference) {
      // A new style starts with one reference, so after three runs of SetUpInterfaceFonts styles 8
      // and 10 count 3.
      ++style->referenceCount;
    } else {
      style->size = size;
      style->style = face;
    }
    return;
  }
  style = new zut_TextStyle;
  style->font = font;
  style->size = size;
  style->style = face;
  style->justification = justification;
  if (color) {
    style->hasColor = true;
    style->color = *color;
  }
}

}  // namespace

void SetUpInterfaceFonts() {
  const char* sans = kInterfaceFontName;
  MakeOrUpdate(gTextStyle1, sans, 9, kTextStylePlain, false);
  MakeOrUpdate(gTextStyle2, sans, 9, kTextStyleBold, false);
  MakeOrUpdate(gTextStyle3, sans, 9, kTextStyleItalic, false);
  // The separate italic face of the original font is the same family's italic style here.
  MakeOrUpdate(gTextStyle4, sans, 9, kTextStyleItalic, false);
  MakeOrUpdate(gTextStyle5, sans, 10, kTextStylePlain, false);
  MakeOrUpdate(gTextStyle6, sans, 8, kTextStylePlain, false);
  MakeOrUpdate(gTextStyle7, sans, 8, kTextStyleBold, false);
  MakeOrUpdate(gTextStyle8, sans, 8, kTextStyleBold, true, 2);
  MakeOrUpdate(gTextStyle9, sans, 8, kTextStyleBold, false, 0, &kColorGrey3F);
  MakeOrUpdate(gTextStyle10, kFixedFontName, 9, kTextStylePlain, true);
  sys::SetDefaultFont(sans, 9);
}

// A height of zero or less is replaced by 23, so callers get a positive height.
int32_t DialogButtonHeight() { return gButtonHeight > 0 ? gButtonHeight : 23; }
