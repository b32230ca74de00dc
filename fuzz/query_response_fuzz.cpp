// Feeds arbitrary bytes to the reading of a query response, as the archive's reply reaches the
// viewer through findscu's response files, and to the conversion of a tool's output into the
// text a dialog shows. Every text that comes out is whole UTF-8, and output split anywhere
// into two pieces reads as it does in one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/CRedirect.h"
#include "net/dk_QueryRuns.h"

namespace {

bool IsWholeUtf8(const char* text) {
  std::string pending;
  const std::string s(text);
  return OutputToDisplayText(pending, s, true) == s;
}

void CheckOutputText(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  std::string pending;
  const std::string whole = OutputToDisplayText(pending, all, true);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  std::string split = OutputToDisplayText(pending, all.substr(0, cut));
  split += OutputToDisplayText(pending, all.substr(cut));
  split += OutputToDisplayText(pending, std::string(), true);
  if (split != whole || !pending.empty()) std::abort();
  std::string again;
  if (OutputToDisplayText(again, whole, true) != whole) std::abort();
}

void CheckResponse(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("response", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (auto row = ReadQueryResponse(path)) {
    for (const char* text : {row->patientName, row->patientID, row->birthDate, row->studyDate,
                             row->modalities, row->description, row->studyUID}) {
      if (!IsWholeUtf8(text)) std::abort();
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckOutputText(data, size);
  CheckResponse(data, size);
  return 0;
}
