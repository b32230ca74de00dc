#pragma once
// Unique identifiers for the DICOM objects the viewer derives from others (projections,
// reslices): the organisation's root, the machine's adapter number, the local time to the
// millisecond and a run-wide counter, so that two viewers on two machines, or two objects of
// one run, never make the same identifier.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// The organisation UID root the identifiers are issued under (digits and dots).
const std::string& GetOrganisationUIDRoot();
void SetOrganisationUIDRoot(const std::string& root);

// The most characters a UID may have.
constexpr size_t kMaxUIDLength = 64;

// Writes the NUL-terminated UID into `buffer` (at most `size` bytes with the NUL, cut at the
// end when the buffer is smaller than the UID). A null or empty suffix adds nothing; a suffix
// that begins with '.' is appended as it stands, any other after a '.'. Never fails.
void MakeDerivedUID(char* buffer, size_t size, const char* suffix);
// The UID is at most `maxLength` characters (less than 64 for a caller that appends to it):
// the suffix is left out when it does not fit, then the adapter number.
std::string MakeDerivedUID(const char* suffix, size_t maxLength = kMaxUIDLength);

// The adapter number component: bytes 2 to 5 of the address, byte 2 the most significant.
uint32_t AdapterNumber(const uint8_t address[6]);
// "%02d%02d%02d%02d%02d%02d%03d" of year - 2000, month, day, hour, minute, second, millisecond.
std::string FormatUIDTimeStamp(const std::tm& local, int32_t milliseconds);

// For tests: where the adapter address comes from (empty: the machine's adapters), the clock
// (empty: the system clock, local time) and the counter's next starting point.
void SetAdapterAddressSource(std::function<bool(uint8_t out[6])> source);
void SetUIDClock(std::function<void(std::tm* local, int32_t* milliseconds)> clock);
void SetUIDCounter(int32_t value);
