/*
 * Builds and runs the modal preferences dialog and carries its values back into the preferences.
 * Build fills five tab pages from the preferences record; the user's edits then stay in the
 * controls and table rows until OK. OK runs the frame-rate and network checks, and only when both
 * pass does Apply write the record, save it and tell the open windows. Cancel compares the
 * controls' present state with the text taken at the end of Build to learn whether it has to ask.
 * Four-letter pane numbers and message codes tie building, checking and applying together, so a
 * tag changed in one place must be changed in the others.
 */
#include "windows/zut_PrefsDialog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/dk_NetValidation.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "dicom_model/dk_Budgets.h"
#include "documents/zut_FramePanes.h"
#include "kit/CP_Application.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_ColorPane.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_KeyInputFilter.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Scroller.h"
#include "kit/CP_SelectColorButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TabbedView.h"
#include "kit/CP_TextField.h"
#include "kit/CP_Window.h"
#include "media/GWorld.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"
#include "tables/zut_PrefsTables.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_ImageListPane.h"

namespace {

// Four letters packed into one integer, the first in the highest byte. HandleDialogItem relies on
// this packing when it strips the first letter of a message.
constexpr int32_t kTagTabs = 'TABS';
constexpr int32_t kLeft = 24;
constexpr int32_t kPopupLeft = 219;
constexpr int32_t kFamilyTableEdit = kPrefsTableMessageFamily;
constexpr int32_t kGeneralTab = 1;
// The cine's own limits.
constexpr double kLowestFrameRate = 1;
constexpr double kHighestFrameRate = 120;

// A frame rate as the user types it, with a decimal point or a decimal comma whatever the
// desktop's locale; false for anything else, and for rates the cine cannot play.
bool ReadFrameRate(std::string text, float* rate) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  // from_chars knows only the decimal point, so 12,5 is read as 12.5. A text with both signs, such
  // as 1,234.5, ends up with two points and is refused below.
  std::replace(text.begin(), text.end(), ',', '.');
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: 25fps stops at the f and is refused.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  // Written as a negated range test so that NaN, which from_chars can read and which fails each
  // comparison, is refused too. The caller's rate is written only after this test.
  if (!(v >= kLowestFrameRate && v <= kHighestFrameRate)) return false;
  *rate = static_cast<float>(v);
  return true;
}
constexpr int32_t kServersTab = 5;
// Below the node list: the incoming port, the tools folder and the update-check address.
constexpr int32_t kNetworkRowsHeight = 84;

// A static inside the function is made on first use, so a hook can be set at any time, even during
// start-up.
std::function<void(CP_Dialog&)>& Hook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}

std::string Text(int16_t entry) { return GetLocalizedString(res::PreferencesTexts, entry); }

std::shared_ptr<CP_Menu> LoadMenu(int16_t id) {
  auto menu = std::make_shared<CP_Menu>(id, "");
  // Built in; else an empty menu.
  (void)LoadMenuFromResource(id, LanguageResourceOffset(gInterfaceLanguage), *menu);
  return menu;
}

// The width a text takes in the kit's control font (measured in a pane's own port).
int32_t TextWidth(CP_Pane* pane, const std::string& text) {
  media::GWorldPtr world = pane ? pane->GetPixelWorld() : nullptr;
  // Without a world to measure in, 7 pixels per byte serve as the estimate, so a text of 10 bytes
  // counts as 70 wide.
  if (!world) return static_cast<int32_t>(text.size()) * 7;
  media::GWorldSaver saver(world);
  return media::UTF8Width(text);
}

// The first %s takes `a` and each later one takes `b`: "%s of %s" with 3 and 8 gives "3 of 8".
// Inserted text is not searched again, so a %s inside a value stays as it is. A format without a
// placeholder comes back unchanged.
std::string Formatted(const std::string& format, const std::string& a, const std::string& b) {
  std::string out;
  size_t pos = 0;
  int n = 0;
  while (pos < format.size()) {
    const size_t at = format.find("%s", pos);
    if (at == std::string::npos) break;
    out += format.substr(pos, at - pos) + (n++ == 0 ? a : b);
    pos = at + 2;
  }
  return out + format.substr(std::min(pos, format.size()));
}

// The same scheme as Formatted, for %d: "%d / %d" with 400 and 40 gives "400 / 40".
std::string FormattedNumbers(const std::string& format, int32_t a, int32_t b) {
  std::string out;
  size_t pos = 0;
  int n = 0;
  while (pos < format.size()) {
    const size_t at = format.find("%d", pos);
    if (at == std::string::npos) break;
    out += format.substr(pos, at - pos) + std::to_string(n++ == 0 ? a : b);
    pos = at + 2;
  }
  return out + format.substr(std::min(pos, format.size()));
}

// Clears the field first and copies at most 63 bytes, so the name ends in a zero byte and nothing
// of an earlier, longer name remains behind it.
void CopyName(char (&to)[64], const std::string& text) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, text.data(), std::min<size_t>(text.size(), 63));
}

// The popup's order differs from the stored numbers: sides 1, 2 and 4 are items 2, 1 and 3, and
// any other value, side 3 among them, shows item 4. ItemToSide is the way back, so the two must
// change together.
int32_t SideToItem(int32_t side) {
  switch (side) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 4:
      return 3;
    default:
      return 4;
  }
}

int32_t ItemToSide(int32_t item) {
  switch (item) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 4;
    case 4:
      return 3;
    // An item outside the menu gives the side of item 1.
    default:
      return 2;
  }
}

// Languages 0, 1, 3, 6 and 8 are items 1 to 5; a number not listed shows item 1. ItemToLanguage
// must list the same pairs.
int32_t LanguageToItem(int32_t language) {
  switch (language) {
    case 1:
      return 2;
    case 3:
      return 3;
    case 6:
      return 4;
    case 8:
      return 5;
    default:
      return 1;
  }
}

int32_t ItemToLanguage(int32_t item, int32_t current) {
  switch (item) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 3;
    case 4:
      return 6;
    case 5:
      return 8;
    // An item outside the menu keeps the language passed in.
    default:
      return current;
  }
}

// One run of the dialog. The control and table pointers lead into the pane tree, are null until
// Build has made the panes, and are not deleted here.
class PrefsDialog : public CP_Dialog {
 public:
  PrefsDialog(CP_Window* parent, int32_t width, int32_t height, const std::string& title,
              zut_Prefs& prefs)
      : CP_Dialog(nullptr, parent, 80, 80, width, height, title), prefs_(prefs) {}

  // Has to run before the modal loop, because the message handlers use the controls it makes.
  void Build();
  // What every control of the dialog holds now, as one text: two equal texts, no change.
  std::string ControlState() const;
  void HandleControlMessage(int32_t message) override;
  void ListenToMessage(const CP_Message& message) override;
  bool applied = false;

