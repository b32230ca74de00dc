/*
 * Turns an alert number into a message for the user and hands back which button was chosen.
 * ShowAlert finds the table row, stores the number and value for the placeholders, builds texts,
 * button titles and size into an AlertContent, and gives that to the installed presenter or,
 * without one, to a modal dialog laid out here. Text slots, placeholder values, held limits and
 * the last error are state shared by all callers. A slot must therefore be filled before the alert
 * that uses it, and building any text empties the slots that it expands. Error codes recorded
 * along the way last until the next ShowAlert clears them.
 */
#include "app/zut_Alerts.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>

#include "app/zut_ErrorCodes.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "app/zut_SystemSettings.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_ImagePane.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_Window.h"
#include "media/Files.h"
#include "media/ImageCodec.h"
#include "resources/zut_Resources.h"

namespace {

// The longest text in bytes, 1023, which leaves room for a terminating zero in the 1024 of the
// buffer size.
constexpr size_t kMaxAlertText = kAlertTextBufferSize - 1;

// Button entries of list 1999.
enum : int16_t {
  kYes = 1,
  kNo = 2,
  kOK = 3,
  kCancel = 4,
  kOpen = 5,
  kContinue = 7,
  kQuit = 8,
  kDownload = 10,
  kNotNow = 11,
  kSave = 12,
  kDontSave = 13,
  kDiscard = 14
};

// This flag drops the explanation line altogether and gives the lower dialog. A row with flag 0
// and explanation list 0 still gets the line, empty, and the taller dialog.
constexpr uint8_t kNone = kAlertNoExplanation;
constexpr int16_t M = res::AlertMessages;
constexpr int16_t E = res::AlertExplanations;

// "Empty" rows have an explanation line without text: list and entry 0, bit 0 clear.
const std::vector<AlertRow> kAlertTable = {
    {kAlertUnexpected, 16, 0, M, 1, E, 1, {0, 0, 0}},
    {kAlertFileNotLoaded, 65, 0, M, 2, E, 2, {kOpen, kCancel, 0}},
    {kAlertFileCannotBeOpened, 64, kNone, M, 3, 0, 0, {0, 0, 0}},
    {kAlertFolderHasNoImages, 64, kNone, M, 4, 0, 0, {0, 0, 0}},
    {media::memFullErr, 64, kNone, M, 5, 0, 0, {0, 0, 0}},
    {kAlertNoGraphicExporters, 64, 0, M, 6, 0, 0, {0, 0, 0}},
    {kAlertNoMovieExporters, 64, 0, M, 7, 0, 0, {0, 0, 0}},
    {kAlertFileNotOpened, 64, 0, M, 3, 0, 0, {0, 0, 0}},
    {kExportFileBusyAlert, 64, 0, M, 8, 0, 0, {0, 0, 0}},
    {kAlertPrefsDamaged, 64, kNone, M, 9, 0, 0, {0, 0, 0}},
    {kAlertNoBrightnessFilter, 64, 0, M, 10, 0, 0, {0, 0, 0}},
    {kAlertFrameOutOfRange, 64, kNone, M, 11, 0, 0, {0, 0, 0}},
    {kAlertMediaMissing, 16, 0, M, 12, E, 3, {kQuit, 0, 0}},
    {kAlertNoDeepGrey, 65, 0, M, 13, E, 4, {kContinue, kQuit, 0}},
    {kAlertMediaTooOld, 64, 0, M, 14, E, 5, {0, 0, 0}, AlertAddress::MediaDownload},
    {kAlertPatientListError, 64, 0, M, 15, 0, 0, {0, 0, 0}},
    {kNoImageInDicomDir, 16, 0, M, 15, 0, 0, {0, 0, 0}},
    {kAlertDicomdirRecordsLeftOut, 64, 0, M, 71, E, 37, {0, 0, 0}},
    {kAlertFramesLeftOut, 64, 0, M, 77, E, 38, {0, 0, 0}},
    {kAlertNoNodeForEcho, 64, 0, M, 16, E, 6, {0, 0, 0}},
    {kAlertNoNodeForSend, 64, 0, M, 16, E, 7, {0, 0, 0}},
    {kAlertNoNetTools, 64, 0, M, 17, E, 8, {0, 0, 0}},
    {kAlertNoSendTool, 64, 0, M, 18, E, 9, {0, 0, 0}},
    {kAlertNoEchoTool, 64, 0, M, 19, E, 9, {0, 0, 0}},
    {kAlertNoFindTool, 64, 0, M, 20, E, 9, {0, 0, 0}},
    {kAlertNoMoveTool, 64, 0, M, 21, E, 9, {0, 0, 0}},
    {kAlertNetValueRefused, 64, 0, M, 56, E, 30, {0, 0, 0}},
    {kAlertDiscardPrefsChanges, 65, kNone, M, 70, 0, 0, {kDiscard, kCancel, 0}},
    {kAlertSeriesInconsistent, 64, kNone, M, 22, 0, 0, {0, 0, 0}},
    {kAlertNoCineDiskSpace, 64, kNone, M, 23, 0, 0, {0, 0, 0}},
    // Why printing failed, in words (alert text slot 1), never a bare number.
    {kAlertPrintingError, 16, 0, M, 24, E, 30, {0, 0, 0}},
    {kAlertPrintNoPrinter, 16, 0, M, 25, E, 11, {0, 0, 0}},
    {kPageSetupNoPrinter, 16, 0, M, 26, E, 11, {0, 0, 0}},
    {kResliceMemoryAlert, 16, 0, M, 27, E, 12, {0, 0, 0}},
    {kAlertNotProper3D, 16, kNone, M, 28, 0, 0, {0, 0, 0}},
    {kAlertIrregularSlices, 16, 0, M, 29, E, 14, {0, 0, 0}},
    {kAlertMixedOrientations, 16, 0, M, 28, E, 15, {0, 0, 0}},
    {kAlertUnsavedMpr, 66, kNone, M, 52, 0, 0, {kSave, kDontSave, kCancel}},
    {kAlertUnsavedMip, 66, kNone, M, 51, 0, 0, {kSave, kDontSave, kCancel}},
    {kAlertUnsavedBoth, 66, kNone, M, 53, 0, 0, {kSave, kDontSave, kCancel}},
    {kAlertNoHelp, 64, 0, M, 33, E, 16, {0, 0, 0}},
    {kAlertRecentItemMissing, 16, 0, M, 34, E, 17, {0, 0, 0}},
    {kAlertUpToDate, 64, kNone, M, 35, 0, 0, {0, 0, 0}},
    {kAlertNewVersion,
     65,
     kAlertWide,
     M,
     36,
     E,
     18,
     {kDownload, kNotNow, 0},
     AlertAddress::MakerSite},
    {kAlertNoVersionData, 64, 0, M, 37, E, 19, {0, 0, 0}},
    {kAlertUpdateCheckFailed, 64, 0, M, 38, E, 20, {0, 0, 0}},
    {kAnonymizeIntoSourceErr, 64, 0, M, 57, E, 31, {0, 0, 0}},
    {media::dskFulErr, 64, 0, M, 58, E, 32, {0, 0, 0}},
    // Why a file of a copy or export was not written: each code of those roads has its sentence.
    {kAlertFilesNotWritten, 64, kAlertWide, M, 59, E, 33, {0, 0, 0}},
    {media::permErr, 64, kNone, M, 60, 0, 0, {0, 0, 0}},
    {media::wPrErr, 64, kNone, M, 60, 0, 0, {0, 0, 0}},
    {kAnonymizeRefusedErr, 64, kNone, M, 61, 0, 0, {0, 0, 0}},
    {media::eofErr, 64, kNone, M, 62, 0, 0, {0, 0, 0}},
    {media::fnfErr, 64, kNone, M, 62, 0, 0, {0, 0, 0}},
    {media::codecBadDataErr, 64, kNone, M, 62, 0, 0, {0, 0, 0}},
    {kNoImageSourceErr, 64, kNone, M, 62, 0, 0, {0, 0, 0}},
    {kAnonymizeNoFileErr, 64, kNone, M, 62, 0, 0, {0, 0, 0}},
    {media::ioErr, 64, kNone, M, 63, 0, 0, {0, 0, 0}},
    {kCreateFolderErr, 64, kNone, M, 64, 0, 0, {0, 0, 0}},
    {kAlertNameTooLong, 64, kNone, M, 65, 0, 0, {0, 0, 0}},
    {kNameTooLongErr, 64, kNone, M, 65, 0, 0, {0, 0, 0}},
    {media::codecUnimpErr, 64, kNone, M, 66, 0, 0, {0, 0, 0}},
    {kAlertFilesNotSent, 64, kAlertWide, M, 67, E, 34, {0, 0, 0}},
    {kFolderNotWritableErr, 64, 0, M, 60, E, 35, {0, 0, 0}},
    {kExportIntoSourceErr, 64, 0, M, 68, E, 36, {0, 0, 0}},
    // Refusals for a size the program will not hold name the limit.
    {kInflatedTooLargeErr, 64, kNone, M, 69, 0, 0, {0, 0, 0}, AlertAddress::HeldLimit},
    {kDataSetTooLargeErr, 64, kNone, M, 72, 0, 0, {0, 0, 0}, AlertAddress::HeldLimit},
    {kNestedTooDeepErr, 64, kNone, M, 76, 0, 0, {0, 0, 0}, AlertAddress::HeldCount},
    {kAlertFileNotWritten, 64, kNone, M, 73, 0, 0, {0, 0, 0}},
    {kAlertSendFailed, 64, kNone, M, 74, 0, 0, {0, 0, 0}},
    {kAlertPrinterNotOpened, 64, kNone, M, 75, 0, 0, {0, 0, 0}},
    // The annotation layout file cannot be used: its own list holds the texts.
    {kAlertLayoutFile, 64, 0, res::LayoutFileTexts, 1, res::LayoutFileTexts, 2, {0, 0, 0}},
};

// Index 0 to 3 hold the texts for ^1 to ^4.
std::string gSlots[4];
int32_t gAlertNumber = 0;
int32_t gAlertValue = 0;
LastErrorRecord gLastError;

// The function-local static is made on first use, so a presenter can be installed at any time,
// even while other globals are still being set up. The two accessors further down work the same
// way.
AlertPresenter& Presenter() {
  static AlertPresenter presenter;
  return presenter;
}

std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them and
// for no other byte.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps a text within the alert text buffer, never splitting a UTF-8 character.
void CutToBuffer(std::string& text) {
  if (text.size() <= kMaxAlertText) return;
  // The byte at cut is the first one dropped. If it continues a character, the cut moves back to
  // that character's lead byte, so the whole character goes. With a three-byte character at bytes
  // 1022 to 1024, byte 1023 is a continuation, the cut moves to 1022 and 1022 bytes remain.
  size_t cut = kMaxAlertText;
  while (cut > 0 && IsContinuationByte(text[cut])) --cut;
  text.resize(cut);
}

// Keyed by the table row's id. The functions are kept rather than their results, so an alert names
// the limit in force when it is built.
std::map<int32_t, std::function<int64_t()>>& HeldLimits() {
  static std::map<int32_t, std::function<int64_t()>> limits;
  return limits;
}

// Whole megabytes, at least one: a limit is never named as none.
std::string MegabytesText(int64_t bytes) {
  // Adding half a megabyte before the division rounds to the nearest: 1572864 bytes (one and a
  // half) give 2. 400000 bytes round to 0 and are raised to 1, and a negative limit counts as 0
  // and also ends as 1.
  constexpr int64_t kMegabyte = int64_t{1} << 20;
  return std::to_string(
      std::max<int64_t>((std::max<int64_t>(bytes, 0) + kMegabyte / 2) / kMegabyte, 1));
}

std::string AddressOf(AlertAddress address, int32_t rowId) {
  switch (address) {
    case AlertAddress::MediaDownload:
      return MediaLibraryDownloadAddress();
    case AlertAddress::MakerSite:
      return MakerWebSiteAddress();
    case AlertAddress::HeldLimit: {
      const auto found = HeldLimits().find(rowId);
      // Without a registered function the result is empty, and the "%s" simply vanishes from the
      // text.
      return found != HeldLimits().end() && found->second ? MegabytesText(found->second())
                                                          : std::string();
    }
    case AlertAddress::HeldCount: {
      const auto found = HeldLimits().find(rowId);
      return found != HeldLimits().end() && found->second ? std::to_string(found->second())
                                                          : std::string();
    }
    default:
      return {};
  }
}

std::string BuildText(int16_t list, int16_t entry, AlertAddress address, int32_t rowId) {
  // Either number being 0 marks a text the row does not have, so the string lists are not asked.
  if (list == 0 || entry == 0) return {};
  std::string text = GetLocalizedString(list, entry);
  if (text.empty()) return text;
  if (address != AlertAddress::None) {
    // Only the first "%s" is replaced. This happens before the cut, so the inserted address or
    // limit counts towards the length an alert text may have.
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, AddressOf(address, rowId));
  }
  CutToBuffer(text);
  ExpandAlertPlaceholders(text);
  return text;
}

