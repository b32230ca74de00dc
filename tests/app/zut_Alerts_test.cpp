// Alerts: the table's rows as the user reads them, placeholders and the text buffer, the
// last-error record, and alerts run through the real dialog offscreen.

#include "app/zut_Alerts.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "app/zut_SystemSettings.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ImagePane.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"

namespace {

// The text slots, the presenter, the dialog hook, the last-error record and the two interface
// globals all outlive a test. This fixture resets them before and after each one, and puts a
// recording presenter in place of the dialog, so a test can read what an alert would have shown.
class AlertTest : public testing::Test {
 protected:
  void SetUp() override {
    savedLanguage_ = gInterfaceLanguage;
    savedButtonHeight_ = gButtonHeight;
    gInterfaceLanguage = 0;
    // ClearAll leaves its own silent presenter installed, so UsePresenter has to come second. The
    // other way round, alerts would go to the silent one and nothing would reach shown.
    ClearAll();
    UsePresenter();
  }
  void TearDown() override {
    // Clearing comes first because ClearAll installs a presenter. The empty one set after it
    // removes that again, along with the recording presenter, whose captured fixture pointer is
    // about to dangle.
    ClearAll();
    SetAlertPresenter({});
    SetAlertDialogHook({});
    gInterfaceLanguage = savedLanguage_;
    gButtonHeight = savedButtonHeight_;
  }

  void UsePresenter() {
    // The answer is read at the time of each alert, so a test can change it between two calls
    // without installing the presenter again.
    SetAlertPresenter([this](const AlertContent& content) {
      shown.push_back(content);
      return answer;
    });
  }
  static void ClearAll() {
    for (int i = 1; i <= 4; ++i) SetAlertTextSlot(i, "");
    // The alert below is shown just for its side effect. This presenter keeps it from opening a
    // dialog and from adding an entry to shown.
    AlertPresenter none = [](const AlertContent&) -> int16_t { return 0; };
    SetAlertPresenter(none);
    ShowAlert(19999, 0);  // also clears the last-error record
  }
  // Showing an alert empties the slots its texts use, so a test that loops over alerts has to call
  // this again before each one.
  static void FillSlots() {
    for (int i = 1; i <= 4; ++i) SetAlertTextSlot(i, "A" + std::to_string(i));
  }

  // One entry for each alert, in the order shown. Loops that check a single alert clear it first
  // and then expect a size of 1.
  std::vector<AlertContent> shown;
  int16_t answer = 0;

 private:
  int16_t savedLanguage_ = -1;
  int16_t savedButtonHeight_ = 23;
};

// ---------------------------------------------------------------------------------------------
// The table

TEST_F(AlertTest, UnknownNumberShowsTheProgramErrorWithNumberValueAndSlots) {
  FillSlots();
  EXPECT_EQ(ShowAlert(12345, 7), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].number, 12345);
  // Number 12345 has no row of its own, so the content comes from row 19999. The asked number is
  // still kept in the content and written into the explanation, followed by the value 7 and the
  // four slots.
  EXPECT_EQ(shown[0].rowId, 19999);
  EXPECT_EQ(shown[0].message, "Unexpected program error.");
  EXPECT_EQ(shown[0].explanation, "Error num: 12345, 7 A1 A2 A3 A4");
  EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(GetAlertTextSlot(i), "") << "slot " << i;
}

TEST_F(AlertTest, NegativeNumbersAndValuesAreWrittenInDecimal) {
  ShowAlert(-47, -39);
  ASSERT_EQ(shown.size(), 1u);
  // The slots are empty here, but the space in front of each one belongs to the row's text. That
  // is why four spaces follow -39.
  EXPECT_EQ(shown[0].explanation, "Error num: -47, -39    ");
}

// One table row as the test expects it. A null explanation and an empty one differ: with "" the
// alert still has its explanation line and the taller layout, 166 against 144 at a button height
// of 23.
struct ExpectedRow {
  int32_t id;
  // In the rows below, 65 goes with two buttons, 66 with three, and 16 and 64 with one.
  int32_t kind;
  bool wide;
  const char* message;
  const char* explanation;  // nullptr: no explanation line
  std::vector<std::string> buttons;
};

