/*
 * Keeps the dialog background as 16-bit components, filled from the system's 8-bit button-face
 * colour.
 */
#include "app/zut_InterfaceColors.h"

#include "sys/SystemServices.h"

CP_RGBColor gDialogBackgroundColor{0xE0E0, 0xDFDF, 0xE3E3};

void SetDialogBackgroundFromSystem(uint8_t red, uint8_t green, uint8_t blue) {
  gDialogBackgroundColor = {static_cast<uint16_t>(red << 8), static_cast<uint16_t>(green << 8),
                            static_cast<uint16_t>(blue << 8)};
}

void SetDialogBackgroundFromPalette() {
  sys::Colour8 face;
  // A colour that cannot be read leaves the present background in place.
  if (sys::ButtonFaceColour(&face)) SetDialogBackgroundFromSystem(face.red, face.green, face.blue);
}
