/*
 * Rebuilds the Open Recent menu from the preferences: folders first, then files, then the clearing
 * item. Both lists go through one helper, which gives the item at position i the command at i - 1
 * of the list's command run, so a chosen command leads back to its item number. The helper's
 * counts then decide whether the clearing item is enabled. Since the menu is emptied first, it can
 * be built again at any time.
 */
#include "app/zut_RecentMenu.h"

#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "kit/CP_Menu.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kFoldersEntry = 23;
constexpr int16_t kFilesEntry = 24;
constexpr int16_t kNoFoldersEntry = 25;
constexpr int16_t kNoFilesEntry = 26;
constexpr int16_t kClearMenuEntry = 27;
constexpr size_t kItemTextLimit = 255;

CP_MenuItem Item(CommandT command, const std::string& text, bool enabled) {
  CP_MenuItem item;
  item.command = command;
  item.text = text.substr(0, kItemTextLimit);
  item.enabled = enabled;
  return item;
}

CP_MenuItem Separator() {
  CP_MenuItem item;
  item.separator = true;
  return item;
}

// Appends one list; answers how many items it holds.
int AppendList(CP_Menu& menu, media::FourCC list, int16_t heading, int16_t none,
               const cmd::Run& commands) {
  const bool prefs = gPrefs != nullptr;
  const int count = prefs ? gPrefs->CountRecentItems(list) : 0;
  if (count <= 0) {
    // Without preferences the item is left enabled, as the menu has always shown it.
    menu.AppendItem(Item(0, GetLocalizedString(res::MenuTexts, none), !prefs));
    return 0;
  }
  // The heading is a disabled item with its own command, which keeps it apart from the items
  // below.
  menu.AppendItem(Item(cmd::RecentHeading, GetLocalizedString(res::MenuTexts, heading), false));
  // Items beyond the command run have no command to carry and are left out, though the returned
  // count still includes them.
  for (int i = 1; i <= count && i <= commands.Count(); ++i) {
    std::string text;
    (void)gPrefs->GetRecentItemText(i, list, &text);  // unreadable: a blank item
    menu.AppendItem(Item(commands.At(i - 1), "   " + text, true));
  }
  return count;
}

}  // namespace

void BuildOpenRecentMenu(CP_Menu* menu) {
  if (menu == nullptr) return;
  menu->RemoveAllItems();
  const int folders =
      AppendList(*menu, kRecentFolderType, kFoldersEntry, kNoFoldersEntry, cmd::RecentFolders);
  menu->AppendItem(Separator());
  const int files =
      AppendList(*menu, kRecentFileType, kFilesEntry, kNoFilesEntry, cmd::RecentFiles);
  menu->AppendItem(Separator());
  // One item in either list is enough to enable clearing.
  menu->AppendItem(Item(cmd::ClearRecent, GetLocalizedString(res::MenuTexts, kClearMenuEntry),
                        folders + files > 0));
}