// The rows as the user reads them in English, with the slots holding A1 to A4 and the
// value 5. "{site}" and "{media}" stand for the two addresses.
const std::vector<ExpectedRow>& ExpectedRows() {
  static const std::vector<std::string> ok = {"OK"};
  static const std::vector<std::string> save = {"Save...", "Don't Save", "Cancel"};
  // The rows keep the pointer from tools.c_str(), so this string has to live as long as they do.
  // It is static for that reason and is built before them.
  static const std::string tools =
      "Make sure the Tools directory exists next to the application and its contents are correct.";
  static const std::vector<ExpectedRow> rows = {
      {19999, 16, false, "Unexpected program error.", "Error num: 19999, 5 A1 A2 A3 A4", ok},
      {20015,
       65,
       false,
       "DICOM file 'A4' does not contain a viewable image. Do you still want to open it?",
       "The file will be opened in DICOM data view and no image functions will be available.",
       {"Open", "Cancel"}},
      {20016, 64, false, "File 'A4' cannot be opened.", nullptr, ok},
      {20017, 64, false, "Folder 'A4' does not contain any image files and cannot be opened.",
       nullptr, ok},
      {-108, 64, false, "Not enough memory for this operation", nullptr, ok},
      {20001, 64, false,
       "The Export Image command cannot be used, because there are no QuickTime Graphic "
       "Exporters installed on this computer.",
       "", ok},
      {20002, 64, false,
       "The Export Series command cannot be used, because there are no QuickTime Movie "
       "Exporters installed on this computer.",
       "", ok},
      {20012, 64, false, "File 'A4' cannot be opened.", "", ok},
      {20013, 64, false, "Selected destination file is in use by another program.", "", ok},
      {20014, 64, false, "Cannot continue because program preferences have been corrupted.",
       nullptr, ok},
      {20010, 64, false,
       "Brightness and Contrast adjustment cannot be applied, because there is no Brightness "
       "and Contrast QuickTime filter installed on your system.",
       "", ok},
      {20050, 64, false, "Requested frame number out of range.", nullptr, ok},
      {20102,
       16,
       false,
       "Ostrel Medical Viewer cannot run because basic QuickTime components are missing from "
       "your computer.",
       "Please update your computer to a full installation of QuickTime and try again.",
       {"Quit"}},
      {20103,
       65,
       false,
       "Ostrel Medical Viewer will not be able to open or display images with more than 256 "
       "gray levels.",
       "QuickTime support for 16-bit grayscale images is not installed on your computer. You "
       "can fix this by upgrading to a full installation of QuickTime.",
       {"Continue", "Quit"}},
      {20101, 64, false, "Ostrel Medical Viewer requires QuickTime v6.0 or later to run.",
       "Please install the latest QuickTime version, available from {media} and try again.", ok},
      {20018, 64, false, "Error preparing patient list.", "", ok},
      {20019, 16, false, "Error preparing patient list.", "", ok},
      {20121, 64, false, "Records of the DICOMDIR were left out of the patient list.",
       "A record is left out when its file cannot be read or lies outside the DICOMDIR's "
       "folder, when it names a file that another record names, or when it lies below a record "
       "that cannot hold it.",
       ok},
      {20223, 64, false, "You have not defined any DICOM server locations.",
       "Test/Echo command cannot run.", ok},
      {20224, 64, false, "You have not defined any DICOM server locations.",
       "DcmSend command cannot run.", ok},
      {20220, 64, false, "Cannot find the DICOM communication tools.",
       "Make sure the Tools directory exists next to the application.", ok},
      {20221, 64, false, "Cannot locate the DcmSend tool.", tools.c_str(), ok},
      {20222, 64, false, "Cannot locate the Echo tool.", tools.c_str(), ok},
      {20225, 64, false, "Cannot locate the Find tool.", tools.c_str(), ok},
      {20226, 64, false, "Cannot locate the Move tool.", tools.c_str(), ok},
      {20227, 64, false, "This DICOM network operation cannot start.", "A1", ok},
      {20229,
       65,
       false,
       "Do you want to discard the changes you made to the preferences?",
       nullptr,
       {"Discard", "Cancel"}},
      {20052, 64, false,
       "Series has inconsistencies. The cine play and movie export functions will be disabled "
       "for this series.",
       nullptr, ok},
      {20054, 64, false, "There is not enough disk space to play cine.", nullptr, ok},
      // The reason in words (slot 1), never the number.
      {20070, 16, false, "A printing error occurred.", "A1", ok},
      {20071, 16, false, "Printing is not available, because no current printer is selected.",
       "Please select a printer and try again.", ok},
      {20072, 16, false, "Page setup is not available, because no current printer is selected.",
       "Please select a printer and try again.", ok},
      {20218, 16, false, "Not enough memory to calculate MPR.",
       "Try the calculation with fewer images.", ok},
      {20215, 16, false, "This is not a proper 3D data set.", nullptr, ok},
      {20217, 16, false,
       "These images have a non regular slice interval. This will produce distortion in 3D "
       "representations.",
       "These images have a irregular slice interval. This will produce distortion in 3D "
       "representations.",
       ok},
      {20216, 16, false, "This is not a proper 3D data set.",
       "These images do not have the same orientation. MPR cannot be calculated.", ok},
      {20213, 66, false,
       "Window 'A1' contains unsaved MPR sequences. Do you want to save them before A2?", nullptr,
       save},
      {20212, 66, false,
       "Window 'A1' contains unsaved MIP images. Do you want to save them before A2?", nullptr,
       save},
      {20214, 66, false,
       "Window 'A1' contains unsaved MIP images and MPR sequences. Do you want to save them "
       "before A2?",
       nullptr, save},
      {20006, 64, false, "Program help is not available.", "File\xC2\xA0\"A1\" cannot be found.",
       ok},
      {20007, 16, false, "Item 'A1' cannot be found.",
       "It will be deleted from the Recent Items menu.", ok},
      {20502, 64, false, "Your version is up to date.", nullptr, ok},
      {20503,
       65,
       true,
       "A newer version of Ostrel Medical Viewer, A1, is available for download at {site}.",
       "Click \"Download\" to visit this site in your web browser or click \"Not Now\" to "
       "continue.",
       {"Download", "Not Now"}},
      {20504, 64, false, "No new version data was found on the server.", "Try again later.", ok},
      {20505, 64, false, "A network error occurred while checking for updates.",
       "A2 (error num: 5).", ok},
      {20064, 64, false, "The anonymized copy cannot be written over its source.",
       "Choose an output file or folder outside the folders of the files being anonymized.", ok},
      {-34, 64, false, "The disk is full.", "Nothing was written. Free some space and try again.",
       ok},
      {20065, 64, true, "A1 of A2 files were not written.", "A3", ok},
      {-54, 64, false, "The folder 'A1' cannot be written to.", nullptr, ok},
      {-44, 64, false, "The folder 'A1' cannot be written to.", nullptr, ok},
      {20060, 64, false, "The file was refused: its data cannot be copied in this form.", nullptr,
       ok},
      {-39, 64, false, "The file could not be read.", nullptr, ok},
      {-43, 64, false, "The file could not be read.", nullptr, ok},
      {-8969, 64, false, "The file could not be read.", nullptr, ok},
      {20062, 64, false, "The file could not be read.", nullptr, ok},
      {20063, 64, false, "The file could not be read.", nullptr, ok},
      {-36, 64, false, "An input or output error occurred while writing.", nullptr, ok},
      {-28, 64, false, "A folder for the copies could not be created.", nullptr, ok},
      {20020, 64, false, "A file name would be too long for the chosen folder.", nullptr, ok},
      {-2110, 64, false, "A file name would be too long for the chosen folder.", nullptr, ok},
      {-8962, 64, false, "The file cannot be written in the chosen format.", nullptr, ok},
      {20228, 64, true, "A1 of A2 files were not sent to A3.", "A4", ok},
      {20075, 64, false, "The file could not be written.", nullptr, ok},
      {20230, 64, false, "The files could not be sent.", nullptr, ok},
      {20074, 64, false, "The printer could not be opened.", nullptr, ok},
      {20066, 64, false, "The folder 'A1' cannot be written to.",
       "Nothing was saved. Choose a folder you may write to and try again.", ok},
      {20067, 64, false, "The exported file cannot replace a file it is made from.",
       "Choose another name or another folder.", ok},
      {20068, 64, false,
       "The file was refused: its compressed data inflates to more than 384 MB, more than the "
       "program will hold.",
       nullptr, ok},
      {20069, 64, false,
       "The file was refused: reading what it holds would take more than 128 MB of memory, more "
       "than the program will hold.",
       nullptr, ok},
      {20131, 64, false,
       "Only the first A1 of the A2 frames of \xE2\x80\x9C"
       "A3\xE2\x80\x9D are shown.",
       "Keeping track of the others would take more of the \xE2\x80\x9C"
       "Memory for images\xE2\x80\x9D set in the preferences than one file may take.",
       ok},
      {20076, 64, false,
       "The file was refused: its DICOM items are nested more than 64 levels deep, more than the "
       "program reads.",
       nullptr, ok},
      {20260, 64, false,
       "The annotation layout file \xE2\x80\x9C"
       "A1\xE2\x80\x9D cannot be used: A2",
       "The built-in annotations are shown instead. Correct or remove the file, then open the "
       "images again.",
       ok},
  };
  return rows;
}

