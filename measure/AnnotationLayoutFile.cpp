/*
 * Builds on-screen annotations from an XML layout file. LoadLayout takes the first file found
 * along the search paths, reads it within a size limit and hands the text to LoadLayoutText, which
 * parses it under further limits and adds one annotation for each entry that suits the modality.
 * Problems travel back as a LayoutProblem and reach the user through a replaceable reporter, by
 * default an alert shown once. The override paths and the reporter are shared by the whole program
 * and live in function-local statics.
 */
#include "measure/AnnotationLayoutFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "app/dk_PreferencesFile.h"
#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "imaging/zut_Xml.h"
#include "kit/CP_DeferredTask.h"
#include "measure/TextFieldAnnotation.h"
#include "media/Memory.h"
#include "resources/zut_Resources.h"
#include "sys/SystemServices.h"

namespace measure {

namespace {

constexpr char kLayoutFileName[] = "zut_annotations.xml";
constexpr size_t kValueBytes = 255;
constexpr size_t kSeparatorBytes = 15;
// Text sizes beyond this are no annotation's; they would only make drawing slow.
constexpr int32_t kMaxTextSize = 96;

// While this list is not empty it replaces the normal search paths altogether; setting an empty
// list brings them back.
std::vector<std::string>& PathOverride() {
  static std::vector<std::string> paths;
  return paths;
}

void ShowProblemOnce(const std::string& path, LayoutProblem problem);

LayoutProblemReporter& Reporter() {
  static LayoutProblemReporter reporter = ShowProblemOnce;
  return reporter;
}

// The element's leading text children joined, at most 255 bytes.
std::string Value(XmlNode* node) {
  if (node == nullptr) return {};
  media::Handle h = nullptr;
  if (XmlGetTextAsHandle(node, &h) != media::noErr || h == nullptr) {
    // The owner is created only further down, so this early exit has to release the handle itself.
    media::DisposeHandle(h);
    return {};
  }
  media::HandleOwner owner(h);
  const media::Size size = media::GetHandleSize(h);
  if (size <= 0 || *h == nullptr) return {};
  std::string text(*h, static_cast<size_t>(size));
  // The limit counts bytes, so the cut goes through Utf8CutLength rather than straight to 255,
  // where a character of several bytes could be split.
  text.resize(Utf8CutLength(text.data(), text.size(), kValueBytes));
  return text;
}

// A hand-edited file often wraps a keyword or number in blanks and line breaks.
std::string Trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // The tail goes first, because removing the head would shift the positions: with " 12" and a
  // line break, first is 1 and stays valid.
  text.erase(text.find_last_not_of(blanks) + 1);
  return text.erase(0, first);
}

XmlNode* Find(XmlNode* under, const char* name) {
  return under != nullptr ? XmlFindElement(under, name) : nullptr;
}

// A missing parent, a missing element and an empty one all give an empty string, so callers can
// chain lookups without checks.
std::string FindValue(XmlNode* under, const char* name) { return Value(Find(under, name)); }

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Reads digits up to the first other character: "12pt" gives 12, "pt" and "-5" give 0. Clamping at
// every step keeps v far below the 64-bit limit however many digits follow.
int32_t LeadingDecimal(const std::string& text) {
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(v);
}

// "yes..." is yes, another value no; absent or empty is `absent`.
bool YesNo(XmlNode* node, bool absent) {
  if (node == nullptr) return absent;
  const std::string v = Trimmed(Value(node));
  // Only a missing element takes the caller's fallback; one that is present but blank reads as
  // yes.
  return v.empty() ? true : StartsWith(v, "yes");
}

media::FourCC Corner(XmlNode* entry) {
  const std::string v = Trimmed(FindValue(entry, "position"));
  if (StartsWith(v, "TopLeft")) return kCornerTopLeft;
  if (StartsWith(v, "TopRight")) return kCornerTopRight;
  if (StartsWith(v, "BottomLeft")) return kCornerBottomLeft;
  if (StartsWith(v, "BottomRight")) return kCornerBottomRight;
  return kCornerNone;
}

bool IsAll(const std::string& v) { return v == "all" || v == "All"; }

// Whether a `modalities` rule lets an entry apply to the modality: an explicit `apply` of the
// modality wins over every `deny`; "all" applies unless a `deny` names the modality or all.
bool RuleApplies(XmlNode* rule, media::FourCC modality) {
  // A rule without any apply never lets the entry through. With apply "all" and deny "CT", the
  // result is false for CT and true for modalities that no deny names.
  bool applies = false;
  {
    const XmlNodeListOwner applyList(XmlGetElementsByName(rule, "apply"));
    for (int32_t i = 0; i < XmlNodeListLength(applyList.get()); ++i) {
      const std::string v = Trimmed(Value(XmlNodeListItem(applyList.get(), i)));
      if (IsAll(v)) {
        applies = true;
        break;
      }
      if (ModalityCodeFromText(v.c_str()) == modality) return true;
    }
  }
  const XmlNodeListOwner denyList(XmlGetElementsByName(rule, "deny"));
  for (int32_t i = 0; i < XmlNodeListLength(denyList.get()); ++i) {
    const std::string v = Trimmed(Value(XmlNodeListItem(denyList.get(), i)));
    if (IsAll(v) || ModalityCodeFromText(v.c_str()) == modality) return false;
  }
  return applies;
}

struct LayoutDefaults {
  bool showWhenNoFit = true;
  bool applies = true;
  int32_t textSize = 0;
};

// The entry's size from its `fontsize` (else its `fontname`, which holds no size); the
// defaults' size when it gives none.
int32_t TextSize(XmlNode* entry, const LayoutDefaults& defaults) {
  std::string v = FindValue(entry, "fontname");
  // A fontsize element replaces the fontname value even when it holds no number; the defaults'
  // size is used then. A result of 0 tells LoadLayoutText to leave the annotation's own size
  // alone.
  if (XmlNode* size = Find(entry, "fontsize")) v = Value(size);
  const int32_t n = LeadingDecimal(Trimmed(v));
  if (n > 0) return std::min(n, kMaxTextSize);
  return defaults.textSize;
}

std::string Title(XmlNode* under) {
  const std::string t = FindValue(under, "title");
  // The keyword has to match exactly, since titles are not trimmed here.
  return t == "NoTitle" ? std::string() : t;
}

uint16_t Number(XmlNode* under, const char* name) {
  return ParseLayoutNumber(Trimmed(FindValue(under, name)));
}

// Turns one element into a new annotation, chosen by the element's name, and passes ownership to
// the caller. Null means an unknown name, an unknown field type or a failed allocation; the caller
// skips all three alike.
TextFieldAnnotation* MakeEntry(XmlNode* entry, const LayoutDefaults& defaults) {
  const char* kind = entry->name;
  if (std::strcmp(kind, "DICOMElement") == 0) {
    const std::string title = Title(entry);
    auto* a = new (std::nothrow) TextFieldAnnotation(
        title.c_str(), Corner(entry), Number(entry, "group"), Number(entry, "element"));
    if (a != nullptr)
      a->showWhenNoFit = YesNo(Find(entry, "showwhennofit"), defaults.showWhenNoFit);
    return a;
  }
  if (std::strcmp(kind, "ZUTElement") == 0) {
    const std::string type = Trimmed(FindValue(entry, "type"));
    int32_t t = 0;
    if (type == "CurrentFrame") t = kFieldFrameCounter;
    if (type == "VOISettings") t = kFieldWindow;
    if (t == 0) return nullptr;
    return new (std::nothrow) SequenceFieldAnnotation(Corner(entry), t);
  }
  if (std::strcmp(kind, "MultiDICOMElement") == 0) {
    const XmlNodeListOwner subs(XmlGetElementsByName(entry, "DICOMSubElement"));
    XmlNode* first = XmlNodeListItem(subs.get(), 0);
    XmlNode* second = XmlNodeListItem(subs.get(), 1);
    // Only the first sub-element's separator counts. It is not trimmed here, so blanks around a
    // slash, for instance, are kept.
    std::string separator = FindValue(first, "separator");
    separator.resize(Utf8CutLength(separator.data(), separator.size(), kSeparatorBytes));
    const std::string title1 = Title(first), title2 = Title(second);
    return new (std::nothrow) DoubleFieldAnnotation(
        Corner(entry), Number(first, "group"), Number(first, "element"), title1.c_str(),
        Number(second, "group"), Number(second, "element"), title2.c_str(), separator.c_str());
  }
  return nullptr;
}

// The problem's numeric value is the index of its text, so the enumerators and the strings in the
// resource have to keep the same order.
std::string ProblemText(LayoutProblem problem) {
  return GetLocalizedString(res::LayoutFileTexts, static_cast<int16_t>(problem));
}

// Runs after the event in which the problem was found, so it holds its own copy of the path.
class LayoutAlertTask : public CP_M_DeferredTask {
 public:
  LayoutAlertTask(std::string path, LayoutProblem problem)
      : path_(std::move(path)), problem_(problem) {}
  void DoTask() override {
    SetAlertTextSlot(1, path_);
    SetAlertTextSlot(2, ProblemText(problem_));
    ShowAlert(kAlertLayoutFile);
  }

