/*
 * Runs the modal export dialog on a zut_ExportSettings owned by the caller, then asks where the
 * result goes. RunExportDialog lists the exporters, builds three tab pages and opens an exporter
 * for each kind that has formats. From then on the controls' messages reach ListenToMessage, which
 * writes the edited values into the settings and redraws the shown page from them, so the settings
 * are the state that the pages share. The dialog object dies before the output question, while the
 * opened exporter stays in the settings. AskForExportOutput therefore has to run second, since it
 * asks that open exporter for the file name extension.
 */
#include "export/zut_ExportDlog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "app/dk_Preferences.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "components/BrightnessContrastEffect.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_Export.h"
#include "export/zut_ExportFormats.h"
#include "export/zut_ExportPreview.h"
#include "export/zut_ExportRender.h"
#include "imaging/zut_ComponentLists.h"
#include "imaging/zut_ImageSource.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_GroupBox.h"
#include "kit/CP_KeyInputFilter.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TabbedView.h"
#include "measure/zut_ThumbViewer.h"
#include "media/GraphicsExporter.h"
#include "media/MovieExporter.h"
#include "resources/zut_Resources.h"
#include "tables/zut_CheckBox.h"
#include "tables/zut_KeyInputFilters.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"
#include "tables/zut_TextFields.h"
#include "windows/zut_RegionMenus.h"