// Reduces a path to its bare file name and looks that up: "app/zut_Export.cpp" becomes
// "zut_Export" and gives 'E'. Both slash kinds are accepted as separators, and a header shares the
// tag of the source file with the same name. Names outside the list give '*'.
char SourceTag(const char* path) {
  std::string name(path);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  static const struct {
    const char* name;
    char tag;
  } kTags[] = {{"zut_QTViewer", 'V'},    {"zut_QTViewerDoc", 'D'}, {"zut_QTUtils", 'U'},
               {"zut_QTImageView", 'I'}, {"zut_Export", 'E'},      {"zut_IndexGrid", 'G'}};
  for (const auto& t : kTags) {
    if (name == t.name) return t.tag;
  }
  return '*';
}

// ^n and ^p are read from the shared placeholder values while the texts are built, so
// SetAlertPlaceholderValues has to run before this.
AlertContent BuildContent(const AlertRow& row, int32_t number) {
  AlertContent content;
  content.number = number;
  content.rowId = row.id;
  content.kind = row.kind;
  // The message first: a slot it uses is empty for the explanation.
  content.message = BuildAlertMessage(row);
  content.hasExplanation = (row.flags & kAlertNoExplanation) == 0;
  if (content.hasExplanation) content.explanation = BuildAlertExplanation(row);
  for (int k = 0; k < ButtonCount(row); ++k) content.buttons.push_back(GetAlertButtonTitle(k, row));
  // These sizes are minimums that RunAlertDialog may enlarge.
  content.width = (row.flags & kAlertWide) ? 472 : 436;
  const int32_t b = gButtonHeight;
  // With a button height of 24 this gives 167 with an explanation and 144 without, where 24 + 111
  // = 135 falls below the minimum. In the first case the buttons start at 167 - 24 - 20 = 123,
  // which is 16 below the end of the explanation frame at 75 + 32 = 107.
  content.height = content.hasExplanation ? std::max(b + 143, 155) : std::max(b + 111, 144);
  return content;
}