// Puts the address in place of the first occurrence of each token; a text without tokens comes
// back unchanged. The addresses are asked from the program, so the expected rows need no change
// when an address does.
std::string WithAddresses(std::string text) {
  for (auto [token, address] :
       {std::pair<std::string, std::string>{"{site}", MakerWebSiteAddress()},
        {"{media}", MediaLibraryDownloadAddress()}}) {
    const size_t at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), address);
  }
  return text;
}

TEST_F(AlertTest, EveryRowShowsItsTextsKindButtonsAndSize) {
  // The heights checked below depend on the button height. With 23 an alert with an explanation is
  // 143 + 23 = 166 high.
  gButtonHeight = 23;
  // The limits the size refusals name, as the layers that hold them answer.
  SetAlertHeldLimit(20068, [] { return int64_t{384} << 20; });
  SetAlertHeldLimit(20069, [] { return int64_t{128} << 20; });
  // This limit is a nesting depth and goes into the text as the plain number 64. The two above are
  // byte counts, so 128 << 20 has to come out as 128 MB.
  SetAlertHeldLimit(20076, [] { return int64_t{64}; });
  std::set<int32_t> expectedIds;
  for (const ExpectedRow& row : ExpectedRows()) {
    expectedIds.insert(row.id);
    shown.clear();
    // The slots are filled again for each row, because the row before has emptied those it used.
    // Without this, rows after 19999 would show blanks where A1 to A4 are expected.
    FillSlots();
    ShowAlert(row.id, 5);
    ASSERT_EQ(shown.size(), 1u) << row.id;
    const AlertContent& c = shown[0];
    EXPECT_EQ(c.rowId, row.id);
    EXPECT_EQ(c.kind, row.kind) << row.id;
    EXPECT_EQ(c.message, WithAddresses(row.message)) << row.id;
    // Whether there is an explanation is checked apart from its text, since an empty explanation
    // is still one and changes the height.
    EXPECT_EQ(c.hasExplanation, row.explanation != nullptr) << row.id;
    if (row.explanation) {
      EXPECT_EQ(c.explanation, WithAddresses(row.explanation)) << row.id;
    }
    EXPECT_EQ(c.buttons, row.buttons) << row.id;
    EXPECT_EQ(c.width, row.wide ? 472 : 436) << row.id;
    EXPECT_EQ(c.height, row.explanation ? 166 : 144) << row.id;
  }
  // Nothing in the table that the list above does not know.
  std::set<int32_t> tableIds;
  for (const AlertRow& row : AlertTable()) tableIds.insert(row.id);
  EXPECT_EQ(tableIds, expectedIds);
  // The sets above drop repeated ids, so a row entered twice in the table would pass that
  // comparison. Comparing the counts finds it.
  EXPECT_EQ(AlertTable().size(), ExpectedRows().size());
  // Row 19999, the one unknown numbers fall back to, has to stay at the head of the table.
  EXPECT_EQ(AlertTable().front().id, 19999);
  // TearDown does not touch the held limits, so the test takes back the three it set.
  SetAlertHeldLimit(20068, {});
  SetAlertHeldLimit(20069, {});
  SetAlertHeldLimit(20076, {});
}

// A refusal names its limit in whole megabytes, never none, read when the alert is built (a
// budget the preferences changed is the one named).
TEST_F(AlertTest, ASizeRefusalNamesItsLimitInWholeMegabytes) {
  // The limit is rounded to the nearest megabyte, with 1 as the least. One and a half megabytes
  // (1572864 bytes) gives 2, and one byte less gives 1. A limit of 100 KB or of 0 would round to 0
  // and is named as 1 instead.
  const struct {
    int64_t bytes;
    const char* says;
  } cases[] = {
      {int64_t{384} << 20, "more than 384 MB,"},
      {(int64_t{3} << 20) / 2 - 1, "more than 1 MB,"},
      {(int64_t{3} << 20) / 2, "more than 2 MB,"},
      {int64_t{100} << 10, "more than 1 MB,"},
      {0, "more than 1 MB,"},
  };
  int64_t limit = 0;
  // The function holds a reference to the local variable, so the loop changes the limit by
  // assigning to it. It also means the function must be taken back before the variable goes out of
  // scope, as the last line of the test does.
  SetAlertHeldLimit(20068, [&limit] { return limit; });
  for (const auto& c : cases) {
    limit = c.bytes;
    shown.clear();
    ShowAlert(20068);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].message.find(c.says), std::string::npos) << c.bytes << shown[0].message;
    // AlertSentence has to give the same words as the message of the alert itself, including the
    // limit of the moment.
    EXPECT_EQ(AlertSentence(20068), shown[0].message);
  }
  SetAlertHeldLimit(20068, {});
}

TEST_F(AlertTest, HeightFollowsTheButtonHeight) {
  struct Case {
    int16_t buttonHeight;
    int32_t number;
    int32_t height;
  };
  // The expected heights follow the button height down to a floor. Without an explanation they are
  // 111 + button height but at least 144: 20 and 23 both give 144, and 40 gives 151. With one they
  // are 143 + button height but at least 155: 20 gives 163, and 5 would give 148 and so stays at
  // 155.
  const Case cases[] = {
      {20, 20016, 144}, {23, 20016, 144}, {40, 20016, 151},  // without an explanation
      {20, 19999, 163}, {23, 19999, 166}, {5, 19999, 155},   // with one
  };
  for (const Case& k : cases) {
    gButtonHeight = k.buttonHeight;
    shown.clear();
    ShowAlert(k.number, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].height, k.height) << k.buttonHeight << " " << k.number;
  }
}