 private:
  std::string path_;
  LayoutProblem problem_;
};

// Every new sequence reads the file again: one alert per file and problem is enough. It waits
// until the event being handled (often a drawing pass) is over.
void ShowProblemOnce(const std::string& path, LayoutProblem problem) {
  static std::set<std::pair<std::string, int16_t>> shown;
  // The insert fails for a pair already in the set, which lives as long as the program: the same
  // file with a different problem still gets its own alert.
  if (!shown.insert({path, problem}).second) return;
  CP_M_DeferredTask::Post(std::make_unique<LayoutAlertTask>(path, problem));
}

}  // namespace

// Reads hexadecimal after 0x and decimal otherwise, so "0010" means ten while "0x0010" means
// sixteen. Reading ends at the first character that is no digit, and text without digits gives 0.
uint16_t ParseLayoutNumber(const std::string& text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    size_t end = 2;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Keeps the last four hexadecimal digits, as many as 16 bits hold. For "0x00100020" end is 10
    // and start 6, which gives 0x0020; for "0x10" start stays at 2.
    const size_t start = std::max<size_t>(2, end >= 6 ? end - 4 : 2);
    uint32_t v = 0;
    for (size_t i = start; i < end; ++i) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return static_cast<uint16_t>(v);
  }
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Unsigned overflow wraps and leaves the low 16 bits correct, so 65537 ends up as 1.
    v = v * 10 + static_cast<uint32_t>(c - '0');  // kept to 16 bits below, as stored
  }
  return static_cast<uint16_t>(v);
}

