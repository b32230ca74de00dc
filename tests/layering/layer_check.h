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
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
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

// The source files (.cpp) of every layer, the layers in their order, each layer's sorted.
inline std::vector<std::filesystem::path> LayerSourceFiles(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> all;
  for (const std::string& layer : LayerOrder(root)) {
    const fs::path dir = root / layer;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() == ".cpp")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    all.insert(all.end(), files.begin(), files.end());
  }
  return all;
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
  for (const fs::path& file : LayerSourceFiles(root)) {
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
  return found;
}

// The text without comments, and with string and character literals emptied, line breaks kept.
inline std::string StripCode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) out += '\n';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); ++i)
        if (text[i] == '\n') out += '\n';
      ++i;
    } else if (c == '"' || c == '\'') {
      const bool raw = c == '"' && i > 0 && text[i - 1] == 'R';
      out += c;
      if (raw) {
        const size_t open = text.find('(', i);
        const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
        const size_t end = text.find(close, open);
        for (size_t k = i; k < std::min(end, text.size()); ++k)
          if (text[k] == '\n') out += '\n';
        i = end == std::string::npos ? text.size() : end + close.size() - 1;
      } else {
        for (++i; i < text.size() && text[i] != c; ++i) {
          if (text[i] == '\\') ++i;
        }
      }
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The index just past the bracket that closes the one at `open`, or npos.
inline size_t MatchingClose(const std::string& text, size_t open) {
  const char o = text[open], c = o == '{' ? '}' : o == '(' ? ')' : ']';
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == o) ++depth;
    if (text[i] == c && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// Whether `name` appears as a whole word in `text`.
inline bool HasWord(const std::string& text, const std::string& name) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9_])" + name + "([^A-Za-z0-9_]|$)"));
}

// Whether the destructor body hands `member` on: as (part of) a call's argument, or as the value
// of an assignment.
inline bool PutsBack(const std::string& body, const std::string& member) {
  const std::string m = "&?\\s*" + member + "(\\s*(\\.|->)\\s*\\w+)*";
  return std::regex_search(body, std::regex("[(,]\\s*" + m + "\\s*[,)]")) ||
         std::regex_search(body, std::regex("[^=!<>]=\\s*" + m + "\\s*;"));
}

// The members a constructor read from elsewhere: initialised from a call or another object's
// field, or filled by a call through their address. Made ones (new) are not read, nor what the
// body assigns (an owner's made object).
inline std::set<std::string> ReadMembers(const std::string& initialisers, const std::string& body) {
  std::set<std::string> read;
  static const std::regex entry(R"((\w+)\s*[({])");
  for (size_t i = 0; i < initialisers.size();) {
    std::smatch m;
    const std::string rest = initialisers.substr(i);
    if (!std::regex_search(rest, m, entry)) break;
    const size_t open = i + size_t(m.position(0)) + size_t(m.length(0)) - 1;
    const size_t close = MatchingClose(initialisers, open);
    if (close == std::string::npos) break;
    const std::string value = initialisers.substr(open + 1, close - open - 2);
    if ((value.find('(') != std::string::npos || value.find("->") != std::string::npos ||
         std::regex_search(value, std::regex(R"(\w\.\w)"))) &&
        !HasWord(value, "new"))
      read.insert(m[1].str());
    i = close;
  }
  static const std::regex outArgument(R"([(,]\s*&\s*(\w+)\s*[,)])");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), outArgument);
       it != std::sregex_iterator(); ++it)
    read.insert((*it)[1].str());
  return read;
}

// What a body does that another can undo: the functions it calls and the names it assigns.
inline std::set<std::string> Effects(const std::string& body) {
  static const std::set<std::string> plain = {
      "if",         "for",         "while", "switch",      "return",
      "sizeof",     "static_cast", "move",  "make_unique", "reinterpret_cast",
      "const_cast", "min",         "max",   "clamp",       "catch"};
  // Calls with arguments and assignments, not declarations (Type name(...), Type name = ...);
  // calls without arguments are mostly reads.
  static const std::regex call(R"((->|[^\w\s>*&]\s*|\b(return|else)\s+)(\w+)\s*\(\s*[^\s)])"),
      assignment(R"((->|[^\w\s>*&]\s*)(\w+)\s*=[^=])");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), call); it != std::sregex_iterator();
       ++it)
    if (!plain.count((*it)[3].str())) found.insert((*it)[3].str());
  for (auto it = std::sregex_iterator(body.begin(), body.end(), assignment);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[2].str());
  return found;
}

