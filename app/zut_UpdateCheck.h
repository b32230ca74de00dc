#pragma once
// The update check: reads the version page named in the preferences over HTTPS without
// blocking the interface (a modal wait with a time-out and Cancel), compares the version
// published there with this build's, tells the user, offers the download page and records
// when it checked.

#include <cstdint>
#include <string>

#include "media/MediaTypes.h"

// This build's own packed version: 4.0.9, release, revision 3.
constexpr int32_t kThisBuildVersion = 0x04098003;
inline constexpr const char* kUpdateCheckUserAgent = "ZUT Update Check/3.0";
constexpr size_t kMaxVersionPageBytes = 65536;

// What the version page says: field 3 (the packed version, 0 when missing or not a number),
// field 4 (the version for the user, at most 15 characters) and field 6 (the download page's
// path, at most 255 characters).
struct VersionPage {
  int32_t version = 0;
  std::string shownVersion;
  std::string downloadPath;
};
VersionPage ParseVersionPage(const std::string& text);

// The download page: the update address's scheme and host (with its port) followed by the
// page's path. A path that is not a plain absolute path ("/..." without "//", "\", "@",
// blanks or control characters) is not used: the site's home page is opened instead.
std::string DownloadPageAddress(const std::string& updateAddress, const std::string& path);

// Downloads the page: 0 with the body when the server answered 200; else the HTTP status,
// a network code (12002 time-out, 12029 no connection, ...) or -128 when the user cancelled
// the wait.
[[nodiscard]] int32_t FetchURLToHandle(const std::string& address, std::string* body,
                                       std::string* message);

// The whole check, for the Help menu's Check for Update.
void CheckForUpdate();

// How long the wait lasts before it gives up (20 s; tests shorten it).
void SetUpdateCheckTimeout(int32_t milliseconds);
int32_t GetUpdateCheckTimeout();