// The preferences folder comes first, so a file there takes precedence over one beside the
// program.
std::vector<std::string> AnnotationLayoutPaths() {
  if (!PathOverride().empty()) return PathOverride();
  std::vector<std::string> paths{PreferencesFolder() + "/" + kLayoutFileName};
  const std::string program = sys::ApplicationFolder();
  if (!program.empty()) paths.push_back(program + "/" + kLayoutFileName);
  return paths;
}

void SetAnnotationLayoutPaths(const std::vector<std::string>& paths) { PathOverride() = paths; }

void SetLayoutProblemReporter(LayoutProblemReporter reporter) {
  // An empty function restores the default alert.
  Reporter() = reporter ? std::move(reporter) : LayoutProblemReporter(ShowProblemOnce);
}

LayoutFileText ReadAnnotationLayoutFile() {
  LayoutFileText out;
  for (const std::string& path : AnnotationLayoutPaths()) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A path that is missing, or whose status cannot be read, is passed over. The first one that
    // exists settles the matter: if it turns out unusable, its problem is returned and later paths
    // are not tried.
    if (ec || !std::filesystem::exists(status)) continue;
    out.path = path;
    // A device or a pipe under that name would never end.
    if (!std::filesystem::is_regular_file(status)) {
      out.problem = kLayoutUnreadable;
      return out;
    }
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
      out.problem = kLayoutUnreadable;
      return out;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxLayoutFileBytes) {
      out.problem = kLayoutTooLarge;
      return out;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    // The read must deliver the full size measured above; a file that has become shorter since
    // then counts as unreadable.
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
      out.problem = kLayoutUnreadable;
      return out;
    }
    out.text = std::move(text);
    return out;
  }
  return out;
}