 private:
  template <typename T, typename... Args>
  T* Add(CP_Pane* page, int32_t tag, Args&&... args) {
    T* pane = page->MakeSubPane<T>(std::forward<Args>(args)...);
    // Labels, lines and other panes that are not looked up later pass 0 and keep their default
    // number.
    if (tag != 0) pane->SetPaneNumber(tag);
    return pane;
  }
  CP_CheckBox* Check(CP_Pane* page, int32_t tag, const CP_Frame& frame, int16_t entry, bool on,
                     int32_t message = 0);
  void Label(CP_Pane* page, const CP_Frame& frame, const std::string& text);
  void Separator(CP_Pane* page, int32_t top);
  void BuildGeneral(CP_Pane* page);
  void BuildMemoryChoice(CP_Pane* page, int32_t top);
  void BuildDicom(CP_Pane* page);
  zut_PrefsTableBase* BuildTablePage(CP_Pane* page, int32_t top, int16_t textEntry,
                                     int32_t scrollerTag, int32_t kind, const int32_t messages[4],
                                     const int16_t entries[4], int32_t bottomRoom = 0);
  void BuildNetworkValues(CP_Pane* page, int32_t top);
  void ChooseToolsFolder();
  // The network values as typed: true when each may be used, else the user was told which
  // may not and the dialog stays.
  bool CheckNetworkValues();
  // The fixed frame rate as typed, when the fixed rate is on: true when it may be used.
  bool CheckFrameRate();
  void BuildServers(CP_Pane* page);
  void UpdateServerButtons();
  void UpdateUpDown(zut_PrefsTableBase* table, CP_PushButton* up, CP_PushButton* down, bool on);
  void HandleDialogItem(int32_t message);
  void Apply();
  void ApplyTables();

  // The live preferences, not a copy: what Apply writes counts for the running program even when
  // saving fails.
  zut_Prefs& prefs_;
  CP_TabbedView* tabs_ = nullptr;
  zut_FieldPrefsTable* fields_ = nullptr;
  zut_LevelPrefsTable* levels_ = nullptr;
  zut_PacsPrefsTable* nodes_ = nullptr;
  // The rows' records of the chosen send and query nodes: the choice follows its node when rows
  // are added, removed or moved around it.
  const PacsEntry* chosenSend_ = nullptr;
  // Both records are compared by address, so the match depends on the table keeping a record in
  // place when rows move.
  const PacsEntry* chosenQuery_ = nullptr;
  // The first index is BuildTablePage's kind less 3: 0 for the fields, 1 for the levels, 2 for the
  // nodes.
  CP_PushButton* buttons_[3][4] = {};  // per table: add, remove, up, down
  CP_CheckBox* thumbnails_ = nullptr;
  CP_PopupMenu* side_ = nullptr;
  CP_CheckBox* fixedRate_ = nullptr;
  CP_TextField_SingleLine* rate_ = nullptr;
  int32_t initialInterval_ = 0;
  // The memory for images each item of its popup stands for, in MB (0: the machine's share).
  std::vector<int32_t> memoryChoices_;
  std::shared_ptr<CP_ImageList> warning_;
  std::string builtState_;  // ControlState() once built
};

// Walks the pane tree depth first and adds one tag=value line per control, or one per row for a
// table. The order is that of the tree, so equal values give equal texts. Panes of other types add
// nothing themselves, but their sub-panes are still visited.
void AppendPaneState(const CP_Pane& pane, std::string* out) {
  const auto add = [out](int32_t tag, const std::string& value) {
    *out += std::to_string(tag) + '=' + value + '\n';
  };
  const int32_t tag = pane.GetPaneNumber();
  if (const auto* b = dynamic_cast<const CP_CheckBox*>(&pane)) {
    add(tag, std::to_string(b->GetValue()));
  } else if (const auto* p = dynamic_cast<const CP_PopupMenu*>(&pane)) {
    add(tag, std::to_string(p->GetValue()));
  } else if (const auto* c = dynamic_cast<const CP_SelectColorButton*>(&pane)) {
    const CP_RGBColor& rgb = c->GetColor();
    add(tag,
        std::to_string(rgb.red) + ',' + std::to_string(rgb.green) + ',' + std::to_string(rgb.blue));
  } else if (const auto* f = dynamic_cast<const CP_TextField_SingleLine*>(&pane)) {
    add(tag, f->GetText());
  } else if (const auto* t = dynamic_cast<const zut_PrefsTableBase*>(&pane)) {
    // A cell being edited counts with what is typed in it.
    for (int32_t row = 1; row <= t->CountRows(); ++row) {
      std::string line;
      for (int32_t column = 1; column <= t->CountColumns(); ++column) {
        const CP_TableCell cell{row, column};
        line += (t->IsEditing() && t->GetEditedCell() == cell ? t->GetEditor()->GetText()
                                                              : t->GetCellText(cell)) +
                '\t';
      }
      // The two flags are added to the row's cell texts, so changing only a flag also counts as a
      // change.
      if (const auto* nodes = dynamic_cast<const zut_PacsPrefsTable*>(t)) {
        if (const PacsEntry* e = nodes->GetNode(row))
          line += std::to_string(e->hasSend) + std::to_string(e->hasQR);
      }
      add(tag, line);
    }
    return;  // the editor is counted above
  }
  for (const auto& sub : pane.GetSubPanes()) AppendPaneState(*sub, out);
}

// The record of the table row that holds the n-th node with the flag (0: the first), as the
// node lists number their choices.
const PacsEntry* ChosenNodeRecord(const zut_PacsPrefsTable& table, int32_t n, bool send) {
  // With flagged nodes in rows 2, 4 and 5, n = 2 gives row 4. A number that is never reached, such
  // as 0 or 9, falls back to row 2, the first. Without any flagged row the result is null.
  int32_t seen = 0;
  const PacsEntry* first = nullptr;
  for (int32_t row = 1; row <= table.CountRows(); ++row) {
    const PacsEntry* e = table.GetNode(row);
    if (e == nullptr || !(send ? e->hasSend : e->hasQR)) continue;
    if (first == nullptr) first = e;
    if (++seen == n) return e;
  }
  return first;
}

// The chosen node's number among the flagged ones after the edit, found by its record; a node
// that was removed or lost its flag leaves the number as it was.
void FollowChosenNode(const zut_PacsPrefsTable& table, const PacsEntry* chosen, bool send,
                      int32_t* n) {
  if (chosen == nullptr) return;
  // Counts flagged rows exactly as ChosenNodeRecord does, so the number keeps its meaning. If the
  // chosen node was number 2 and a flagged row is added above it, it becomes 3.
  int32_t seen = 0;
  for (int32_t row = 1; row <= table.CountRows(); ++row) {
    const PacsEntry* e = table.GetNode(row);
    if (e == nullptr || !(send ? e->hasSend : e->hasQR)) continue;
    ++seen;
    if (e == chosen) {
      *n = seen;
      return;
    }
  }
}

