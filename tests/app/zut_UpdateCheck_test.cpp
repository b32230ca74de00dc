// The update check against a local HTTPS server that the test starts with a certificate of its
// own (trusted for this test run only): each outcome's alert, the download page, the times
// recorded, and an interface that keeps running while the server is slow or silent.

#include "app/zut_UpdateCheck.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_SystemInfo.h"
#include "app_test_support.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Window.h"
#include "sys/HttpRequest.h"

namespace {

// A self-signed certificate for 127.0.0.1, made once for the run.
struct TestCertificate {
  // The PEM files live in this folder, which QTemporaryDir removes when the static certificate is
  // destroyed at the end of the run.
  QTemporaryDir dir;
  QSslCertificate cert;
  QSslKey key;
  bool ok = false;
  // Each early return leaves ok false, so a missing openssl tool or an unreadable file shows up as
  // the failed assertion in UpdateCheckTest::SetUp instead of as a confusing connection error
  // later.
  TestCertificate() {
    const std::string folder = dir.path().toStdString();
    // With -nodes the key is stored unencrypted, so it can be read back without a passphrase. The
    // address is also given as a subjectAltName of type IP, which is what a client compares when
    // it connects to a bare IP address.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        folder + "/key.pem' -out '" + folder + "/cert.pem' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    QFile c(dir.filePath("cert.pem")), k(dir.filePath("key.pem"));
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return;
    const QByteArray pem = c.readAll();
    cert = QSslCertificate(pem, QSsl::Pem);
    key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    ok = !cert.isNull() && !key.isNull() && sys::TrustCertificateForTests(pem.toStdString());
  }
};

TestCertificate& Certificate() {
  // Built on first use, so the VersionPage tests, which need no server, do not run openssl.
  static TestCertificate certificate;
  return certificate;
}

// Answers each request with one canned reply, or never when `silent`.
class VersionServer {
 public:
  std::string body;
  int status = 200;
  // A silent server still accepts the connection and records the request; it just leaves the
  // socket open without a reply.
  bool silent = false;
  std::vector<std::string> requests;

  // The server has no thread of its own. Its handlers run from the event loop of the test's
  // thread, so it can answer only while CheckForUpdate keeps that loop turning.
  bool Start() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(Certificate().cert);
    config.setPrivateKey(Certificate().key);
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // A request may arrive in several pieces, so they are collected until the blank line
          // that ends the headers. The buffer is shared by all connections, which works as long as
          // requests come one at a time.
          buffer_ += socket->readAll();
          if (!buffer_.contains("\r\n\r\n")) return;
          requests.push_back(buffer_.toStdString());
          buffer_.clear();
          if (silent) return;
          const std::string reason = status == 200 ? "OK" : "Other";
          const std::string reply =
              "HTTP/1.1 " + std::to_string(status) + " " + reason +
              "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
          socket->write(reply.data(), static_cast<qint64>(reply.size()));
          // The socket closes only after the pending bytes are written, so the reply is not cut
          // short.
          socket->disconnectFromHost();
        });
      }
    });
    // Port 0 lets the system pick a free port, which is why the address can be asked for only
    // after Start.
    return server_.listen(QHostAddress::LocalHost, 0);
  }
  quint16 Port() const { return server_.serverPort(); }
  std::string Address() const {
    return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + "/update/version.txt";
  }

 private:
  QSslServer server_;
  QByteArray buffer_;
};

class UpdateCheckTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(Certificate().ok) << "openssl could not make the test certificate";
    ASSERT_TRUE(GetOrCreatePrefs());
    // The opener captures the fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    SetShellOpener([this](const std::string& address, bool) {
      opened.push_back(address);
      return true;
    });
    SetUpdateCheckTimeout(20000);
  }
  void TearDown() override {
    SetShellOpener({});
    // Puts back the normal limit in milliseconds, because the timeout test shortens it and the
    // setting outlives a single test.
    SetUpdateCheckTimeout(20000);
    AppTest::TearDown();
  }
  std::vector<std::string> opened;
};

TEST(VersionPage, FieldsAreReadInOrder) {
  // Fields are split at white space: the third is the version number, the fourth the shown version
  // and the sixth the path. Without a valid number the other fields stay empty too, as in "1 x
  // notanumber 4.1". 99999999999 exceeds the 32-bit maximum of 2147483647 and counts as invalid.
  // The long shown version is cut to 15 characters, giving "4.1.0-with-a-ve".
  struct Case {
    const char* text;
    int32_t version;
    const char* shown;
    const char* path;
  } cases[] = {
      {"1\tx\t67731460\t4.1.0\ty\t/download/4.1.0.html", 67731460, "4.1.0", "/download/4.1.0.html"},
      {"1 x 67731459 4.0.9", 67731459, "4.0.9", ""},
      {"1\tx", 0, "", ""},
      {"", 0, "", ""},
      {"<html><body>Not here</body></html>", 0, "", ""},
      {"1 x notanumber 4.1", 0, "", ""},
      {"1 x 99999999999 4.1", 0, "", ""},
      {"1 x 67731460 4.1.0-with-a-very-long-tail y /p", 67731460, "4.1.0-with-a-ve", "/p"},
  };
  for (const Case& c : cases) {
    const VersionPage page = ParseVersionPage(c.text);
    EXPECT_EQ(page.version, c.version) << c.text;
    EXPECT_EQ(page.shownVersion, c.shown) << c.text;
    EXPECT_EQ(page.downloadPath, c.path) << c.text;
  }
}

