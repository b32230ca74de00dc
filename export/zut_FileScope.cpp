/*
 * Turns a scope level into a tree element, a file count and a text for the dialogs, starting from
 * the current sequence. ScopeNode climbs the parent links, CountFilesInScope counts downwards from
 * the element reached, and DescribeScope puts title and count into a localized string. Nothing is
 * cached here, so a call reads the tree as it stands. A missing element gives a count of 0 or an
 * empty title instead of a failure.
 */
#include "export/zut_FileScope.h"

#include <initializer_list>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kOneMarkedEntry = 50;
constexpr int16_t kMarkedEntry = 51;
constexpr int16_t kFileEntry = 115;
constexpr int16_t kSequenceOneEntry = 116;
constexpr int16_t kSequenceEntry = 117;
constexpr int16_t kSeriesOneEntry = 118;
constexpr int16_t kSeriesEntry = 119;
constexpr int16_t kStudyOneEntry = 120;
constexpr int16_t kStudyEntry = 121;
constexpr int16_t kPatientOneEntry = 122;
constexpr int16_t kPatientEntry = 123;
constexpr int16_t kOnePatientOneFileEntry = 124;
constexpr int16_t kOnePatientEntry = 125;
constexpr int16_t kPatientsEntry = 126;
// Counted in bytes, not characters; it limits a title before it is filled in and the finished text
// as well.
constexpr size_t kMaxDescription = 255;

// The sum over a node's children of their elements `depth` levels further down.
int32_t SumOverChildren(const dk_DicomBaseElem* node, int32_t depth) {
  if (node == nullptr) return 0;
  int32_t n = 0;
  for (const dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next()) {
    n += c->GetDescendantCount(depth);
  }
  return n;
}

std::string TitleOf(dk_DicomBaseElem* node) {
  if (node == nullptr) return std::string();
  char title[1024] = "";
  node->GetTitle(title);
  // Ends the text inside the buffer even if a title fills it completely, since the conversion to a
  // string reads up to the first zero.
  title[sizeof title - 1] = '\0';
  return title;
}

// The text with each "%s" or "%d" replaced, in order, by the next value; the values are never
// read as formats themselves.
std::string Fill(std::string text, std::initializer_list<std::string> values) {
  size_t from = 0;
  for (const std::string& value : values) {
    // A percent sign followed by anything but s or d is stepped over and stays in the text. Once
    // no placeholder is left, the remaining values are dropped.
    size_t at = from;
    while ((at = text.find('%', at)) != std::string::npos && at + 1 < text.size() &&
           text[at + 1] != 's' && text[at + 1] != 'd') {
      ++at;
    }
    if (at == std::string::npos || at + 1 >= text.size()) break;
    text.replace(at, 2, value);
    // The search resumes behind the inserted value, so "%s, %d files" with the values "50%d" and
    // "12" gives "50%d, 12 files".
    from = at + value.size();
  }
  return text;
}

std::string Cut(const std::string& text) {
  if (text.size() <= kMaxDescription) return text;
  // The cut moves back over UTF-8 continuation bytes so that no character is split. If a two-byte
  // character starts at byte 254, text[255] is its second byte, n drops to 254 and the whole
  // character goes.
  size_t n = kMaxDescription;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

dk_DicomBaseElem* ScopeNode(dk_DicomBaseElem* sequence, int32_t level) {
  if (level == kFileScopeMarkedSequences) level = kFileScopeAllPatients;
  dk_DicomBaseElem* node = sequence;
  // One parent step for each level above the sequence: for a study (5), l takes the values 3 and
  // 4, which leads to the series and then the study.
  for (int32_t l = kFileScopeSequence; l < level && node != nullptr; ++l) node = node->Parent();
  return level >= kFileScopeSequence ? node : nullptr;
}

int32_t CountFilesInScope(const dk_DicomBaseElem* sequence, int32_t level) {
  if (sequence == nullptr) return 0;
  auto* s = const_cast<dk_DicomBaseElem*>(sequence);
  switch (level) {
    case kFileScopeFile:
      return 1;
    case kFileScopeSequence:
      return sequence->ChildCount();
    case kFileScopeSeries: {
      const dk_DicomBaseElem* series = ScopeNode(s, level);
      return series != nullptr ? series->CountGrandchildren() : 0;
    }
    case kFileScopeStudy:
      // The depth grows by one from study to patient to root, because each step up puts one more
      // layer between the children and the files.
      return SumOverChildren(ScopeNode(s, level), 1);
    case kFileScopePatient:
      return SumOverChildren(ScopeNode(s, level), 2);
    case kFileScopeAllPatients:
      return SumOverChildren(ScopeNode(s, level), 3);
    default:
      return 0;
  }
}

std::string DescribeScope(dk_DicomBaseElem* sequence, dk_DicomBaseElem* file, int32_t level) {
  auto text = [](int16_t entry) { return GetLocalizedString(res::ExportAndNetworkTexts, entry); };
  auto counted = [&](int16_t one, int16_t many, dk_DicomBaseElem* node, int32_t count) {
    const std::string title = Cut(TitleOf(node));
    // Values are filled in by position, so the localized strings must name the title before the
    // count. A count of 0 takes the plural entry.
    return count == 1 ? Fill(text(one), {title}) : Fill(text(many), {title, std::to_string(count)});
  };
  std::string described;
  switch (level) {
    case kFileScopeFile:
      described = Fill(text(kFileEntry), {Cut(TitleOf(file))});
      break;
    case kFileScopeSequence:
      described =
          counted(kSequenceOneEntry, kSequenceEntry, sequence, CountFilesInScope(sequence, level));
      break;
    case kFileScopeSeries:
      described = counted(kSeriesOneEntry, kSeriesEntry, ScopeNode(sequence, level),
                          CountFilesInScope(sequence, level));
      break;
    case kFileScopeStudy:
      described = counted(kStudyOneEntry, kStudyEntry, ScopeNode(sequence, level),
                          CountFilesInScope(sequence, level));
      break;
    case kFileScopePatient:
      described = counted(kPatientOneEntry, kPatientEntry, ScopeNode(sequence, level),
                          CountFilesInScope(sequence, level));
      break;
    case kFileScopeAllPatients: {
      const int32_t files = CountFilesInScope(sequence, level);
      const dk_DicomBaseElem* root = ScopeNode(sequence, level);
      const int32_t patients = root != nullptr ? root->ChildCount() : 0;
      if (files == 1) {
        described = text(kOnePatientOneFileEntry);
      } else if (patients == 1) {
        // Only the file count is passed, as this entry is for a single patient; three patients
        // with 40 files take the entry below, filled with 3 and then 40.
        described = Fill(text(kOnePatientEntry), {std::to_string(files)});
      } else {
        described = Fill(text(kPatientsEntry), {std::to_string(patients), std::to_string(files)});
      }
      break;
    }
    case kFileScopeMarkedSequences: {
      const dk_DicomBaseElem* root = ScopeNode(sequence, level);
      // This number is of sequences, not files; CountFilesInScope gives 0 for this level.
      const int32_t marked = root != nullptr ? root->CountMarkedSequences() : 0;
      described =
          marked == 1 ? text(kOneMarkedEntry) : Fill(text(kMarkedEntry), {std::to_string(marked)});
      break;
    }
    default:
      break;
  }
  return Cut(described);
}