CP_CheckBox* PrefsDialog::Check(CP_Pane* page, int32_t tag, const CP_Frame& frame, int16_t entry,
                                bool on, int32_t message) {
  const std::string title = Text(entry);
  CP_Frame f = frame;
  // Translations may be longer than the English the sizes were made for: never cut a label.
  f.width = std::max(f.width, TextWidth(page, title) + 24);
  auto* box = Add<CP_CheckBox>(page, tag, f, title, message);
  box->SetValue(on ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  // A box without a message is not listened to; its value is simply read when OK is pressed.
  if (message != 0) ListenToControl(box);
  return box;
}

void PrefsDialog::Label(CP_Pane* page, const CP_Frame& frame, const std::string& text) {
  CP_Frame f = frame;
  f.width = std::max(f.width, TextWidth(page, text) + 6);
  Add<CP_StaticText>(page, 0, f, text);
}

void PrefsDialog::Separator(CP_Pane* page, int32_t top) {
  Add<CP_LinePane>(page, 0, CP_Frame{top, kLeft, page->GetFrame().width - 2 * kLeft, 2},
                   kColorGreyA0);
}

void PrefsDialog::BuildGeneral(CP_Pane* page) {
  const PrefsRecord& r = prefs_.Record();
  Check(page, 'TIPS', CP_Frame{16, kLeft, 250, 16}, 9, r.showTips == 1);
  // Its tag is also its message, so that a click reaches HandleDialogItem, which switches the side
  // popup on or off.
  thumbnails_ =
      Check(page, 'THON', CP_Frame{46, kLeft, 160, 16}, 10, r.showThumbnails == 1, 'THON');
  side_ = Add<CP_PopupMenu>(page, 'THPS', CP_Frame{44, kPopupLeft, 140, 22}, LoadMenu(523), 0);
  side_->SetValue(SideToItem(r.thumbnailStripSide), false);
  // The state at the start must match what HandleDialogItem does on later clicks: a side can be
  // chosen only while the thumbnails are on.
  if (r.showThumbnails != 1) side_->Disable();
  Separator(page, 80);
  Label(page, CP_Frame{98, kLeft, 190, 20}, Text(53));
  auto* language =
      Add<CP_PopupMenu>(page, 'LANG', CP_Frame{96, kPopupLeft, 140, 22}, LoadMenu(525), 0);
  // RunPreferencesDialog has already replaced a -1 in nextLanguage by the present language, so the
  // popup shows that one when no other was chosen.
  language->SetValue(LanguageToItem(r.nextLanguage), false);
  warning_ = GetToolbarImageList(res::WarningIcon, 18, 18);  // built in; else no icon
  Add<zut_ImageListPane>(page, 0, CP_Frame{130, kLeft, 18, 18}, warning_, 0);
  Add<CP_StaticText>(page, 0, CP_Frame{130, kLeft + 26, page->GetFrame().width - kLeft - 50, 36},
                     Text(54));
  Separator(page, 176);
  Label(page, CP_Frame{194, kLeft, 190, 20}, Text(13));
  auto* updates =
      Add<CP_PopupMenu>(page, 'UPDF', CP_Frame{192, kPopupLeft, 140, 22}, LoadMenu(533), 0);
  initialInterval_ = r.updateCheckInterval;
  // Intervals 0 to 2 are items 1 to 3; any other stored number shows item 1.
  updates->SetValue(
      r.updateCheckInterval >= 0 && r.updateCheckInterval <= 2 ? r.updateCheckInterval + 1 : 1,
      false);
  Separator(page, 228);
  BuildMemoryChoice(page, 246);
}

// The machine's share first, then sizes from 128 MB doubling up to half of physical memory; a
// size the file holds that is not among them is offered as it is, so that OK keeps it.
void PrefsDialog::BuildMemoryChoice(CP_Pane* page, int32_t top) {
  const int32_t set = prefs_.Record().imageMemoryMB;
  // Whole multiples of 1024 MB use the text for the larger unit: 2048 is passed on as 2, while
  // 1536 stays 1536 with the text for megabytes.
  const auto sizeText = [](int64_t mb) {
    return mb >= 1024 && mb % 1024 == 0 ? Formatted(Text(78), std::to_string(mb / 1024), "")
                                        : Formatted(Text(77), std::to_string(mb), "");
  };
  auto menu = std::make_shared<CP_Menu>(0, "");
  // The list and the menu grow in step from here on: popup item n stands for memoryChoices_[n -
  // 1], and Apply reads the choice that way.
  memoryChoices_ = {0};
  menu->AppendItem(
      CP_MenuItem{0, Formatted(Text(76), sizeText(DefaultImageMemoryBudget() >> 20), "")});
  // The shift by 20 bits turns bytes into megabytes. With 6 GB of memory the half is 3072, and the
  // loop below offers 128, 256, 512, 1024 and 2048, as far as kMaxImageMemoryMB allows.
  const int64_t halfMB = static_cast<int64_t>(GetMemoryStatus().totalBytes / 2) >> 20;
  std::vector<int32_t> sizes;
  for (int64_t mb = 128; mb <= halfMB && mb <= kMaxImageMemoryMB; mb *= 2)
    sizes.push_back(static_cast<int32_t>(mb));
  // upper_bound keeps the sizes in rising order: a stored 700 goes between 512 and 1024.
  if (set > 0 && std::find(sizes.begin(), sizes.end(), set) == sizes.end())
    sizes.insert(std::upper_bound(sizes.begin(), sizes.end(), set), set);
  for (int32_t mb : sizes) {
    memoryChoices_.push_back(mb);
    menu->AppendItem(CP_MenuItem{0, sizeText(mb)});
  }
  Label(page, CP_Frame{top + 2, kLeft, 190, 20}, Text(75));
  auto* popup = Add<CP_PopupMenu>(page, 'IMEM', CP_Frame{top, kPopupLeft, 180, 22}, menu, 0);
  // A positive stored size was added above if it was missing, and 0 is the first entry, so the
  // fallback to item 1 is left for a negative number.
  const auto chosen = std::find(memoryChoices_.begin(), memoryChoices_.end(), set);
  popup->SetValue(chosen != memoryChoices_.end()
                      ? static_cast<int32_t>(chosen - memoryChoices_.begin()) + 1
                      : 1,
                  false);
}

void PrefsDialog::BuildDicom(CP_Pane* page) {
  const PrefsRecord& r = prefs_.Record();
  const std::string group = Text(5);
  const int32_t groupWidth = TextWidth(page, group) + 12;
  Add<CP_StaticText>(page, 0, CP_Frame{12, kLeft, groupWidth, 18}, group);
  Add<CP_LinePane>(
      page, 0,
      CP_Frame{20, kLeft + groupWidth + 4, page->GetFrame().width - 2 * kLeft - groupWidth - 4, 2},
      kColorGreyA0);
  struct ColourRow {
    int16_t entry;
    int32_t tag;
    PrefsColor colour;
  } rows[] = {{6, 'ANNC', r.demographicsColor},
              {7, 'MESC', r.measurementColor},
              {8, 'SMSC', r.currentMeasurementColor}};
  // The widest of the three labels is found before anything is placed, so the colour buttons line
  // up in whatever language the texts are.
  int32_t labelWidth = 0;
  for (const ColourRow& row : rows)
    labelWidth = std::max(labelWidth, TextWidth(page, Text(row.entry)));
  int32_t top = 40;
  for (const ColourRow& row : rows) {
    Label(page, CP_Frame{top + 2, kLeft + 16, labelWidth + 6, 18}, Text(row.entry));
    Add<CP_SelectColorButton>(page, row.tag, CP_Frame{top, kLeft + 16 + labelWidth + 16, 64, 20},
                              CP_RGBColor{row.colour.red, row.colour.green, row.colour.blue});
    top += 26;
  }
  Separator(page, 124);
  Check(page, 'CDOP', CP_Frame{136, kLeft, 400, 18}, 12, r.openDicomCDAutomatically == 1);
  Check(page, 'APLP', CP_Frame{160, kLeft, 400, 18}, 17, r.autoPlayCine == 1);
  // The box as wide as its text in the interface language, the rate and its unit after it.
  const int32_t boxWidth = std::max(224, TextWidth(page, Text(18)) + 26);
  fixedRate_ =
      Check(page, 'CNFR', CP_Frame{184, kLeft, boxWidth, 18}, 18, r.useFixedFrameRate == 1, 'CNFR');
  // The field moves right when the translated box needs the room: a box ending at 300 puts it at
  // 308, a short one leaves it at 252.
  const int32_t fieldLeft = std::max(252, fixedRate_->GetFrame().Right() + 8);
  char rate[32];
  // %G drops trailing zeros, so 25 shows as 25 and 29.97 as 29.97. The decimal sign may follow the
  // locale, and ReadFrameRate takes either one.
  std::snprintf(rate, sizeof rate, "%G", static_cast<double>(r.fixedFrameRate));
  rate_ = Add<CP_TextField_SingleLine>(page, 'CNSP', CP_Frame{182, fieldLeft, 48, 21}, rate);
  rate_->SelectAll();
  if (r.useFixedFrameRate != 1) rate_->Disable();
  Label(page, CP_Frame{184, fieldLeft + 56, 200, 18}, Text(19));
  Check(page, 'XUMR', CP_Frame{208, kLeft, 400, 18}, 21, r.mergeSingleFrameXA == 1);
  Check(page, 'SRTF', CP_Frame{232, kLeft, 400, 18}, 20, r.sortFilesByName == 1);
  Check(page, 'FTMG', CP_Frame{256, kLeft, 400, 18}, 72, r.fitMayMagnify == 1);
}

// Lays the page out from both ends: the text and table from the top, the buttons from the bottom
// above `bottomRoom`, and the table's frame gets the height between them. `kind` is 3, 4 or 5 and
// picks both the table class and the row of buttons_.
zut_PrefsTableBase* PrefsDialog::BuildTablePage(CP_Pane* page, int32_t top, int16_t textEntry,
                                                int32_t scrollerTag, int32_t kind,
                                                const int32_t messages[4], const int16_t entries[4],
                                                int32_t bottomRoom) {
  const int32_t width = page->GetFrame().width;
  const int32_t height = page->GetFrame().height;
  if (textEntry != 0)
    Add<CP_StaticText>(page, 0, CP_Frame{top, 16, width - 32, 34}, Text(textEntry));
  const int32_t tableTop = top + (textEntry != 0 ? 40 : 0);
  const int32_t bh = gButtonHeight;
  const int32_t buttonTop = height - bh - 10 - bottomRoom;

  auto* frame = Add<zut_FramePane>(
      page, 0, CP_Frame{tableTop, 16, width - 32, buttonTop - 8 - tableTop}, kColorWhite);
  const CP_Frame inner{1, 1, frame->GetFrame().width - 2, frame->GetFrame().height - 2};
  auto* scroller = frame->MakeSubPane<CP_Scroller>(inner, false, true);
  scroller->SetPaneNumber(scrollerTag);
  const int32_t room = inner.width - 16;
  zut_PrefsTableBase* table = nullptr;
  if (kind == 3) {
    fields_ = scroller->MakeSubPane<zut_FieldPrefsTable>(CP_Frame{}, std::max(80, room - 256));
    fields_->SetPaneNumber('DCMT');
    for (const SummaryField& f : prefs_.SummaryFields()) fields_->AddField(f);
    table = fields_;
  } else if (kind == 4) {
    levels_ = scroller->MakeSubPane<zut_LevelPrefsTable>(CP_Frame{}, std::max(80, room - 144));
    levels_->SetPaneNumber('LVLT');
    for (const LevelPreset& p : prefs_.LevelPresets()) levels_->AddPreset(p);
    table = levels_;
  } else {
    nodes_ = scroller->MakeSubPane<zut_PacsPrefsTable>(CP_Frame{}, std::max(80, room - 352));
    nodes_->SetPaneNumber('PVLT');
    // Registry nodes go in first and are counted, so rows 1 to `registry` are theirs and the rows
    // below belong to the user. UpdateServerButtons, HandleDialogItem and ApplyTables depend on
    // this division.
    const int32_t registry = prefs_.GetRegistryPacsCount();
    for (int32_t n = 1; n <= registry; ++n)
      if (const PacsEntry* e = prefs_.GetPacsEntry(n)) nodes_->AddNode(*e);
    nodes_->SetRegistryRowCount(registry);
    for (const PacsEntry& e : prefs_.StoredNodes()) nodes_->AddNode(e);
    // Looked up once all rows are in, because the stored numbers count through registry and user
    // nodes together.
    chosenSend_ = ChosenNodeRecord(*nodes_, prefs_.Record().defaultSendNode, true);
    chosenQuery_ = ChosenNodeRecord(*nodes_, prefs_.Record().queryNode, false);
    table = nodes_;
  }
  scroller->InstallView(table);
  table->AddListener(this);
  // The buttons: Add and Remove at the left, Up and Down at the right.
  const int32_t bw = gInterfaceLanguage == 1 ? 88 : gInterfaceLanguage == 3 ? 80 : 72;
  int32_t widest = bw;
  for (int i = 0; i < 4; ++i) widest = std::max(widest, TextWidth(page, Text(entries[i])) + 20);
  // All four buttons get the width of the widest text. On a page 500 wide with buttons of 72, they
  // start at 16, 100, 328 and 412.
  const int32_t lefts[4] = {16, 16 + widest + 12, width - 16 - 2 * widest - 12,
                            width - 16 - widest};
  CP_PushButton** row = buttons_[kind - 3];
  for (int i = 0; i < 4; ++i) {
    row[i] = Add<CP_PushButton>(page, messages[i], CP_Frame{buttonTop, lefts[i], widest, bh},
                                Text(entries[i]), messages[i]);
    ListenToControl(row[i]);
  }
  // Up and Down stay off until a row is being edited; the table's edit messages switch them on.
  row[2]->Disable();
  row[3]->Disable();
  return table;
}

void PrefsDialog::BuildServers(CP_Pane* page) {
  const std::string label = Text(47);
  const int32_t labelWidth = std::max(160, TextWidth(page, label) + 8);
  Label(page, CP_Frame{12, 16, labelWidth, 20}, label);
  auto* title = Add<CP_TextField_SingleLine>(
      page, 'SAET', CP_Frame{10, 16 + labelWidth + 8, 128, 21}, prefs_.GetStationAETitle());
  // A longer title is refused at OK rather than cut as it is typed or pasted.
  title->SelectAll();
  // A title whose source is 1 cannot be edited here; CheckNetworkValues and Apply pass over it by
  // the same test.
  if (prefs_.Record().stationAETitleSource == 1) title->Disable();
  Label(page, CP_Frame{12, 16 + labelWidth + 8 + 136, 140, 20}, Text(43));
  const int32_t messages[4] = {'PADD', 'PDEL', 'PMVU', 'PMVD'};
  const int16_t entries[4] = {28, 29, 31, 30};
  // The height kept free below the buttons is the height at which BuildNetworkValues starts, so
  // both must use the same constant.
  BuildTablePage(page, 40, 0, 'PSCL', 5, messages, entries, kNetworkRowsHeight);
  BuildNetworkValues(page, page->GetFrame().height - kNetworkRowsHeight);
  // Needs the node table and its buttons, which exist only once BuildTablePage has returned.
  UpdateServerButtons();
}

void PrefsDialog::BuildNetworkValues(CP_Pane* page, int32_t top) {
  const PrefsRecord& r = prefs_.Record();
  const int32_t width = page->GetFrame().width;
  int32_t labelWidth = 160;
  // One label width for all three rows, taken from the longest text, so that the fields start in
  // one column.
  for (int16_t entry : {64, 65, 67})
    labelWidth = std::max(labelWidth, TextWidth(page, Text(entry)) + 8);
  const int32_t fieldLeft = 16 + labelWidth + 8;
  const int32_t bw = std::max<int32_t>(gButtonWidth, TextWidth(page, Text(66)) + 20);
  Label(page, CP_Frame{top + 2, 16, labelWidth, 20}, Text(64));
  auto* port = Add<CP_TextField_SingleLine>(page, 'INPT', CP_Frame{top, fieldLeft, 72, 21},
                                            std::to_string(r.incomingPort));
  // Filter and length only limit what can be typed. 99999 still fits, so the range itself is
  // checked at OK.
  port->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
  port->SetMaxLength(5);
  Label(page, CP_Frame{top + 28, 16, labelWidth, 20}, Text(65));
  Add<CP_TextField_SingleLine>(page, 'TOOL',
                               CP_Frame{top + 26, fieldLeft, width - 16 - bw - 8 - fieldLeft, 21},
                               r.networkToolsFolder.path)
      ->SetScrollsLongText(true);
  auto* choose = Add<CP_PushButton>(
      page, 'TLCH', CP_Frame{top + 25, width - 16 - bw, bw, gButtonHeight}, Text(66), 'TLCH');
  ListenToControl(choose);
  Label(page, CP_Frame{top + 54, 16, labelWidth, 20}, Text(67));
  auto* address = Add<CP_TextField_SingleLine>(
      page, 'UPDU', CP_Frame{top + 52, fieldLeft, width - 16 - fieldLeft, 21},
      r.updateCheckAddress);
  address->SetMaxLength(static_cast<int32_t>(kMaxUpdateCheckAddress));
  address->SetScrollsLongText(true);
}

void PrefsDialog::ChooseToolsFolder() {
  auto* field = dynamic_cast<CP_TextField_SingleLine*>(GetRootPane()->FindPaneByNumber('TOOL'));
  if (field == nullptr) return;
  FolderDialogRequest request{Text(71), Text(71), {}};
  const media::OSErr err = RunSelectFolderDialog(&request);
  // Cancelled, or a typed folder that could not be made (named): nothing changes.
  if (err == kFolderNotWritableErr) ShowAlert(err);
  if (err != media::noErr) return;
  // Only the field changes; the chosen folder is checked and stored at OK like one that was typed.
  field->SetText(request.chosen.Path());
}

// Stops at the first value that fails, in the order title, port, folder, address, so the user gets
// one message at a time.
bool PrefsDialog::CheckNetworkValues() {
  CP_Pane* root = GetRootPane();
  // A pane that is missing or of another type gives null, and the check of that value is then
  // skipped.
  auto field = [root](int32_t tag) {
    return dynamic_cast<CP_TextField_SingleLine*>(root->FindPaneByNumber(tag));
  };
  // Each refusal shows the page and the field it is about.
  auto refuse = [&](CP_TextField_SingleLine* f, int16_t why, int16_t what) {
    tabs_->SetCurrentTab(kServersTab, false);
    (void)ShowPlainMessageBox(Text(what), Text(why), 48);  // only OK to answer
    if (f != nullptr) {
      f->SelectAll();
      f->Focus();
    }
    return false;
  };
  // An empty title is let through; only a title that was entered and may be edited is tested.
  if (CP_TextField_SingleLine* f = field('SAET');
      f != nullptr && prefs_.Record().stationAETitleSource != 1 && !f->GetText().empty() &&
      !IsValidAETitle(f->GetText()))
    return refuse(f, 62, 63);
  if (CP_TextField_SingleLine* f = field('INPT')) {
    int32_t port = 0;
    if (!f->GetNumber(port) || !IsValidIncomingPort(port)) return refuse(f, 68, 61);
  }
  // The folder may stay empty, and then no tool is looked for.
  if (CP_TextField_SingleLine* f = field('TOOL'); f != nullptr && !f->GetText().empty()) {
    const std::string folder = f->GetText();
    // With an error code the file system calls do not throw for a path that cannot be read; such a
    // path just counts as no folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      tabs_->SetCurrentTab(kServersTab, false);
      (void)ShowAlert(kAlertNoNetTools);
      f->SelectAll();
      f->Focus();
      return false;
    }
    // The folder must hold every tool the network commands start; the alert names the first
    // one missing.
    const std::pair<const char*, int32_t> tools[] = {{"dcmsend", kAlertNoSendTool},
                                                     {"echoscu", kAlertNoEchoTool},
                                                     {"findscu", kAlertNoFindTool},
                                                     {"movescu", kAlertNoMoveTool}};
    for (const auto& [name, alert] : tools) {
      const std::filesystem::path tool = std::filesystem::path(folder) / name;
      // A tool counts when it is a regular file, reached through a link or directly, with the
      // owner's execute bit set.
      if (std::filesystem::is_regular_file(tool, ec) &&
          (std::filesystem::status(tool, ec).permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none)
        continue;
      tabs_->SetCurrentTab(kServersTab, false);
      (void)ShowAlert(alert);
      f->SelectAll();
      f->Focus();
      return false;
    }
  }
  if (CP_TextField_SingleLine* f = field('UPDU')) {
    const std::string address = f->GetText();
    // Spaces, control characters and DEL are refused. The cast matters where char is signed: bytes
    // above 0x7F would be negative there and pass for control characters.
    const bool plain = std::none_of(address.begin(), address.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
    });
    // The prefix is 8 characters long, so the size test refuses an address with nothing after it.
    if (address.rfind("https://", 0) != 0 || address.size() <= 8 || !plain ||
        address.size() > kMaxUpdateCheckAddress)
      return refuse(f, 69, 70);
  }
  return true;
}