namespace {

using media::OSErr;

// Entry numbers in the res::ExportAndNetworkTexts list. Some of these texts are printf patterns,
// such as kScaledEntry with one integer or kReadoutEntry with four, so a text and the Formatted
// call that uses it must change together. DescribeExportScope takes further entries of the same
// list by plain number.
constexpr int16_t kTitleEntry = 1;
constexpr int16_t kSaveSeriesEntry = 6;
constexpr int16_t kSaveMovieEntry = 7;
constexpr int16_t kSaveImageEntry = 8;
constexpr int16_t kExportEntry = 23;
constexpr int16_t kCancelEntry = 24;
constexpr int16_t kWhatEntry = 28;
constexpr int16_t kAsEntry = 57;
constexpr int16_t kFramesEntry = 58;
constexpr int16_t kMoviesEntry = 59;
constexpr int16_t kFormatEntry = 61;
constexpr int16_t kOneFrameEntry = 13;
constexpr int16_t kOneFileEntry = 15;
constexpr int16_t kFilesEntry = 16;
constexpr int16_t kOneSequenceEntry = 17;
constexpr int16_t kSequencesEntry = 18;
constexpr int16_t kCroppedEntry = 19;
constexpr int16_t kScaledEntry = 20;
constexpr int16_t kDpiEntry = 21;
constexpr int16_t kPercentSignEntry = 10;
constexpr int16_t kSourceTabEntry = 25;
constexpr int16_t kDetailsTabEntry = 26;
constexpr int16_t kCropTabEntry = 27;
constexpr int16_t kOptionsEntry = 62;
constexpr int16_t kAppendSummaryEntry = 64;
constexpr int16_t kIncludeEntry = 132;
constexpr int16_t kDemographicsEntry = 133;
constexpr int16_t kScaleBoxEntry = 134;
constexpr int16_t kOverlaysEntry = 135;
constexpr int16_t kUserObjectsEntry = 136;
constexpr int16_t kIgnoreEntry = 137;
constexpr int16_t kColorTableEntry = 138;
constexpr int16_t kMaskEntry = 139;
constexpr int16_t kAdjustmentsEntry = 140;
constexpr int16_t kRotationEntry = 141;
constexpr int16_t kFramesLabelEntry = 142;
constexpr int16_t kAllEntry = 143;
constexpr int16_t kFromEntry = 144;
constexpr int16_t kToEntry = 145;
constexpr int16_t kExportFramesEntry = 146;
constexpr int16_t kSelectAllEntry = 147;
constexpr int16_t kOddEntry = 148;
constexpr int16_t kEvenEntry = 149;
constexpr int16_t kEveryEntry = 150;
constexpr int16_t kHintEntry = 151;
constexpr int16_t kCropToEntry = 152;
constexpr int16_t kMovieSizeEntry = 153;
constexpr int16_t kMovieSizeValueEntry = 154;
constexpr int16_t kCroppedSizeEntry = 155;
constexpr int16_t kCroppedSizeValueEntry = 156;
constexpr int16_t kResolutionEntry = 157;
constexpr int16_t kDpiLabelEntry = 158;
constexpr int16_t kPrintSizeLabelEntry = 159;
constexpr int16_t kPrintSizeEntry = 160;
constexpr int16_t kScaleGroupEntry = 161;
constexpr int16_t kSizeHintEntry = 162;
constexpr int16_t kWidthEntry = 163;
constexpr int16_t kHeightEntry = 164;
constexpr int16_t kPercentEntry = 165;
constexpr int16_t kReadoutEntry = 166;

// Codes that the controls send and ListenToMessage switches on. The tab view's own message is
// caught there by its family before the switch is reached.
constexpr int32_t kChanged = 'EWCA';
constexpr int32_t kOptions = 'EWFO';
constexpr int32_t kCropChoice = 7042;
constexpr int32_t kTabMessage = 'EWTB';

// Exporter requests the dialog asks about.
constexpr int16_t kRequestSettingsRequest = media::kGraphicsExportRequestSettingsSelect;
constexpr int16_t kSettingsAsTextRequest = media::kGraphicsExportGetSettingsAsTextSelect;
constexpr int16_t kSetResolutionRequest = media::kGraphicsExportSetResolutionSelect;
constexpr int16_t kMovieUserDialogRequest = media::kMovieExportDoUserDialogSelect;

constexpr media::FourCC kMovieExporterType = media::MakeFourCC("spit");
constexpr media::FourCC kAvi = media::MakeFourCC("VfW ");
constexpr media::FourCC kQuickTimeMovie = media::MakeFourCC("MooV");
// Only these subtypes are asked for when the movie formats are listed, so a movie exporter of
// another subtype does not appear in the Format menu.
constexpr media::FourCC kMovieSubtypes[] = {kAvi,
                                            kQuickTimeMovie,
                                            media::MakeFourCC("dvc!"),
                                            media::MakeFourCC("mpg4"),
                                            media::MakeFourCC("3gpp"),
                                            media::MakeFourCC("DICM")};

// The resolution assumed when the exporter cannot take one. The summary names a resolution only
// when it differs from this value.
constexpr double kScreenResolution = 72.0;
constexpr double kCentimetresPerInch = 2.54;
// The longest side in pixels that ScaleEnded accepts for a typed size. It stays below 32767, the
// highest value of a signed 16-bit coordinate.
constexpr int32_t kMaxExportSide = 32000;

// Crop menu items.
constexpr int32_t kCropEntire = 1;
// Shown when the crop matches no other item. Choosing it by hand changes nothing: CropChosen only
// redraws the page, which puts the popup back on the item that fits the settings.
constexpr int32_t kCropCustom = 2;
constexpr int32_t kCropUser = 3;
// Item 5 stands for regions_[0], item 6 for regions_[1] and so on. These numbers must agree with
// the order in which FillRegionScopeMenu adds the items.
constexpr int32_t kCropFirstRegion = 5;

// Layout.
constexpr int32_t kDialogWidth = 640;
// The heights depend on each other: the summary line starts at 12 + 364 + 8 = 384 and ends at 400,
// while the buttons start at 456 - 12 minus their height. A button height above 44 would make them
// overlap.
constexpr int32_t kDialogHeight = 456;
constexpr int32_t kMargin = 12;
constexpr int32_t kTabsHeight = 364;
constexpr int32_t kPageMargin = 12;
constexpr int32_t kLabelWidth = 130;
// The second column of the Details page's boxes.
constexpr int32_t kColumn = 232;
// The Crop and Scale page's labels beside the thumbnail, and those in its Scale box.
constexpr int32_t kValueColumn = 138;
// A line of the pages' texts.
constexpr int32_t kRowTextHeight = 17;
constexpr int32_t kScaleLabelWidth = 100;
constexpr int32_t kThumbSize = 256;

std::string Text(int16_t entry) { return GetLocalizedString(res::ExportAndNetworkTexts, entry); }
// A text drawn by the kit's own controls, which show "&&" as it stands.
std::string Shown(int16_t entry) {
  std::string t = Text(entry);
  // The search goes on behind the ampersand that was kept, so each pair loses exactly one: "A &&
  // B" becomes "A & B" and "&&&&" becomes "&&".
  for (size_t at = t.find("&&"); at != std::string::npos; at = t.find("&&", at + 1)) t.erase(at, 1);
  return t;
}
// The limit counts bytes, not characters, so a text with multi-byte characters keeps fewer
// characters than the limit says.
std::string CutAtCharacter(const std::string& text, size_t limit) {
  return text.substr(0, Utf8CutLength(text.data(), text.size(), limit));
}
// The entry's text is the printf pattern and must take exactly one integer. A result longer than
// 599 bytes is cut to fit the buffer.
std::string Formatted(int16_t entry, int32_t n) {
  char out[600];
  std::snprintf(out, sizeof out, Text(entry).c_str(), n);
  return out;
}
// Both callers pass the width first and the height second, so a translated pattern has to keep
// that order.
std::string Formatted2(int16_t entry, int32_t a, int32_t b) {
  char out[600];
  std::snprintf(out, sizeof out, Text(entry).c_str(), a, b);
  return out;
}
// Used for the crop readout, whose pattern gets top, left, bottom and right in this order.
std::string Formatted4(int16_t entry, int32_t a, int32_t b, int32_t c, int32_t d) {
  char out[600];
  std::snprintf(out, sizeof out, Text(entry).c_str(), a, b, c, d);
  return out;
}
// numerator / denominator in 16.16, 0 for a zero denominator.
media::Fixed FixedRatio(int32_t numerator, int32_t denominator) {
  if (denominator == 0) return 0;
  // Widened to 64 bits before the shift, because a numerator of 32768 or more would overflow 32
  // bits. For 1 / 2 the result is 65536 / 2 = 32768, which is one half in 16.16.
  const int64_t r = (static_cast<int64_t>(numerator) << 16) / denominator;
  // A ratio of 32768 or more does not fit in 16.16 and is held at the largest value instead of
  // wrapping to a negative one.
  return static_cast<media::Fixed>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
// The C library's reading of a typed number: its leading digits, 0 without any.
int32_t LeadingNumber(const std::string& text) {
  // A negative entry gives 0 and a number too large for 32 bits gives INT32_MAX: "12abc" reads as
  // 12 and "-5" as 0. Callers treat 0 as a value to raise or refuse.
  return static_cast<int32_t>(
      std::clamp<long>(std::strtol(text.c_str(), nullptr, 10), 0, INT32_MAX));
}
// Six significant digits without trailing zeros: 72.0 gives "72" and 123.4567 gives "123.457".
// ResolutionEnded reads such a text back from the field, so digits beyond these do not survive an
// edit.
std::string FormatDecimal(double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%g", v);
  return out;
}
// An exporter's settings text as one line: the last line break dropped, the others a comma and
// a blank, as a list is written, at most 256 characters.
std::string SettingsLine(std::string text) {
  // The text is cut at its first zero byte before the last character is looked at, since a
  // terminator behind the final line break would otherwise hide it. "Quality: High\rDepth: 24\r"
  // becomes "Quality: High, Depth: 24".
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string line;
  for (const char c : text) line += c == '\r' ? std::string(", ") : std::string(1, c);
  return CutAtCharacter(line, 256);
}
// Fills a Pascal string: the length in byte 0, the text behind it, zeros after that. The cut at
// 255 bytes is what lets the length fit in one byte and the text in the remaining 255.
void PutPascal(std::array<uint8_t, 256>& field, const std::string& text) {
  const std::string cut = CutAtCharacter(text, 255);
  field.fill(0);
  field[0] = static_cast<uint8_t>(cut.size());
  std::memcpy(field.data() + 1, cut.data(), cut.size());
}

bool SameRect(const media::Rect& a, const media::Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

constexpr int32_t kListModeFiles = 2;
constexpr media::FourCC kJpeg = media::MakeFourCC("JPEG");
// The frame flag that the relaxed cine readiness lets through.
constexpr int32_t kRelaxedFlag = 0x20;

// The scope buttons' texts and scopes, in the order of the buttons.
struct ScopeButton {
  // Number of the button's text in the export texts.
  int16_t entry;
  // Value that goes into the settings' scope when the button is chosen.
  int32_t scope;
};
// The position in the table is the position of the button. StoreSourcePage reads the scope from
// it, and RefreshSourcePage uses fixed positions, such as 1 for the sequence and 6 for the marked
// ones, so a new order has to be made in both.
constexpr ScopeButton kPatientListButtons[] = {
    {29, kExportScopeFrame}, {30, kExportScopeSequence}, {32, kExportScopeSeries},
    {33, kExportScopeStudy}, {34, kExportScopePatient},  {35, kExportScopeAllPatients},
    {36, kExportScopeMarked}};
// Used instead of the patient list's table when the list shows files. BuildSourcePage holds the
// lengths of the two tables, 3 and 7, as plain numbers that must follow a change here.
constexpr ScopeButton kFileListButtons[] = {
    {29, kExportScopeFrame}, {31, kExportScopeFile}, {37, kExportScopeFolder}};

// The function object is created on the first call, so a hook can be installed during start-up
// whatever the order in which global objects are initialised.
std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}
ExportOutputChooser& OutputChooser() {
  static ExportOutputChooser chooser;
  return chooser;
}

// A null element gives an empty title, so a caller need not test for one first.
std::string Title(dk_DicomBaseElem* e) {
  char buffer[1024] = "";
  if (e) e->GetTitle(buffer);
  return buffer;
}

// The patterns are ours: a number and a name, in the order the entry names them.
std::string NumberAndName(int16_t entry, int32_t n, const std::string& name) {
  char out[1200];
  std::snprintf(out, sizeof out, GetLocalizedString(res::ExportAndNetworkTexts, entry).c_str(), n,
                name.c_str());
  return out;
}
std::string NameAndNumber(int16_t entry, const std::string& name, int32_t n) {
  char out[1200];
  std::snprintf(out, sizeof out, GetLocalizedString(res::ExportAndNetworkTexts, entry).c_str(),
                name.c_str(), n);
  return out;
}
// Chooses between the singular and the plural entry: a series with 1 child uses entry 41, one with
// 3 uses entry 42. Zero counts as plural. Both patterns get the name first and the number second.
std::string Counted(int16_t one, int16_t many, const std::string& name, int32_t n) {
  return n == 1 ? NameAndNumber(one, name, n) : NameAndNumber(many, name, n);
}

// Tells whether the sequence's frames may be exported: there must be at least one frame, and no
// frame may carry a flag from the mask.
bool Exportable(dk_SequenceBase* seq) {
  if (!seq || seq->GetFrameCount() <= 0) return false;
  // Without preferences, or without a record in them, the relaxed rule holds.
  const bool relaxed =
      gPrefs == nullptr || !gPrefs->HasRecord() || gPrefs->Record().cineReadinessMode == 1;
  // The relaxed mask leaves out bit 0x20, so a frame with only that flag does not stop the export.
  // The strict mask has all bits set, so any flag does.
  const int32_t mask = relaxed ? ~kRelaxedFlag : ~0;
  return seq->CountFramesWithFlags(mask) == 0;
}

// Opens the exporter of `position` (in the Format menu's order) when it is not the open one,
// with the settings kept from the last graphics export.
void ChooseGraphicsExporter(zut_ExportSettings* s, const std::vector<ExporterEntry>& list,
                            int32_t position) {
  if (position < 1 || position > static_cast<int32_t>(list.size())) return;
  if (position == s->graphicsPosition && s->graphicsInstance) return;
  const ExporterEntry& entry = list[ExportFormatsByName(list)[position - 1]];
  if (s->graphicsInstance)
    (void)media::CloseComponent(s->graphicsInstance);  // closed even on error
  s->graphicsInstance = nullptr;
  s->graphicsEntry = entry;
  if (media::OpenAComponent(entry.component, &s->graphicsInstance) != media::noErr)
    s->graphicsInstance = nullptr;
  s->graphicsPosition = position;
  if (!s->graphicsInstance || gPrefs == nullptr) return;
  if (media::QTAtomContainer kept = gPrefs->GetImageExportSettings()) {
    // Settings of another format that this exporter does not take leave its own defaults.
    (void)media::GraphicsExportSetSettingsFromAtomContainer(s->graphicsInstance, kept);
    (void)media::QTDisposeAtomContainer(kept);  // freed even on error
  }
}

// Proposes an output name from the current file's name, or from the sequence's title when there is
// no file name. For "/data/scan.01.dcm" and frame 12 the result is "scan.01_12": the folders go
// first, then the last extension, then the frame number is added.
std::string CurrentName(const zut_ExportSettings& s) {
  std::string name;
  dk_ImageFile* file = s.sequence ? s.sequence->GetCurrentFile() : nullptr;
  if (dk_ImageSource* source = file ? file->GetImageSource() : nullptr) {
    name = source->GetLongFileName();
    // The folders are removed before the dot is searched, so a dot in a folder name cannot be
    // taken for the start of an extension.
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    // A dot in first place is kept, since cutting there would leave an empty name: ".scan" stays
    // as it is.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
  }
  if (name.empty()) name = Title(s.sequence);
  if (s.scope == kExportScopeFrame) name += "_" + std::to_string(s.currentFrame);
  return name;
}

}  // namespace

// Returns the exporter's place in the Format menu, counted from 1, and not its index in entries.
// With entries in the order PNG, BMP and a menu sorted by name, BMP is at position 1. The answer 0
// means the component is not in the list.
int32_t FindExporterPosition(const std::vector<ExporterEntry>& entries,
                             media::Component component) {
  const std::vector<size_t> order = ExportFormatsByName(entries);
  for (size_t i = 0; i < order.size(); ++i)
    if (entries[order[i]].component == component) return static_cast<int32_t>(i + 1);
  return 0;
}

// Builds the sentence under the scope buttons. It climbs from the sequence through its parents to
// series, study and patient, and a level that is not there gives an empty text instead of a
// failure.
std::string DescribeExportScope(const zut_ExportSettings& s) {
  dk_SequenceBase* seq = s.sequence;
  if (!seq) return {};
  const bool files = s.listMode == kListModeFiles;
  dk_DicomBaseElem* series = seq->Parent();
  dk_DicomBaseElem* study = series ? series->Parent() : nullptr;
  dk_DicomBaseElem* patient = study ? study->Parent() : nullptr;
  dk_DicomBaseElem* root = seq->GetRoot();
  switch (s.scope) {
    case kExportScopeFrame:
      return NumberAndName(files ? 52 : 38, s.currentFrame, Title(seq));
    case kExportScopeFile:
    case kExportScopeSequence:
      return files ? Counted(53, 54, Title(seq), seq->GetFrameCount())
                   : Counted(39, 40, Title(seq), seq->GetFrameCount());
    case kExportScopeSeries:
      return series ? Counted(41, 42, Title(series), series->ChildCount()) : std::string();
    case kExportScopeStudy:
      return study ? Counted(43, 44, Title(study), study->CountGrandchildren()) : std::string();
    case kExportScopePatient: {
      if (!patient) return {};
      int32_t n = 0;
      // The argument of GetDescendantCount grows with the distance to the sequences: 1 from a
      // study here, 2 from a patient below. ExportSummaryText counts in the same way, and the two
      // must agree or the dialog would show two different numbers.
      for (dk_DicomBaseElem* st = patient->FirstChild(); st; st = st->Next())
        n += st->GetDescendantCount(1);
      return Counted(45, 46, Title(patient), n);
    }
    case kExportScopeAllPatients: {
      if (!root) return {};
      int32_t n = 0;
      for (dk_DicomBaseElem* p = root->FirstChild(); p; p = p->Next())
        n += p->GetDescendantCount(2);
      const int32_t patients = root->ChildCount();
      // Three patterns with different arguments: entry 49 takes the number of patients and then
      // the total, entry 48 takes only the total, and entry 47 is a fixed text for a total of one.
      if (patients > 1) {
        char out[600];
        std::snprintf(out, sizeof out, GetLocalizedString(res::ExportAndNetworkTexts, 49).c_str(),
                      patients, n);
        return out;
      }
      if (n == 1) return GetLocalizedString(res::ExportAndNetworkTexts, 47);
      char out[600];
      std::snprintf(out, sizeof out, GetLocalizedString(res::ExportAndNetworkTexts, 48).c_str(), n);
      return out;
    }
    case kExportScopeMarked: {
      // The marked sequences are counted from the root, so they may belong to other patients than
      // the current sequence does. Without a root the count is 0, which uses the plural text.
      const int32_t n = root ? root->CountMarkedSequences() : 0;
      if (n == 1) return GetLocalizedString(res::ExportAndNetworkTexts, 50);
      char out[600];
      std::snprintf(out, sizeof out, GetLocalizedString(res::ExportAndNetworkTexts, 51).c_str(), n);
      return out;
    }
    case kExportScopeFolder:
      return series ? Counted(55, 56, Title(series), series->CountNonFolderChildren())
                    : std::string();
    default:
      return {};
  }
}

// The hook is called with the finished dialog, right before it starts to run modally. Passing an
// empty function removes it.
void SetExportDialogHook(std::function<void(CP_Dialog&)> hook) { DialogHook() = std::move(hook); }
// An installed chooser replaces both the folder dialog and the save dialog in AskForExportOutput.
// An empty function brings the two dialogs back.
void SetExportOutputChooser(ExportOutputChooser chooser) { OutputChooser() = std::move(chooser); }

// Gives the size in pixels before scaling. A crop rectangle without area means that the whole
// image is exported, a rule kept throughout the dialog. A crop with top 10, left 20, bottom 110
// and right 220 gives 200 by 100. Both pointers must be valid.
void ExportBaseSize(const zut_ExportSettings& s, int32_t* width, int32_t* height) {
  const media::Rect& c = s.cropRect;
  const bool cropped = c.top < c.bottom && c.left < c.right;
  *width = cropped ? c.right - c.left : s.imageWidth;
  *height = cropped ? c.bottom - c.top : s.imageHeight;
}

std::string ExportPrintSizeText(const zut_ExportSettings& s, bool resolutionSettable) {
  int32_t w = 0, h = 0;
  ExportBaseSize(s, &w, &h);
  const double scale = media::Fix2X(s.scale);
  // The stored resolution counts only when the exporter can take one and the value is positive,
  // which also keeps the division below away from zero.
  const double hr =
      resolutionSettable && s.horizontalResolution > 0 ? s.horizontalResolution : kScreenResolution;
  const double vr =
      resolutionSettable && s.verticalResolution > 0 ? s.verticalResolution : kScreenResolution;
  // Pixels after scaling divided by dots per inch: 720 pixels at scale 0.5 and 72 dpi make 5
  // inches, which the text also gives as 12.7 centimetres.
  const double inchesW = w * scale / hr, inchesH = h * scale / vr;
  char out[300];
  // The pattern takes four floating point values: width and height in inches, then width and
  // height in centimetres.
  std::snprintf(out, sizeof out, Text(kPrintSizeEntry).c_str(), inchesW, inchesH,
                inchesW * kCentimetresPerInch, inchesH * kCentimetresPerInch);
  return out;
}

// Says in one line what will be exported: the number of images, files or sequences, followed by
// the crop, scale and resolution when they differ from the defaults. The dialog shows it under the
// tabs, and AskForExportOutput uses it as the message of the output question.
std::string ExportSummaryText(const zut_ExportSettings& s) {
  dk_SequenceBase* seq = s.sequence;
  const bool files = s.listMode == kListModeFiles;
  std::string text;
  if (s.scope == kExportScopeFrame) {
    text = Text(kOneFrameEntry);
  } else {
    dk_DicomBaseElem* series = seq ? seq->Parent() : nullptr;
    dk_DicomBaseElem* study = series ? series->Parent() : nullptr;
    dk_DicomBaseElem* patient = study ? study->Parent() : nullptr;
    dk_DicomBaseElem* root = seq ? seq->GetRoot() : nullptr;
    // Stays 0 when a level above the sequence is missing, and the plural text is then used with 0.
    int32_t n = 0;
    switch (s.scope) {
      case kExportScopeFile:
      case kExportScopeSequence:
        n = 1;
        break;
      case kExportScopeSeries:
        n = series ? series->ChildCount() : 0;
        break;
      case kExportScopeStudy:
        for (dk_DicomBaseElem* e = study ? study->FirstChild() : nullptr; e; e = e->Next())
          n += e->ChildCount();
        break;
      case kExportScopePatient:
        for (dk_DicomBaseElem* e = patient ? patient->FirstChild() : nullptr; e; e = e->Next())
          n += e->GetDescendantCount(1);
        break;
      case kExportScopeAllPatients:
        for (dk_DicomBaseElem* e = root ? root->FirstChild() : nullptr; e; e = e->Next())
          n += e->GetDescendantCount(2);
        break;
      case kExportScopeMarked:
        n = root ? root->CountMarkedSequences() : 0;
        break;
      case kExportScopeFolder:
        n = series ? series->CountNonFolderChildren() : 0;
        break;
      default:
        break;
    }
    if (n == 1) {
      text = Text(files ? kOneFileEntry : kOneSequenceEntry);
    } else {
      text = Formatted(files ? kFilesEntry : kSequencesEntry, n);
    }
  }
  // Each addition appears only when it says something: a crop with an area, a scale other than 1,
  // a resolution other than 72. A scale of 32768 in 16.16 adds the scale text with 50.
  const media::Rect& c = s.cropRect;
  if (c.top < c.bottom && c.left < c.right) text += Text(kCroppedEntry);
  if (s.scale != media::fixed1)
    text += Formatted(kScaledEntry, RoundHalfAway(media::Fix2X(s.scale) * 100.0));
  // Only the horizontal value is shown. ResolutionEnded sets both directions to the same number.
  if (s.horizontalResolution != kScreenResolution)
    text += Formatted(kDpiEntry, RoundHalfAway(s.horizontalResolution));
  return text;
}

// Lists the movie exporters that can serve the given movie, in the form the Format menu needs. The
// movie may be null, as it is when the current file is not a DICOM file of several frames; the
// request then says so through hasMovie.
std::vector<ExporterEntry> ListExportMovieFormats(media::Movie movie) {
  MovieExportRequest request;
  request.flags = kMovieExportFromProceduresFlag | kMovieExportValidatesMovieFlag;
  request.subTypes.assign(std::begin(kMovieSubtypes), std::end(kMovieSubtypes));
  request.hasMovie = movie != nullptr;
  request.movieHasMediaType = [movie](media::FourCC mediaType) {
    // Tracks are counted from 1 in this interface, hence the start and the inclusive end. A null
    // movie has no media type.
    for (int32_t i = 1; movie != nullptr && i <= media::GetMovieTrackCount(movie); ++i) {
      media::Media m = media::GetTrackMedia(media::GetMovieIndTrack(movie, i));
      if (m != nullptr && media::GetMediaHandlerType(m) == mediaType) return true;
    }
    return false;
  };
  request.exporterAcceptsMovie = [movie](media::ComponentInstance exporter) {
    // An exporter accepts the movie only when the call succeeds and also sets the flag, so a
    // failed validation counts as a refusal.
    bool valid = false;
    return media::MovieExportValidate(exporter, movie, nullptr, &valid) == media::noErr && valid;
  };
  std::vector<ExporterEntry> out;
  for (const ExporterRecord& r : ListMovieExportersForMovie(request)) {
    const media::Component c = r.component;
    media::ComponentDescription cd{};
    std::string name, info;
    // An exporter that cannot describe itself has no name to show in the menu and is left out.
    if (media::GetComponentInfo(c, &cd, &name, &info) != media::noErr) continue;
    ExporterEntry e;
    e.component = c;
    e.type = cd.componentType;
    e.subtype = cd.componentSubType;
    e.manufacturer = cd.componentManufacturer;
    e.flags = cd.componentFlags;
    // The names are stored as Pascal strings, so anything beyond 255 bytes is cut.
    PutPascal(e.name, name);
    PutPascal(e.info, info);
    out.push_back(e);
  }
  return out;
}

// --- zut_ExportDlog

zut_ExportDlog::zut_ExportDlog(zut_ExportSettings* settings) : s_(settings) {}

zut_ExportDlog::~zut_ExportDlog() {
  // A group is still null when RunExportDialog returned before its page was built. The opened
  // exporters are not closed here, because they belong to the settings and the export needs them
  // afterwards.
  for (auto* group : {scopeGroup_.get(), kindGroup_.get(), rangeGroup_.get(), selectGroup_.get()})
    if (group) group->RemoveListener(this);
  if (thumb_) thumb_->RemoveListener(this);
  // The thumbnail's view belongs to the dialog's panes: they go first.
  dialog_.reset();
  thumb_.reset();
}

// Answers noErr when the user confirms with an open exporter and userCanceledErr when the dialog
// is left otherwise. A missing sequence, file, image source or graphics format gives paramErr
// before anything is shown, as does a chosen exporter that could not be opened at the end.
OSErr zut_ExportDlog::RunExportDialog() {
  if (!s_ || !s_->sequence) return media::paramErr;
  graphics_ = ListExportGraphicsFormats();
  if (graphics_.empty()) return media::paramErr;
  dk_SequenceBase* seq = s_->sequence;
  if (!seq->GetCurrentFile()) return media::paramErr;
  // A file of several frames is also a movie, through the DICOM movie importer: the movie
  // exporters are asked whether they can write it, and their dialogs show its frame rate.
  dk_ImageSource* current = seq->GetCurrentFile()->GetImageSource();
  if (!current) return media::paramErr;
  auto* source = dynamic_cast<zut_ImageSource*>(current);
  int32_t sourceFrames = 0;
  // The movie is asked for only when the frame count could be read and is at least 2. A failure to
  // get the movie then ends the dialog, because the movie formats could not be judged.
  if (source && source->IsDicomSource() && source->GetFrameCount(&sourceFrames) == media::noErr &&
      sourceFrames >= 2) {
    if (const OSErr err = source->GetMovie(&sourceMovie_); err != media::noErr) return err;
  }
  // A negative value means that the duration has not been asked for yet. ExporterOptions fetches
  // it when it is first needed.
  movieDuration_ = -1;
  // A movie needs a movie exporter and someone to run it; until then only frames are offered.
  if (HasMovieExportRunner()) movies_ = ListExportMovieFormats(sourceMovie_);
  // Has to be set before the pages are built, since it decides which table of scope buttons is
  // used.
  files_ = s_->listMode == kListModeFiles;

  // The formats start on those of the last export, else JPEG and AVI (or the first movie
  // format present).
  const bool stored = gPrefs != nullptr && gPrefs->HasRecord();
  // A stored type of 0 means that nothing was kept, and the default stays.
  media::FourCC graphicsWanted = kJpeg, movieWanted = kAvi;
  if (stored && gPrefs->Record().imageExporterType != 0)
    graphicsWanted = gPrefs->Record().imageExporterType;
  if (stored && gPrefs->Record().movieExporterType != 0)
    movieWanted = gPrefs->Record().movieExporterType;
  auto positionOf = [](const std::vector<ExporterEntry>& list, media::FourCC wanted,
                       media::FourCC fallback) {
    // The whole list is searched for the wanted subtype before the fallback gets a turn. If the
    // stored format is no longer installed and JPEG is third in the menu, the answer is 3.
    for (media::FourCC subtype : {wanted, fallback})
      for (const ExporterEntry& e : list)
        if (e.subtype == subtype) return FindExporterPosition(list, e.component);
    // With neither subtype present the first item is taken, and an empty list gives 0, which
    // ChooseExporter refuses.
    return list.empty() ? 0 : 1;
  };
  s_->graphicsPosition = positionOf(graphics_, graphicsWanted, kJpeg);
  s_->moviePosition = positionOf(movies_, movieWanted, kAvi);
  // The start positions are kept aside while the settings' positions are set to 0. ChooseExporter
  // does nothing when the position is already the current one, so without the 0 no exporter would
  // be opened.
  const int32_t graphicsStart = s_->graphicsPosition, movieStart = s_->moviePosition;
  // Opened by the first store, so that the stored settings reach the exporter.
  s_->graphicsPosition = s_->moviePosition = 0;

  if (seq->GetUltrasoundRegions() != nullptr && seq->GetUltrasoundRegionCount() > 0) {
    const UltrasoundRegion* r = seq->GetUltrasoundRegions();
    // Copied into the dialog, so that the menu items and the regions that CropChosen looks up come
    // from the same list.
    regions_.assign(r, r + seq->GetUltrasoundRegionCount());
  }
  if (dk_FrameInfo* f = seq->GetFrameInfo(s_->currentFrame)) {
    const media::Rect crop = f->GetCropRect();
    // Decides whether the crop menu offers the crop the user has set on this frame in the viewer.
    // A rectangle without area counts as none.
    hasUserCrop_ = crop.top < crop.bottom && crop.left < crop.right;
  }

  dk_DicomBaseElem* root = seq->GetRoot();
  // With nothing marked the Marked button would be chosen but disabled, so the scope is widened to
  // all patients before the page is built.
  if (s_->scope == kExportScopeMarked && !(root && root->CountMarkedSequences() > 0))
    s_->scope = kExportScopeAllPatients;

  // The measured button width may not be set yet, and 80 is used then.
  const int32_t bw = gButtonWidth > 0 ? gButtonWidth : 80;
  const int32_t bh = DialogButtonHeight();
  dialog_ = std::make_unique<CP_Dialog>(nullptr, GetFrontWindow(), 80, 100, kDialogWidth,
                                        kDialogHeight, Text(kTitleEntry));
  CP_Dialog& d = *dialog_;
  CP_Pane* pane = d.GetRootPane();
  // The order of these titles fixes the page numbers used throughout: 1 for the source, 2 for the
  // details, 3 for the crop. Refresh and RefreshCurrentPage depend on it.
  tabs_ = pane->MakeSubPane<CP_TabbedView>(
      CP_Frame{kMargin, kMargin, kDialogWidth - 2 * kMargin, kTabsHeight},
      std::vector<std::string>{Shown(kSourceTabEntry), Shown(kDetailsTabEntry),
                               Shown(kCropTabEntry)},
      kTabMessage);
  tabs_->AddListener(this);
  BuildSourcePage(tabs_->GetPage(1));
  BuildDetailsPage(tabs_->GetPage(2));
  if (const OSErr err = BuildCropPage(tabs_->GetPage(3)); err != media::noErr) {
    // Both ways out after the listener was added take it off the tabs again. The groups and the
    // thumbnail are left to the destructor.
    tabs_->RemoveListener(this);
    return err;
  }
  const int32_t buttonsTop = kDialogHeight - kMargin - bh;
  summary_ = pane->MakeSubPane<zut_StaticText>(
      CP_Frame{kMargin + kTabsHeight + 8, kMargin, kDialogWidth - 2 * kMargin, 16}, "");
  auto* cancel =
      d.MakeControl<CP_PushButton>(CP_ControlFrame{buttonsTop, kDialogWidth - kMargin - bw, bw, bh},
                                   Text(kCancelEntry), CP_Dialog::kCancel);
  auto* ok = d.MakeControl<CP_PushButton>(
      CP_ControlFrame{buttonsTop, kDialogWidth - kMargin - 2 * bw - 12, bw, bh}, Text(kExportEntry),
      CP_Dialog::kOK);
  d.SetDefaultButton(ok);
  d.SetCancelButton(cancel);

  // The requested scope's button and the kind of the last export, then the first store opens
  // the exporter of each kind.
  tabs_->SetCurrentTab(1, false);
  // The buttons must show the settings before the first store, because Refresh(1) below reads them
  // back. With no scope button chosen, StoreSourcePage would write kExportScopeNone.
  RefreshSourcePage();
  // The dialog starts on movies only when the last export was a movie and a movie format is
  // available. In all other cases it starts on single frames.
  if (movies_.empty() || (stored && gPrefs->Record().lastExportWasImages == 1) || !stored) {
    kindGroup_->SetChosen(framesButton_);
  } else {
    kindGroup_->SetChosen(moviesButton_);
  }
  if (!movies_.empty()) {
    // Both exporters are opened in advance, so switching between frames and movies finds one
    // ready. The kind set here is temporary: Refresh(1) takes the real one from the kind buttons.
    s_->exportFrames = false;
    ChooseExporter(false, movieStart);
  }
  s_->exportFrames = true;
  ChooseExporter(true, graphicsStart);
  // The tag records which kind of format the popup lists. StoreSourcePage must know this before it
  // reads the popup's value as a position.
  formatTag_ = FillGraphicsFormatPopup(format_, graphics_);
  format_->SetValue(s_->graphicsPosition, false);
  Refresh(1);
  // Refresh redraws only the visible page, so the other two are filled here once before the dialog
  // opens.
  RefreshDetailsPage();
  RefreshCropPage();
  RefreshTexts();
  if (DialogHook()) DialogHook()(d);

  // Stands for every way of leaving the dialog other than the Export button.
  OSErr result = media::userCanceledErr;
  // The exporters' own dialogs must not offer the viewer's brightness and contrast as an
  // effect of theirs; it is there again for the export.
  (void)dicom::UnregisterBrightnessContrast();  // one still in use stays registered
  // While this call runs, the work is done by ListenToMessage. It returns when the dialog is
  // closed.
  const int32_t message = d.RunModal();
  // Registered again for the export; a failure is told where the export needs the effect.
  (void)dicom::RegisterBrightnessContrast();
  if (message == CP_Dialog::kOK) {
    // Whatever the user typed last counts, also without leaving the field.
    StoreSourcePage();
    // Comes after the Source page, since with a single frame as the scope it leaves the frame
    // range and the selection alone.
    StoreDetailsPage();
    // An exporter that failed to open leaves a null instance, and the export cannot go on without
    // one for the chosen kind.
    const bool open =
        s_->exportFrames ? s_->graphicsInstance != nullptr : s_->movieInstance != nullptr;
    result = open ? media::noErr : media::paramErr;
  }
  tabs_->RemoveListener(this);
  return result;
}

// Sorts the messages from all pages. Messages known by their family or sender are handled first
// and return, and what is left is told apart by its code.
void zut_ExportDlog::ListenToMessage(const CP_Message& m) {
  // Changing the tab stores nothing; the new page is drawn from the settings, which earlier
  // messages have already brought up to date.
  if (m.family == kit_msg::TabChosen) {
    RefreshCurrentPage();
    RefreshTexts();
    return;
  }
  if (m.family == kit_msg::PaneEvent && m.code == zut_AutoApplyTxtField::kEndEdit) {
    // The end-of-edit code belongs to zut_AutoApplyTxtField, and that is what allows the cast. A
    // field not named below is ignored.
    auto* field = static_cast<zut_AutoApplyTxtField*>(m.sender);
    if (field == from_ || field == to_ || field == count_ || field == length_) {
      // Names page 2 outright instead of passing 0, so the typed numbers are stored even if
      // another tab is current when the edit ends.
      Refresh(2);
    } else if (field == resolution_) {
      ResolutionEnded();
    } else if (field == width_ || field == height_ || field == percent_) {
      ScaleEnded(field);
    }
    return;
  }
  if (m.sender == thumb_.get() && IsNotice(m, ThumbNotice::CropDrawn)) {
    CropDrawn();
    return;
  }
  switch (m.code) {
    case kChanged:
      Refresh(0);
      break;
    case kOptions:
      (void)ExporterOptions();  // a cancelled or failed dialog leaves the settings as they were
      break;
    case kCropChoice:
      // Without the popup the item is 0, which CropChosen treats like an unknown item.
      CropChosen(cropChoice_ ? cropChoice_->GetValue() : 0);
      break;
    default:
      break;
  }
}

// Stores one page into the settings and then redraws the visible one. Code 0 means the current
// tab, 1 the source and 2 the details. Page 3 has no store step, since its handlers write each
// change straight into the settings.
void zut_ExportDlog::Refresh(int32_t code) {
  if (code == 0) code = tabs_ ? tabs_->GetCurrentTab() : 1;
  if (code == 1) StoreSourcePage();
  if (code == 2) StoreDetailsPage();
  RefreshCurrentPage();
  RefreshTexts();
}

void zut_ExportDlog::RefreshCurrentPage() {
  switch (tabs_ ? tabs_->GetCurrentTab() : 1) {
    case 2:
      RefreshDetailsPage();
      break;
    case 3:
      RefreshCropPage();
      break;
    default:
      RefreshSourcePage();
      break;
  }
}

void zut_ExportDlog::RefreshTexts() {
  if (description_) description_->SetText(DescribeExportScope(*s_));
  if (summary_) summary_->SetText(ExportSummaryText(*s_));
}

// --- Source and Format

void zut_ExportDlog::BuildSourcePage(CP_Pane* page) {
  const ScopeButton* table = files_ ? kFileListButtons : kPatientListButtons;
  // Must equal the length of the chosen table, because the loop below reads that many entries from
  // it.
  const int32_t count = files_ ? 3 : 7;
  const int32_t w = page->GetLocalFrame().width;
  const int32_t m = kPageMargin, c = kPageMargin + kLabelWidth;
  page->MakeSubPane<zut_StaticText>(CP_Frame{m, m, kLabelWidth - 8, 16}, Text(kWhatEntry));
  scopeGroup_ = std::make_unique<zut_RadioButtonGroup>();
  for (int32_t i = 0; i < count; ++i) {
    // The first four buttons form the left column and the others the right one: button 5, counted
    // from 0, goes to column 1, row 1.
    const int32_t column = i < 4 ? 0 : 1, row = i < 4 ? i : i - 4;
    auto* b = page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 18 * row, c + 190 * column, 186, 16},
                                                Text(table[i].entry));
    scopeGroup_->AddButton(b);
    scopes_.push_back(b);
  }
  scopeGroup_->SetMessage(kChanged);
  scopeGroup_->AddListener(this);
  description_ = page->MakeSubPane<zut_StaticText>(CP_Frame{m + 78, c + 4, w - m - c - 4, 32}, "");
  page->MakeSubPane<zut_SeparatorLine>(CP_Frame{m + 116, m, w - 2 * m, 4});

  page->MakeSubPane<zut_StaticText>(CP_Frame{m + 132, m, kLabelWidth - 8, 16}, Text(kAsEntry));
  kindGroup_ = std::make_unique<zut_RadioButtonGroup>();
  framesButton_ =
      page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 132, c, 130, 16}, Text(kFramesEntry));
  moviesButton_ =
      page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 132, c + 190, 130, 16}, Text(kMoviesEntry));
  kindGroup_->AddButton(framesButton_);
  kindGroup_->AddButton(moviesButton_);
  // With no movie format, or no runner for movies, the button can be seen but not chosen.
  if (movies_.empty()) moviesButton_->Disable();
  kindGroup_->SetMessage(kChanged);
  kindGroup_->AddListener(this);
  page->MakeSubPane<zut_SeparatorLine>(CP_Frame{m + 156, m, w - 2 * m, 4});

  page->MakeSubPane<zut_StaticText>(CP_Frame{m + 176, m, kLabelWidth - 8, 16}, Text(kFormatEntry));
  // The menu starts empty. RunExportDialog fills it once the exporters are open, and
  // RefreshSourcePage fills it again when the kind changes.
  format_ = page->MakeSubPane<CP_PopupMenu>(CP_Frame{m + 172, c, 220, 20},
                                            std::make_shared<CP_Menu>(), kChanged);
  format_->AddListener(this);
  options_ = page->MakeSubPane<CP_PushButton>(CP_Frame{m + 171, c + 232, 100, 22},
                                              Text(kOptionsEntry), kOptions);
  options_->AddListener(this);
  exporterText_ = page->MakeSubPane<zut_StaticText>(CP_Frame{m + 200, c, w - m - c, 32}, "");
  appendSummary_ = page->MakeSubPane<CP_CheckBox>(CP_Frame{m + 238, c, w - m - c, 16},
                                                  Text(kAppendSummaryEntry), kChanged);
  appendSummary_->AddListener(this);
}

