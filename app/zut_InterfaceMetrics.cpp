#include "app/zut_InterfaceMetrics.h"

#include <QtGui/QFont>
#include <QtWidgets/QApplication>

int16_t gButtonHeight = 23;

void SetUpInterfaceMetrics() { gButtonHeight = 23; }

void SetUpInterfaceFonts() {
  // DejaVu Sans stands for the interface font at the same point size.
  QFont font("DejaVu Sans", 9);
  QApplication::setFont(font);
}
