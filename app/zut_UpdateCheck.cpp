/*
 * Fetches a small text page, reads a version number from it and tells the user whether a newer
 * build exists. CheckForUpdate drives the steps: fetch the page behind a modal wait window, parse
 * it, show an alert and, if the answer asks for it, open the download page. Each outcome except
 * cancelling sets times in the shared preferences record and saves it. Without such a record
 * nothing happens.
 */
#include "app/zut_UpdateCheck.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_Window.h"
#include "resources/zut_Resources.h"
#include "sys/HttpRequest.h"

namespace {

// Entry numbers belong to different lists: 28 and 29 to res::AlertExplanations, 2 to
// res::CommonTexts and 22 to res::SupportTexts.
constexpr int16_t kFileNotFoundEntry = 28;
constexpr int16_t kNetworkErrorEntry = 29;
constexpr int16_t kCancelEntry = 2;
constexpr int16_t kWaitEntry = 22;
constexpr uint64_t kRetryDelaySeconds = 86400;
// Must differ from kCancel, or the end of a request would be handled as the user cancelling it.
constexpr int32_t kFinishedMessage = 3;
constexpr int32_t kWaitWidth = 300;
constexpr int32_t kWaitHeight = 90;

int32_t gTimeoutMs = 20000;

// The wait: a small modal window that Cancel or the end of the request closes.
class UpdateWaitDialog : public CP_Dialog {
 public:
  UpdateWaitDialog(CP_Window* parent, sys::HttpRequest& request)
      : CP_Dialog(nullptr, parent, 200, 200, kWaitWidth, kWaitHeight,
                  GetLocalizedString(res::SupportTexts, kWaitEntry)),
        request_(request) {}
  void HandleControlMessage(int32_t message) override {
    if (message == kCancel) request_.Cancel();
    if (message == kCancel || message == kFinishedMessage) EndModal(message);
  }

 private:
  sys::HttpRequest& request_;
};

std::string Field(const std::vector<std::string>& fields, size_t n) {
  return n < fields.size() ? fields[n] : std::string();
}

void SaveQuietly() {
  // A failed save leaves the times for this run only; the check itself is done.
  if (gPrefs) (void)gPrefs->Save();  // still in memory if not saved
}

}  // namespace

void SetUpdateCheckTimeout(int32_t milliseconds) {
  // Zero or less becomes 1 ms, not an endless wait. FetchURLToHandle reads the value when it
  // builds its request, so set it before the check.
  gTimeoutMs = milliseconds > 0 ? milliseconds : 1;
}
int32_t GetUpdateCheckTimeout() { return gTimeoutMs; }

