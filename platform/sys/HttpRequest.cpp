// The program's side of HTTP requests: the network itself is the module "http"
// (HttpBackend.h), opened for the first request. Without the module every request fails at
// once, as an unreachable server would.
#include "sys/HttpRequest.h"

#include <QtCore/QTimer>

#include "media/ImagePlugins.h"
#include "media/Modules.h"
#include "sys/HttpBackend.h"

namespace sys {

namespace {

template <typename Entry>
Entry HttpEntry(const char* name) {
  return reinterpret_cast<Entry>(media::ModuleSymbol("http", name));
}

}  // namespace

HttpRequest::HttpRequest(std::string url, std::string userAgent, int32_t timeoutMs, size_t maxBytes)
    : alive_(std::make_shared<bool>(true)) {
  // Qt's TLS backends are plugins, which the start keeps out of Qt's sight with the image
  // plugins: without them no https request could even begin.
  media::ReleaseImagePlugins();
  static const auto make = HttpEntry<HttpTransferEntry>("ostrel_new_http_transfer");
  if (make != nullptr) transfer_.reset(make(url, userAgent, timeoutMs, maxBytes));
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::Start(std::function<void()> finished) {
  if (transfer_) {
    transfer_->Start(std::move(finished));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, [this, alive, finished = std::move(finished)] {
    if (alive.expired() || unavailable_.done) return;
    unavailable_.done = true;
    unavailable_.error = kHttpOtherFailure;
    unavailable_.message = "The network is not available.";
    if (finished) finished();
  });
}

void HttpRequest::Cancel() {
  if (transfer_) transfer_->Cancel();
}

const HttpResult& HttpRequest::Result() const {
  return transfer_ ? transfer_->Result() : unavailable_;
}

bool HttpRequest::IsDone() const { return Result().done; }

bool TrustCertificateForTests(const std::string& pem) {
  static const auto trust = HttpEntry<HttpTrustEntry>("ostrel_trust_http_certificate");
  return trust != nullptr && trust(pem);
}

}  // namespace sys
