// Feeds arbitrary bytes to the instance channel's request decoder the way the server does: decode
// requests one after another until more bytes are needed or the stream is refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sys/InstanceChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    sys::Request request;
    size_t consumed = 0;
    const sys::DecodeStatus status =
        sys::DecodeRequest(data + offset, size - offset, request, consumed);
    if (status != sys::DecodeStatus::Ok) break;
    if (consumed < 8 || consumed > size - offset || request.data.size() != consumed - 8 ||
        request.data.size() > sys::kMaxRequestBytes) {
      std::abort();
    }
    // Whatever was decoded must encode back to the same bytes.
    const std::vector<uint8_t> again = sys::EncodeRequest(request);
    if (again.size() != consumed || !std::equal(again.begin(), again.end(), data + offset)) {
      std::abort();
    }
    sys::IsSameProgramData(request.data, "/usr/bin/ostrel-viewer");
    offset += consumed;
  }
  return 0;
}