TEST_F(AlertTest, DefaultButtonTitles) {
  // These rows are made up for the test and are not in the table. The last three numbers pick the
  // button titles, and 0 asks for the default: Yes and No for the two-button kind, OK and Cancel
  // for the note. In the third row 6 and 9 pick titles of their own.
  const AlertRow yesNo{1, kAlertKindTwoButtons, 0, 0, 0, 0, 0, {0, 0, 0}};
  const AlertRow one{2, kAlertKindNote, 0, 0, 0, 0, 0, {0, 0, 0}};
  const AlertRow named{3, kAlertKindThreeButtons, 0, 0, 0, 0, 0, {6, 9, 0}};
  EXPECT_EQ(GetAlertButtonTitle(0, yesNo), "Yes");
  EXPECT_EQ(GetAlertButtonTitle(1, yesNo), "No");
  EXPECT_EQ(GetAlertButtonTitle(0, one), "OK");
  EXPECT_EQ(GetAlertButtonTitle(1, one), "Cancel");
  EXPECT_EQ(GetAlertButtonTitle(2, one), "");  // no default for the third
  EXPECT_EQ(GetAlertButtonTitle(0, named), "Change");
  EXPECT_EQ(GetAlertButtonTitle(1, named), "Order page");
  // Positions run from 0 to 2. One outside that range, on either side, gives an empty title.
  EXPECT_EQ(GetAlertButtonTitle(3, named), "");
  EXPECT_EQ(GetAlertButtonTitle(-1, named), "");
}

TEST_F(AlertTest, SlotUsedByTheMessageIsEmptyForTheExplanation) {
  // 20007 shows ^1 in its message only; a later alert finds slot 1 empty.
  SetAlertTextSlot(1, "scan.dcm");
  SetAlertTextSlot(3, "kept");
  ShowAlert(20007, 0);
  EXPECT_EQ(shown.back().message, "Item 'scan.dcm' cannot be found.");
  EXPECT_EQ(GetAlertTextSlot(1), "");
  EXPECT_EQ(GetAlertTextSlot(3), "kept");  // not used, not emptied
  ShowAlert(20006, 0);
  EXPECT_EQ(shown.back().explanation, "File\xC2\xA0\"\" cannot be found.");
}

TEST_F(AlertTest, AnswersWhatThePresenterAnswers) {
  // Row 20212 has three buttons, so these are its three possible button answers. ShowAlert hands
  // each back unchanged.
  for (int16_t a : {0, 1, 2}) {
    answer = a;
    EXPECT_EQ(ShowAlert(20212, 0), a);
  }
}

TEST_F(AlertTest, FailureWhileShowingAnswersMinusOneAndStillClearsTheRecord) {
  // The exception must not leave ShowAlert. It becomes the answer -1, which is no button's
  // position, and the last-error record is cleared on this path as well.
  SetAlertPresenter([](const AlertContent&) -> int16_t { throw std::runtime_error("kit"); });
  RecordLastError(-43, "x.cpp", 10);
  EXPECT_EQ(ShowAlert(20016, 0), -1);
  EXPECT_EQ(GetLastErrorRecord().line, 0);
}

TEST_F(AlertTest, FrenchAlertTextsAndButtons) {
  gInterfaceLanguage = 1;
  SetAlertTextSlot(4, "x.dcm");
  ShowAlert(20016, 0);
  ShowAlert(20103, 0);
  ASSERT_EQ(shown.size(), 2u);
  // French puts a no-break space inside each guillemet; those are the \xC2\xA0 bytes. They come
  // from the row's text, while slot 4 brings just the file name.
  EXPECT_EQ(shown[0].message, "Impossible d’ouvrir le fichier «\xC2\xA0x.dcm\xC2\xA0».");
  EXPECT_EQ(shown[1].buttons, (std::vector<std::string>{"Continuer", "Quitter"}));
}

// ---------------------------------------------------------------------------------------------
// Placeholders and the text buffer

TEST_F(AlertTest, ExpandsPlaceholders) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A placeholder is '^' and one of n, p or 1 to 4; anything else after '^' stays as written. In
  // "^1^1^2" the first ^1 becomes S1 and empties the slot, the second becomes nothing, and ^2 now
  // stands where the second one was. The search has to go on from that very place, or ^2 would be
  // stepped over.
  const Case cases[] = {
      {"value ^p", "value 7"},  // at the very end
      {"^n", "20050"},          // the whole text
      {"end ^", "end ^"},       // a lone '^' at the end stays
      {"^", "^"},
      {"", ""},
      {"^x ^0 ^5 ^N", "^x ^0 ^5 ^N"},  // not placeholders
      {"^^1", "^S1"},                  // the second '^' starts the placeholder
      {"^1 and ^1", "S1 and "},        // a slot shows once
      {"[^2^3]", "[S2S3]"},
      {"^1^1^2", "S1S2"},  // an emptied slot right before another placeholder
      {"^4 of ^n, ^p^", "S4 of 20050, 7^"},
  };
  for (const Case& k : cases) {
    // Each case needs full slots, since expanding a text empties the slots it shows.
    for (int i = 1; i <= 4; ++i) SetAlertTextSlot(i, "S" + std::to_string(i));
    SetAlertPlaceholderValues(20050, 7);
    std::string text = k.text;
    ExpandAlertPlaceholders(text);
    EXPECT_EQ(text, k.expected) << k.text;
  }
}

TEST_F(AlertTest, PlaceholdersBroughtByASlotAreExpandedToo) {
  SetAlertPlaceholderValues(1, 2);
  SetAlertTextSlot(1, "^2 at ^p");
  SetAlertTextSlot(2, "two");
  // The text goes from "<^1>" to "<^2 at ^p>", then to "<two at ^p>" and "<two at 2>". This works
  // because the search goes on at the start of the inserted text and not behind it.
  std::string text = "<^1>";
  ExpandAlertPlaceholders(text);
  EXPECT_EQ(text, "<two at 2>");

  // A slot that names itself ends: it is empty by the time it is met again.
  SetAlertTextSlot(1, "^1^1");
  // The slot has to be emptied before its text is searched. Then "^1" becomes "^1^1", and both of
  // those find nothing, so the result is empty. If the slot were emptied later, the text would
  // keep bringing itself in.
  text = "^1";
  ExpandAlertPlaceholders(text);
  EXPECT_EQ(text, "");
}