CP_ImageList* AlertIcons() {
  // One list serves all alerts and is loaded by the first that needs it. The static keeps
  // ownership; callers get a borrowed pointer.
  static std::unique_ptr<CP_ImageList> icons;
  if (!icons) {
    icons = std::make_unique<CP_ImageList>(64, 64);
    // Built in; else no icon.
    (void)icons->AddBitmapResource(res::AlertIcon, CP_ImageList::kTransparentColor);
  }
  return icons.get();
}

// A shared text style on a static text; without the styles (not set up yet) the interface
// font at `size`.
void ApplyTextStyle(CP_StaticText* text, const zut_TextStyle* style, int size, bool italic) {
  // The size and italic arguments count only when there is no shared style; otherwise the style's
  // own values win.
  if (!style) {
    text->SetFont(kInterfaceFontName, size, italic);
    return;
  }
  text->SetFont(style->font, style->size, (style->style & kTextStyleItalic) != 0,
                (style->style & kTextStyleBold) != 0);
}

// Looks the pointer up among the windows that exist now and never dereferences it, so it may be
// asked about a window that has since been destroyed.
bool IsKitWindow(CP_Window* window) {
  if (!window) return false;
  for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
    if (w == window) return true;
  }
  return false;
}

// Answers 0, 1 or 2 as ShowAlert does.
//
// The table's layout is the least the alert takes. Where the interface font needs more room
// than the table gives (long texts, long translated button titles), the text frames grow
// downwards, the buttons grow leftwards and the dialog grows with them: an alert never cuts
// off what it says or what its buttons do.
int16_t RunAlertDialog(const AlertContent& content) {
  CP_Window* parent = CP_Desktop::Get().GetFrontWindow();
  if (!parent) parent = CP_Desktop::Get().GetMainFrame();
  // The inner block destroys the dialog before the parent is selected again below.
  int16_t answer = 1;
  {
    CP_Dialog dialog(nullptr, parent, 10, 10, content.width, content.height);
    int32_t W = content.width;
    const int32_t b = gButtonHeight;
    // The arrays below hold three buttons, so further titles are ignored.
    const int count = std::min<int>(static_cast<int>(content.buttons.size()), 3);

    dialog.MakeControl<CP_ImagePane>(CP_ControlFrame{15, 24, 64, 64}, AlertIcons(), 0);
    auto* message =
        dialog.MakeControl<CP_StaticText>(CP_ControlFrame{19, 104, W - 128, 48}, content.message);
    ApplyTextStyle(message, gTextStyle1, 9, false);
    CP_StaticText* explanation = nullptr;
    if (content.hasExplanation) {
      explanation = dialog.MakeControl<CP_StaticText>(CP_ControlFrame{75, 104, W - 128, 32},
                                                      content.explanation);
      if (gWindows7OrLater) {
        ApplyTextStyle(explanation, gTextStyle4, 9, true);
      } else {
        ApplyTextStyle(explanation, gTextStyle6, 8, false);
      }
    }

    // The message each button sends is also what RunModal returns for it. The switch below maps 1,
    // 2 and 7002 to the answers 0, 1 and 2, so the two must be changed together.
    static const int32_t kMessages[3] = {1, 2, 7002};
    CP_PushButton* buttons[3] = {nullptr, nullptr, nullptr};
    // All buttons share the width of the widest title, and never less than 80.
    int32_t buttonWidth = 80;
    for (int k = 0; k < count; ++k) {
      buttons[k] = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, b},
                                                     content.buttons[k], kMessages[k]);
      buttonWidth = std::max(buttonWidth, buttons[k]->GetBestWidth());
    }
    // Room for the buttons with 12 between them and 24 at either side. Three buttons of 150 need
    // 24 + 450 + 24 + 24 = 522, which widens a dialog of 436; three of 80 need only 312 and leave
    // it alone.
    W = std::max(W, 24 + count * buttonWidth + (count - 1) * 12 + 24);

    // Text heights depend on the width, so they are measured only now that W is final. Measured
    // earlier, a dialog widened for its buttons would keep heights meant for narrower text.
    const int32_t messageHeight = std::max(48, message->GetTextHeight(W - 128));
    message->SetFrame({19, 104, W - 128, messageHeight});
    // Collects the height gained over the table's layout. A message of 80 adds 32, so the
    // explanation starts at 107 instead of 75, and the dialog becomes 32 taller.
    int32_t grown = messageHeight - 48;
    if (explanation) {
      const int32_t explanationHeight = std::max(32, explanation->GetTextHeight(W - 128));
      explanation->SetFrame({75 + grown, 104, W - 128, explanationHeight});
      grown += explanationHeight - 32;
    }
    const int32_t H = content.height + grown;
    dialog.SetContentSize(W, H);
    for (int k = 0; k < count; ++k) {
      // Counts from the right edge, so the last button always ends 24 before it. With W 522 and
      // three buttons of 150 the left edges are 24, 186 and 348.
      const int32_t left = W - 24 - buttonWidth - (buttonWidth + 12) * (count - 1 - k);
      buttons[k]->SetFrame({H - b - 20, left, buttonWidth, b});
    }
    dialog.SetDefaultButton(buttons[0]);
    // With Save, Don't Save and Cancel, the cancel key means Cancel: it must never discard
    // the user's work.
    dialog.SetCancelButton(count == 3 ? buttons[2] : buttons[1]);

    if (DialogHook()) DialogHook()(dialog);
    switch (dialog.RunModal()) {
      case 1:
        answer = 0;
        break;
      case 2:
        answer = 1;
        break;
      case 7002:
        answer = 2;
        break;
      // Any other way out of the modal run counts as answer 1.
      default:
        answer = 1;
        break;
    }
    dialog.SetCancelButton(nullptr);
  }
  // The parent may have been closed during the modal run, so its pointer is checked against the
  // living windows before it is used.
  if (IsKitWindow(parent)) parent->Select();
  return answer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string MakerWebSiteAddress() { return gWebSiteAddress; }