// Whether the resolution field has any effect. Movies never take one here, and the instance is
// tested for null before it is asked.
bool zut_ExportDlog::ResolutionSettable() const {
  return s_->exportFrames && s_->graphicsInstance &&
         media::ComponentFunctionImplemented(s_->graphicsInstance, kSetResolutionRequest);
}

// Draws the page from the settings: the chosen scope, which buttons can be used, the formats of
// the current kind, and the exporter's own settings as text.
void zut_ExportDlog::RefreshSourcePage() {
  dk_SequenceBase* seq = s_->sequence;
  const int32_t frames = seq->GetFrameCount();
  const bool exportable = Exportable(seq);
  const int32_t count = static_cast<int32_t>(scopes_.size());
  int32_t chosen = 0;
  switch (s_->scope) {
    case kExportScopeFile:
      chosen = 1;
      break;
    case kExportScopeSequence:
      // A sequence of one frame is shown as a single frame, because its own button is disabled
      // below. The next StoreSourcePage then writes the single-frame scope into the settings.
      chosen = frames > 1 ? 1 : 0;
      break;
    case kExportScopeSeries:
    case kExportScopeFolder:
      chosen = 2;
      break;
    case kExportScopeStudy:
    case kExportScopePatient:
    case kExportScopeAllPatients:
    case kExportScopeMarked:
      // Needs the scopes from study to marked to have consecutive values in this order: the study
      // goes to button 3, the patient to 4, all patients to 5 and the marked ones to 6.
      chosen = files_ ? 0 : s_->scope - kExportScopeStudy + 3;
      break;
    default:
      break;
  }
  if (chosen < count) scopeGroup_->SetChosen(scopes_[static_cast<size_t>(chosen)]);
  dk_DicomBaseElem* root = seq->GetRoot();
  const bool anyMarked = root && root->CountMarkedSequences() > 0;
  for (int32_t i = 0; i < count; ++i) {
    // Each button starts from whether the current sequence can be exported, and the special cases
    // follow. With one frame, a patient list disables the sequence button and a file list the
    // frame button, so the same image is not offered twice.
    bool enabled = exportable;
    if (i == 0) enabled = exportable && (!files_ || frames > 1);
    if (i == 1) enabled = exportable && (files_ || frames > 1);
    // The marked sequences may be others than the current one, so this button does not ask whether
    // the current one can be exported.
    if (!files_ && i == 6) enabled = anyMarked && frames > 0;
    EnablePane(false, scopes_[static_cast<size_t>(i)], enabled);
  }

  // The Format popup lists the exporters of the chosen kind.
  if (s_->exportFrames && formatTag_ != kGraphicsFormatTag) {
    formatTag_ = FillGraphicsFormatPopup(format_, graphics_);
    if (s_->graphicsPosition >= 1 && s_->graphicsPosition <= format_->GetMenu()->CountItems())
      format_->SetValue(s_->graphicsPosition, false);
  } else if (!s_->exportFrames && formatTag_ != kMovieFormatTag && !movies_.empty()) {
    formatTag_ = FillMovieFormatPopup(format_, movies_);
    if (s_->moviePosition >= 1 && s_->moviePosition <= format_->GetMenu()->CountItems())
      format_->SetValue(s_->moviePosition, false);
  }
  bool optionsEnabled = false;
  std::string settingsText;
  bool summaryEnabled = false;
  if (!s_->exportFrames && s_->movieInstance) {
    optionsEnabled =
        media::ComponentFunctionImplemented(s_->movieInstance, kMovieUserDialogRequest);
    // The summary can be appended only to a QuickTime movie of a sequence with DICOM annotations.
    summaryEnabled = s_->hasDicomAnnotations && s_->movieEntry.subtype == kQuickTimeMovie;
    media::QTAtomContainer settings = nullptr;
    if (media::MovieExportGetSettingsAsAtomContainer(s_->movieInstance, &settings) ==
            media::noErr &&
        settings) {
      (void)DescribeMovieExportSettings(settings, &settingsText);  // else no settings text
      (void)media::QTDisposeAtomContainer(settings);               // freed even on error
    }
  } else if (s_->exportFrames && s_->graphicsInstance) {
    optionsEnabled =
        media::ComponentFunctionImplemented(s_->graphicsInstance, kRequestSettingsRequest);
    media::Handle text = nullptr;
    if (media::ComponentFunctionImplemented(s_->graphicsInstance, kSettingsAsTextRequest) &&
        media::GraphicsExportGetSettingsAsText(s_->graphicsInstance, &text) == media::noErr &&
        text) {
      // The handle gives a size along with its bytes, so the text is copied by length and
      // SettingsLine deals with any zero byte in it.
      settingsText = SettingsLine(std::string(reinterpret_cast<const char*>(*text),
                                              static_cast<size_t>(media::GetHandleSize(text))));
    }
    // Freed outside the condition above, so a handle that came with an error or was not used is
    // released too.
    if (text) media::DisposeHandle(text);
  }
  EnablePane(false, options_, optionsEnabled);
  exporterText_->SetText(settingsText);
  // A disabled box is shown as off, but the user's choice stays in the settings and returns when
  // the box can be used again.
  appendSummary_->SetValue(
      summaryEnabled && s_->appendSummary ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  SetPaneEnabled(false, appendSummary_, summaryEnabled);
}

// Makes the exporter at the given menu position the open one of its kind. Positions count from 1;
// one outside the list, as with an empty movie list, changes nothing.
void zut_ExportDlog::ChooseExporter(bool frames, int32_t position) {
  const std::vector<ExporterEntry>& list = frames ? graphics_ : movies_;
  int32_t& current = frames ? s_->graphicsPosition : s_->moviePosition;
  // The position is also updated when opening fails, so the later refreshes return here and do not
  // try the same exporter again.
  if (position == current || position < 1 || position > static_cast<int32_t>(list.size())) return;
  // The menu is sorted by name while the list is not. With a name order of 2, 0, 1, position 2
  // means list[0].
  const ExporterEntry& entry = list[ExportFormatsByName(list)[static_cast<size_t>(position - 1)]];
  media::ComponentInstance& instance = frames ? s_->graphicsInstance : s_->movieInstance;
  // The old instance is closed and cleared before the new one is opened, so a failed opening
  // leaves null and not a closed instance.
  if (instance) (void)media::CloseComponent(instance);  // closed even on error
  instance = nullptr;
  (frames ? s_->graphicsEntry : s_->movieEntry) = entry;
  if (media::OpenAComponent(entry.component, &instance) != media::noErr) instance = nullptr;
  current = position;
  if (!instance || gPrefs == nullptr) return;
  if (frames) {
    // One container is kept for all the image formats, while the movie settings further down are
    // kept for each subtype.
    if (media::QTAtomContainer kept = gPrefs->GetImageExportSettings()) {
      // Settings of another format that this exporter does not take leave its own defaults.
      (void)media::GraphicsExportSetSettingsFromAtomContainer(instance, kept);  // see above
      (void)media::QTDisposeAtomContainer(kept);  // freed even on error
    }
  } else if (media::Handle kept = gPrefs->GetMovieExportSettings(entry.subtype)) {
    media::QTAtomContainer container = nullptr;
    // The kept bytes are turned into a container first. If that fails, the exporter stays on its
    // own defaults.
    if (media::QTNewAtomContainerFromBytes(*kept, media::GetHandleSize(kept), &container) ==
            media::noErr &&
        container) {
      // Taken as far as it goes.
      (void)media::MovieExportSetSettingsFromAtomContainer(instance, container);
      (void)media::QTDisposeAtomContainer(container);  // freed even on error
    }
    // The handle from the preferences is released here in either case; the container made from it
    // has been disposed of above.
    media::DisposeHandle(kept);
  }
}

// Reads the page into the settings and opens another exporter if the format has changed. It must
// not run before the buttons show the settings.
void zut_ExportDlog::StoreSourcePage() {
  const ScopeButton* table = files_ ? kFileListButtons : kPatientListButtons;
  // Positions count from 1, so the table index is one less. With no button chosen the scope
  // becomes kExportScopeNone.
  const int32_t at = scopeGroup_->GetChosenPosition();
  s_->scope = at >= 1 && at <= static_cast<int32_t>(scopes_.size()) ? table[at - 1].scope
                                                                    : kExportScopeNone;
  s_->exportFrames = kindGroup_->GetChosen() == framesButton_;
  // Right after the kind was switched the popup still lists the formats of the other kind, so its
  // value would be a wrong position. The tag tells this, and the position kept for the new kind is
  // used, or 1 if there is none.
  if (s_->exportFrames) {
    ChooseExporter(true, formatTag_ == kGraphicsFormatTag ? format_->GetValue()
                                                          : std::max(s_->graphicsPosition, 1));
  } else {
    ChooseExporter(false, formatTag_ == kMovieFormatTag ? format_->GetValue()
                                                        : std::max(s_->moviePosition, 1));
  }
  // A disabled box is drawn as off whatever the user wanted, so its value must not overwrite the
  // stored choice.
  if (appendSummary_->IsEnabled())
    s_->appendSummary = appendSummary_->GetValue() == CP_CheckBox::kOn;
}

// Opens the chosen exporter's own settings dialog. Nothing happens when the exporter is not open
// or has no such dialog; the button is disabled in that case.
OSErr zut_ExportDlog::ExporterOptions() {
  OSErr result = media::noErr;
  if (s_->exportFrames && s_->graphicsInstance &&
      media::ComponentFunctionImplemented(s_->graphicsInstance, kRequestSettingsRequest)) {
    result = media::GraphicsExportRequestSettings(s_->graphicsInstance);
  } else if (!s_->exportFrames && s_->movieInstance &&
             media::ComponentFunctionImplemented(s_->movieInstance, kMovieUserDialogRequest)) {
    // Asked for once and then kept, and 0 when there is no movie to measure.
    if (movieDuration_ < 0)
      movieDuration_ = sourceMovie_ != nullptr ? media::GetMovieDuration(sourceMovie_) : 0;
    bool canceled = false;
    result = media::MovieExportDoUserDialog(s_->movieInstance, sourceMovie_, nullptr, 0,
                                            movieDuration_, &canceled);
    // The movie exporter reports a cancelled dialog through a flag and not through its result, so
    // the flag is turned into the usual error code.
    if (result == media::noErr && canceled) result = media::userCanceledErr;
  }
  // Done after a cancel or a failure as well; it brings the settings text on the page in line with
  // what the exporter now holds.
  Refresh(0);
  return result;
}

// --- Details

void zut_ExportDlog::BuildDetailsPage(CP_Pane* page) {
  const int32_t m = kPageMargin, c = kPageMargin + kLabelWidth;
  // The labels on the left may take two lines.
  auto label = [&](int32_t top, int32_t left, int32_t width, int16_t entry) {
    return page->MakeSubPane<zut_StaticText>(CP_Frame{top, left, width, left == m ? 32 : 16},
                                             Text(entry));
  };
  // Boxes with three states start on the mixed one, which means that an item is exported as it is
  // shown in the viewer.
  auto box = [&](int32_t top, int32_t left, int16_t entry, bool threeState) -> CP_CheckBox* {
    const int32_t width = std::min(kColumn - 4, page->GetLocalFrame().width - left - m);
    CP_CheckBox* b = threeState ? page->MakeSubPane<zut_CheckBox>(CP_Frame{top, left, width, 16},
                                                                  Shown(entry), kChanged)
                                : page->MakeSubPane<CP_CheckBox>(CP_Frame{top, left, width, 16},
                                                                 Shown(entry), kChanged);
    if (threeState) b->SetValue(CP_CheckBox::kMixed, false);
    b->AddListener(this);
    return b;
  };
  auto field = [&](int32_t top, int32_t left, const std::string& text) {
    auto* f = page->MakeSubPane<zut_AutoApplyTxtField>(CP_Frame{top, left, 52, 20});
    f->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
    f->SetText(text);
    f->AddListener(this);
    return f;
  };
  label(m, m, kLabelWidth - 8, kIncludeEntry);
  // For these four boxes off means never, on means always, and mixed means as shown. BoxToInclude
  // and IncludeToBox do the translation.
  demographics_ = box(m, c, kDemographicsEntry, true);
  overlays_ = box(m, c + kColumn, kOverlaysEntry, true);
  scaleBox_ = box(m + 20, c, kScaleBoxEntry, true);
  userObjects_ = box(m + 20, c + kColumn, kUserObjectsEntry, true);
  label(m + 50, m, kLabelWidth - 8, kIgnoreEntry);
  // These four boxes name what to ignore, while the settings say what to apply. A checked box
  // therefore stores false, and both StoreDetailsPage and RefreshDetailsPage turn the value round.
  colorTable_ = box(m + 50, c, kColorTableEntry, false);
  mask_ = box(m + 50, c + kColumn, kMaskEntry, false);
  adjustments_ = box(m + 70, c, kAdjustmentsEntry, false);
  rotation_ = box(m + 70, c + kColumn, kRotationEntry, false);
  page->MakeSubPane<zut_SeparatorLine>(
      CP_Frame{m + 100, m, page->GetLocalFrame().width - 2 * m, 4});

  framesLabel_ = label(m + 120, m, kLabelWidth - 8, kFramesLabelEntry);
  rangeGroup_ = std::make_unique<zut_RadioButtonGroup>();
  allButton_ = page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 120, c, 80, 16}, Text(kAllEntry));
  fromButton_ = page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 144, c, 80, 16}, Text(kFromEntry));
  rangeGroup_->AddButton(allButton_);
  rangeGroup_->AddButton(fromButton_);
  rangeGroup_->SetChosen(allButton_);
  rangeGroup_->SetMessage(kChanged);
  rangeGroup_->AddListener(this);
  from_ = field(m + 142, c + 84, "");
  toLabel_ = label(m + 144, c + 144, 40, kToEntry);
  to_ = field(m + 142, c + 188, "");

  selectLabel_ = label(m + 180, m, kLabelWidth - 8, kExportFramesEntry);
  selectGroup_ = std::make_unique<zut_RadioButtonGroup>();
  const int16_t entries[] = {kSelectAllEntry, kOddEntry, kEvenEntry};
  for (int32_t i = 0; i < 3; ++i) {
    selects_.push_back(
        page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 180, c + 90 * i, 86, 16}, Text(entries[i])));
  }
  // The fourth choice has no text of its own, because the two number fields and the label beside
  // it form its wording.
  selects_.push_back(page->MakeSubPane<CP_RadioButton>(CP_Frame{m + 206, c, 20, 16}, ""));
  // The order of adding gives the positions 1 to 4 that StoreExportSelection expects: all, odd,
  // even, and a number out of every group.
  for (CP_RadioButton* b : selects_) selectGroup_->AddButton(b);
  selectGroup_->SetChosen(selects_[0]);
  selectGroup_->SetMessage(kChanged);
  selectGroup_->AddListener(this);
  count_ = field(m + 204, c + 24, "1");
  everyLabel_ = label(m + 206, c + 84, 56, kEveryEntry);
  length_ = field(m + 204, c + 144, "2");
}

