// The update check of the program as a user starts it, driven from its Help menu under Xvfb: it
// reaches an https server on the loopback interface. The server's certificate is of the test's
// own making, which the program rightly does not trust (it trusts the system's authorities
// only): the check ends there, refusing the certificate in the handshake. That the handshake
// happens at all is what a start that leaves Qt's plugins out of sight must still allow.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <string>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "app/zut_SystemSettings.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

QString ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the program on an image under an X server of its own (given a path, it does not wait in
// the Open dialog), opens Help and chooses Check for Update with the keyboard, waits until the
// server has heard from it, and ends the program.
constexpr const char* kDriveScript = R"(
viewer="$0"; events="$1"; log="$2"; image="$3"
twm >/dev/null 2>&1 & wm=$!
"$viewer" "$image" >"$log" 2>&1 & shown=$!
main=""
for _ in $(seq 1 300); do
  main=$(xdotool search --onlyvisible --name "Ostrel" 2>/dev/null | tail -1) && [ -n "$main" ] && break
  sleep 0.2
done
[ -n "$main" ] || { echo "the program showed no window"; kill $shown $wm; exit 3; }
sleep 3
xdotool mousemove --window "$main" 40 10; xdotool windowfocus "$main" 2>/dev/null; sleep 0.5
xdotool key alt+h; sleep 1
xdotool key Down Down Return
for _ in $(seq 1 300); do
  grep -q "handshake failed\|GET \|request failed" "$events" && break
  sleep 0.1
done
sleep 2
kill -TERM $shown; wait $shown; kill $wm 2>/dev/null; wait
exit 0
)";

TEST(UpdateCheckStart, TheRunningProgramReachesAnHttpsServerFromItsHelpMenu) {
  for (const char* tool : {"xvfb-run", "xdotool", "twm", "openssl"})
    ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing";
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  ASSERT_EQ(chmod(work.path().toLocal8Bit().constData(), 0700), 0);
  const QString cert = work.filePath("cert.pem"), key = work.filePath("key.pem");
  ASSERT_EQ("", testdata::WriteDicom(work.filePath("image").toStdString(), testdata::ImageSpec{}));
  QProcess openssl;
  openssl.setStandardOutputFile(QProcess::nullDevice());
  openssl.setStandardErrorFile(QProcess::nullDevice());
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                            key, "-out", cert});
  ASSERT_TRUE(openssl.waitForFinished(60000));
  ASSERT_EQ(openssl.exitCode(), 0);
  QFile page(work.filePath("version.txt"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("1\tx\t67731459\t4.0.9\n");
  page.close();

  QProcess server;
  const QString events = work.filePath("events.txt");
  server.setStandardOutputFile(events);
  server.start("/usr/bin/python3", {QString(OSTREL_SOURCE_DIR) + "/tests/app/tls_version_server.py",
                                    cert, key, page.fileName()});
  ASSERT_TRUE(server.waitForStarted(10000));
  QString port;
  for (int i = 0; i < 100 && port.isEmpty(); ++i) {
    port = ReadText(events).section('\n', 0, 0);
    if (port.isEmpty()) QThread::msleep(100);
  }
  ASSERT_FALSE(port.isEmpty()) << "the server did not start";
  const std::string address = "https://127.0.0.1:" + port.toStdString() + "/update/version.txt";

  // The program's preferences: the server's address.
  ASSERT_TRUE(QDir(work.path()).mkpath("config/OstrelOE"));
  const std::string savedFolder = PreferencesFolder();
  SetPreferencesFolder(work.filePath("config/OstrelOE").toStdString());
  {
    zut_Prefs prefs(ApplicationName(), PreferencesFileName());
    prefs.Record().updateCheckAddress = address;
    ASSERT_EQ(prefs.Save(), media::noErr);
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.insert("XDG_CONFIG_HOME", work.filePath("config"));
  env.insert("XDG_RUNTIME_DIR", work.path());
  env.insert("TMPDIR", work.path());
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  QProcess drive;
  drive.setProcessEnvironment(env);
  drive.setProcessChannelMode(QProcess::MergedChannels);
  drive.start("xvfb-run",
              {"-a", "-s", "-screen 0 1280x800x24", "bash", "-c", kDriveScript, OSTREL_VIEWER_PATH,
               events, work.filePath("viewer.log"), work.filePath("image")});
  ASSERT_TRUE(drive.waitForStarted(10000));
  const bool ended = drive.waitForFinished(180000);
  const QString output = QString::fromUtf8(drive.readAll());
  server.kill();
  server.waitForFinished(5000);
  ASSERT_TRUE(ended) << output.toStdString();
  ASSERT_EQ(drive.exitCode(), 0) << output.toStdString();

  // The check ran to its end (a failure is retried a day later)...
  {
    zut_Prefs prefs(ApplicationName(), PreferencesFileName());
    EXPECT_NE(prefs.Record().nextUpdateRetry, 0u)
        << ReadText(work.filePath("viewer.log")).toStdString();
  }
  SetPreferencesFolder(savedFolder);
  // ... after a secure connection to the server, whose certificate it refused.
  const QString heard = ReadText(events);
  EXPECT_TRUE(heard.contains("connection\ntls hello\n")) << heard.toStdString();
  EXPECT_TRUE(heard.contains("handshake failed")) << heard.toStdString();
  EXPECT_FALSE(heard.contains("GET ")) << heard.toStdString();
}

}  // namespace