const std::vector<AlertRow>& AlertTable() { return kAlertTable; }

const AlertRow& FindAlertRow(int32_t number) {
  // Row 0 is left out of the search because it is the answer for a miss. If two rows had the same
  // id, the first would win.
  for (size_t i = 1; i < kAlertTable.size(); ++i) {
    if (kAlertTable[i].id == number) return kAlertTable[i];
  }
  return kAlertTable.front();
}

int32_t WordedAlert(int32_t number, int32_t fallback) {
  // An unknown number gets row 0, whose id differs from it, and so yields the fallback.
  // kAlertUnexpected itself would match row 0, hence the second test: that row does not put a
  // particular error in words.
  return FindAlertRow(number).id == number && number != kAlertUnexpected ? number : fallback;
}

void ShowPrintingAlert(int32_t err) {
  // The swap gives this failure a row with a sentence of its own. From here on the new number also
  // goes to the alert as its value.
  if (err == kPrintNoDevice) err = kAlertPrinterNotOpened;
  const int32_t alert = WordedAlert(err, kAlertPrintingError);
  // These two have complete alerts of their own and are shown directly, not as the reason inside
  // the printing alert.
  if (alert == kAlertPrintNoPrinter || alert == kPageSetupNoPrinter) {
    ShowAlert(alert);
    return;
  }
  // AlertSentence runs before the slot is written, so the slots it empties do not include the new
  // text. Without a sentence the slot is emptied on purpose; otherwise a text left from earlier
  // could appear as the reason. The placeholder values that AlertSentence changes are set again by
  // ShowAlert.
  SetAlertTextSlot(1, alert == kAlertPrintingError ? std::string() : AlertSentence(alert));
  ShowAlert(kAlertPrintingError, err);
}