TEST(VersionPage, TheDownloadPageStaysOnTheConfiguredSite) {
  // The scheme, host and port come from this address; the page supplies only a path. A path must
  // start with a single slash and hold no backslash, otherwise the site's root is used. Pasted on
  // unchecked, "@evil.example/x" would turn the configured host into user information and make the
  // other name the host.
  const std::string site = "https://ostrel.example:8443/update/version.txt";
  struct Case {
    const char* path;
    const char* address;
  } cases[] = {
      {"/download/4.1.html", "https://ostrel.example:8443/download/4.1.html"},
      {"//evil.example/x", "https://ostrel.example:8443/"},
      {"@evil.example/x", "https://ostrel.example:8443/"},
      {"http://evil.example/", "https://ostrel.example:8443/"},
      {"/a\\b", "https://ostrel.example:8443/"},
      {"", "https://ostrel.example:8443/"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadPageAddress(site, c.path), c.address) << c.path;
}

TEST_F(UpdateCheckTest, ANewerVersionOffersTheDownloadPage) {
  VersionServer server;
  server.body = "1\tx\t67731460\t4.1.0\ty\t/download/4.1.0.html\n";
  ASSERT_TRUE(server.Start());
  PrefsRecord& r = gPrefs->Record();
  r.updateCheckAddress = server.Address();
  // An arbitrary non-zero value, so the later check for 0 proves that a successful check clears
  // the retry time.
  r.nextUpdateRetry = 77;
  alertAnswer = 0;  // "Download"
  const uint64_t before = LocalSecondsSince1904();
  // Returns only once the check is over and the alert answered, so the results can be read
  // straight away.
  CheckForUpdate();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, 20503);
  EXPECT_NE(alerts[0].message.find("4.1.0"), std::string::npos) << alerts[0].message;
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0],
            "https://127.0.0.1:" + std::to_string(server.Port()) + "/download/4.1.0.html");
  EXPECT_EQ(r.nextUpdateRetry, 0u);
  EXPECT_GE(r.lastUpdateCheck, before);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_NE(server.requests[0].find("GET /update/version.txt"), std::string::npos);
  EXPECT_NE(server.requests[0].find("ZUT Update Check/3.0"), std::string::npos);
  // "Not Now" opens nothing.
  alertAnswer = 1;
  CheckForUpdate();
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UpdateCheckTest, TheSameVersionIsUpToDateAndAPageWithoutVersionIsNot) {
  // Three outcomes are told apart: a page with the current version (20502), a page that arrived
  // without a usable version (20504), and a reply with an error status (20505).
  struct Case {
    const char* body;
    int status;
    int32_t alert;
    bool checked;  // lastUpdateCheck moves, retry cleared
  } cases[] = {
      {"1\tx\t67731459\t4.0.9\ty\t/d", 200, 20502, true},
      {"<html>maintenance</html>", 200, 20504, false},
      {"", 200, 20504, false},
      {"1\tx", 200, 20504, false},
      {"gone", 404, 20505, false},
      {"oops", 500, 20505, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    VersionServer server;
    server.body = c.body;
    server.status = c.status;
    ASSERT_TRUE(server.Start());
    PrefsRecord& r = gPrefs->Record();
    r.updateCheckAddress = server.Address();
    // Known starting values, so the checks below can tell an untouched time from a rewritten one.
    r.lastUpdateCheck = 5;
    r.nextUpdateRetry = 0;
    alerts.clear();
    const uint64_t before = LocalSecondsSince1904();
    CheckForUpdate();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].number, c.alert);
    if (c.checked) {
      EXPECT_GE(r.lastUpdateCheck, before);
      EXPECT_EQ(r.nextUpdateRetry, 0u);
    } else {
      EXPECT_EQ(r.lastUpdateCheck, 5u);
      // A failed check leaves the last check time alone and puts the next try at least 86400
      // seconds, one day, ahead.
      EXPECT_GE(r.nextUpdateRetry, before + 86400);
    }
    if (c.status == 404) EXPECT_NE(alerts[0].explanation.find("File not found"), std::string::npos);
    if (c.status == 500) {
      EXPECT_NE(alerts[0].explanation.find("Network error"), std::string::npos);
      EXPECT_NE(alerts[0].explanation.find("500"), std::string::npos);
    }
  }
  EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateCheckTest, ASilentServerTimesOutWhileTheInterfaceRuns) {
  VersionServer server;
  server.silent = true;
  ASSERT_TRUE(server.Start());
  gPrefs->Record().updateCheckAddress = server.Address();
  SetUpdateCheckTimeout(1500);
  int ticks = 0;
  QTimer ticker;
  // The ticker can fire only if CheckForUpdate runs the event loop while it waits, so the count
  // shows whether the interface was blocked.
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(50);
  QElapsedTimer clock;
  clock.start();
  CheckForUpdate();
  const qint64 elapsed = clock.elapsed();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, 20505);
  EXPECT_NE(alerts[0].explanation.find("12002"), std::string::npos) << alerts[0].explanation;
  // The lower bound allows 100 ms of timer slack below the 1500 ms limit; the upper one lies well
  // under the usual 20000 ms, so the shortened limit must have been used.
  EXPECT_GE(elapsed, 1400);
  EXPECT_LT(elapsed, 10000);
  // The event loop kept turning all along: the ticker fired about every 50 ms.
  EXPECT_GE(ticks, 15);
  // One request means the check did not try again after the timeout.
  EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(UpdateCheckTest, CancelEndsTheWaitWithoutAnAlert) {
  VersionServer server;
  server.silent = true;
  ASSERT_TRUE(server.Start());
  PrefsRecord& r = gPrefs->Record();
  r.updateCheckAddress = server.Address();
  r.nextUpdateRetry = 9;
  // This has to be scheduled first, because CheckForUpdate does not return while it waits. The
  // timer fires inside that wait, finds the dialog that is running modally and sends it the cancel
  // message.
  QTimer::singleShot(300, [] {
    for (CP_Window* w : CP_Desktop::Get().GetWindows())
      if (auto* d = dynamic_cast<CP_Dialog*>(w); d && d->IsRunningModal())
        d->HandleControlMessage(CP_Dialog::kCancel);
  });
  QElapsedTimer clock;
  clock.start();
  CheckForUpdate();
  // Far less than the 20000 ms limit set in SetUp, so it was the cancel and not the timeout that
  // ended the wait.
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_TRUE(alerts.empty());
  // Cancelling does not count as a failed check, so no new retry time is set.
  EXPECT_EQ(r.nextUpdateRetry, 9u);
}