bool PrefsDialog::CheckFrameRate() {
  // While the fixed rate is off its field may hold anything, since the text is not needed.
  if (fixedRate_ == nullptr || rate_ == nullptr || fixedRate_->GetValue() != CP_CheckBox::kOn)
    return true;
  float rate = 0;
  if (ReadFrameRate(rate_->GetText(), &rate)) return true;
  tabs_->SetCurrentTab(kGeneralTab, false);
  (void)ShowPlainMessageBox(Text(74), Text(73), 48);  // only OK to answer
  rate_->SelectAll();
  rate_->Focus();
  return false;
}

void PrefsDialog::Build() {
  CP_Pane* root = GetRootPane();
  const int32_t width = GetContentWidth();
  const int32_t height = GetContentHeight();
  root->SetFrame(CP_Frame{0, 0, width, height});
  // The order of the titles fixes the page numbers 1 to 5 used below, in the tab constants and by
  // whoever calls OpenPreferencesOnTab.
  const std::vector<std::string> titles = {Text(4), Text(15), Text(22), Text(32), Text(41)};
  tabs_ =
      root->MakeSubPane<CP_TabbedView>(CP_Frame{12, 12, width - 24, height - 58}, titles, kTagTabs);
  tabs_->SetPaneNumber(kTagTabs);
  BuildGeneral(tabs_->GetPage(1));
  BuildDicom(tabs_->GetPage(2));
  {
    // Messages and texts must both run add, remove, up, down, the order in which buttons_ is read
    // later.
    const int32_t messages[4] = {'DADD', 'DDEL', 'DMVU', 'DMVD'};
    const int16_t entries[4] = {28, 29, 31, 30};
    BuildTablePage(tabs_->GetPage(3), 8, 23, 'DSCL', 3, messages, entries);
  }
  {
    const int32_t messages[4] = {'LADD', 'LDEL', 'LMVU', 'LMVD'};
    const int16_t entries[4] = {37, 38, 39, 40};
    BuildTablePage(tabs_->GetPage(4), 8, 33, 'LSCL', 4, messages, entries);
  }
  BuildServers(tabs_->GetPage(5));
  // The page is 1 unless OpenPreferencesOnTab has set another for this run.
  tabs_->SetCurrentTab(gPrefsDialogPage, false);

  const int32_t bw = gButtonWidth, bh = gButtonHeight;
  const int32_t cancelLeft = width - 13 - bw;
  auto* ok = MakeControl<CP_PushButton>(
      CP_ControlFrame{height - 32 - (bh - 20), cancelLeft - bw - 13, bw, bh}, Text(2), kOK);
  auto* cancel = MakeControl<CP_PushButton>(
      CP_ControlFrame{height - 32 - (bh - 20), cancelLeft, bw, bh}, Text(3), kCancel);
  SetDefaultButton(ok);
  SetCancelButton(cancel);
  // Taken last, when each control holds its starting value; taken earlier, controls added
  // afterwards would look like the user's changes.
  builtState_ = ControlState();
}

