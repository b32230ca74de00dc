// The program started twice: the second start hands its command line to the first and ends.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

QProcessEnvironment ViewerEnvironment(const QString& runtimeDir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtimeDir);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

bool WaitForSocket(const QString& runtimeDir) {
  QString socket = runtimeDir + "/ostrel-viewer/instance";
  for (int i = 0; i < 300; ++i) {
    if (QFile::exists(socket)) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace

TEST(HandOver, SecondStartHandsItsPathsToTheFirstAndEnds) {
  QTemporaryDir runtime, work;
  ASSERT_TRUE(runtime.isValid() && work.isValid());
  QFile::setPermissions(runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Images, so that the first start shows each in a window (and names it) without an alert;
  // in two folders, since files of one folder would share one window.
  ASSERT_TRUE(QDir(work.path()).mkdir("sub"));
  for (const QString& name : {QString("a"), QString("sub/b c")})
    ASSERT_EQ("", testdata::WriteDicom(work.filePath(name).toStdString(), testdata::ImageSpec{}));

  QProcess first;
  first.setProcessEnvironment(ViewerEnvironment(runtime.path()));
  // The first runs elsewhere: relative paths belong to the folder of the start that gives them.
  first.setWorkingDirectory(runtime.path());
  // Given a path of its own, the first start does not wait in the Open dialog.
  ASSERT_EQ("",
            testdata::WriteDicom(runtime.filePath("first").toStdString(), testdata::ImageSpec{}));
  first.start(OSTREL_VIEWER_PATH, {runtime.filePath("first")});
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(WaitForSocket(runtime.path()));

  QProcess second;
  second.setProcessEnvironment(ViewerEnvironment(runtime.path()));
  second.setWorkingDirectory(work.path());
  second.start(OSTREL_VIEWER_PATH, {"a", "sub/b c"});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  // The first instance opens both paths, split exactly as they were given.
  QString log;
  for (int i = 0; i < 200 && !(log.contains("/sub/b c'") && log.contains("/a'")); ++i) {
    first.waitForReadyRead(100);
    log += QString::fromUtf8(first.readAllStandardError());
  }
  first.terminate();
  first.waitForFinished(10000);
  EXPECT_TRUE(log.contains(QDir(work.path()).canonicalPath() + "/a'")) << log.toStdString();
  EXPECT_TRUE(log.contains(QDir(work.path()).canonicalPath() + "/sub/b c'")) << log.toStdString();
}