namespace {
// A box that does not exist counts as mixed, so the item is exported as it is shown.
int32_t BoxToInclude(const CP_CheckBox* box) {
  if (!box) return kIncludeAsShown;
  switch (box->GetValue()) {
    case CP_CheckBox::kOff:
      return kIncludeNever;
    case CP_CheckBox::kOn:
      return kIncludeAlways;
    default:
      return kIncludeAsShown;
  }
}
// The reverse of BoxToInclude. Any value other than never and always gives the mixed state.
int32_t IncludeToBox(int32_t include) {
  return include == kIncludeNever    ? CP_CheckBox::kOff
         : include == kIncludeAlways ? CP_CheckBox::kOn
                                     : CP_CheckBox::kMixed;
}
}  // namespace

void StoreExportFrameRange(zut_ExportSettings* s, bool all, const std::string& fromText,
                           const std::string& toText) {
  if (all) {
    // The bounds are set to the whole sequence as well, so they hold useful values if the user
    // later switches to a range. Without a sequence the last frame is 0.
    s->allFrames = true;
    s->firstFrame = 1;
    s->lastFrame = s->sequence ? s->sequence->GetFrameCount() : 0;
    return;
  }
  s->allFrames = false;
  // An empty field keeps the stored bound, and both are read before either is changed.
  const int32_t to = toText.empty() ? s->lastFrame : LeadingNumber(toText);
  const int32_t from = fromText.empty() ? s->firstFrame : LeadingNumber(fromText);
  s->lastFrame = std::max(to, 1);
  // The first frame is not allowed past the last: 9 to 5 becomes 5 to 5, which is one frame. A
  // first frame of 0 becomes 1. The end of the sequence is not tested here, so a last frame beyond
  // it is stored as typed.
  s->firstFrame = from > 0 ? std::min(from, to) : 1;
}