std::string PrefsDialog::ControlState() const {
  std::string state;
  // The cast is there only to reach GetRootPane from a const method; the panes are only read.
  if (const CP_Pane* root = const_cast<PrefsDialog*>(this)->GetRootPane())
    AppendPaneState(*root, &state);
  return state;
}

// `on` is true when an edit begins and false when it ends, so both buttons go off with the editor.
// In a table of 3 rows, row 1 can only go down, row 3 only up and row 2 both ways.
void PrefsDialog::UpdateUpDown(zut_PrefsTableBase* table, CP_PushButton* up, CP_PushButton* down,
                               bool on) {
  const int32_t row = table->GetCurrentCell().row;
  const bool canUp = on && row > 1;
  const bool canDown = on && row >= 1 && row < table->CountRows();
  EnablePane(false, up, canUp);
  EnablePane(false, down, canDown);
}

void PrefsDialog::UpdateServerButtons() {
  if (!nodes_) return;
  const int32_t r = nodes_->GetRegistryRowCount();
  const int32_t n = nodes_->CountRows();
  const int32_t c = nodes_->GetCurrentCell().row;
  CP_PushButton** b = buttons_[2];
  // With 2 registry rows among 5, Remove needs row 3, 4 or 5 as the current one. Without registry
  // rows it needs no current row, since HandleDialogItem then deletes the last.
  const bool remove = n > r && (r == 0 || c > r) && c <= n;
  // The first user row cannot go up, or it would land among the registry rows: with 2 of those, Up
  // starts at row 4.
  const bool up = r + 1 < c && c <= n;
  const bool down = c < n && c >= 1;
  EnablePane(false, b[1], remove);
  EnablePane(false, b[2], up);
  EnablePane(false, b[3], down);
}

