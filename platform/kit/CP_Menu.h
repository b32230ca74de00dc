#pragma once
// Menus are a model first: position-indexed items (separators counted, from 1) with command
// numbers, texts, enabling and check marks. The menu bar mirrors the model into Qt menus, so
// what a menu holds can be checked without a display.

#include <QtCore/QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Commander.h"
#include "media/MediaTypes.h"

class QMenu;
class QMenuBar;
class QAction;

struct CP_MenuItem {
  CommandT command = 0;
  std::string text;  // with '&' mnemonics and an optional "\t" accelerator text
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  int16_t submenuId = 0;  // a submenu's resource id, 0 for none
};

class CP_Menu {
 public:
  CP_Menu() = default;
  CP_Menu(int16_t id, std::string title) : id_(id), title_(std::move(title)) {}

  int16_t GetId() const { return id_; }
  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

  int CountItems() const { return static_cast<int>(items_.size()); }
  // Positions count from 1; out-of-range positions give nullptr.
  const CP_MenuItem* GetItem(int position) const;
  CP_MenuItem* GetItem(int position);
  // 1-based position of the first item with this command, 0 when none.
  int FindItemByCommand(CommandT cmd) const;
  void AppendItem(const CP_MenuItem& item);
  // Inserts before the given position; a position past the end appends.
  void InsertItem(int position, const CP_MenuItem& item);
  void RemoveItem(int position);
  void RemoveAllItems() { items_.clear(); }
  const std::vector<CP_MenuItem>& Items() const { return items_; }

 private:
  int16_t id_ = 0;
  std::string title_;
  std::vector<CP_MenuItem> items_;
};

// Parses the text form of a menu resource:
//   menu <id> "<title>"
//     item <command> "<text>"
//     submenu <command> <submenu id> "<text>"
//     separator
//   end
// Lines starting with '#' are comments. A menu-bar resource holds several menu blocks.
// Texts are double-quoted with the escapes \t \" \\. Answers paramErr on malformed text,
// with a description in *error when given.
[[nodiscard]] media::OSErr ParseMenuResource(const std::string& text, std::vector<CP_Menu>& menus,
                                             std::string* error = nullptr);

// The first menu of menu resource `id` in the language `languageOffset` away from English
// (English when that copy is missing). resNotFound without the resource, paramErr when it
// holds no menu or is malformed; `menu` is left alone then.
[[nodiscard]] media::OSErr LoadMenuFromResource(int16_t id, int16_t languageOffset, CP_Menu& menu);

// The menu bar: the top-level menus in order, and the submenus they reach, by id. It is also
// the status object that commanders answer through.
class CP_MenuBar : public CP_CommandStatus {
 public:
  using CommandSink = std::function<void(CommandT)>;

  CP_MenuBar();
  ~CP_MenuBar() override;

  // Reads a menu-bar resource and the submenu resources its items name. Loaded from the
  // program's resources by id (the interface language's copy first, then the English one).
  [[nodiscard]] media::OSErr BuildFromResource(int16_t menuBarId, int16_t languageOffset);
  void AppendMenu(const CP_Menu& menu);
  // Inserts before the menu at a 1-based index; an index past the end appends.
  void InsertMenu(int index, const CP_Menu& menu);
  void AddSubmenu(const CP_Menu& menu);

  int CountMenus() const { return static_cast<int>(menus_.size()); }
  CP_Menu* GetMenu(int index);    // 1-based
  CP_Menu* FindMenu(int16_t id);  // a top-level menu or a submenu
  // The item for a command anywhere in the bar, nullptr when none.
  CP_MenuItem* FindCommandItem(CommandT cmd);

  // Asks the commander chain from `target` for every item's status. Items nobody answers
  // for are disabled, except those the kit itself always offers.
  void UpdateEnabling(CP_M_Commander* target, bool allowRebuild = true);

  // CP_CommandStatus: changes every item that carries the command.
  void EnableCommand(CommandT cmd) override;
  void DisableCommand(CommandT cmd) override;
  void SetCommandCheck(CommandT cmd, bool checked) override;
  void SetCommandText(CommandT cmd, const std::string& text) override;

  // Mirrors the model into a Qt menu bar; chosen items call the sink with their command.
  void AttachTo(QMenuBar* qtBar, CommandSink sink);
  // Copies texts, enabling and checks into the Qt menus. Structure changes rebuild them,
  // except while a Qt menu is showing (allowRebuild false).
  void SyncToQt(bool allowRebuild = true);
  // nullptr when none is attached or the attached one was destroyed with its window.
  QMenuBar* GetQtMenuBar() const;

  // The kit's always-enabled commands when nobody answers (Exit, About, window commands).
  static bool IsKitDefaultEnabled(CommandT cmd);

 private:
  template <typename F>
  void ForEachItemWithCommand(CommandT cmd, F f);
  void RebuildQt();
  void ClearQt();
  std::string StructureSignature() const;
  void FillQtMenu(QMenu* qmenu, const CP_Menu& menu, int depth);

  std::vector<CP_Menu> menus_;
  std::vector<CP_Menu> submenus_;
  // The Qt bar belongs to its window, which may go first.
  QPointer<QMenuBar> qtBar_;
  CommandSink sink_;
  bool structureChanged_ = true;
  std::string qtSignature_;
  struct QtItem {
    QAction* action;
    int16_t menuId;
    int position;
  };
  std::vector<QtItem> qtItems_;
};

// Converts a menu text ("&Open...\tCtrl+O") to its label and accelerator parts.
void SplitMenuText(const std::string& text, std::string& label, std::string& accelerator);
