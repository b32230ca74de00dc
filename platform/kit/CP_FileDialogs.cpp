#include "kit/CP_FileDialogs.h"

#include <QtCore/QSettings>

void CP_KeepQtSettingsOff() {
  // The program keeps no settings through Qt. A folder can never be made under a device, so
  // every settings file of the user's that Qt opens there fails: nothing is read back and
  // nothing written, whatever a dialog saves when it closes. Set again before every dialog, in
  // case anything moved it since.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}