// Sorts the incoming messages: tab changes are ignored, the tables' edit messages only refresh the
// move buttons, and the rest is treated as a control's message.
void PrefsDialog::ListenToMessage(const CP_Message& message) {
  if (message.family == kit_msg::TabChosen) return;
  if (message.family == kFamilyTableEdit) {
    switch (message.code) {
      case 'DBEG':
      case 'DEND':
        if (fields_) UpdateUpDown(fields_, buttons_[0][2], buttons_[0][3], message.code == 'DBEG');
        return;
      case 'LBEG':
      case 'LEND':
        if (levels_) UpdateUpDown(levels_, buttons_[1][2], buttons_[1][3], message.code == 'LBEG');
        return;
      // Beginning and end need no distinction here, because UpdateServerButtons looks at the
      // current row and not at the editor.
      case 'PBEG':
      case 'PEND':
        UpdateServerButtons();
        return;
      default:
        return;
    }
  }
  HandleControlMessage(message.code);
}

void PrefsDialog::HandleControlMessage(int32_t message) {
  if (message == 'TLCH') {
    ChooseToolsFolder();
    return;
  }
  if (message == kOK) {
    // Both checks run before anything is written. A refused value returns with the dialog still
    // open and the record untouched.
    if (!CheckFrameRate() || !CheckNetworkValues()) return;
    try {
      Apply();
      // Reached only when Apply did not throw, so RunPreferencesDialog reports false after a
      // failure although the dialog closed with OK.
      applied = true;
    } catch (const std::exception&) {
      // What was applied until the failure stays; the dialog still closes.
    }
    EndModal(kOK);
    return;
  }
  // An unchanged dialog closes without a question. After changes only the alert's answer 0 closes
  // it; any other answer returns to the dialog.
  if (message == kCancel) {
    // Escape presses Cancel too: what was typed is dropped only when the user says so.
    if (ControlState() != builtState_ && ShowAlert(kAlertDiscardPrefsChanges) != 0) return;
    EndModal(kCancel);
    return;
  }
  HandleDialogItem(message);
}

