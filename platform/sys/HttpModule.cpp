// HTTP(S) requests through Qt's network library: the module "http" (see HttpBackend.h).
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <memory>
#include <utility>

#include "sys/HttpBackend.h"

namespace sys {
namespace {

// Everything a running request needs, held by a shared_ptr in QtHttpTransfer while the Qt handlers
// keep just a weak_ptr. A strong one in the reply's handlers would form a cycle, since the state
// owns the manager and the manager owns the reply.
struct HttpState {
  std::string url;
  std::string userAgent;
  int32_t timeoutMs = 0;
  size_t maxBytes = 0;
  HttpResult result;
  std::function<void()> finished;
  std::unique_ptr<QNetworkAccessManager> manager;
  // Turns null by itself once the reply is deleted, so Cancel and the timer can test it before
  // they abort.
  QPointer<QNetworkReply> reply;
  std::unique_ptr<QTimer> timer;
  // These flags record why the reply was aborted. The reply itself reports the same cancelled
  // error for each of them, so they must be set before abort().
  bool tooLong = false;
  bool timedOut = false;
  bool cancelled = false;

  // The single way a request ends. The first call wins and later ones return at once, so the
  // callback runs at most once.
  void Finish(int32_t error, const std::string& message) {
    if (result.done) return;
    result.done = true;
    result.error = error;
    result.message = message;
    if (timer) timer->stop();
    // The callback leaves the state before it runs, and done, error and message are already set,
    // so Result() read inside it is final.
    std::function<void()> call = std::move(finished);
    finished = nullptr;
    if (call) call();
  }
};

// Used only when no HTTP status arrived. An error without an entry in the table becomes
// kHttpOtherFailure.
int32_t CodeFor(QNetworkReply::NetworkError e) {
  using E = QNetworkReply::NetworkError;
  static constexpr std::pair<E, int32_t> kCodes[] = {
      {E::ConnectionRefusedError, kHttpCannotConnect},
      {E::UnknownNetworkError, kHttpCannotConnect},
      {E::NetworkSessionFailedError, kHttpCannotConnect},
      {E::RemoteHostClosedError, kHttpConnectionReset},
      {E::HostNotFoundError, kHttpNameNotResolved},
      {E::TimeoutError, kHttpTimeout},
      {E::SslHandshakeFailedError, kHttpSecureFailure},
      {E::ProtocolUnknownError, kHttpBadAddress},
      {E::ProtocolInvalidOperationError, kHttpBadAddress}};
  for (const auto& [error, code] : kCodes)
    if (error == e) return code;
  return kHttpOtherFailure;
}

class QtHttpTransfer final : public HttpTransfer {
 public:
  QtHttpTransfer(std::string url, std::string userAgent, int32_t timeoutMs, size_t maxBytes)
      : state_(std::make_shared<HttpState>()) {
    state_->url = std::move(url);
    state_->userAgent = std::move(userAgent);
    state_->timeoutMs = timeoutMs;
    state_->maxBytes = maxBytes;
  }

  // The callback is cleared first because abort() runs the finished handler at once, and that
  // would otherwise call back during destruction.
  ~QtHttpTransfer() override {
    state_->finished = nullptr;
    Cancel();
  }