// Finds characters that were cut in half. The lead byte gives the length, and that many bytes must
// follow, each of the form 10xxxxxx. For C3 A9 the lead byte gives 2 and A9 fits; a lone C3 at the
// end of the text fails because its second byte is not there.
bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length is read from the top bits: 110 means 2 bytes, 1110 means 3 and 11110 means 4. A
    // byte that cannot start a character, such as A9, gets 0 and so fails the check below.
    const size_t n = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST_F(AlertTest, OverlongSlotTextsStayWithinTheBuffer) {
  // 5000 two-byte characters in every slot: far more than one text holds.
  std::string big;
  // This makes 10000 bytes for each slot, so a slot's text is already cut when it is stored, and
  // the alert's text is cut again when it is expanded.
  for (int i = 0; i < 5000; ++i) big += "\xC3\xA9";
  for (int i = 1; i <= 4; ++i) SetAlertTextSlot(i, big);
  EXPECT_LE(GetAlertTextSlot(1).size(), kAlertTextBufferSize - 1);
  EXPECT_TRUE(IsValidUtf8(GetAlertTextSlot(1)));

  ShowAlert(19999, 3);
  ASSERT_EQ(shown.size(), 1u);
  const std::string& e = shown[0].explanation;
  EXPECT_EQ(e.rfind("Error num: 19999, 3 \xC3\xA9\xC3\xA9", 0), 0u);
  EXPECT_LE(e.size(), kAlertTextBufferSize - 1);
  // The buffer size is 1024, so a text may have 1023 bytes. The words before slot 1 take 20, which
  // leaves 1003: room for 501 two-byte characters, or 1002 bytes. The last byte stays unused, as
  // half a character would make the text invalid, and the result is 1022 bytes long.
  EXPECT_GE(e.size(), kAlertTextBufferSize - 2);  // cut, not dropped
  EXPECT_TRUE(IsValidUtf8(e));
  // Slot 1 filled the text; the placeholders after it were cut off, so the other slots were
  // never expanded and keep their texts.
  EXPECT_EQ(GetAlertTextSlot(1), "");
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(GetAlertTextSlot(i), GetAlertTextSlot(2)) << i;
  // The loop above would also pass if slots 2 to 4 had all been emptied, so this checks that they
  // still hold their texts.
  EXPECT_FALSE(GetAlertTextSlot(2).empty());
}

TEST_F(AlertTest, ReplacementsNearTheBufferEndKeepTheTextWhole) {
  // The number starts at byte 1020 and the text may end at 1023, so three of the six digits of
  // 123456 fit. The text keeps its first 1020 characters and is cut in the number.
  std::string text(1020, 'a');
  text += "^n";
  SetAlertPlaceholderValues(123456, 0);
  ExpandAlertPlaceholders(text);
  EXPECT_EQ(text.size(), kAlertTextBufferSize - 1);
  EXPECT_EQ(text.substr(1020), "123");

  std::string tail = "x^py";
  // The second argument is the position of the '^'. The two characters from there on are replaced,
  // so "x^py" becomes "x-5y" and the y behind the placeholder stays.
  ReplacePlaceholderWithNumber(tail, 1, -5);
  EXPECT_EQ(tail, "x-5y");
  ReplacePlaceholderWithText(tail, 99, "never");  // past the end: unchanged
  EXPECT_EQ(tail, "x-5y");
}

// ---------------------------------------------------------------------------------------------
// The last-error record

TEST_F(AlertTest, LastErrorRecordKeepsTheFirstPlaceOfACode) {
  struct Step {
    int32_t code;
    const char* file;
    int32_t line;
    int32_t expectCode;
    int32_t expectLine;
    char expectTag;
  };
  const Step steps[] = {
      {0, "zut_Export.cpp", 5, 0, 0, ' '},     // no error
      {-128, "zut_Export.cpp", 6, 0, 0, ' '},  // the user cancelled
      {-43, "/src/windows/zut_QTViewer.cpp", 10, -43, 10, 'V'},
      {-43, "/src/windows/zut_IndexGrid.cpp", 20, -43, 10, 'V'},  // same code: first place
      {0, "zut_Export.cpp", 30, -43, 10, 'V'},
      {-128, "zut_Export.cpp", 31, -43, 10, 'V'},
      {-108, "C:\\src\\zut_QTViewerDoc.cpp", 40, -108, 40, 'D'},  // a new code replaces it
      {-50, nullptr, 50, -50, 50, 'D'},                           // no file: the tag stays
  };
  for (const Step& s : steps) {
    RecordLastError(s.code, s.file, s.line);
    const LastErrorRecord r = GetLastErrorRecord();
    EXPECT_EQ(r.code, s.expectCode) << s.code << " " << s.line;
    EXPECT_EQ(r.line, s.expectLine) << s.code << " " << s.line;
    EXPECT_EQ(r.source, s.expectTag) << s.code << " " << s.line;
  }
}

TEST_F(AlertTest, SourceTagsByFileName) {
  // The folder part is dropped at either kind of slash, and the rest must be the whole file name:
  // zut_QTViewerDoc.cpp has the tag D, while zut_QTViewerDocs.cpp gets the '*' of unlisted files.
  const std::pair<const char*, char> cases[] = {
      {"zut_QTViewer.cpp", 'V'},     {"a/b/zut_QTViewerDoc.cpp", 'D'}, {"zut_QTUtils.cpp", 'U'},
      {"zut_QTImageView.cpp", 'I'},  {"x\\zut_Export.cpp", 'E'},       {"zut_IndexGrid.cpp", 'G'},
      {"zut_QTViewerDocs.cpp", '*'}, {"zut_Alerts.cpp", '*'},          {"", '*'},
  };
  int32_t code = 1;
  for (auto [file, tag] : cases) {
    // The code has to change on each turn, because a repeated code keeps its first place and the
    // tag would stay that of the first file. It starts at 1, since 0 is no error and is not
    // recorded.
    RecordLastError(code++, file, 1);
    EXPECT_EQ(GetLastErrorRecord().source, tag) << file;
  }
}

TEST_F(AlertTest, RecordedPassesTheErrorOnAndKeepsTheCallersLine) {
  EXPECT_EQ(Recorded(0), 0);
  EXPECT_EQ(GetLastErrorRecord().line, 0);  // no error, no record
  EXPECT_EQ(Recorded(-128), -128);          // a cancel is no error either
  EXPECT_EQ(GetLastErrorRecord().line, 0);
  // RECORDED notes the line it is written on. Keep it directly below this line, or the + 1 no
  // longer points to it.
  const int32_t line = __LINE__ + 1;
  EXPECT_EQ(RECORDED(-43), -43);
  EXPECT_EQ(GetLastErrorRecord().code, -43);
  EXPECT_EQ(GetLastErrorRecord().line, line);
  // This test's own file name is not one of the listed ones, hence the '*'.
  EXPECT_EQ(GetLastErrorRecord().source, '*');
}

