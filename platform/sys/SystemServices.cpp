/*
 * Answers questions about the desktop through Qt and hands the results back as standard or plain
 * types, so that callers need no Qt of their own. The functions keep no state here.
 * ApplicationFolder and the screen, palette and font functions test for the application object
 * first, since Qt has nothing to ask without it.
 */
#include "sys/SystemServices.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <filesystem>
#include <fstream>
#include <utility>

namespace sys {

std::string StandardFolderPath(StandardFolder folder) {
  // The starting value also serves a value outside the enumeration, which matches no case below
  // and so gives Documents.
  QStandardPaths::StandardLocation location = QStandardPaths::DocumentsLocation;
  switch (folder) {
    case StandardFolder::Documents:
      location = QStandardPaths::DocumentsLocation;
      break;
    case StandardFolder::Desktop:
      location = QStandardPaths::DesktopLocation;
      break;
    case StandardFolder::Pictures:
      location = QStandardPaths::PicturesLocation;
      break;
    case StandardFolder::Downloads:
      location = QStandardPaths::DownloadLocation;
      break;
    case StandardFolder::Home:
      location = QStandardPaths::HomeLocation;
      break;
    case StandardFolder::AppData:
      location = QStandardPaths::AppDataLocation;
      break;
    case StandardFolder::Temp:
      location = QStandardPaths::TempLocation;
      break;
  }
  return QStandardPaths::writableLocation(location).toStdString();
}

std::string ApplicationFolder() {
  if (!QCoreApplication::instance()) return {};
  return QCoreApplication::applicationDirPath().toStdString();
}

SystemLanguage CurrentSystemLanguage() {
  // Only the language counts, not the country: Brazilian and European Portuguese both give
  // Portuguese.
  switch (QLocale::system().language()) {
    case QLocale::English:
      return SystemLanguage::English;
    case QLocale::French:
      return SystemLanguage::French;
    case QLocale::Italian:
      return SystemLanguage::Italian;
    case QLocale::Spanish:
      return SystemLanguage::Spanish;
    case QLocale::Portuguese:
      return SystemLanguage::Portuguese;
    default:
      return SystemLanguage::Other;
  }
}

std::vector<ScreenInfo> Screens() {
  std::vector<ScreenInfo> screens;
  if (!QGuiApplication::instance()) return screens;
  for (QScreen* screen : QGuiApplication::screens()) {
    ScreenInfo d;
    d.name = screen->name().toStdString();
    // Qt's geometry is in device-independent pixels: a width of 1920 at a ratio of 2.0 stands for
    // 3840 physical pixels.
    d.width = screen->geometry().width();
    d.height = screen->geometry().height();
    d.depth = screen->depth();
    d.devicePixelRatio = screen->devicePixelRatio();
    screens.push_back(d);
  }
  return screens;
}

bool ButtonFaceColour(Colour8* colour) {
  if (colour == nullptr || !QGuiApplication::instance()) return false;
  const QColor face = QGuiApplication::palette().color(QPalette::Button);
  colour->red = static_cast<uint8_t>(face.red());
  colour->green = static_cast<uint8_t>(face.green());
  colour->blue = static_cast<uint8_t>(face.blue());
  return true;
}

void SetDefaultFont(const std::string& family, int pointSize) {
  if (QGuiApplication::instance())
    QGuiApplication::setFont(QFont(QString::fromStdString(family), pointSize));
}

bool ReadSmallFile(const std::string& path, uint64_t maxBytes, std::string* contents) {
  if (contents == nullptr) return false;
  std::error_code ec;
  // Folders, pipes and devices stop here, as their size would not tell how much there is to read.
  // The error code keeps a missing path from throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || size > maxBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The buffer keeps the size measured above, so a file that grows meanwhile gives only its first
  // `size` bytes and stays within maxBytes.
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A file that shrank while being read gives what was there.
  bytes.resize(static_cast<size_t>(in.gcount()));
  // A short read sets the end and fail flags but not bad, so it still succeeds. The caller's
  // string is written only after this last check.
  if (in.bad()) return false;
  *contents = std::move(bytes);
  return true;
}

bool OpenWithDesktop(const std::string& target, bool isLocalFile) {
  const QUrl url = isLocalFile ? QUrl::fromLocalFile(QString::fromStdString(target))
                               : QUrl::fromUserInput(QString::fromStdString(target));
  if (!url.isValid()) return false;
  // The desktop's own opener, given the address as one argument: nothing in it is read by a
  // shell. Without it, the toolkit's way of reaching the desktop.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!opener.isEmpty()) {
    // A file goes as a plain path, an address percent-encoded, with a blank as %20.
    const QString argument =
        isLocalFile ? url.toLocalFile() : QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded));
    // True means that the opener started; its own result is not waited for.
    return QProcess::startDetached(opener, QStringList{argument});
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace sys