void PrefsDialog::HandleDialogItem(int32_t message) {
  if (message == 0 || message == -1) return;
  if (message == 'THON') {
    EnablePane(false, side_, thumbnails_->GetValue() == CP_CheckBox::kOn);
    return;
  }
  if (message == 'CNFR') {
    const bool fixed = fixedRate_->GetValue() == CP_CheckBox::kOn;
    EnablePane(false, rate_, fixed);
    // Selecting the whole rate lets the next key replace it.
    if (fixed) {
      rate_->SelectAll();
      rate_->Focus();
    }
    return;
  }
  zut_PrefsTableBase* table = nullptr;
  // Counts from 0 like the first index of buttons_, unlike BuildTablePage's parameter of the same
  // name.
  int kind = 0;
  switch (message) {
    case 'DADD':
    case 'DDEL':
    case 'DMVU':
    case 'DMVD':
      table = fields_;
      kind = 0;
      break;
    case 'LADD':
    case 'LDEL':
    case 'LMVU':
    case 'LMVD':
      table = levels_;
      kind = 1;
      break;
    case 'PADD':
    case 'PDEL':
    case 'PMVU':
    case 'PMVD':
      table = nodes_;
      kind = 2;
      break;
    default:
      return;
  }
  if (!table) return;
  // The column whose editor opens after adding or removing a row: the third for nodes, the first
  // for the other tables.
  const int32_t editColumn = kind == 2 ? 3 : 1;
  // The mask drops the first letter, which names the table: DADD, LADD and PADD all become ADD, so
  // one branch serves three tables.
  const int32_t action = message & 0xFFFFFF;  // the last three letters
  CP_TableCell current = table->GetCurrentCell();
  const bool valid = table->IsCurrentCellValid();
  // The new record goes in front of row `before`; 0 puts it at the end, which is why the branch
  // that passes 0 then edits the last row.
  auto addRecord = [&](int32_t before) {
    if (kind == 0) fields_->AddField(SummaryField{}, before);
    if (kind == 1) levels_->AddPreset(LevelPreset{}, before);
    if (kind == 2) nodes_->AddNode(MakeDefaultPacsEntry(), before);
  };
  if (action == ('A' << 16 | 'D' << 8 | 'D')) {
    // A node is inserted only in front of a user's row. With a registry row current it goes to the
    // end, so the registry rows stay together at the top.
    if (valid && (kind != 2 || current.row > nodes_->GetRegistryRowCount())) {
      addRecord(current.row);
      // An uneditable cell stays shut.
      (void)table->BeginEditing(CP_TableCell{current.row, editColumn});
    } else {
      addRecord(0);
      table->ScrollTo(0, table->GetImageHeight());
      // An uneditable cell stays shut.
      (void)table->BeginEditing(CP_TableCell{table->CountRows(), editColumn});
    }
  } else if (action == ('D' << 16 | 'E' << 8 | 'L')) {
    if (valid) {
      table->DeleteRow(current.row);
      // The row that moved up takes the deleted number. After deleting row 5 of 5 the minimum
      // gives 4, and in an emptied table 0, for which no editor is opened.
      int32_t row = std::min(current.row, table->CountRows());
      table->SetCurrentCell(CP_TableCell{row, editColumn});
      // When only registry rows are left there is nothing of the user's to edit, so the editor
      // stays closed.
      const bool onlyRegistry = kind == 2 && table->CountRows() <= nodes_->GetRegistryRowCount();
      // An uneditable cell stays shut.
      if (row >= 1 && !onlyRegistry) (void)table->BeginEditing(CP_TableCell{row, editColumn});
    } else if (table->CountRows() > 0) {
      table->DeleteRow(table->CountRows());
    }
    table->InvalidateAll();
  } else if (action == ('M' << 16 | 'V' << 8 | 'U') || action == ('M' << 16 | 'V' << 8 | 'D')) {
    if (!valid) return;
    const bool upwards = action == ('M' << 16 | 'V' << 8 | 'U');
    const int32_t other = upwards ? current.row - 1 : current.row + 1;
    // The first row has nothing above it and the last nothing below, so such a move does nothing.
    if (other < 1 || other > table->CountRows()) return;
    if (kind == 2) {
      nodes_->SwapUserRows(current.row, other);
    } else {
      // Only the field and level tables get here; the node table has taken the branch above with
      // its own swap.
      static_cast<zut_EditableSimpleTable*>(table)->SwapRows(current.row, other, true);
    }
    // An uneditable cell stays shut.
    (void)table->BeginEditing(CP_TableCell{other, current.column});
  }
  // Rows and the current cell may have changed, so the three state-dependent node buttons are
  // worked out again.
  if (kind == 2) UpdateServerButtons();
}

// Copies the controls into the record, then the tables, then saves, and tells windows and services
// last, so they find the new values. Controls are looked up by tag, and one that is missing leaves
// its value as it was.
void PrefsDialog::Apply() {
  PrefsRecord& r = prefs_.Record();
  CP_Pane* root = GetRootPane();
  auto find = [root](int32_t tag) { return root->FindPaneByNumber(tag); };
  auto box = [&](int32_t tag, int16_t& field) {
    // The comparison stores 1 or 0, the values Build tests for when it sets the boxes.
    if (auto* b = dynamic_cast<CP_CheckBox*>(find(tag))) field = b->GetValue() == CP_CheckBox::kOn;
  };
  box('TIPS', r.showTips);
  const int16_t wasShown = r.showThumbnails;
  box('THON', r.showThumbnails);
  if (r.showThumbnails == 1 && wasShown != 1) {
    // The side is taken only when the strip has just been switched on.
  }
  // With the thumbnails off the popup is disabled and the stored side is kept for the next time.
  if (r.showThumbnails == 1)
    if (auto* p = dynamic_cast<CP_PopupMenu*>(find('THPS')))
      r.thumbnailStripSide = ItemToSide(p->GetValue());
  if (auto* p = dynamic_cast<CP_PopupMenu*>(find('LANG')))
    r.nextLanguage = ItemToLanguage(p->GetValue(), r.language);
  if (auto* p = dynamic_cast<CP_PopupMenu*>(find('UPDF'))) {
    const int32_t item = p->GetValue();
    const bool untouched = (initialInterval_ < 0 || initialInterval_ > 2) && item == 1;
    // The way back from BuildGeneral's popup: items 2 and 3 become 1 and 2, anything else becomes
    // 0.
    r.updateCheckInterval = untouched ? 0 : item == 2 ? 1 : item == 3 ? 2 : 0;
  }
  // Collects what the open windows must redo: 1 for the demographics colour, 2 for the measurement
  // colour, 4 for a changed fit rule. The current measurement's colour adds no bit.
  int32_t flags = 0;
  auto colour = [&](int32_t tag, PrefsColor& field, int32_t flag) {
    auto* b = dynamic_cast<CP_SelectColorButton*>(find(tag));
    if (!b) return;
    const media::RGBColor shown = ColorFromColorControl(*b);
    const PrefsColor c{shown.red, shown.green, shown.blue};
    // An untouched colour leaves before the flag is set, so it causes no work in the windows.
    if (c == field) return;
    field = c;
    flags |= flag;
  };
  colour('ANNC', r.demographicsColor, 1);
  colour('MESC', r.measurementColor, 2);
  colour('SMSC', r.currentMeasurementColor, 0);
  box('CDOP', r.openDicomCDAutomatically);
  box('APLP', r.autoPlayCine);
  box('CNFR', r.useFixedFrameRate);
  // A rate that cannot be played (refused at OK while the fixed rate is on) leaves the one
  // stored.
  if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(find('CNSP'))) {
    float rate = 0;
    if (ReadFrameRate(f->GetText(), &rate)) r.fixedFrameRate = rate;
  }
  // One box stands for two settings. The local starts from the first, and both then get the same
  // value.
  int16_t merge = r.mergeSingleFrameXA;
  box('XUMR', merge);
  r.mergeSingleFrameXA = r.mergeSingleFrameUS = merge;
  box('SRTF', r.sortFilesByName);
  if (auto* p = dynamic_cast<CP_PopupMenu*>(find('IMEM'))) {
    const int32_t item = p->GetValue();
    // Leaves the running budget alone unless the choice differs from the stored size.
    if (item >= 1 && item <= static_cast<int32_t>(memoryChoices_.size()) &&
        memoryChoices_[static_cast<size_t>(item - 1)] != r.imageMemoryMB) {
      r.imageMemoryMB = memoryChoices_[static_cast<size_t>(item - 1)];
      // The windows open now keep no more than the new budget from here on.
      SetImageMemoryBudget(int64_t{r.imageMemoryMB} << 20);
    }
  }
  const int16_t fitBefore = r.fitMayMagnify;
  box('FTMG', r.fitMayMagnify);
  // The frames shown fitted are fitted again by the new rule.
  if (r.fitMayMagnify != fitBefore) flags |= 4;
  if (r.stationAETitleSource != 1) {
    if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(find('SAET'))) {
      // Cleared first, so that a shorter title leaves no letters of the old one behind it.
      std::memset(r.stationAETitle, 0, sizeof r.stationAETitle);
      const std::string t = f->GetText().substr(0, 16);
      std::memcpy(r.stationAETitle, t.data(), t.size());
    }
  }
  // The network values were checked before.
  if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(find('INPT'))) {
    int32_t port = 0;
    if (f->GetNumber(port) && IsValidIncomingPort(port)) r.incomingPort = port;
  }
  if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(find('TOOL')))
    r.networkToolsFolder.path = f->GetText();
  if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(find('UPDU'))) {
    if (f->GetText().rfind("https://", 0) == 0) r.updateCheckAddress = f->GetText();
  }
  // Must come before the save, or the lists and the chosen node numbers would be missing from it.
  ApplyTables();
  (void)prefs_.Save();  // a failed save keeps the changes for this run; the next save retries
  ApplyPreferenceChangesToAllWindows(flags);
  const zut_AppServices& services = zut_AppServices::Get();
  // The summary fields may have changed: the file-information window refills its file.
  if (services.refillFileInfo) {
    services.refillFileInfo();
  } else if (services.refreshFileInfo) {
    services.refreshFileInfo();
  }
  if (services.nodeListsChanged) services.nodeListsChanged();
}