TEST_F(AlertTest, AnAlertClearsTheRecord) {
  RECORD_ERROR(-39);
  EXPECT_EQ(GetLastErrorRecord().code, -39);
  EXPECT_NE(GetLastErrorRecord().line, 0);
  EXPECT_EQ(GetLastErrorRecord().source, '*');
  ShowAlert(20050, 0);
  const LastErrorRecord r = GetLastErrorRecord();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.source, ' ');
  // The same code is recorded again after the clearing.
  RecordLastError(-39, "zut_Export.cpp", 77);
  EXPECT_EQ(GetLastErrorRecord().line, 77);
}

TEST_F(AlertTest, PlainMessageBoxPutsTheSecondTextFirst) {
  // A plain message goes through the same presenter, but the answer is 1 here although the
  // presenter answers 0. Two carriage returns separate the two texts.
  EXPECT_EQ(ShowPlainMessageBox("First.", "Second.", kPlainMessageIconError), 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "Second.\r\rFirst.");
}

// ---------------------------------------------------------------------------------------------
// Through the real dialog, offscreen

// The live controls of a running alert.
struct DialogView {
  // The pointers belong to the dialog and are good only while it is open. Each list keeps the
  // order of GetControls, so buttons[0] is the first button of the alert.
  std::vector<CP_PushButton*> buttons;
  std::vector<CP_StaticText*> texts;
  std::vector<CP_ImagePane*> panes;
};

// Sorts the controls by their actual class. Controls of other classes are left out.
DialogView Look(CP_Dialog& dialog) {
  DialogView v;
  for (CP_Control* c : dialog.GetControls()) {
    if (auto* b = dynamic_cast<CP_PushButton*>(c)) v.buttons.push_back(b);
    if (auto* t = dynamic_cast<CP_StaticText*>(c)) v.texts.push_back(t);
    if (auto* p = dynamic_cast<CP_ImagePane*>(c)) v.panes.push_back(p);
  }
  return v;
}

// What the alert looked like, kept after the dialog is gone.
struct Shot {
  // Shared by buttons, texts and panes. The font fields are filled for texts only and the image
  // for panes only; the others keep plain defaults.
  struct Item {
    std::string text;
    CP_ControlFrame frame;
    bool italic = false;
    int pointSize = 0;
    QImage image;
  };
  int32_t width = 0, height = 0;
  std::vector<Item> buttons, texts, panes;
  // Positions in buttons, or -1 when the dialog has no such button.
  int defaultButton = -1, cancelButton = -1;
};

// Copies values and no control pointers, so a test can check the result after ShowAlert has
// returned and the dialog is gone.
Shot Snapshot(CP_Dialog& dialog) {
  Shot s;
  s.width = dialog.GetContentWidth();
  s.height = dialog.GetContentHeight();
  const DialogView v = Look(dialog);
  for (size_t i = 0; i < v.buttons.size(); ++i) {
    s.buttons.push_back({v.buttons[i]->GetTitle(), v.buttons[i]->GetFrame(), false, 0, QImage()});
    if (dialog.GetDefaultButton() == v.buttons[i]) s.defaultButton = static_cast<int>(i);
    if (dialog.GetCancelButton() == v.buttons[i]) s.cancelButton = static_cast<int>(i);
  }
  for (CP_StaticText* t : v.texts) {
    const QFont font = t->GetWidget()->font();
    s.texts.push_back({t->GetText(), t->GetFrame(), font.italic(), font.pointSize(), QImage()});
  }
  for (CP_ImagePane* p : v.panes) s.panes.push_back({"", p->GetFrame(), false, 0, p->GetImage()});
  return s;
}

void ExpectFrame(const CP_ControlFrame& f, int32_t top, int32_t left, int32_t width, int32_t height,
                 const std::string& what) {
  EXPECT_EQ(f.top, top) << what;
  EXPECT_EQ(f.left, left) << what;
  EXPECT_EQ(f.width, width) << what;
  EXPECT_EQ(f.height, height) << what;
}

class AlertDialogTest : public AlertTest {
 protected:
  void SetUp() override {
    // The base class comes first, because it installs the recording presenter that the next line
    // removes. With that order reversed, the alerts of these tests would not open a dialog.
    AlertTest::SetUp();
    SetAlertPresenter({});  // the real dialog
    InitSystemFlags();
    SetUpInterfaceFonts();
    // Saved after InitSystemFlags has run, so TearDown puts back the value that was in force when
    // the test began.
    savedWindows7_ = gWindows7OrLater;
  }
  void TearDown() override {
    gWindows7OrLater = savedWindows7_;
    // The base class puts in its silent presenter before it shows the clearing alert, so no dialog
    // opens here with nobody to close it.
    AlertTest::TearDown();
  }
  // Shows the alert; `act` runs inside the dialog's modal loop.
  int16_t Show(int32_t number, int32_t value, std::function<void(CP_Dialog&, DialogView&)> act) {
    // The hook and the timer work while ShowAlert is still running, which keeps the captured
    // references good. The snapshot is taken first, so view holds the layout before act has
    // touched anything.
    SetAlertDialogHook([&](CP_Dialog& dialog) {
      view = Snapshot(dialog);
      CP_Dialog* d = &dialog;
      // A timer of 0 ms fires once the dialog's event loop runs. Calling act directly from the
      // hook could press a button before the dialog waits for one. The act has to end the alert
      // itself, by a button or by closing, or ShowAlert does not return.
      QTimer::singleShot(0, [d, act] {
        DialogView live = Look(*d);
        act(*d, live);
      });
    });
    return ShowAlert(number, value);
  }
  // Describes the alert of the latest Show. The next Show overwrites it, so check it before
  // showing another.
  Shot view;

 private:
  bool savedWindows7_ = true;
};

