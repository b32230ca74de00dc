#pragma once
// The site's choice of annotations: "zut_annotations.xml", an XML file whose entries say which
// DICOM values and computed values each modality shows in which corner. It is read again for
// every new annotation set; a missing file, or one that yields no entry for the modality, leaves
// the set to the built-in texts. A file that cannot be used (too large, not well-formed,
// declaring a document type or entities, nested too deeply, unreadable) is reported once per
// run and the built-in texts are shown.

#include <cstdint>
#include <string>
#include <vector>

#include "dicom_model/dk_Annotations.h"
#include "media/MediaTypes.h"

namespace measure {

// Why a layout file was not used; kLayoutNone when it was (or when there is none).
enum LayoutProblem : int16_t {
  kLayoutNone = 0,
  kLayoutTooLarge = 3,
  kLayoutMalformed = 4,
  kLayoutDeclarations = 5,
  kLayoutTooDeep = 6,
  kLayoutUnreadable = 7,
};

// A layout file holds a few kilobytes; far more is not one.
constexpr uint64_t kMaxLayoutFileBytes = 1u << 20;
// Elements deeper than this are no layout either (the grammar needs five levels).
constexpr int32_t kMaxLayoutDepth = 64;

// The places searched, first found wins: the user's configuration folder, then the program's
// folder. Tests may set their own list (an empty list restores the default).
std::vector<std::string> AnnotationLayoutPaths();
void SetAnnotationLayoutPaths(const std::vector<std::string>& paths);

struct LayoutFileText {
  std::string path;  // empty when no file was found
  std::string text;
  LayoutProblem problem = kLayoutNone;
};
// The whole first layout file found.
LayoutFileText ReadAnnotationLayoutFile();

// Adds the entries of the layout text that apply to the modality; answers how many were added,
// and in `problem` why the text could not be used.
int32_t LoadLayoutText(const std::string& text, media::FourCC modality, AnnotationManager& set,
                       LayoutProblem* problem);
// Reads the layout file and adds its entries for the modality; a problem is reported.
int32_t LoadLayout(AnnotationManager& set, media::FourCC modality);

// The value of a layout number: "0x" or "0X" then hexadecimal (its last four digits), else the
// leading decimal digits; 0 without digits.
uint16_t ParseLayoutNumber(const std::string& text);

// Shows a problem with a layout file to the user once per file and problem in a run; tests
// replace it.
using LayoutProblemReporter = std::function<void(const std::string& path, LayoutProblem problem)>;
void SetLayoutProblemReporter(LayoutProblemReporter reporter);

}  // namespace measure