// Scope guards written out by hand in a layer's source file, whatever their names: a class or
// struct there whose destructor puts back what its constructor (or its brace initialiser) read,
// or undoes what its constructor did. They belong in the owner headers, or are a scope-exit
// (media/ScopeExit.h). `known` holds "file:Name" entries still waiting to be folded in.
inline std::vector<Violation> PrivateGuards(const std::filesystem::path& root,
                                            const std::set<std::string>& known) {
  namespace fs = std::filesystem;
  static const std::regex head(R"((^|[^\w])(class|struct)\s+(\w+)(\s+final)?\s*(:[^;{]*)?\{)");
  std::vector<Violation> found;
  for (const fs::path& file : LayerSourceFiles(root)) {
    const std::string rel = fs::relative(file, root).generic_string();
    const std::string code = StripCode(ReadFile(file));
    for (auto it = std::sregex_iterator(code.begin(), code.end(), head);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[3].str();
      const size_t open = size_t(it->position(0) + it->length(0)) - 1;
      const size_t close = MatchingClose(code, open);
      if (close == std::string::npos) continue;
      const std::string body = code.substr(open + 1, close - open - 2);
      std::smatch d;
      if (!std::regex_search(body, d, std::regex("~\\s*" + name + R"(\s*\(\s*\)[^{;]*\{)")))
        continue;
      const size_t dOpen = size_t(d.position(0) + d.length(0)) - 1;
      const size_t dClose = MatchingClose(body, dOpen);
      if (dClose == std::string::npos) continue;
      const std::string destructor = body.substr(dOpen, dClose - dOpen);
      // What its constructors read; a class without one is filled by its brace initialiser,
      // from which every member counts as read.
      std::set<std::string> read, done;
      bool constructed = false;
      const std::regex ctor("(^|[^~\\w])" + name + R"(\s*\()");
      for (auto c = std::sregex_iterator(body.begin(), body.end(), ctor);
           c != std::sregex_iterator(); ++c) {
        const size_t pOpen = size_t(c->position(0) + c->length(0)) - 1;
        const size_t pClose = MatchingClose(body, pOpen);
        if (pClose == std::string::npos) continue;
        // After the parameters: `;` or `= default/delete;` (declared), or an initialiser
        // list of name(...) / name{...} entries, then the body.
        size_t at = body.find_first_not_of(" \t\n", pClose);
        if (at == std::string::npos) continue;
        std::string initialisers;
        if (body[at] == ':') {
          size_t k = at + 1;
          while (true) {
            const size_t bracket = body.find_first_of("({;", k);
            if (bracket == std::string::npos || body[bracket] == ';') break;
            const size_t end = MatchingClose(body, bracket);
            if (end == std::string::npos) break;
            const size_t next = body.find_first_not_of(" \t\n", end);
            if (next == std::string::npos) break;
            k = end;
            if (body[next] != ',') break;
            k = next + 1;
          }
          initialisers = body.substr(at + 1, k - at - 1);
          at = body.find_first_not_of(" \t\n", k);
        }
        if (at == std::string::npos || body[at] != '{') {
          constructed = true;
          continue;
        }
        const size_t bOpen = at;
        const size_t bClose = MatchingClose(body, bOpen);
        if (bClose == std::string::npos) continue;
        constructed = true;
        for (const std::string& e : Effects(body.substr(bOpen, bClose - bOpen))) done.insert(e);
        for (const std::string& m : ReadMembers(initialisers, body.substr(bOpen, bClose - bOpen)))
          read.insert(m);
      }
      if (!constructed) {
        // Filled by its brace initialiser: any effect of its destructor acts on what it was
        // handed for the scope.
        if (!std::regex_search(destructor, std::regex(R"(\w\s*(->|\.)\s*\w+\s*=[^=])"))) continue;
      } else {
        // It puts back what its constructor read, or undoes what its constructor did.
        bool back = false;
        for (const std::string& m : read) back = back || PutsBack(destructor, m);
        for (const std::string& e : Effects(destructor)) back = back || done.count(e) != 0;
        if (!back) continue;
      }
      if (known.count(rel + ":" + name)) continue;
      const int line =
          1 +
          int(std::count(code.begin(), code.begin() + it->position(0) + (*it)[1].length(), '\n'));
      found.push_back(
          {rel, line, name,
           constructed ? "a private scope guard" : "a private scope guard (aggregate)"});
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
