#include "kit/CP_FileDialogs.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

bool CP_ChooseFileToSave(const std::string& title, const std::string& defaultName,
                         const std::string& filter, std::string* chosen) {
  if (chosen == nullptr || !QApplication::instance()) return false;
  const QString path = QFileDialog::getSaveFileName(nullptr, QString::fromStdString(title),
                                                    QString::fromStdString(defaultName),
                                                    QString::fromStdString(filter));
  if (path.isEmpty()) return false;
  *chosen = path.toStdString();
  return true;
}