std::string AlertSentence(int32_t number) {
  const AlertRow& row = FindAlertRow(number);
  // Overwrites the shared number and value, and building the message uses up the slots it names.
  // Build such sentences before filling slots for the alert that will carry them.
  SetAlertPlaceholderValues(number, 0);
  std::string text = BuildAlertMessage(row);
  if (row.id == kAlertUnexpected) text += " (" + std::to_string(number) + ")";
  return text;
}

int ButtonCount(const AlertRow& row) {
  switch (row.kind) {
    case kAlertKindTwoButtons:
      return 2;
    case kAlertKindThreeButtons:
      return 3;
    default:
      return 1;
  }
}

void SetAlertPlaceholderValues(int32_t number, int32_t value) {
  gAlertNumber = number;
  gAlertValue = value;
}

std::string BuildAlertMessage(const AlertRow& row) {
  return BuildText(row.messageList, row.messageEntry, row.address, row.id);
}

std::string BuildAlertExplanation(const AlertRow& row) {
  return BuildText(row.explanationList, row.explanationEntry, row.address, row.id);
}

void SetAlertHeldLimit(int32_t number, std::function<int64_t()> bytes) {
  if (bytes) {
    // Registering a number again replaces its earlier function.
    HeldLimits()[number] = std::move(bytes);
  } else {
    HeldLimits().erase(number);
  }
}

