#include "app/zut_Open.h"

#include <cstdlib>
#include <climits>

#include "app/dk_FileSpec.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"

void OpenDocument(const dk_FileSpec* spec, int32_t kind) {
  if (gApp) gApp->openRequested = true;
  zut_AppServices::Get().openDocument(spec, kind);
}

std::vector<CommandLinePath> SplitCommandLinePaths(const std::string& text) {
  std::vector<CommandLinePath> paths;
  std::string current;
  bool inQuotes = false;
  auto finish = [&](bool resolveLink) {
    if (!current.empty()) paths.push_back({current, resolveLink});
    current.clear();
  };
  for (char c : text) {
    if (!inQuotes) {
      if (c == ' ') {
        finish(true);
      } else if (c == '"') {
        inQuotes = true;
      } else {
        current += c;
      }
    } else if (c == '"') {
      inQuotes = false;
      finish(true);
    } else {
      current += c;
    }
  }
  finish(false);
  return paths;
}

void ParseCommandLinePaths(const std::string& text, zut_App* app, const std::string& baseFolder) {
  for (const CommandLinePath& item : SplitCommandLinePaths(text)) {
    std::string path = item.path;
    if (!baseFolder.empty() && path.front() != '/') path = baseFolder + "/" + path;
    if (item.resolveLink) {
      // Symbolic links stand for shortcuts: open what they point to.
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved)) path = resolved;
    }
    dk_FileSpec spec;
    if (spec.SetFromPath(path) == 0) {
      OpenDocument(&spec, spec.IsFolder() ? kOpenFolder : kOpenAsFile);
    }
  }
}