// Adds the entries to set and returns how many were added. A refused text adds nothing, because
// parsing is complete before the first entry is made.
int32_t LoadLayoutText(const std::string& text, media::FourCC modality, AnnotationManager& set,
                       LayoutProblem* problem) {
  *problem = kLayoutNone;
  // The parser reads up to the first zero byte.
  if (text.find('\0') != std::string::npos) {
    *problem = kLayoutMalformed;
    return 0;
  }
  // The error is a global that would otherwise still hold an earlier parse's result, and it is
  // tested after the parse below.
  XmlLastError = 0;
  const XmlDocumentOwner doc(XmlNewDocument());
  if (doc.get() == nullptr) return 0;
  XmlParseLimits limits;
  limits.maxDepth = kMaxLayoutDepth;
  limits.refuseDocumentType = true;
  if (!XmlParseStringLimited(text.c_str(), doc.get(), limits) || XmlLastError != 0) {
    if (XmlLastError == kXmlDepthError) {
      *problem = kLayoutTooDeep;
    } else if (XmlLastError == kXmlDocumentTypeError) {
      *problem = kLayoutDeclarations;
    } else {
      *problem = kLayoutMalformed;
    }
    return 0;
  }
  XmlNode* root = XmlFindElementInDocument(doc.get(), "annotations");
  // Well-formed XML without this element adds nothing and is not reported as a problem.
  if (root == nullptr) return 0;
  LayoutDefaults defaults;
  if (XmlNode* d = Find(root, "defaults")) {
    defaults.showWhenNoFit = YesNo(Find(d, "showwhennofit"), true);
    if (XmlNode* rule = Find(d, "modalities")) defaults.applies = RuleApplies(rule, modality);
    const int32_t size = LeadingDecimal(Trimmed(FindValue(d, "fontsize")));
    if (size > 0) defaults.textSize = std::min(size, kMaxTextSize);
  }
  int32_t added = 0;
  const XmlNodeListOwner children(XmlGetChildNodes(root));
  for (int32_t i = 0; i < XmlNodeListLength(children.get()); ++i) {
    XmlNode* entry = XmlNodeListItem(children.get(), i);
    if (entry == nullptr || entry->type != kXmlElementNode) continue;
    XmlNode* rule = Find(entry, "modalities");
    // An entry's own modalities rule replaces the default one; the two are not combined.
    if (!(rule != nullptr ? RuleApplies(rule, modality) : defaults.applies)) continue;
    TextFieldAnnotation* a = MakeEntry(entry, defaults);
    // The defaults element is a child of the root as well; if it gets this far, MakeEntry gives
    // null for its name and it is dropped here.
    if (a == nullptr) continue;
    if (const int32_t size = TextSize(entry, defaults); size > 0)
      a->normalTextSize = static_cast<int16_t>(size);
    set.AddAnnotation(a);
    ++added;
  }
  return added;
}

// Having no layout file is normal: the path is then empty, and nothing is added or reported. A
// problem met while reading skips the parse but reaches the same reporter.
int32_t LoadLayout(AnnotationManager& set, media::FourCC modality) {
  const LayoutFileText file = ReadAnnotationLayoutFile();
  if (file.path.empty()) return 0;
  LayoutProblem problem = file.problem;
  int32_t added = 0;
  if (problem == kLayoutNone) added = LoadLayoutText(file.text, modality, set, &problem);
  if (problem != kLayoutNone && Reporter()) Reporter()(file.path, problem);
  return added;
}

}  // namespace measure