// The first word must begin with a number, the third is the version, the fourth the text shown and
// the sixth the download path. "1 a 512 5.1 b /get" gives 512, "5.1" and "/get".
VersionPage ParseVersionPage(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  std::string word;
  while (fields.size() < 6 && in >> word) fields.push_back(word);
  VersionPage page;
  // The fields are read in order, as one scan would: a first field that is no number ends
  // the reading there.
  const std::string first = Field(fields, 0);
  char* end = nullptr;
  errno = 0;
  (void)std::strtol(first.c_str(), &end, 10);  // only whether it parses
  if (first.empty() || end == first.c_str()) return page;
  const std::string third = Field(fields, 2);
  errno = 0;
  const long long v = std::strtoll(third.c_str(), &end, 10);
  if (third.empty() || end == third.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return page;
  page.version = static_cast<int32_t>(v);
  page.shownVersion = Field(fields, 3).substr(0, 15);
  const std::string path = Field(fields, 5);
  // A path that is too long is dropped whole, as a cut one would name another place; the shown
  // version is merely cut at 15 characters.
  if (path.size() <= 255) page.downloadPath = path;
  return page;
}

std::string DownloadPageAddress(const std::string& updateAddress, const std::string& path) {
  const size_t schemeEnd = updateAddress.find("://");
  if (schemeEnd == std::string::npos) return std::string();
  const size_t hostEnd = updateAddress.find('/', schemeEnd + 3);
  const std::string site = updateAddress.substr(0, hostEnd);
  bool plain = !path.empty() && path[0] == '/' && path.find("//") == std::string::npos;
  for (char c : path) {
    // char may be signed; without the cast, bytes from 0x80 up could be negative and be refused
    // along with the control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '\\' || c == '@') plain = false;
  }
  // The page can choose only a path on the site that was asked. An address ending in
  // "host/v/check" with "/get" gives one ending in "host/get"; an unfit path gives the site's
  // root.
  return plain ? site + path : site + "/";
}

int32_t FetchURLToHandle(const std::string& address, std::string* body, std::string* message) {
  if (body) body->clear();
  if (message) message->clear();
  sys::HttpRequest request(address, kUpdateCheckUserAgent, gTimeoutMs, kMaxVersionPageBytes);
  CP_Window* parent = CP_Desktop::Get().GetFrontWindow();
  if (!parent) parent = CP_Desktop::Get().GetMainFrame();
  UpdateWaitDialog wait(parent, request);
  const int32_t mh = gDialogMarginH;
  wait.MakeControl<CP_StaticText>(CP_ControlFrame{14, mh, kWaitWidth - 2 * mh, 20},
                                  GetLocalizedString(res::SupportTexts, kWaitEntry));
  auto* cancel = wait.MakeControl<CP_PushButton>(
      CP_ControlFrame{kWaitHeight - gButtonHeight - 12, kWaitWidth - mh - gButtonWidth,
                      gButtonWidth, gButtonHeight},
      GetLocalizedString(res::CommonTexts, kCancelEntry), CP_Dialog::kCancel);
  wait.SetCancelButton(cancel);
  wait.SetDefaultButton(cancel);
  request.Start([&wait] { wait.HandleControlMessage(kFinishedMessage); });
  // A request that has already ended must not open the wait, since its finishing message has been
  // spent and would not close the window.
  if (!request.IsDone()) (void)wait.RunModal();  // the request's state decides below
  if (!request.IsDone()) request.Cancel();
  const sys::HttpResult& r = request.Result();
  if (message) *message = r.message;
  // One number carries the result: a request error first, else an HTTP status other than 200, else
  // 0. The body is handed over only with 0, the message in each case.
  if (r.error != 0) return r.error;
  if (r.status != 200) return r.status;
  if (body) *body = r.body;
  return 0;
}

void CheckForUpdate() {
  if (!gPrefs || !gPrefs->HasRecord()) return;
  PrefsRecord& record = gPrefs->Record();
  std::string body, message;
  const int32_t s = FetchURLToHandle(record.updateCheckAddress, &body, &message);
  if (s == sys::kHttpCancelled) return;  // the user stopped it: nothing to tell or to record
  // Taken after the fetch, so the day until the next try does not include the wait.
  const uint64_t now = LocalSecondsSince1904();
  if (s != 0) {
    SetAlertTextSlot(2, GetLocalizedString(res::AlertExplanations,
                                           s == 404 ? kFileNotFoundEntry : kNetworkErrorEntry));
    ShowAlert(kAlertUpdateCheckFailed, s);
    record.nextUpdateRetry = now + kRetryDelaySeconds;
    SaveQuietly();
    return;
  }
  const VersionPage page = ParseVersionPage(body);
  // A page without a version says nothing about this build: never "up to date".
  if (page.version == 0) {
    ShowAlert(kAlertNoVersionData, 0);
    record.nextUpdateRetry = now + kRetryDelaySeconds;
    SaveQuietly();
    return;
  }
  if (page.version > kThisBuildVersion) {
    SetAlertTextSlot(1, page.shownVersion);
    const int16_t answer = ShowAlert(kAlertNewVersion, 0);
    if (answer == 0) {
      const std::string address = DownloadPageAddress(record.updateCheckAddress, page.downloadPath);
      // Best effort: no browser, no page.
      if (!address.empty()) (void)dk_URLHandler().OpenURL(address);
    }
  } else {
    ShowAlert(kAlertUpToDate, 0);
  }
  // Recorded whatever the answer to the alert was. The failure branches above leave
  // lastUpdateCheck alone and only put off the retry.
  record.lastUpdateCheck = now;
  record.nextUpdateRetry = 0;
  SaveQuietly();
}