// Sets exactly one of the four flags for a button from 1 to 4. The count and the length are
// touched only by the fourth button, so the others leave the earlier numbers for a later return to
// it.
void StoreExportSelection(zut_ExportSettings* s, int32_t button, const std::string& countText,
                          const std::string& lengthText) {
  s->selectAll = button == 1;
  s->selectOdd = button == 2;
  s->selectEven = button == 3;
  s->selectEvery = button == 4;
  if (button != 4) return;
  // The length is stored first because the count is limited by it: 5 out of every 3 becomes 3 out
  // of every 3. An empty field keeps its stored number, and 0 is raised to 1.
  if (!lengthText.empty()) s->everyLength = std::max(LeadingNumber(lengthText), 1);
  if (!countText.empty()) {
    const int32_t n = std::max(LeadingNumber(countText), 1);
    s->everyCount =
        static_cast<uint32_t>(n) > static_cast<uint32_t>(s->everyLength) ? s->everyLength : n;
  }
}

void zut_ExportDlog::StoreDetailsPage() {
  // Without DICOM annotations the matching boxes are disabled and drawn as off. Reading them would
  // store a choice the user never made, so fixed values are written.
  if (s_->hasDicomAnnotations) {
    s_->includeDemographics = BoxToInclude(demographics_);
    s_->includeScale = BoxToInclude(scaleBox_);
    s_->includeOverlays = BoxToInclude(overlays_);
    s_->applyMask = mask_->GetValue() == CP_CheckBox::kOff;
  } else {
    s_->includeDemographics = s_->includeScale = s_->includeOverlays = kIncludeNever;
    s_->applyMask = true;
  }
  s_->includeUserObjects = BoxToInclude(userObjects_);
  s_->applyColorTable = colorTable_->GetValue() == CP_CheckBox::kOff;
  s_->applyColorAdjustments = adjustments_->GetValue() == CP_CheckBox::kOff;
  s_->applyRotationFlips = rotation_->GetValue() == CP_CheckBox::kOff;
  // With a single frame the range and selection controls are disabled. Their stored values stay
  // untouched and return when a wider scope is chosen.
  if (s_->scope == kExportScopeFrame) return;
  if (CP_RadioButton* chosen = rangeGroup_->GetChosen())
    StoreExportFrameRange(s_, chosen == allButton_, from_->GetText(), to_->GetText());
  const int32_t button = selectGroup_->GetChosenPosition();
  if (button >= 1 && button <= 4)
    StoreExportSelection(s_, button, count_->GetText(), length_->GetText());
}