  void Start(std::function<void()> finished) override {
    std::shared_ptr<HttpState> s = state_;
    s->finished = std::move(finished);
    // StrictMode rejects a malformed address instead of repairing it.
    const QUrl url(QString::fromStdString(s->url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http")) {
      std::weak_ptr<HttpState> weak = s;
      // A zero timer reports the failure after Start has returned, from the event loop. If the
      // transfer is destroyed before that, the lock fails and nothing is called.
      QTimer::singleShot(0, [weak] {
        if (auto st = weak.lock()) st->Finish(kHttpBadAddress, "The address cannot be used.");
      });
      return;
    }
    // Made only for a usable address, so a non-null manager also tells Cancel that a request was
    // really begun.
    s->manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(s->userAgent));
    // Each request goes to the network: no cached answer is used or stored, and the two raw
    // headers ask the caches on the way for a fresh one. Cookies received are not kept.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // An https address is never followed to a plain http one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = s->manager->get(request);
    s->reply = reply;
    std::weak_ptr<HttpState> weak = s;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, reply] {
      auto st = weak.lock();
      if (!st || st->result.done) return;
      const QByteArray chunk = reply->readAll();
      // A body of exactly maxBytes is accepted. With a limit of 1000 and 900 bytes held, a chunk
      // of 100 is appended, while one of 101 aborts the request.
      if (st->result.body.size() + static_cast<size_t>(chunk.size()) > st->maxBytes) {
        st->tooLong = true;
        reply->abort();
        return;
      }
      st->result.body.append(chunk.constData(), static_cast<size_t>(chunk.size()));
    });
    // Runs after a normal end and also from within abort(), so time-out, cancel and an overlong
    // body all get their final result here.
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
      auto st = weak.lock();
      reply->deleteLater();
      if (!st || st->result.done) return;
      // Bytes still unread at a normal end count against the same limit. After an abort there is
      // nothing more to collect.
      if (!st->tooLong && !st->timedOut && !st->cancelled) {
        const QByteArray rest = reply->readAll();
        if (st->result.body.size() + static_cast<size_t>(rest.size()) > st->maxBytes)
          st->tooLong = true;
        else
          st->result.body.append(rest.constData(), static_cast<size_t>(rest.size()));
      }
      // The attribute is missing when no HTTP answer came, which gives 0 and leads to CodeFor
      // below.
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      st->result.status = status.isValid() ? status.toInt() : 0;
      // Our own reasons are tested before the status, since an aborted reply may already have
      // received its headers. Cancel goes before time-out, and time-out before length.
      if (st->cancelled) {
        st->Finish(kHttpCancelled, "Cancelled.");
      } else if (st->timedOut) {
        st->Finish(kHttpTimeout, "The server did not answer in time.");
      } else if (st->tooLong) {
        st->result.body.clear();
        st->Finish(kHttpOtherFailure, "The answer is too long.");
      } else if (st->result.status > 0) {
        // An HTTP answer, whatever its status: the caller judges it.
        st->Finish(0, std::string());
      } else {
        st->Finish(CodeFor(reply->error()), reply->errorString().toStdString());
      }
    });
    s->timer = std::make_unique<QTimer>();
    s->timer->setSingleShot(true);
    // The time-out covers the whole request and is not restarted by arriving data. Finish stops
    // it.
    QObject::connect(s->timer.get(), &QTimer::timeout, [weak] {
      auto st = weak.lock();
      if (!st || st->result.done) return;
      st->timedOut = true;
      if (st->reply) {
        st->reply->abort();
      } else {
        st->Finish(kHttpTimeout, "The server did not answer in time.");
      }
    });
    // Zero or a negative time-out becomes 1 ms, so the timer still fires from the event loop.
    s->timer->start(std::max(1, s->timeoutMs));
  }

  // Does nothing once the request is done. With a live reply, abort() leads through the finished
  // handler to Finish, so the callback runs before Cancel returns. After a refused address there
  // is neither reply nor manager, and the queued kHttpBadAddress still ends the request.
  void Cancel() override {
    if (state_->result.done) return;
    state_->cancelled = true;
    if (state_->reply) {
      state_->reply->abort();
    } else if (state_->manager) {
      state_->Finish(kHttpCancelled, "Cancelled.");
    }
  }

  const HttpResult& Result() const override { return state_->result; }

 private:
  std::shared_ptr<HttpState> state_;
};

// Appends to the default authorities, so those of the system stay in force. Returns false and
// changes nothing when the text holds no readable PEM certificate.
bool TrustCertificate(const std::string& pem) {
  const QList<QSslCertificate> certs =
      QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
  if (certs.isEmpty()) return false;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  QList<QSslCertificate> cas = config.caCertificates();
  cas.append(certs);
  config.setCaCertificates(cas);
  QSslConfiguration::setDefaultConfiguration(config);
  return true;
}

}  // namespace
}  // namespace sys

// C linkage and default visibility keep the plain name findable, as HttpRequest looks it up by
// that string. The caller owns the returned object.
extern "C" [[gnu::visibility("default")]] sys::HttpTransfer* ostrel_new_http_transfer(
    const std::string& url, const std::string& userAgent, int32_t timeoutMs, size_t maxBytes) {
  return new sys::QtHttpTransfer(url, userAgent, timeoutMs, maxBytes);
}

// Looked up by name as well, so a rename must be made on both sides.
extern "C" [[gnu::visibility("default")]] bool ostrel_trust_http_certificate(
    const std::string& pem) {
  return sys::TrustCertificate(pem);
}
