#include "app/zut_InterfaceColors.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

CP_RGBColor gDialogBackgroundColor{0xE0E0, 0xDFDF, 0xE3E3};

void SetDialogBackgroundFromSystem(uint8_t red, uint8_t green, uint8_t blue) {
  gDialogBackgroundColor = {static_cast<uint16_t>(red << 8), static_cast<uint16_t>(green << 8),
                            static_cast<uint16_t>(blue << 8)};
}

void SetDialogBackgroundFromPalette() {
  if (!QGuiApplication::instance()) return;
  QColor face = QGuiApplication::palette().color(QPalette::Button);
  SetDialogBackgroundFromSystem(static_cast<uint8_t>(face.red()),
                                static_cast<uint8_t>(face.green()),
                                static_cast<uint8_t>(face.blue()));
}