// The counterpart of StoreDetailsPage: it draws each control from the settings and disables those
// that have no meaning for the current scope or data.
void zut_ExportDlog::RefreshDetailsPage() {
  const bool dicom = s_->hasDicomAnnotations;
  demographics_->SetValue(dicom ? IncludeToBox(s_->includeDemographics) : CP_CheckBox::kOff, false);
  scaleBox_->SetValue(dicom ? IncludeToBox(s_->includeScale) : CP_CheckBox::kOff, false);
  overlays_->SetValue(dicom ? IncludeToBox(s_->includeOverlays) : CP_CheckBox::kOff, false);
  mask_->SetValue(dicom && !s_->applyMask ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  userObjects_->SetValue(IncludeToBox(s_->includeUserObjects), false);
  colorTable_->SetValue(s_->applyColorTable ? CP_CheckBox::kOff : CP_CheckBox::kOn, false);
  adjustments_->SetValue(s_->applyColorAdjustments ? CP_CheckBox::kOff : CP_CheckBox::kOn, false);
  rotation_->SetValue(s_->applyRotationFlips ? CP_CheckBox::kOff : CP_CheckBox::kOn, false);
  for (CP_Pane* b : {static_cast<CP_Pane*>(demographics_), static_cast<CP_Pane*>(scaleBox_),
                     static_cast<CP_Pane*>(overlays_), static_cast<CP_Pane*>(mask_)})
    EnablePane(false, b, dicom);

  const bool single = s_->scope == kExportScopeFrame;
  for (CP_RadioButton* b : {allButton_, fromButton_}) SetPaneEnabled(false, b, !single);
  SetPaneEnabled(false, framesLabel_, !single);
  if (!single) rangeGroup_->SetChosen(s_->allFrames ? allButton_ : fromButton_);
  // The two range fields can be used only when several frames are exported and a range was asked
  // for.
  const bool range = !single && !s_->allFrames;
  for (CP_Pane* p :
       {static_cast<CP_Pane*>(from_), static_cast<CP_Pane*>(toLabel_), static_cast<CP_Pane*>(to_)})
    EnablePane(false, p, range);
  if (!single) {
    // The fields are blank while all frames are chosen. When the user switches to a range of a
    // 30-frame sequence, the blank texts keep the stored 1 and 30, and the redraw then shows them.
    from_->SetText(s_->allFrames ? std::string() : std::to_string(s_->firstFrame));
    to_->SetText(s_->allFrames ? std::string() : std::to_string(s_->lastFrame));
  }

  for (CP_RadioButton* b : selects_) SetPaneEnabled(false, b, !single);
  SetPaneEnabled(false, selectLabel_, !single);
  if (!single) {
    // Has to follow the order of selects_. The first flag that is set wins.
    const bool flags[] = {s_->selectAll, s_->selectOdd, s_->selectEven, s_->selectEvery};
    for (size_t i = 0; i < 4; ++i) {
      if (flags[i]) {
        selectGroup_->SetChosen(selects_[i]);
        break;
      }
    }
  }
  const bool every = !single && s_->selectEvery;
  for (CP_Pane* p : {static_cast<CP_Pane*>(count_), static_cast<CP_Pane*>(everyLabel_),
                     static_cast<CP_Pane*>(length_)})
    EnablePane(false, p, every);
  if (!single) {
    // Blanked for the other choices only on the screen. The stored numbers remain and are shown
    // again when this choice comes back.
    count_->SetText(s_->selectEvery ? std::to_string(s_->everyCount) : std::string());
    length_->SetText(s_->selectEvery ? std::to_string(s_->everyLength) : std::string());
  }
}

// --- Crop and Scale

OSErr zut_ExportDlog::BuildCropPage(CP_Pane* page) {
  // Held aside and written back at the end, so building the page leaves the crop in the settings
  // as it was.
  const media::Rect kept = s_->cropRect;
  // The frame as it is shown, on which the user draws the crop.
  thumb_ = std::make_unique<zut_ThumbViewer>();
  OSErr err = thumb_->Create(page, CP_Frame{kPageMargin, kPageMargin, kThumbSize, kThumbSize});
  if (err != media::noErr) return err;
  std::unique_ptr<COffscreen> picture;
  // The preview is drawn for the scale of the view it goes into, so the thumbnail has to be
  // created first.
  err = RenderExportPreview(s_->currentFrame, s_->sequence, &picture,
                            thumb_->GetView()->GetBackingScale());
  if (err == media::noErr) err = thumb_->GetDocument().SetOffscreen(std::move(picture));
  if (err != media::noErr) return err;
  thumb_->GetView()->SetTool(kThumbCropTool);
  const media::Rect display = media::MakeRect(0, 0, s_->imageHeight, s_->imageWidth);
  // The earlier crop is put on the thumbnail before the listener is added, so setting it up is not
  // taken for a crop drawn by the user.
  if (kept.top < kept.bottom && kept.left < kept.right) thumb_->SetCropArea(kept, display);
  thumb_->AddListener(this);
  const int32_t m = kPageMargin;
  const int32_t x = m + kThumbSize + 16;
  const int32_t w = page->GetLocalFrame().width - x - m;
  auto label = [&](int32_t top, int32_t left, int32_t width, int16_t entry) {
    return page->MakeSubPane<zut_StaticText>(CP_Frame{top, left, width, kRowTextHeight},
                                             Text(entry));
  };
  // The values start after the widest of the labels before them in the interface language.
  int32_t valueColumn = kValueColumn;
  // Each label is built off the page just to measure it. The column starts at 138 or further
  // right, with a gap of 6 behind the widest label, so a long translation does not run into the
  // values.
  for (const int16_t entry :
       {kCropToEntry, kMovieSizeEntry, kCroppedSizeEntry, kResolutionEntry, kPrintSizeLabelEntry}) {
    zut_StaticText probe(CP_Frame{0, 0, 10, 10}, Text(entry));
    valueColumn = std::max(valueColumn, probe.GetTextWidth() + 6);
  }
  auto field = [&](int32_t top, int32_t left, std::shared_ptr<const CP_KeyInputFilter> filter) {
    auto* f = page->MakeSubPane<zut_AutoApplyTxtField>(CP_Frame{top, left, 56, 20});
    f->SetFilter(std::move(filter));
    f->AddListener(this);
    return f;
  };
  label(m, x, valueColumn - 4, kCropToEntry);
  cropChoice_ =
      page->MakeSubPane<CP_PopupMenu>(CP_Frame{m - 2, x + valueColumn, w - valueColumn, 20},
                                      std::make_shared<CP_Menu>(), kCropChoice);
  // The regions are added in the order of regions_, which CropChosen relies on when it turns an
  // item back into an index.
  FillRegionScopeMenu(cropChoice_->GetMenu().get(), regions_.data(),
                      static_cast<int32_t>(regions_.size()), hasUserCrop_);
  cropChoice_->SetMenu(cropChoice_->GetMenu());
  cropChoice_->AddListener(this);
  cropReadout_ = page->MakeSubPane<zut_StaticText>(CP_Frame{m + 24, x, w, kRowTextHeight}, "");
  label(m + 48, x, valueColumn - 4, kMovieSizeEntry);
  page->MakeSubPane<zut_StaticText>(
      CP_Frame{m + 48, x + valueColumn, w - valueColumn, kRowTextHeight},
      Formatted2(kMovieSizeValueEntry, s_->imageWidth, s_->imageHeight));
  label(m + 68, x, valueColumn - 4, kCroppedSizeEntry);
  croppedSize_ = page->MakeSubPane<zut_StaticText>(
      CP_Frame{m + 68, x + valueColumn, w - valueColumn, kRowTextHeight}, "");
  label(m + 92, x, valueColumn - 4, kResolutionEntry);
  // The resolution may have a fraction and gets the filter for decimal numbers, while the size
  // fields below take whole numbers.
  resolution_ = field(m + 90, x + valueColumn, std::make_shared<KeyInputFilter_Float>());
  dpiLabel_ = label(m + 92, x + valueColumn + 62, 40, kDpiLabelEntry);
  label(m + 116, x, valueColumn - 4, kPrintSizeLabelEntry);
  printSize_ = page->MakeSubPane<zut_StaticText>(
      CP_Frame{m + 116, x + valueColumn, w - valueColumn, 2 * kRowTextHeight}, "");
  auto* group = page->MakeSubPane<CP_GroupBox>(CP_Frame{m + 152, x, std::min(272, w), 144},
                                               Text(kScaleGroupEntry));
  (void)group;
  label(m + 176, x + 10, w - 20, kSizeHintEntry);
  label(m + 202, x + 10, kScaleLabelWidth, kWidthEntry);
  // Width, height and percent are three views of the one scale in the settings. Changing any of
  // them changes the other two, so the proportions of the image stay the same.
  width_ = field(m + 200, x + 14 + kScaleLabelWidth, std::make_shared<CP_KeyInputFilter_Numeric>());
  label(m + 228, x + 10, kScaleLabelWidth, kHeightEntry);
  height_ =
      field(m + 226, x + 14 + kScaleLabelWidth, std::make_shared<CP_KeyInputFilter_Numeric>());
  label(m + 254, x + 10, kScaleLabelWidth, kPercentEntry);
  percent_ =
      field(m + 252, x + 14 + kScaleLabelWidth, std::make_shared<CP_KeyInputFilter_Numeric>());
  auto* hint = page->MakeSubPane<zut_StaticText>(CP_Frame{m + kThumbSize + 6, m, kThumbSize, 48},
                                                 Text(kHintEntry));
  // A translated hint may need more than the 48 points planned for it, and the frame grows to the
  // height of the text.
  hint->ResizeFrameTo(kThumbSize, std::max(48, hint->GetTextHeight(kThumbSize)));
  s_->cropRect = kept;
  return media::noErr;
}

// Draws the page from the crop, scale and resolution in the settings. A refused or unreadable
// entry also disappears this way, since the stored value is written over it.
void zut_ExportDlog::RefreshCropPage() {
  const bool settable = ResolutionSettable();
  int32_t bw = 0, bh = 0;
  ExportBaseSize(*s_, &bw, &bh);
  croppedSize_->SetText(Formatted2(kCroppedSizeValueEntry, bw, bh));
  // An exporter that takes no resolution shows 72 here, the same value that the print size is
  // worked out with.
  resolution_->SetText(FormatDecimal(settable ? s_->horizontalResolution : kScreenResolution));
  EnablePane(false, resolution_, settable);
  EnablePane(false, dpiLabel_, settable);
  // The line break of the text is a carriage return, which labels do not break at.
  std::string print = ExportPrintSizeText(*s_, settable);
  std::replace(print.begin(), print.end(), '\r', '\n');
  printSize_->SetText(print);
  const double scale = media::Fix2X(s_->scale);
  // The sizes are worked out from the cropped size: a crop 512 wide at scale 0.5 shows 256.
  // ScaleEnded compares a typed number with exactly these rounded values.
  width_->SetText(std::to_string(RoundHalfAway(bw * scale)));
  height_->SetText(std::to_string(RoundHalfAway(bh * scale)));
  percent_->SetText(std::to_string(RoundHalfAway(scale * 100.0)) + Text(kPercentSignEntry));

  const media::Rect display = media::MakeRect(0, 0, s_->imageHeight, s_->imageWidth);
  media::Rect mapped{};
  dk_FrameInfo* frame = s_->sequence->GetFrameInfo(s_->currentFrame);
  const media::Rect& c = s_->cropRect;
  const bool cropped = c.top < c.bottom && c.left < c.right;
  // The crop is kept in the coordinates of the exported picture, while the user's crop and the
  // regions are in those of the frame. It is mapped back so that they can be compared, and a
  // failed mapping leaves it empty.
  if (cropped && frame && !MapCropFromExport(display, frame, c, &mapped)) mapped = media::Rect{};
  const media::Rect userCrop = frame ? frame->GetCropRect() : media::Rect{};
  int32_t item = CheckLayoutMenuItem(cropChoice_->GetMenu().get(), userCrop, mapped,
                                     regions_.data(), static_cast<int32_t>(regions_.size()));
  // No item fits the crop, so it is a custom one, or the entire frame when there is no crop at
  // all.
  if (item == 0) item = cropped ? kCropCustom : kCropEntire;
  cropChoice_->SetValue(item, false);
  // Without a crop the readout shows the whole picture: 0, 0, its height and its width.
  cropReadout_->SetText(Formatted4(kReadoutEntry, cropped ? c.top : 0, cropped ? c.left : 0,
                                   cropped ? c.bottom : s_->imageHeight,
                                   cropped ? c.right : s_->imageWidth));
}

// Moves the thumbnail and the settings to a new crop together. CropDrawn goes the other way: there
// the thumbnail has the crop already and only the settings follow.
void zut_ExportDlog::SetCrop(const media::Rect& crop) {
  if (SameRect(crop, s_->cropRect)) return;
  if (thumb_) {
    thumb_->SetCropArea(crop, media::MakeRect(0, 0, s_->imageHeight, s_->imageWidth));
    thumb_->RefreshViews();
  }
  s_->cropRect = crop;
  RefreshCurrentPage();
  RefreshTexts();
}

void zut_ExportDlog::CropChosen(int32_t item) {
  media::Rect crop{};
  const media::Rect whole = media::MakeRect(0, 0, s_->imageHeight, s_->imageWidth);
  dk_FrameInfo* frame = s_->sequence->GetFrameInfo(s_->currentFrame);
  // Item 5 gives 0, the first region. Items below it give a negative number, so those not handled
  // by name end in the last branch.
  const int32_t region = item - kCropFirstRegion;
  if (item == kCropEntire) {
    crop = media::Rect{};
  } else if (item == kCropUser) {
    const media::Rect user = frame ? frame->GetCropRect() : media::Rect{};
    // When there is no frame or the mapping fails, the empty rectangle is used and the whole
    // picture is exported.
    if (!frame || !MapCropToExport(whole, frame, user, &crop)) crop = media::Rect{};
  } else if (region >= 0 && region < static_cast<int32_t>(regions_.size())) {
    const media::Rect r = UltrasoundRegionRect(regions_[static_cast<size_t>(region)]);
    const bool empty = r.top >= r.bottom || r.left >= r.right;
    dk_FrameSize image{};
    // A region as large as the image cuts nothing away. It becomes the empty rectangle, so the
    // export is not described as cropped.
    const bool wholeImage = frame && frame->GetImageSize(&image) == media::noErr && r.top == 0 &&
                            r.left == 0 && r.bottom == image.height && r.right == image.width;
    if (!empty && !wholeImage && frame && MapCropToExport(whole, frame, r, &crop)) {
      // The mapped region may reach past the picture. For a picture 512 wide, a left edge of -3
      // becomes 0 and a right edge of 515 becomes 512.
      crop.top = std::max<int16_t>(crop.top, 0);
      crop.left = std::max<int16_t>(crop.left, 0);
      crop.bottom = std::min<int16_t>(crop.bottom, s_->imageHeight);
      crop.right = std::min<int16_t>(crop.right, s_->imageWidth);
      // A region that lies wholly outside the picture has no area left after the limits, and
      // stands for no crop.
      if (crop.top >= crop.bottom || crop.left >= crop.right) crop = media::Rect{};
    } else {
      crop = media::Rect{};
    }
  } else {
    // Nothing is changed, but the popup has already moved to the chosen item and must be put back
    // on the one that fits the crop.
    RefreshCurrentPage();
    return;
  }
  SetCrop(crop);
  // SetCrop returns early when the crop is the same as before, so the popup would stay on the
  // chosen item without this redraw.
  RefreshCurrentPage();
}

void zut_ExportDlog::CropDrawn() {
  const media::Rect whole = media::MakeRect(0, 0, s_->imageHeight, s_->imageWidth);
  media::Rect drawn = thumb_ ? thumb_->GetCropRectInView(whole) : media::Rect{};
  // A crop drawn around the whole picture is stored as the empty rectangle, the one form that
  // means no crop.
  if (SameRect(drawn, whole)) drawn = media::Rect{};
  if (!SameRect(drawn, s_->cropRect)) s_->cropRect = drawn;
  RefreshCurrentPage();
  RefreshTexts();
}

void zut_ExportDlog::ResolutionEnded() {
  if (ResolutionSettable()) {
    // A text without a number reads as 0 and is refused like a negative one. The stored value then
    // stays and is shown again.
    const double v = std::strtod(resolution_->GetText().c_str(), nullptr);
    if (v > 0) s_->horizontalResolution = s_->verticalResolution = v;
  }
  RefreshCurrentPage();
  RefreshTexts();
}

// Turns the number typed in one of the three fields into a new scale. An entry that is out of
// range leaves the scale as it was.
void zut_ExportDlog::ScaleEnded(zut_AutoApplyTxtField* field) {
  int32_t bw = 0, bh = 0;
  ExportBaseSize(*s_, &bw, &bh);
  const double scale = media::Fix2X(s_->scale);
  const std::string text = field->GetText();
  // Reading stops at the first character that is not a digit, so the percent sign that
  // RefreshCropPage adds does no harm: "50%" gives 50.
  const int32_t v = LeadingNumber(text);
  media::Fixed next = s_->scale;
  if (field == width_ || field == height_) {
    const int32_t base = field == width_ ? bw : bh;
    // A number equal to the one shown is not taken as a change, since it was rounded and would
    // alter the scale. A base of 3 at scale 0.5 shows 2, and reading that back would make the
    // scale two thirds.
    if (v != RoundHalfAway(base * scale) && base > 0 && v >= 1 && v <= kMaxExportSide)
      next = FixedRatio(v, base);
  } else if (v != RoundHalfAway(scale * 100.0)) {
    const media::Fixed ratio = FixedRatio(v, 100);
    const double r = media::Fix2X(ratio);
    // Both sides must stay between 1 and 32000 pixels after scaling. At 1 percent a side of 40
    // pixels would round to 0, so the entry is refused.
    const int32_t w = RoundHalfAway(bw * r), h = RoundHalfAway(bh * r);
    if (ratio > 0 && w >= 1 && w <= kMaxExportSide && h >= 1 && h <= kMaxExportSide) next = ratio;
  }
  s_->scale = next;
  // A refused entry shows the old values again.
  RefreshCurrentPage();
  RefreshTexts();
}
// Asks for the file or folder and stores it with the extension in the settings. The chosen
// exporter should be open by now; without it the name is proposed without an extension.
OSErr AskForExportOutput(zut_ExportSettings* s) {
  if (!s) return media::paramErr;
  std::string extension;
  media::OSType code = 0;
  const bool known = s->exportFrames
                         ? s->graphicsInstance && media::GraphicsExportGetDefaultFileNameExtension(
                                                      s->graphicsInstance, &code) == media::noErr
                         : s->movieInstance && media::MovieExportGetFileNameExtension(
                                                   s->movieInstance, &code) == media::noErr;
  // A code such as "PNG " ends up as ".png". A failed call or a zero code leaves the extension
  // empty, without a lone dot.
  if (known && code != 0) {
    char trimmed[8] = "";
    OSTypeToTrimmedText(code, trimmed);
    extension = trimmed;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!extension.empty()) extension.insert(0, ".");
  }
  const std::string name = CurrentName(*s) + extension;
  const int16_t titleEntry = s->scope == kExportScopeSeries     ? kSaveSeriesEntry
                             : s->scope == kExportScopeSequence ? kSaveMovieEntry
                                                                : kSaveImageEntry;
  const std::string title = GetLocalizedString(res::ExportAndNetworkTexts, titleEntry);
  const std::string message = CutAtCharacter(ExportSummaryText(*s), 255);
  // A folder is asked for when more than one file may come out. A sequence written as frames needs
  // a folder, but as a movie it is a single file. The comparison depends on the numeric order of
  // the scope values.
  const bool folder =
      s->exportFrames ? s->scope > kExportScopeFrame : s->scope > kExportScopeSequence;
  dk_FileSpec chosen;
  OSErr err;
  if (OutputChooser()) {
    // Only the installed chooser gets the proposed name in both cases. Of the two dialogs, just
    // the one for saving a file uses it.
    err = OutputChooser()(title, message, name, folder, &chosen);
  } else if (folder) {
    FolderDialogRequest request{title, message, {}};
    err = RunSelectFolderDialog(&request);
    chosen = request.chosen;
  } else {
    SaveDialogRequest request{title, message, name, {}};
    err = RunSaveFileDialog(&request);
    chosen = request.chosen;
  }
  // A cancelled or failed question leaves the output and the extension in the settings unchanged.
  if (err != media::noErr) return err;
  s->output = media::FSSpec{chosen.Path()};
  // Kept with its leading dot, and cut if it is longer than the field.
  std::snprintf(s->extension, sizeof s->extension, "%s", extension.c_str());
  return media::noErr;
}

// The place is asked for only after the dialog was confirmed, so a cancel in either step ends the
// command with that step's error. The window is not used.
OSErr RunExportDialogAndAskOutput(zut_ExportSettings* settings, zut_ImageWin*) {
  OSErr err = RunExportDialog(settings);
  if (err == media::noErr) err = AskForExportOutput(settings);
  return err;
}

// The dialog object lives only for this call, so its window and thumbnail are gone before the
// question of the output place appears.
OSErr RunExportDialog(zut_ExportSettings* settings) {
  zut_ExportDlog dialog(settings);
  return dialog.RunExportDialog();
}
