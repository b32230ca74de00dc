#pragma once
// Reads the layer order from the top CMakeLists.txt (the order of its add_subdirectory lines)
// and finds every include in a layer's sources that reaches a later layer, and every Qt include
// outside platform/.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace layer_check {

struct Violation {
  std::string file;  // relative to the root
  int line = 0;
  std::string include;
  std::string why;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The library folders in their order, lowest first.
inline std::vector<std::string> LayerOrder(const std::filesystem::path& root) {
  std::vector<std::string> layers;
  std::istringstream in(ReadFile(root / "CMakeLists.txt"));
  const std::string call = "add_subdirectory(";
  std::string text;
  while (std::getline(in, text)) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text.compare(start, call.size(), call) != 0) continue;
    const size_t end = text.find(')', start);
    if (end == std::string::npos) continue;
    std::string folder = text.substr(start + call.size(), end - start - call.size());
    folder.erase(0, folder.find_first_not_of(' '));
    folder.erase(folder.find_last_not_of(' ') + 1);
    if (folder != "tests" && folder != "bench" && folder != "fuzz") layers.push_back(folder);
  }
  return layers;
}

// The layer an include path names: folders are reached from the root or from platform/.
inline int LayerOfInclude(const std::vector<std::string>& layers, const std::string& include) {
  for (size_t i = 0; i < layers.size(); ++i) {
    std::string folder = layers[i];
    for (const std::string& prefix :
         {folder, folder.rfind("platform/", 0) == 0 ? folder.substr(9) : std::string()}) {
      if (!prefix.empty() && include.rfind(prefix + "/", 0) == 0) return static_cast<int>(i);
    }
  }
  return -1;
}

// The include on a line: its path and whether it is written with angle brackets.
inline bool ParseInclude(const std::string& text, std::string* path, bool* angled) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos || text[i] != '#') return false;
  i = text.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || text.compare(i, 7, "include") != 0) return false;
  i = text.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || (text[i] != '<' && text[i] != '"')) return false;
  *angled = text[i] == '<';
  const size_t end = text.find(*angled ? '>' : '"', i + 1);
  if (end == std::string::npos) return false;
  *path = text.substr(i + 1, end - i - 1);
  return true;
}

inline bool IsQtHeader(const std::string& path) {
  return path.size() > 1 && path[0] == 'Q' &&
         (path[1] == 't' || std::isupper(static_cast<unsigned char>(path[1])));
}

inline bool IsSource(const std::filesystem::path& p) {
  const std::string e = p.extension().string();
  return e == ".h" || e == ".hpp" || e == ".cpp" || e == ".c";
}

inline std::vector<Violation> Check(const std::filesystem::path& root,
                                    const std::set<std::string>& qtAllowed = {}) {
  namespace fs = std::filesystem;
  const std::vector<std::string> layers = LayerOrder(root);
  std::vector<Violation> found;
  for (size_t layer = 0; layer < layers.size(); ++layer) {
    const fs::path dir = root / layers[layer];
    if (!fs::is_directory(dir)) continue;
    const bool platform = layers[layer].rfind("platform/", 0) == 0;
    std::vector<fs::path> files;
    // app/main holds the program's own entry, which links every layer.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && IsSource(entry.path()) &&
          fs::relative(entry.path(), root).generic_string().rfind("app/main/", 0) != 0)
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string rel = fs::relative(file, root).generic_string();
      std::istringstream in(ReadFile(file));
      std::string text, path;
      bool angled = false;
      for (int n = 1; std::getline(in, text); ++n) {
        if (!ParseInclude(text, &path, &angled)) continue;
        if (angled && !platform && IsQtHeader(path) && !qtAllowed.count(rel))
          found.push_back({rel, n, path, "Qt outside platform/"});
        const int target = LayerOfInclude(layers, path);
        if (!angled && target > static_cast<int>(layer))
          found.push_back({rel, n, path, "reaches up to " + layers[size_t(target)]});
      }
    }
  }
  return found;
}

// Scope guards and owners live in the owner headers of the lowest layer that needs them
// (media/Owners.h, media/Memory.h, media/GWorld.h ...): a class or struct defined in a layer's
// source file whose name says it owns, closes, disposes of or saves and restores something is a
// private copy. `known` holds "file:Name" entries still waiting to be folded in.
inline std::vector<Violation> PrivateOwners(const std::filesystem::path& root,
                                            const std::set<std::string>& known) {
  namespace fs = std::filesystem;
  static const std::regex kDefinition(
      R"(^\s*(struct|class)\s+(\w*(Owner|Closer|Saver|Guard|Deleter|Disposer|Locker|Restorer)s?)\b[^;]*$)");
  std::vector<Violation> found;
  for (const std::string& layer : LayerOrder(root)) {
    const fs::path dir = root / layer;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() == ".cpp")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string rel = fs::relative(file, root).generic_string();
      std::istringstream in(ReadFile(file));
      std::string text;
      std::smatch m;
      for (int n = 1; std::getline(in, text); ++n) {
        if (!std::regex_search(text, m, kDefinition)) continue;
        if (known.count(rel + ":" + m[2].str())) continue;
        found.push_back({rel, n, m[2].str(), "a private owner or guard"});
      }
    }
  }
  return found;
}

// Uses of a program-wide global of layer `owner` in the layers above it and below `firstUser`:
// those layers are handed what they need by their callers. Comments do not count. `known` holds
// the files still waiting to be changed.
inline std::vector<Violation> GlobalUses(const std::filesystem::path& root, const std::string& name,
                                         const std::string& owner, const std::string& firstUser,
                                         const std::set<std::string>& known = {}) {
  namespace fs = std::filesystem;
  const std::regex use("(^|[^A-Za-z0-9_])" + name + "([^A-Za-z0-9_]|$)");
  const std::vector<std::string> layers = LayerOrder(root);
  const auto from = std::find(layers.begin(), layers.end(), owner);
  const auto to = std::find(layers.begin(), layers.end(), firstUser);
  std::vector<Violation> found;
  if (from == layers.end() || to == layers.end()) return found;
  for (auto layer = from + 1; layer < to; ++layer) {
    const fs::path dir = root / *layer;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string rel = fs::relative(file, root).generic_string();
      if (known.count(rel)) continue;
      std::istringstream in(ReadFile(file));
      std::string text;
      for (int n = 1; std::getline(in, text); ++n) {
        const size_t comment = text.find("//");
        if (comment != std::string::npos) text.erase(comment);
        if (std::regex_search(text, use)) found.push_back({rel, n, name, "uses " + name});
      }
    }
  }
  return found;
}

}  // namespace layer_check
