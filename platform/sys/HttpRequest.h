#pragma once
// One HTTP(S) GET on the program's event loop: it never blocks the caller, who is told when it
// ends (an answer, a failure, the time-out or a cancel). Certificates are checked against the
// system's authorities; tests may trust one more.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/MediaTypes.h"

namespace sys {

// How a request ended: kHttpTimeout, kHttpCannotConnect, ...
#include "sys/SysErrors.def"

struct HttpResult {
  bool done = false;
  // 0 when an answer came (see status); else one of the codes above.
  int32_t error = 0;
  int32_t status = 0;   // the HTTP status of the answer
  std::string body;     // at most the request's byte limit
  std::string message;  // a short English description of a failure
};

class HttpTransfer;

class HttpRequest {
 public:
  // `timeoutMs`: the whole request, from Start; `maxBytes`: the longest body kept, a longer
  // one is a failure.
  HttpRequest(std::string url, std::string userAgent, int32_t timeoutMs, size_t maxBytes);
  ~HttpRequest();  // cancels a request still running, without calling back
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Starts the request; `finished` is called once from the event loop when it ends. An
  // address that is not http or https ends it at once with kHttpBadAddress (still called back
  // from the event loop).
  void Start(std::function<void()> finished);
  void Cancel();
  const HttpResult& Result() const;
  bool IsDone() const;

 private:
  std::unique_ptr<HttpTransfer> transfer_;  // null without the network module
  HttpResult unavailable_;                  // the result then
  std::shared_ptr<bool> alive_;
};

// Adds a certificate (PEM) to those every later request trusts, for the run of a test.
bool TrustCertificateForTests(const std::string& pem);

}  // namespace sys