TEST_F(AlertDialogTest, ProgramErrorLaidOutAsTheTableSays) {
  gButtonHeight = 23;
  for (int i = 1; i <= 4; ++i) SetAlertTextSlot(i, "s" + std::to_string(i));
  const int16_t a = Show(12345, 7, [&](CP_Dialog& dialog, DialogView& v) {
    EXPECT_TRUE(dialog.IsVisible());
    ASSERT_EQ(v.buttons.size(), 1u);
    v.buttons[0]->Click();
  });
  EXPECT_EQ(a, 0);
  EXPECT_EQ(view.width, 436);
  EXPECT_EQ(view.height, 166);
  ASSERT_EQ(view.buttons.size(), 1u);
  EXPECT_EQ(view.buttons[0].text, "OK");
  // The button keeps 20 from the bottom and 24 from the right: its top is 166 - 23 - 20 = 123, its
  // left 436 - 104 = 332, and with a width of 80 it ends at 412.
  ExpectFrame(view.buttons[0].frame, 166 - 23 - 20, 436 - 104, 80, 23, "button");
  EXPECT_EQ(view.defaultButton, 0);
  // A single OK button is the default but not the cancel button, so Escape has nothing to press.
  EXPECT_EQ(view.cancelButton, -1);
  ASSERT_EQ(view.texts.size(), 2u);
  EXPECT_EQ(view.texts[0].text, "Unexpected program error.");
  ExpectFrame(view.texts[0].frame, 19, 104, 436 - 128, 48, "message");
  EXPECT_FALSE(view.texts[0].italic);
  EXPECT_EQ(view.texts[0].pointSize, 9);
  EXPECT_EQ(view.texts[1].text, "Error num: 12345, 7 s1 s2 s3 s4");
  // The message ends at 19 + 48 = 67 and the explanation starts 8 below it. Both are 308 wide from
  // 104 on and so end at 412, the same right edge as the button.
  ExpectFrame(view.texts[1].frame, 75, 104, 436 - 128, 32, "explanation");
  EXPECT_TRUE(view.texts[1].italic);
  EXPECT_EQ(view.texts[1].pointSize, 9);
  ASSERT_EQ(view.panes.size(), 1u);
  ExpectFrame(view.panes[0].frame, 15, 24, 64, 64, "icon");
}

TEST_F(AlertDialogTest, ExplanationStyleFollowsTheSystemLook) {
  // With this flag off the explanation is plain and 8 points; the test above expects italic and 9.
  // TearDown restores the flag.
  gWindows7OrLater = false;  // the older look: the small plain style
  SetAlertTextSlot(1, "The printer could not be opened.");
  Show(20070, 1, [](CP_Dialog&, DialogView& v) { v.buttons[0]->Click(); });
  ASSERT_EQ(view.texts.size(), 2u);
  EXPECT_FALSE(view.texts[1].italic);
  EXPECT_EQ(view.texts[1].pointSize, 8);
  EXPECT_EQ(view.texts[1].text, "The printer could not be opened.");
}

TEST_F(AlertDialogTest, IconIsTheAlertBitmapWithItsMask) {
  QImage icon;
  Show(20050, 0, [&](CP_Dialog&, DialogView& v) {
    ASSERT_EQ(v.panes.size(), 1u);
    // The image is copied while the dialog is open, as the pane is gone once Show returns.
    icon = v.panes[0]->GetImage();
    v.buttons[0]->Click();
  });
  ASSERT_EQ(icon.size(), QSize(64, 64));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);      // the corner is transparent
  EXPECT_EQ(qAlpha(icon.pixel(32, 40)), 255);  // the sign is not
}

TEST_F(AlertDialogTest, NoExplanationAndWideLayouts) {
  gButtonHeight = 20;
  Show(20016, 0, [](CP_Dialog&, DialogView& v) { v.buttons[0]->Click(); });
  EXPECT_EQ(view.width, 436);
  EXPECT_EQ(view.height, 144);
  EXPECT_EQ(view.texts.size(), 1u);  // no explanation text at all
  // The button height of 20 leaves the alert at its floor of 144, so the button's top is 144 - 20
  // - 20 = 104.
  ExpectFrame(view.buttons[0].frame, 144 - 20 - 20, 332, 80, 20, "button");

  SetAlertTextSlot(1, "4.10");
  Show(20503, 0, [](CP_Dialog&, DialogView& v) { v.buttons[1]->Click(); });
  EXPECT_EQ(view.width, 472);
  // With an explanation the height is 143 + 20 = 163. The wide flag changes the width alone, from
  // 436 to 472.
  EXPECT_EQ(view.height, 163);
  ASSERT_EQ(view.buttons.size(), 2u);
  // Buttons are placed from the right edge: the last starts at 472 - 104 = 368 and the one before
  // it at 472 - 196 = 276. With a width of 80 that leaves 12 between them.
  ExpectFrame(view.buttons[0].frame, 163 - 40, 472 - 196, 80, 20, "Download");
  ExpectFrame(view.buttons[1].frame, 163 - 40, 472 - 104, 80, 20, "Not Now");
  EXPECT_EQ(view.cancelButton, 1);
  ExpectFrame(view.texts[0].frame, 19, 104, 472 - 128, 48, "message");
}

// One way to end an alert and the answer it must give. The act runs through Show, so it has to
// close the dialog itself.
struct AnswerCase {
  const char* what;
  int32_t number;
  std::function<void(CP_Dialog&, DialogView&)> act;
  int16_t expected;
};

// Sends the press alone, with no release, straight to the widget. It is handled before this
// function returns, so a test can look at the dialog on the next line.
void SendKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

TEST_F(AlertDialogTest, AnswersByButtonAndByClosing) {
  // A button answers with its position, from 0. Closing the window answers 1 whether the alert has
  // one, two or three buttons. Escape presses the cancel button instead, so with three buttons it
  // gives 2 where closing gives 1. Callers that test for Cancel have to keep the two apart.
  const std::vector<AnswerCase> cases = {
      {"three buttons: first", 20212, [](CP_Dialog&, DialogView& v) { v.buttons[0]->Click(); }, 0},
      {"three buttons: second", 20212, [](CP_Dialog&, DialogView& v) { v.buttons[1]->Click(); }, 1},
      {"three buttons: third", 20212, [](CP_Dialog&, DialogView& v) { v.buttons[2]->Click(); }, 2},
      {"three buttons: closed", 20214, [](CP_Dialog& d, DialogView&) { d.GetWidget()->close(); },
       1},
      {"three buttons: Escape is Cancel", 20213,
       [](CP_Dialog& d, DialogView&) { SendKey(d.GetWidget(), Qt::Key_Escape); }, 2},
      {"three buttons: Return is Save", 20213,
       [](CP_Dialog& d, DialogView&) { SendKey(d.GetWidget(), Qt::Key_Return); }, 0},
      {"two buttons: second", 20103, [](CP_Dialog&, DialogView& v) { v.buttons[1]->Click(); }, 1},
      {"two buttons: Escape presses the second", 20015,
       [](CP_Dialog& d, DialogView&) { SendKey(d.GetWidget(), Qt::Key_Escape); }, 1},
      {"two buttons: closed", 20015, [](CP_Dialog& d, DialogView&) { d.GetWidget()->close(); }, 1},
      {"one button: closed", 20050, [](CP_Dialog& d, DialogView&) { d.GetWidget()->close(); }, 1},
      {"one button: Escape does nothing, then OK", 20050,
       [](CP_Dialog& d, DialogView& v) {
         SendKey(d.GetWidget(), Qt::Key_Escape);
         // Row 20050 has no cancel button, so Escape must leave the dialog running. This check is
         // needed because the answer 0 alone would not show whether Escape or the click ended it.
         EXPECT_TRUE(d.IsRunningModal());
         v.buttons[0]->Click();
       },
       0},
  };
  for (const AnswerCase& c : cases) {
    // The three-button messages name slots 1 and 2, and each alert empties them again, so they are
    // set for every case.
    SetAlertTextSlot(1, "W");
    SetAlertTextSlot(2, "closing");
    EXPECT_EQ(Show(c.number, 0, c.act), c.expected) << c.what;
  }
}

