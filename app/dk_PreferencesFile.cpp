#include "app/dk_PreferencesFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

namespace {

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

QString ToQ(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

}  // namespace

std::string PreferencesFolder() {
  if (!FolderOverride().empty()) return FolderOverride();
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) base = QDir::homePath() + "/.config";
  return (base + "/OstrelOE").toStdString();
}

void SetPreferencesFolder(const std::string& folder) { FolderOverride() = folder; }

std::string dk_PreferencesFile::PathOf(const std::string& fileName) const {
  return PreferencesFolder() + "/" + fileName;
}

bool dk_PreferencesFile::Exists(const std::string& fileName) const {
  if (fileName.empty()) return false;
  QFileInfo info(ToQ(PathOf(fileName)));
  return info.exists() && info.isFile();
}

media::OSErr dk_PreferencesFile::Create(const std::string& fileName) const {
  if (fileName.empty()) return media::paramErr;
  if (!QDir().mkpath(ToQ(PreferencesFolder()))) return -36;
  if (Exists(fileName)) return media::noErr;
  QFile file(ToQ(PathOf(fileName)));
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return -36;
  return media::noErr;
}

media::OSErr dk_PreferencesFile::ReadAll(const std::string& fileName, std::string* block) const {
  if (!block) return media::paramErr;
  block->clear();
  QFile file(ToQ(PathOf(fileName)));
  if (!file.exists()) return -43;
  if (!file.open(QIODevice::ReadOnly)) return -36;
  const qint64 size = file.size();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxPreferencesFileSize) return -36;
  block->resize(static_cast<size_t>(size));
  qint64 got = size > 0 ? file.read(block->data(), size) : 0;
  if (got != size) {
    block->clear();
    return -36;
  }
  return media::noErr;
}

media::OSErr dk_PreferencesFile::WriteAll(const std::string& fileName,
                                          const std::string& block) const {
  if (fileName.empty()) return media::paramErr;
  if (!QDir().mkpath(ToQ(PreferencesFolder()))) return -36;
  QSaveFile file(ToQ(PathOf(fileName)));
  if (!file.open(QIODevice::WriteOnly)) return -36;
  if (file.write(block.data(), static_cast<qint64>(block.size())) !=
      static_cast<qint64>(block.size())) {
    file.cancelWriting();
    return -36;
  }
  return file.commit() ? media::noErr : -36;
}
