// Feeds arbitrary bytes to the decoding of DICOM texts by their character set: the input's first
// line is the value of Specific Character Set (0008,0005), the byte after it says whether the
// rest is a person name, and the rest is the value's bytes. What comes out is always whole
// UTF-8, and a value that is not empty never decodes to nothing unless it is all escapes or a
// person name of empty groups.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/dk_CharacterSet.h"
#include "app/zut_StringUtils.h"

namespace {

bool IsWholeUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8CharacterLength(p + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  const std::string_view declared = input.substr(0, line);
  std::string_view value =
      line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  const bool personName = !value.empty() && (value.front() & 1) != 0;
  if (!value.empty()) value.remove_prefix(1);
  const dk_CharacterSet set = dk_CharacterSet::FromElementValue(declared);
  const std::string text = set.Decode(value, personName);
  if (!IsWholeUtf8(text)) std::abort();
  // Only a person name of empty groups decodes to nothing.
  const bool emptyGroups = personName && value.find_first_not_of("= ") == std::string_view::npos;
  if (text.empty() && value.find_first_not_of('\x1B') != std::string_view::npos &&
      value.find('\x1B') == std::string_view::npos && !emptyGroups)
    std::abort();
  return 0;
}
