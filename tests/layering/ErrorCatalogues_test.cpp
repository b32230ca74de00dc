// Each module keeps its result codes in one catalogue (a .def file of one line per code), and a
// number means one thing in the whole program: an alert never explains another failure than the
// one that happened. Two catalogues may give one number a meaning each only where each module
// answers it from its own calls alone (the block heap's and the DICOM decompressor's -41001 ..
// -41004): then no source file names both meanings.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media/MediaTypes.h"
#include "support/test_config.h"

namespace {

namespace fs = std::filesystem;

// Checks the error catalogues against each other and against the product's sources. Catalogues()
// expands the .def files into Entry rows, and CatalogueFaults() judges the rows by Kind: an Own
// number has one definition, a Layer number may recur once per module, and a Same row repeats
// another module's Own number. The remaining helpers search source text with its comments removed,
// for codes defined elsewhere, for catalogue lines and for files mixing the meanings of a Layer
// number. They all take that text from the cache in ProductFiles().
enum class Kind { Own, Layer, Same };

// The catalogue macros fill the fields in this order. The number is widened to 64 bits so that
// codes of different integer types compare by value; a Same row holds the value of the code it
// repeats.
struct Entry {
  std::string module;
  std::string name;
  int64_t number;
  std::string meaning;
  Kind kind;
};

// Every catalogue of the program, with the module that owns it.
std::vector<Entry> Catalogues() {
  std::vector<Entry> entries;
  // The macros use `entries` and `module` by name, so both locals must keep these names. Set
  // module before each catalogue, or its rows carry the previous module's tag.
  std::string module;
  // Each catalogue ends its macros: they are made again before the next one.
  // clang-format off
  module = "platform/media";
#include "error_catalogue_macros.h"
#include "media/MediaErrors.def"
  module = "platform/sys";
#include "error_catalogue_macros.h"
#include "sys/SysErrors.def"
  module = "app";
#include "error_catalogue_macros.h"
#include "app/zut_ErrorCodes.def"
  module = "dicom_model";
#include "error_catalogue_macros.h"
#include "dicom_model/dk_ParserErrors.def"
  module = "components";
#include "error_catalogue_macros.h"
#include "components/DicomErrors.def"
  module = "documents";
#include "error_catalogue_macros.h"
#include "documents/zut_DocumentErrors.def"
  module = "windows";
#include "error_catalogue_macros.h"
#include "windows/zut_WindowErrors.def"
  module = "export";
#include "error_catalogue_macros.h"
#include "export/zut_ExportErrors.def"
  module = "net";
#include "error_catalogue_macros.h"
#include "net/dk_NetErrors.def"
  // clang-format on
  return entries;
}

// Paths from the source root, compared as a whole set with what the scan finds. A new catalogue
// must be added here and to Catalogues().
const std::set<std::string> kCatalogueFiles = {"platform/media/MediaErrors.def",
                                               "platform/sys/SysErrors.def",
                                               "app/zut_ErrorCodes.def",
                                               "dicom_model/dk_ParserErrors.def",
                                               "components/DicomErrors.def",
                                               "documents/zut_DocumentErrors.def",
                                               "windows/zut_WindowErrors.def",
                                               "export/zut_ExportErrors.def",
                                               "net/dk_NetErrors.def"};

std::string Describe(const Entry& e) { return e.name + " (" + e.module + ": " + e.meaning + ")"; }

// What is wrong with a set of catalogues: a name twice, a number given two meanings, an alias of
// no code, a layer's number shared with a code that means it everywhere.
std::vector<std::string> CatalogueFaults(const std::vector<Entry>& entries) {
  std::vector<std::string> faults;
  // Both maps point into `entries`, which must not change while they are in use.
  std::map<std::string, const Entry*> byName;
  std::map<int64_t, std::vector<const Entry*>> byNumber;
  for (const Entry& e : entries) {
    // A failed emplace leaves the first entry in place, so the message can name the module that
    // had the name first.
    if (!byName.emplace(e.name, &e).second)
      faults.push_back("the name " + e.name + " is in " + byName[e.name]->module + " and " +
                       e.module);
    // Aliases stay out, otherwise each one would count as a second definition of the number it
    // repeats.
    if (e.kind != Kind::Same) byNumber[e.number].push_back(&e);
  }
  for (const auto& [number, defined] : byNumber) {
    if (defined.size() < 2) continue;
    std::set<std::string> modules;
    bool allLayers = true;
    for (const Entry* e : defined) {
      // One Own entry among them is enough to fail: its meaning holds everywhere, so no layer may
      // reuse the number.
      allLayers = allLayers && e->kind == Kind::Layer;
      modules.insert(e->module);
    }
    // Equal sizes mean that no module appears twice. With -41001 in app and in components there
    // are 2 entries and 2 modules, which passes; a second one in app makes 3 entries and 2
    // modules, a fault.
    if (allLayers && modules.size() == defined.size()) continue;
    std::string list;
    for (const Entry* e : defined) list += (list.empty() ? "" : ", ") + Describe(*e);
    faults.push_back(std::to_string(number) + " is defined " + std::to_string(defined.size()) +
                     " times: " + list);
  }
  for (const Entry& e : entries) {
    if (e.kind != Kind::Same) continue;
    const auto it = byNumber.find(e.number);
    // An alias needs exactly one real definition, of kind Own and in another module. An alias of
    // -50 in net passes because platform/media alone defines -50; one of -41001 fails because two
    // layers define it.
    const bool ofAnother = it != byNumber.end() && it->second.size() == 1 &&
                           it->second[0]->kind == Kind::Own && it->second[0]->module != e.module;
    if (!ofAnother)
      faults.push_back(e.name + " in " + e.module + " names no other module's code of its own");
  }
  return faults;
}

// The text with its comments blanked (string literals kept); one pass.
std::string StripComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Literals are tested before comments, so that a // inside a string does not cut the line
    // short.
    if (c == '"' || c == '\'') {
      const size_t start = i;
      // A line break ends the literal too, so a lone apostrophe, as in 1'000, affects no more than
      // its own line.
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i)
        if (text[i] == '\\') ++i;
      // Takes in the closing quote or the line break the loop stopped at; append cuts the count at
      // the end of the text.
      out.append(text, start, i - start + 1);
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      // The line break was reached but not copied. CatalogueFilesIn() needs it to find where a
      // line starts.
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t close = text.find("*/", i + 2);
      // Stops on the closing slash, which the loop's own step then passes. An unclosed comment
      // takes the rest of the text.
      i = close == std::string::npos ? text.size() : close + 1;
      // A space keeps the words on either side of the comment from joining into one.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A file that can't be opened gives an empty text, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SourceFile {
  std::string path;  // from the root
  std::string code;  // without comments
};