TEST_F(AlertDialogTest, ThreeButtonLayout) {
  Show(20214, 0, [](CP_Dialog&, DialogView& v) { v.buttons[2]->Click(); });
  ASSERT_EQ(view.buttons.size(), 3u);
  // Worked out from the dialog's own height, because this test takes the button height as it finds
  // it and does not set one.
  const int32_t top = view.height - gButtonHeight - 20;
  const char* titles[] = {"Save...", "Don't Save", "Cancel"};
  // The lefts are 148, 240 and 332, a step of 92: 80 for the button and 12 for the gap.
  const int32_t lefts[] = {436 - 288, 436 - 196, 436 - 104};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(view.buttons[k].text, titles[k]);
    ExpectFrame(view.buttons[k].frame, top, lefts[k], 80, gButtonHeight, titles[k]);
  }
  EXPECT_EQ(view.defaultButton, 0);
  // Cancel is the third button here, which is why Escape answers 2 in the cases above.
  EXPECT_EQ(view.cancelButton, 2);
}

// Every alert in every language shows its texts and button titles whole: where the table's
// frames are too small for the interface font, the dialog grows.
TEST_F(AlertDialogTest, NoAlertCutsOffItsTextsInAnyLanguage) {
  for (int16_t language : {0, 1, 3, 6, 8}) {
    gInterfaceLanguage = language;
    for (const AlertRow& row : AlertTable()) {
      // Set again for each row, since the alert before has emptied the slots it used. Slot 3 is
      // not set and stays empty.
      SetAlertTextSlot(1, "CT Thorax 2/3");
      SetAlertTextSlot(2, GetLocalizedString(1997, 55));
      SetAlertTextSlot(4, "/home/user/images/IM00001");
      // The checks run inside the dialog, because the text height and the best button width have
      // to be asked from live controls, with the font they really use.
      Show(row.id, -32768, [](CP_Dialog& d, DialogView& v) {
        const int32_t W = d.GetContentWidth(), H = d.GetContentHeight();
        for (CP_StaticText* t : v.texts) {
          const CP_ControlFrame f = t->GetFrame();
          EXPECT_LE(t->GetTextHeight(f.width), f.height) << t->GetText();
          // A text that grew must still end above the buttons, so the dialog has to move them down
          // with it.
          EXPECT_LE(f.top + f.height, v.buttons[0]->GetFrame().top) << t->GetText();
        }
        // Right edge of the button before, with 0 meaning there is none yet. The first button must
        // start at 24 or later, each further one at least 12 after its neighbour. In the plain
        // three-button layout the edges are 228, 320 and 412, and 412 is the width 436 less 24.
        int32_t right = 0;
        for (CP_PushButton* b : v.buttons) {
          const CP_ControlFrame f = b->GetFrame();
          EXPECT_LE(b->GetBestWidth(), f.width) << b->GetTitle();
          EXPECT_GE(f.left, right + (right ? 12 : 24)) << b->GetTitle();  // no overlap
          right = f.left + f.width;
          EXPECT_EQ(f.top + f.height, H - 20);
        }
        EXPECT_EQ(right, W - 24);
        // Closes the alert whatever buttons the row has, which suits a loop over the whole table.
        d.AttemptClose();
      });
      // The table's width is a minimum: a dialog may be wider when its button titles or texts need
      // it, but not narrower.
      EXPECT_GE(view.width, row.flags & kAlertWide ? 472 : 436) << language << " " << row.id;
    }
  }
}

TEST_F(AlertDialogTest, LongTextGrowsTheDialogDownwards) {
  gButtonHeight = 23;
  std::string longText;
  // Forty words make 270 characters, too many for the message frame of 308 by 48.
  for (int i = 0; i < 40; ++i) longText += "word" + std::to_string(i) + " ";
  SetAlertTextSlot(1, longText);
  Show(20007, 0, [](CP_Dialog& d, DialogView&) { d.AttemptClose(); });
  ASSERT_EQ(view.texts.size(), 2u);
  const CP_ControlFrame message = view.texts[0].frame;
  const CP_ControlFrame explanation = view.texts[1].frame;
  EXPECT_EQ(message.top, 19);
  EXPECT_GT(message.height, 48);
  // What the message gains moves everything below it by the same amount. If it needed a height of
  // 80, that would be 32 more: the explanation would start at 107, the dialog would be 198 high
  // and the button would start at 155.
  const int32_t grown = message.height - 48;
  EXPECT_EQ(explanation.top, 75 + grown);  // the gap between them stays
  // Row 20007 names slot 1 in its message only, so the explanation is short and keeps its height.
  EXPECT_EQ(explanation.height, 32);
  EXPECT_EQ(view.width, 436);
  EXPECT_EQ(view.height, 166 + grown);
  EXPECT_EQ(view.buttons[0].frame.top, 166 + grown - 23 - 20);
}

TEST_F(AlertDialogTest, RealDialogClearsTheRecordToo) {
  // The earlier test of the clearing goes through a presenter. This one takes the path through the
  // dialog, which has to leave the record empty as well.
  RecordLastError(-36, "zut_Export.cpp", 9);
  Show(20050, 0, [](CP_Dialog&, DialogView& v) { v.buttons[0]->Click(); });
  EXPECT_EQ(GetLastErrorRecord().line, 0);
}

}  // namespace
