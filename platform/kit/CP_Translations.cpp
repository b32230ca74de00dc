#include "kit/CP_Translations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <memory>

namespace {

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool CP_SetToolkitLanguage(const std::string& language) {
  if (Installed()) {
    QCoreApplication::removeTranslator(Installed().get());
    Installed().reset();
  }
  if (language.empty() || language == "en") return true;
  auto translator = std::make_unique<QTranslator>();
  // "qt_<language>" gathers the catalogues of every Qt module; the locale finds a country's
  // file ("qt_pt_BR") for a bare language.
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QLocale locale(QString::fromStdString(language));
  if (!translator->load(locale, "qt", "_", folder) &&
      !translator->load(locale, "qtbase", "_", folder))
    return false;
  QCoreApplication::installTranslator(translator.get());
  Installed() = std::move(translator);
  return true;
}