// The product's sources: every folder but the tests, benchmarks, fuzz targets, scripts and
// builds; read once.
const std::vector<SourceFile>& ProductFiles(const fs::path& root) {
  // Matched by folder name alone and at every depth, so a test folder inside a module is left out
  // as well.
  static const std::set<std::string> kSkip = {"build",     "tests", "bench", "fuzz",  "scripts",
                                              "resources", "test",  ".git",  ".cache"};
  // One list per root, kept until the program ends. Map entries do not move when others are added,
  // so the references handed out stay valid.
  static std::map<std::string, std::vector<SourceFile>> read;
  std::vector<SourceFile>& files = read[root.string()];
  if (!files.empty()) return files;
  for (const auto& top : fs::directory_iterator(root)) {
    // Files lying directly in the root are passed over; only folders are searched.
    if (!top.is_directory() || kSkip.count(top.path().filename().string())) continue;
    for (auto it = fs::recursive_directory_iterator(top.path());
         it != fs::recursive_directory_iterator(); ++it) {
      // The iterator is stepped by hand because only it can be told not to enter a folder.
      if (it->is_directory() && kSkip.count(it->path().filename().string())) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".def"))
        files.push_back(
            {fs::relative(it->path(), root).string(), StripComments(ReadFile(it->path()))});
    }
  }
  return files;
}