TEST_F(UpdateCheckTest, ARefusedConnectionIsANetworkError) {
  quint16 port = 0;
  {
    // The probe borrows a free port and gives it up at the end of the block, so nothing is
    // listening there when the check connects.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  gPrefs->Record().updateCheckAddress =
      "https://127.0.0.1:" + std::to_string(port) + "/update/version.txt";
  CheckForUpdate();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, 20505);
  EXPECT_NE(alerts[0].explanation.find("Network error"), std::string::npos);
  EXPECT_NE(alerts[0].explanation.find("12029"), std::string::npos) << alerts[0].explanation;
}

TEST_F(UpdateCheckTest, AnUntrustedCertificateIsRefused) {
  // The test's own certificate is trusted; the name in it is not "localhost".
  VersionServer server;
  // The page itself is valid, so only the certificate can make this check fail.
  server.body = "1\tx\t67731459\t4.0.9";
  ASSERT_TRUE(server.Start());
  std::string address = server.Address();
  address.replace(address.find("127.0.0.1"), 9, "localhost");
  gPrefs->Record().updateCheckAddress = address;
  CheckForUpdate();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, 20505);
  EXPECT_NE(alerts[0].explanation.find("12175"), std::string::npos) << alerts[0].explanation;
}

TEST_F(UpdateCheckTest, TheAddressIsKeptInThePreferencesFileWhenItIsHttps) {
  gPrefs->Record().updateCheckAddress = "https://updates.hospital.example/ostrel.txt";
  ASSERT_EQ(gPrefs->Save(), media::noErr);
  // Dropping the record and creating it again forces the values to be read from the file, not from
  // memory.
  DisposePrefs();
  ASSERT_TRUE(GetOrCreatePrefs());
  EXPECT_EQ(gPrefs->Record().updateCheckAddress, "https://updates.hospital.example/ostrel.txt");
  // Saving a plain http address reports no error, yet after reloading the default address is back.
  gPrefs->Record().updateCheckAddress = "http://plain.example/v.txt";
  ASSERT_EQ(gPrefs->Save(), media::noErr);
  DisposePrefs();
  ASSERT_TRUE(GetOrCreatePrefs());
  EXPECT_EQ(gPrefs->Record().updateCheckAddress, kDefaultUpdateCheckAddress);
}

}  // namespace
