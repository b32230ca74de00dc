/*
 * Names drives, folders and dangling links for a file dialog from the translations filed under
 * QFileDialog, and leaves the rest to Qt's own icon provider.
 */
#include "kit/CP_FileDialogWords.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFileIconProvider>

namespace {

class TranslatedTypes : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    const char* word = nullptr;
    // A root is a directory too, so it must be tested before the plain folder case.
    if (info.isDir() && QDir(info.absoluteFilePath()).isRoot()) {
      word = "Drive";
    } else if (info.isDir()) {
      word = "Folder";
    } else if (info.isSymLink() && !info.exists()) {
      word = "Shortcut";
    }
    if (word != nullptr) {
      const QString translated = QCoreApplication::translate("QFileDialog", word);
      // An unchanged word means no translation was found, so Qt's own wording is used.
      if (translated != QLatin1String(word)) return translated;
    }
    return QFileIconProvider::type(info);
  }
};

}  // namespace

void CP_TranslateFileTypes(QFileDialog& dialog) {
  // The dialogs keep using it to their end: it lives as long as the program.
  static TranslatedTypes* types = new TranslatedTypes;
  dialog.setIconProvider(types);
}