std::string GetAlertButtonTitle(int k, const AlertRow& row) {
  if (k < 0 || k > 2) return {};
  int16_t entry = row.buttons[k];
  // Entry 0 stands for the usual title of the row's kind: Yes and No for two buttons, OK and
  // Cancel for the others. A third button has no usual title and stays empty.
  if (entry == 0 && k < 2) {
    const bool yesNo = row.kind == kAlertKindTwoButtons;
    entry = k == 0 ? (yesNo ? kYes : kOK) : (yesNo ? kNo : kCancel);
  }
  return entry == 0 ? std::string() : GetLocalizedString(res::AlertButtons, entry);
}

void ReplacePlaceholderWithText(std::string& text, size_t at, const std::string& replacement) {
  if (at >= text.size()) return;
  std::string joined = text.substr(0, at);
  joined += replacement;
  // Skips the two placeholder characters. When the placeholder's first character is the last of
  // the text, nothing follows to be appended.
  if (at + 2 < text.size()) joined.append(text, at + 2, std::string::npos);
  // Cutting after each replacement keeps the text within the buffer size however many placeholders
  // are expanded.
  CutToBuffer(joined);
  text = std::move(joined);
}

void ReplacePlaceholderWithNumber(std::string& text, size_t at, int32_t number) {
  ReplacePlaceholderWithText(text, at, std::to_string(number));
}

