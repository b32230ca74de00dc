#pragma once
// The dialog of the file commands that act on a part of the patient list (anonymize, metadata
// export): the "what" radio buttons with the description of the chosen part under them, a
// line, the command's own controls, then Cancel and the command's button.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "kit/CP_Dialog.h"
#include "media/MediaTypes.h"
#include "tables/zut_CheckBox.h"

class dk_DicomBaseElem;
class dk_FileSpec;
class zut_StaticText;
class zut_WriteTally;

// The highest level the dialog offers: the file alone, or all patients from a patient list. With
// `offerMarked` and sequences marked in the list, the marked sequences are offered and chosen.
// `*level` is brought within the file and the highest level.
int16_t OfferedScopeLevels(dk_DicomBaseElem* sequence, bool patientList, bool offerMarked,
                           int16_t* level);

// Where a command's output goes: a file for the file alone, a folder for more. Tests replace
// the system's dialogs with one.
using ScopeOutputChooser =
    std::function<media::OSErr(const std::string& title, const std::string& suggestedName,
                               int16_t level, const std::string& description, dk_FileSpec* chosen)>;
// Asks through `chooser` when set, else through the system's save or folder dialog. A folder in
// which no file can be made is refused: kFolderNotWritableErr, the folder in alert text slot 1.
media::OSErr ChooseScopeOutput(const ScopeOutputChooser& chooser, const std::string& title,
                               const std::string& name, int16_t level,
                               const std::string& description, dk_FileSpec* chosen);

// A command's end: the tally's report when it wrote or failed anything, else the alert of a
// failure other than a stop.
void ReportScopeCommand(const zut_WriteTally& tally, media::OSErr err);

// Entries of res::ExportAndNetworkTexts.
struct ScopeDialogTexts {
  int16_t title = 0;
  int16_t what = 0;    // the label of the radio buttons
  int16_t action = 0;  // the command's button
};

class zut_ScopeDialog {
 public:
  // Builds the dialog, `height` tall, down to the line at `lineTop` under the description; the
  // radio buttons speak with `levelChosen`.
  zut_ScopeDialog(const ScopeDialogTexts& texts, int32_t height, int32_t lineTop,
                  int32_t levelChosen, dk_DicomBaseElem* sequence, dk_DicomBaseElem* file,
                  int16_t highest, int16_t level);

  CP_Dialog& Dialog() { return dialog_; }
  // Where the controls start, right of their labels.
  int32_t ControlLeft() const { return controlLeft_; }
  // A label that ends where the controls start.
  zut_StaticText* AddLabel(int32_t top, const std::string& text);
  // Cancel and the command's button; then `hook` (the tests') sees the whole dialog.
  void AddButtons(const std::function<void(CP_Dialog&)>& hook);
  // Runs the dialog until either button: `*level` follows the radio buttons, and their message
  // and `redescribe`'s update the description. noErr for the command's button, else
  // userCanceledErr.
  media::OSErr Run(int16_t* level, std::initializer_list<int32_t> redescribe = {});

 private:
  ScopeDialogTexts texts_;
  int32_t margin_;
  int32_t width_;
  int32_t height_;
  int32_t controlLeft_;
  int32_t levelChosen_;
  dk_DicomBaseElem* sequence_;
  dk_DicomBaseElem* file_;
  CP_Dialog dialog_;
  zut_RadioButtonGroup group_;
  zut_StaticText* description_ = nullptr;
};
