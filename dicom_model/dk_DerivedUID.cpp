#include "dicom_model/dk_DerivedUID.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sys/NetworkAdapter.h"

namespace {

// No registered root is configured by default: this one stands in until the organisation
// sets its own.
std::string& OrganisationRoot() {
  static std::string root = "1.2.826.0.1.3680043.10.1469";
  return root;
}

std::function<bool(uint8_t[6])>& AdapterSource() {
  static std::function<bool(uint8_t[6])> source;
  return source;
}

std::function<void(std::tm*, int32_t*)>& Clock() {
  static std::function<void(std::tm*, int32_t*)> clock;
  return clock;
}

int32_t gUIDCounter = 0;

constexpr int32_t kCounterLimit = 9999;

void ReadLocalTime(std::tm* local, int32_t* milliseconds) {
  if (Clock()) {
    Clock()(local, milliseconds);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  *milliseconds = static_cast<int32_t>(ms % 1000);
  localtime_r(&seconds, local);
}

bool ReadAddress(uint8_t address[6]) {
  std::memset(address, 0, 6);
  if (AdapterSource()) return AdapterSource()(address);
  return sys::ReadAdapterAddress(address);
}

}  // namespace

const std::string& GetOrganisationUIDRoot() { return OrganisationRoot(); }
void SetOrganisationUIDRoot(const std::string& root) { OrganisationRoot() = root; }

uint32_t AdapterNumber(const uint8_t address[6]) {
  return (uint32_t{address[2]} << 24) | (uint32_t{address[3]} << 16) | (uint32_t{address[4]} << 8) |
         uint32_t{address[5]};
}

std::string FormatUIDTimeStamp(const std::tm& local, int32_t milliseconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900 - 2000,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return text;
}

std::string MakeDerivedUID(const char* suffix, size_t maxLength) {
  const std::string root = OrganisationRoot() + ".1.";
  uint8_t address[6];
  const std::string adapter =
      ReadAddress(address) ? std::to_string(AdapterNumber(address)) + "." : std::string();
  std::tm local{};
  int32_t milliseconds = 0;
  ReadLocalTime(&local, &milliseconds);
  // A clock set before 2000 would write a minus sign, one in 2000-2009 a leading zero: neither
  // is allowed in a UID.
  local.tm_year = std::max(local.tm_year, 100);
  std::string stamp = FormatUIDTimeStamp(local, milliseconds);
  stamp.erase(0, std::min(stamp.find_first_not_of('0'), stamp.size() - 1));
  gUIDCounter = gUIDCounter >= kCounterLimit ? 1 : gUIDCounter + 1;
  const std::string counter = "." + std::to_string(gUIDCounter);
  std::string tail;
  if (suffix != nullptr && suffix[0] != '\0')
    tail = (suffix[0] != '.' ? "." : "") + std::string(suffix);
  // The root, the time and the counter make the UID unique; the adapter number keeps two
  // machines apart, and the suffix only tells the objects of one run apart, which the counter
  // does too. What does not fit the length goes, the suffix first.
  std::string uid = root + adapter + stamp + counter + tail;
  if (uid.size() > maxLength) uid = root + adapter + stamp + counter;
  if (uid.size() > maxLength) uid = root + stamp + counter;
  return uid;
}

void MakeDerivedUID(char* buffer, size_t size, const char* suffix) {
  if (buffer == nullptr || size == 0) return;
  const std::string uid = MakeDerivedUID(suffix, kMaxUIDLength);
  const size_t n = std::min(uid.size(), size - 1);
  std::memcpy(buffer, uid.data(), n);
  buffer[n] = '\0';
}

void SetAdapterAddressSource(std::function<bool(uint8_t out[6])> source) {
  AdapterSource() = std::move(source);
}
void SetUIDClock(std::function<void(std::tm* local, int32_t* milliseconds)> clock) {
  Clock() = std::move(clock);
}
void SetUIDCounter(int32_t value) { gUIDCounter = value; }