void ExpandAlertPlaceholders(std::string& text) {
  CutToBuffer(text);
  // The walk stays at a replacement's first character, so a placeholder that a replacement
  // brings, or one right after an empty replacement, is expanded too. Every slot empties on
  // use and numbers hold no '^', so the walk ends.
  size_t i = 0;
  while (i + 1 < text.size()) {
    if (text[i] != '^') {
      ++i;
      continue;
    }
    const char c = text[i + 1];
    if (c >= '1' && c <= '4') {
      // The slot is emptied before its text goes in, so a slot that names itself cannot repeat
      // forever. With "a^1b" in slot 1, "^1" becomes "a^1b", then the inner ^1 finds the slot
      // empty and the result is "ab".
      std::string slot = std::move(gSlots[c - '1']);
      gSlots[c - '1'].clear();
      ReplacePlaceholderWithText(text, i, slot);
    } else if (c == 'n') {
      ReplacePlaceholderWithNumber(text, i, gAlertNumber);
    } else if (c == 'p') {
      ReplacePlaceholderWithNumber(text, i, gAlertValue);
    } else {
      // A '^' before any other character is ordinary text and stays. So does one at the very end,
      // which the loop condition never reaches.
      ++i;
    }
  }
}

void SetAlertTextSlot(int slot, const std::string& text) {
  // Slot numbers outside 1 to 4 are ignored.
  if (slot < 1 || slot > 4) return;
  gSlots[slot - 1] = text;
  CutToBuffer(gSlots[slot - 1]);
}

std::string GetAlertTextSlot(int slot) {
  return slot >= 1 && slot <= 4 ? gSlots[slot - 1] : std::string();
}

void SetAlertPresenter(AlertPresenter presenter) { Presenter() = std::move(presenter); }

void SetAlertDialogHook(std::function<void(CP_Dialog&)> hook) { DialogHook() = std::move(hook); }

int16_t ShowAlert(int32_t number, int32_t value) {
  const AlertRow& row = FindAlertRow(number);
  // Must come before BuildContent, which reads both values for ^n and ^p.
  SetAlertPlaceholderValues(number, value);
  // Stays -1 when building or showing the alert throws a standard exception.
  int16_t answer = -1;
  try {
    AlertContent content = BuildContent(row, number);
    answer = Presenter() ? Presenter()(content) : RunAlertDialog(content);
  } catch (const std::exception&) {
    // The alert could not be shown; the caller learns it from the answer.
  }
  // Cleared even when the alert failed to show. Code that needs the record must fetch it before
  // calling ShowAlert.
  gLastError = LastErrorRecord{};
  return answer;
}

int16_t ShowPlainMessageBox(const std::string& first, const std::string& second, int iconType) {
  const std::string text = second + "\r\r" + first;
  if (Presenter()) {
    // The presenter's answer is dropped, since a plain message box has one button and the result
    // is 1 either way.
    AlertContent content;
    content.message = text;
    content.kind = iconType;
    content.buttons = {"OK"};
    Presenter()(content);
    return 1;
  }
  CP_ShowSystemMessageBox(GetApplicationName(), text, iconType);
  return 1;
}

void RecordLastError(int32_t code, const char* sourceFile, int32_t line) {
  // Success and a cancel by the user are not errors and leave an earlier record in place.
  if (code == media::noErr || code == media::userCanceledErr) return;
  // An error is often recorded again by each caller it passes through. While the code is the same,
  // the first place is kept, which is the one nearest the cause; a different code replaces the
  // record.
  if (gLastError.line != 0 && gLastError.code == code) return;
  if (sourceFile) gLastError.source = SourceTag(sourceFile);
  gLastError.line = line;
  gLastError.code = code;
}

LastErrorRecord GetLastErrorRecord() { return gLastError; }