void PrefsDialog::ApplyTables() {
  if (fields_) {
    // Ends the open edit before the rows are read, so the text still in the editor can reach its
    // record. The other two tables need the same step.
    fields_->EndEditing();
    std::vector<SummaryField> list;
    for (int32_t row = 1; row <= fields_->CountRows(); ++row) {
      // A copy, so the names filled in below go to the preferences and not into the table's row.
      SummaryField f = *fields_->GetField(row);
      // A field left without a name is called after its group and element, written in hexadecimal.
      if (f.name[0] == '\0')
        CopyName(f.name, Formatted(Text(49), FormatHex16(static_cast<uint16_t>(f.group)),
                                   FormatHex16(static_cast<uint16_t>(f.element))));
      list.push_back(f);
    }
    prefs_.SetSummaryFields(std::move(list));
  }
  if (levels_) {
    levels_->EndEditing();
    std::vector<LevelPreset> list;
    for (int32_t row = 1; row <= levels_->CountRows(); ++row) {
      LevelPreset p = *levels_->GetPreset(row);
      // A preset without a name is called after its width and centre.
      if (p.name[0] == '\0') CopyName(p.name, FormattedNumbers(Text(50), p.width, p.centre));
      list.push_back(p);
    }
    prefs_.SetLevelPresets(std::move(list));
  }
  if (nodes_) {
    nodes_->EndEditing();
    const int32_t registry = prefs_.GetRegistryPacsCount();
    std::vector<PacsEntry> list;
    // Starts behind the registry rows: they are not the user's and are not stored with the user's
    // nodes.
    for (int32_t row = registry + 1; row <= nodes_->CountRows(); ++row) {
      PacsEntry e = *nodes_->GetNode(row);
      if (e.aeTitle[0] == '\0') CopyName(e.aeTitle, "----");
      // Remembered before the dashes are filled in, since the address is no longer empty
      // afterwards. A node without a mnemonic at host1 and port 104 is named "host1 : 104", and
      // one without an address "---- : 104".
      const bool noAddress = e.address[0] == '\0';
      if (noAddress) CopyName(e.address, "----");
      if (e.mnemonic[0] == '\0') {
        CopyName(e.mnemonic, noAddress ? "---- : " + std::to_string(e.port)
                                       : std::string(e.address) + " : " + std::to_string(e.port));
      }
      list.push_back(e);
    }
    prefs_.StoredNodes() = std::move(list);
    // The record keeps its own count of the stored nodes, which must match the list just replaced.
    prefs_.Record().storedNodeCount = static_cast<int32_t>(prefs_.StoredNodes().size());
    // Searches the table's rows, not the list of copies, because the remembered addresses are
    // those of the rows' records.
    FollowChosenNode(*nodes_, chosenSend_, true, &prefs_.Record().defaultSendNode);
    FollowChosenNode(*nodes_, chosenQuery_, false, &prefs_.Record().queryNode);
  }
}

}  // namespace

// The hook runs between Build and the modal loop; an empty function switches it off.
void SetPrefsDialogHook(std::function<void(CP_Dialog&)> hook) { Hook() = std::move(hook); }

// False without preferences, after Cancel and after a failed Apply alike; true only when the
// values were applied.
bool RunPreferencesDialog(const std::string& title, int32_t width, int32_t height) {
  if (!gPrefs || !gPrefs->HasRecord()) return false;
  PrefsRecord& r = gPrefs->Record();
  // Written straight into the record, so it remains even when the dialog is cancelled.
  if (r.nextLanguage == -1) r.nextLanguage = r.language;
  CP_Window* parent = CP_Desktop::Get().GetFrontWindow();
  if (!parent) parent = CP_Desktop::Get().GetMainFrame();
  PrefsDialog dialog(parent, width, height, title, *gPrefs);
  dialog.Build();
  // The dialog's starting state has been taken by now, so values the hook changes count as changes
  // when Cancel compares.
  if (Hook()) Hook()(dialog);
  (void)dialog.RunModal();  // `applied` tells
  return dialog.applied;
}

// `flags` holds the bits gathered in Apply. The call is made for 0 too, so each window hears of
// changes that have no bit.
void ApplyPreferenceChangesToAllWindows(int32_t flags) {
  for (zut_BrowserWin* w : zut_BrowserWin::OpenWindows()) w->ApplyPreferenceChanges(flags);
}

void OpenPreferencesOnTab(int32_t tab) {
  // The page travels through this global, which Build reads. It goes back to 1 at the end, so the
  // dialog opens on the first page the next time it is asked for in the ordinary way.
  gPrefsDialogPage = tab;
  const auto& run = zut_AppServices::Get().runPreferencesDialog;
  if (CP_Application* app = CP_Application::GetApplication()) {
    app->DispatchCommand(kit_cmd::Preferences);
  } else if (run) {
    run(GetLocalizedString(res::PreferencesTexts, 1), 540, 370);
  }
  gPrefsDialogPage = 1;
}
