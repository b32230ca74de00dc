#pragma once
// The network's side of HttpRequest: Qt's network library and the libraries it brings
// (Kerberos, proxy lookup) serve only the update check, so they are the module "http", opened
// for the first request (see media/Modules.h). The program reaches it through these
// interfaces, which the module's entry points hand out.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sys/HttpRequest.h"

namespace sys {

class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;  // cancels a request still running, without calling back
  virtual void Start(std::function<void()> finished) = 0;
  virtual void Cancel() = 0;
  virtual const HttpResult& Result() const = 0;
};

// The module's entry points.
using HttpTransferEntry = HttpTransfer* (*)(const std::string& url, const std::string& userAgent,
                                            int32_t timeoutMs, size_t maxBytes);
using HttpTrustEntry = bool (*)(const std::string& pem);

}  // namespace sys