// Result codes given a number outside a catalogue: "file: name".
std::vector<std::string> CodesOutsideCatalogues(const fs::path& root) {
  // Matches a constant of one of four types set to a plain number, possibly negative, in
  // parentheses or in a static_cast. From constexpr OSErr kLateErr = -2048; it takes OSErr and
  // kLateErr. A constant set from another constant's name does not match.
  static const std::regex constant(
      R"(^constexpr\s+(?:static\s+)?(?:::)?(?:media::)?(OSErr|ComponentResult|int32_t|int16_t)\s+(\w+)\s*=\s*\(?\s*(?:static_cast<[\w:]+>\(\s*)?-?(?:0x[0-9A-Fa-f]+|\d+)[uU]?\s*\)?\s*;)");
  static const std::regex codeName("(Err|Error)$|^kHttp");
  std::vector<std::string> found;
  for (const SourceFile& f : ProductFiles(root)) {
    for (size_t at = f.code.find("constexpr"); at != std::string::npos;
         at = f.code.find("constexpr", at + 1)) {
      // The statement runs to the next semicolon, so a definition spread over several lines is
      // matched whole.
      const size_t end = f.code.find(';', at);
      if (end == std::string::npos) break;
      const std::string statement = f.code.substr(at, end - at + 1);
      std::smatch m;
      if (!std::regex_search(statement, m, constant)) continue;
      const std::string type = m[1], name = m[2];
      // The first two types mark a result code by themselves. The plain integer types hold other
      // values too, so there the name must end in Err or Error, or begin with kHttp.
      if (type == "OSErr" || type == "ComponentResult" || std::regex_search(name, codeName))
        found.push_back(f.path + ": " + name);
    }
  }
  return found;
}

// The files that hold catalogue lines.
std::set<std::string> CatalogueFilesIn(const fs::path& root) {
  std::set<std::string> found;
  for (const SourceFile& f : ProductFiles(root)) {
    for (const char* line : {"OSTREL_ERROR(", "OSTREL_LAYER_ERROR(", "OSTREL_SAME_ERROR("}) {
      for (size_t at = f.code.find(line); at != std::string::npos; at = f.code.find(line, at + 1)) {
        // A line of its own, not the macro's definition.
        const size_t lineStart = f.code.rfind('\n', at);
        const std::string before =
            f.code.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                          at - (lineStart == std::string::npos ? 0 : lineStart + 1));
        // Blank or empty text before the macro makes it a catalogue line; a definition has #define
        // in front and is passed over.
        if (before.find_first_not_of(" \t") == std::string::npos) found.insert(f.path);
      }
    }
  }
  return found;
}

// The identifiers a text uses.
std::set<std::string> Identifiers(const std::string& code) {
  std::set<std::string> words;
  // A number is passed together with the letters after it, so 0xFFu does not yield xFFu as a word.
  // Words inside string literals do count, as StripComments() keeps them.
  for (size_t i = 0; i < code.size();) {
    // isalpha is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII.
    const auto c = static_cast<unsigned char>(code[i]);
    if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < code.size() &&
             (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_'))
        ++j;
      words.insert(code.substr(i, j - i));
      i = j;
    } else if (std::isdigit(c)) {
      while (i < code.size() && std::isalnum(static_cast<unsigned char>(code[i]))) ++i;
    } else {
      ++i;
    }
  }
  return words;
}

// Product files that name two modules' meanings of one layer number.
std::vector<std::string> FilesNamingTwoMeanings(const fs::path& root,
                                                const std::vector<Entry>& entries) {
  std::map<int64_t, std::vector<const Entry*>> layers;
  for (const Entry& e : entries)
    if (e.kind == Kind::Layer) layers[e.number].push_back(&e);
  std::vector<std::string> found;
  for (const SourceFile& f : ProductFiles(root)) {
    // Catalogues define the names; what counts here is the code that uses them.
    if (fs::path(f.path).extension() == ".def") continue;
    const std::set<std::string> words = Identifiers(f.code);
    for (const auto& [number, defined] : layers) {
      // Counts modules, not names: a file may use several codes of one module. One that names both
      // kTaggedHeapEmptyErr and kNotDecodedErr has -41001 from app and from components, and is
      // reported.
      std::set<std::string> modules;
      for (const Entry* e : defined)
        if (words.count(e->name)) modules.insert(e->module);
      if (modules.size() > 1)
        found.push_back(f.path + " names " + std::to_string(number) + " of more than one module");
    }
  }
  return found;
}

