#include "app/zut_AppServices.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/dk_FileSpec.h"
#include "app/zut_BrowserWindows.h"
#include "app/zut_UpdateCheck.h"

int32_t gPrefsDialogPage = 1;

namespace {

// Until the browser window exists, a request to show a list says so and shows nothing.
class StandInBrowserWindows : public zut_BrowserWindows {
 public:
  std::vector<zut_BrowserWindowInfo> List() override { return {}; }
  void BringToFront(int32_t) override {}
  media::OSErr ProbeDicomdir(const dk_FileSpec&, bool* isDicom) override {
    if (isDicom) *isDicom = true;
    return media::noErr;
  }
  media::OSErr Open(const zut_BrowserOpenRequest& request, std::string*) override {
    std::fprintf(stderr, "ostrel-viewer: no browser window to show '%s'\n",
                 request.source.GetPath().c_str());
    return kNothingToShowErr;
  }
  void AttemptClose(int32_t) override {}
};

// A file with the DICOM preamble and its "DICM" mark; the program's entry puts the DICOM
// parser's own test in its place.
bool HasDicomPreamble(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[132] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head + 128, "DICM", 4) == 0;
}

zut_AppServices Defaults() {
  zut_AppServices s;
  s.setUpMediaComponents = [] {};
  s.unregisterDicomComponents = [] {};
  s.makeFrameCache = [](uint64_t, uint64_t) { return std::make_unique<zut_AppOwnedObject>(); };
  s.browserWindows = std::make_shared<StandInBrowserWindows>();
  s.isDicomFile = HasDicomPreamble;
  s.disposeAllImporters = [] {};
  s.checkForUpdate = CheckForUpdate;
  return s;
}

}  // namespace

zut_AppServices& zut_AppServices::Get() {
  static zut_AppServices services = Defaults();
  return services;
}

void zut_AppServices::Reset() { Get() = Defaults(); }
