#include "tests/support/comma_locale.h"

#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/support/dicom_fixtures.h"

namespace testdata {
namespace fs = std::filesystem;

namespace {

// Puts the comma locale in force from `folder` (the system's own when empty); the process's
// LOCPATH is put back as it was, since the locale's data stays loaded once it is in force.
bool SetLocaleFrom(const std::string& folder) {
  const char* old = std::getenv("LOCPATH");
  const std::string saved = old != nullptr ? old : "";
  if (!folder.empty()) setenv("LOCPATH", folder.c_str(), 1);
  const bool set = setlocale(LC_ALL, CommaLocale::kName) != nullptr;
  if (!folder.empty()) {
    if (old != nullptr)
      setenv("LOCPATH", saved.c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  return set;
}

// Compiles the locale into a folder of this user's under the temporary folder, once: into a
// fresh folder first, renamed into place, so that test programs running side by side never
// read half a locale.
std::string CompiledLocaleFolder(std::string* problem) {
  const fs::path folder =
      fs::temp_directory_path() / ("ostrel-test-locales-" + std::to_string(getuid()));
  const fs::path ready = folder / CommaLocale::kName;
  std::error_code ec;
  if (fs::exists(ready / "LC_NUMERIC", ec)) return folder.string();
  fs::create_directories(folder, ec);
  TempDir work;
  const std::string made = work.file(CommaLocale::kName);
  std::string output;
  const std::string failed = RunProgram({"localedef", "-i", "fr_FR", "-f", "UTF-8", made}, output);
  if (!fs::exists(fs::path(made) / "LC_NUMERIC", ec)) {
    *problem =
        "localedef could not compile fr_FR.UTF-8 (install the Debian package locales): " + failed +
        " " + output;
    return {};
  }
  fs::rename(made, ready, ec);  // another program may have put its copy there first
  if (!fs::exists(ready / "LC_NUMERIC", ec)) {
    *problem = "the compiled locale could not be put in " + folder.string();
    return {};
  }
  return folder.string();
}

}  // namespace

CommaLocale::CommaLocale() {
  const char* current = setlocale(LC_ALL, nullptr);
  previous_ = current != nullptr ? current : "C";
  if (SetLocaleFrom({})) {
    ok_ = true;
  } else {
    const std::string folder = CompiledLocaleFolder(&problem_);
    ok_ = !folder.empty() && SetLocaleFrom(folder);
    if (!ok_ && problem_.empty()) problem_ = "fr_FR.UTF-8 compiled in " + folder + " does not load";
  }
  if (ok_) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    if (std::string(text) != "0,5") {
      problem_ = std::string("fr_FR.UTF-8 writes 0.5 as ") + text;
      ok_ = false;
    }
  }
}

CommaLocale::~CommaLocale() { setlocale(LC_ALL, previous_.c_str()); }

}  // namespace testdata