TEST(ErrorCatalogues, ANumberDefinedTwiceWithTwoMeaningsIsFound) {
  // Holds both permitted kinds of sharing: -50 through an alias, and -41001 as a layer number of
  // two modules.
  const std::vector<Entry> sound = {
      {"platform/media", "paramErr", -50, "a bad argument", Kind::Own},
      {"platform/media", "noDataHandler", -2007, "no data handler", Kind::Own},
      {"platform/media", "invalidMovieFileErr", -2048, "no movie resource", Kind::Own},
      {"net", "kNetValueRefusedErr", -50, "a bad argument", Kind::Same},
      {"app", "kTaggedHeapEmptyErr", -41001, "the heap has no blocks", Kind::Layer},
      {"components", "kNotDecodedErr", -41001, "no frame decoded yet", Kind::Layer}};
  EXPECT_TRUE(CatalogueFaults(sound).empty());
  struct Case {
    const char* why;
    Entry added;
  };
  // Each row breaks one rule only. The repeated name, for example, takes the unused number -51, so
  // that no number fault is added to the name fault.
  const Case cases[] = {
      {"a second meaning in the same module",
       {"platform/media", "lateErr", -2048, "too late", Kind::Own}},
      {"a second meaning in another module", {"export", "kLateErr", -2048, "late", Kind::Own}},
      {"a layer's number used with a meaning everywhere",
       {"documents", "kEmptyErr", -41001, "empty", Kind::Own}},
      {"a layer number twice in one module", {"app", "kHeapGoneErr", -41001, "gone", Kind::Layer}},
      {"a name twice", {"export", "paramErr", -51, "another", Kind::Own}},
      {"an alias of nothing", {"export", "kLostErr", -77, "lost", Kind::Same}},
      {"an alias of a layer's number", {"export", "kHeapErr", -41001, "heap", Kind::Same}}};
  for (const Case& c : cases) {
    // A fresh copy for each case, so that faults do not add up.
    std::vector<Entry> entries = sound;
    entries.push_back(c.added);
    EXPECT_EQ(CatalogueFaults(entries).size(), 1u) << c.why;
  }
}

TEST(ErrorCatalogues, NoNumberOfTheProgramMeansTwoThings) {
  const std::vector<Entry> entries = Catalogues();
  // A floor on the count, so that the test can't pass on catalogues that gave few rows or none.
  EXPECT_GT(entries.size(), 150u);
  for (const std::string& fault : CatalogueFaults(entries)) ADD_FAILURE() << fault;
}

TEST(ErrorCatalogues, EveryCodeIsInItsModulesOneCatalogue) {
  for (const std::string& code : CodesOutsideCatalogues(OSTREL_SOURCE_DIR))
    ADD_FAILURE() << code << " is a result code outside the catalogues";
  // Equality works both ways: it fails on a listed file without catalogue lines and on catalogue
  // lines in a file not listed.
  EXPECT_EQ(CatalogueFilesIn(OSTREL_SOURCE_DIR), kCatalogueFiles);
  std::set<std::string> modules;
  // The insert fails for a folder already seen, so two catalogues in one module's folder are an
  // error.
  for (const std::string& file : kCatalogueFiles)
    EXPECT_TRUE(modules.insert(fs::path(file).parent_path().string()).second) << file;
}

TEST(ErrorCatalogues, NoFileNamesTwoMeaningsOfALayersNumber) {
  for (const std::string& fault : FilesNamingTwoMeanings(OSTREL_SOURCE_DIR, Catalogues()))
    ADD_FAILURE() << fault;
}

}  // namespace
