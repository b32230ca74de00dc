// What a start loads: the libraries only some commands need (movie export's FFmpeg, the camera
// metadata reader's exiv2, TIFF export's writer, printing's Qt print support with CUPS, the
// update check's Qt network library, DCMTK, which writes derived objects, reads query responses
// and decodes the JPEG frames our own loops leave to it, and Qt's image plugins) stay out of the
// process until one of those commands first needs them.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <string>
#include <vector>

#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

TEST(StartLibraries, AFolderShownWithoutTheLibrariesOfExportPrintingAndTheNetwork) {
  QTemporaryDir runtime, work;
  ASSERT_TRUE(runtime.isValid() && work.isValid());
  QFile::setPermissions(runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ASSERT_TRUE(QDir(work.path()).mkpath("ct") && QDir(work.path()).mkpath("home"));
  for (int s = 0; s < 3; ++s) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.71"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.71.1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(
                      work.filePath("ct/ct" + QString::number(100 + s)).toStdString(), spec));
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("HOME", work.filePath("home"));
  env.insert("XDG_CONFIG_HOME", work.filePath("home/config"));
  env.insert("XDG_DATA_HOME", work.filePath("home/data"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.start(OSTREL_VIEWER_PATH, {work.filePath("ct")});
  ASSERT_TRUE(viewer.waitForStarted(10000));
  QString log;
  for (int i = 0; i < 600 && !log.contains("showing '"); ++i) {
    viewer.waitForReadyRead(100);
    log += QString::fromUtf8(viewer.readAllStandardError());
  }
  QFile mapsFile(QString("/proc/%1/maps").arg(viewer.processId()));
  const bool opened = mapsFile.open(QIODevice::ReadOnly);
  const QString maps = opened ? QString::fromUtf8(mapsFile.readAll()) : QString();
  viewer.terminate();
  viewer.waitForFinished(10000);
  ASSERT_TRUE(log.contains("showing '")) << log.toStdString();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(maps.contains("libQt6Widgets")) << "the maps name the libraries";
  std::vector<const char*> unloaded{
      "libavcodec", "libexiv2", "libQt6PrintSupport", "libcups", "libQt6Network", "movie_export.so",
      "image_metadata.so", "tiff_writer.so", "printing.so", "http.so", "dicom_toolkit.so",
      "libdcmdata", "libdcmjpeg", "libdcmimgle", "libdcmimage", "libijg8", "libijg12", "libijg16",
      "liboflog", "libofstd", "libxml2",
      // Qt's image plugins and what they bring: the start reads only PNG images.
      "/imageformats/", "libtiff", "libwebp", "libmng", "liblcms2"};
  for (const char* library : unloaded)
    EXPECT_FALSE(maps.contains(library)) << library << " is loaded at start";
}

}  // namespace
