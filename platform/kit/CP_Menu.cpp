/*
 * Turns menu resource text into menus, keeps them as plain data and mirrors them in a QMenuBar.
 * The parser fills a list of menus, and the bar then loads the submenus their items name.
 * Enabling, checks and texts are changed in the data first and reach Qt in SyncToQt, which
 * rebuilds the Qt menus when their structure differs and otherwise updates the existing actions. A
 * chosen action passes its command number to the sink given to AttachTo.
 */
#include "kit/CP_Menu.h"

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <sstream>

#include "kit/CP_Application.h"
#include "media/Resources.h"

// ---------------------------------------------------------------------------------------------
// CP_Menu

const CP_MenuItem* CP_Menu::GetItem(int position) const {
  // Positions count from 1, so 1 answers items_[0] and 0 answers nullptr. The pointer holds until
  // items are added or removed.
  if (position < 1 || position > CountItems()) return nullptr;
  return &items_[position - 1];
}

CP_MenuItem* CP_Menu::GetItem(int position) {
  if (position < 1 || position > CountItems()) return nullptr;
  return &items_[position - 1];
}

int CP_Menu::FindItemByCommand(CommandT cmd) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // A separator is passed over even if its command field equals `cmd`. The answer is a 1-based
    // position, which leaves 0 free for "not found".
    if (!items_[i].separator && items_[i].command == cmd) return static_cast<int>(i) + 1;
  }
  return 0;
}

void CP_Menu::AppendItem(const CP_MenuItem& item) { items_.push_back(item); }

void CP_Menu::InsertItem(int position, const CP_MenuItem& item) {
  // A position outside the menu appends: with three items, 2 inserts before the old second item,
  // while 0 or 4 adds at the end.
  if (position < 1 || position > CountItems()) {
    items_.push_back(item);
  } else {
    items_.insert(items_.begin() + (position - 1), item);
  }
}

void CP_Menu::RemoveItem(int position) {
  if (position >= 1 && position <= CountItems()) items_.erase(items_.begin() + (position - 1));
}

// ---------------------------------------------------------------------------------------------
// Resource text

namespace {

// A cursor over one line, which it refers to and does not copy. The readers skip leading blanks
// and move `pos` on; a failed read does not move it back, so the caller gives up on the line.
struct Tokenizer {
  const std::string& line;
  size_t pos = 0;
  bool failed = false;

  void SkipBlanks() {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= line.size();
  }
  std::string Word() {
    SkipBlanks();
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
    return line.substr(start, pos - start);
  }
  // `out` is written only on success. "12x" fails because strtol stops at the x, before the end of
  // the word.
  bool Number(long min, long max, long& out) {
    std::string w = Word();
    if (w.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    // The whole word, not up to a NUL inside it.
    if (end != w.c_str() + w.size() || v < min || v > max) return false;
    out = v;
    return true;
  }
  // Reads a quoted string with the escapes \t, \n, \" and \\; another escape or a missing closing
  // quote fails. The \t matters to menus: it parts an item's label from its shortcut.
  bool Quoted(std::string& out) {
    SkipBlanks();
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
      char c = line[pos++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e) {
          case 't':
            out += '\t';
            break;
          case 'n':
            out += '\n';
            break;
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          default:
            return false;
        }
      } else {
        out += c;
      }
    }
    return false;  // no closing quote
  }
};

// Answers paramErr every time, so the parser can report and leave in one statement. `error` may be
// null.
media::OSErr Fail(std::string* error, int lineNo, const std::string& why) {
  if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
  return media::paramErr;
}

}  // namespace

media::OSErr ParseMenuResource(const std::string& text, std::vector<CP_Menu>& menus,
                               std::string* error) {
  // Menus gather here and move to `menus` after the last line has passed, so a failure leaves the
  // caller's list as it was.
  std::vector<CP_Menu> parsed;
  // Points into `parsed`. It stays valid because a menu is added only while none is open, so the
  // vector cannot grow under it.
  CP_Menu* current = nullptr;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    Tokenizer t{line};
    // AtEnd() has moved `pos` to the first non-blank character, so an indented '#' starts a
    // comment too. After a line's fields a '#' is an error.
    if (t.AtEnd() || line[t.pos] == '#') continue;
    std::string keyword = t.Word();
    if (keyword == "menu") {
      if (current) return Fail(error, lineNo, "menu inside menu");
      long id = 0;
      std::string title;
      if (!t.Number(-32768, 32767, id) || !t.Quoted(title))
        return Fail(error, lineNo, "bad menu line");
      parsed.emplace_back(static_cast<int16_t>(id), title);
      current = &parsed.back();
    } else if (keyword == "end") {
      if (!current) return Fail(error, lineNo, "end without menu");
      current = nullptr;
    } else if (keyword == "item" || keyword == "submenu") {
      if (!current) return Fail(error, lineNo, "item outside menu");
      CP_MenuItem item;
      long cmd = 0;
      if (!t.Number(INT32_MIN, INT32_MAX, cmd)) return Fail(error, lineNo, "bad command number");
      item.command = static_cast<CommandT>(cmd);
      if (keyword == "submenu") {
        long sub = 0;
        // Ids start at 1 because a submenuId of 0 marks an item without a submenu.
        if (!t.Number(1, 32767, sub)) return Fail(error, lineNo, "bad submenu id");
        item.submenuId = static_cast<int16_t>(sub);
      }
      if (!t.Quoted(item.text)) return Fail(error, lineNo, "bad item text");
      current->AppendItem(item);
    } else if (keyword == "separator") {
      if (!current) return Fail(error, lineNo, "separator outside menu");
      CP_MenuItem item;
      item.separator = true;
      current->AppendItem(item);
    } else {
      return Fail(error, lineNo, "unknown keyword '" + keyword + "'");
    }
    if (!t.AtEnd()) return Fail(error, lineNo, "unexpected text after the line's fields");
  }
  if (current) return Fail(error, lineNo, "menu without end");
  menus = std::move(parsed);
  return media::noErr;
}

void SplitMenuText(const std::string& text, std::string& label, std::string& accelerator) {
  // The first tab divides the text: "Quit\tCtrl+Q" gives the label "Quit" and the accelerator
  // "Ctrl+Q".
  size_t tab = text.find('\t');
  if (tab == std::string::npos) {
    label = text;
    accelerator.clear();
  } else {
    label = text.substr(0, tab);
    accelerator = text.substr(tab + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// CP_MenuBar

CP_MenuBar::CP_MenuBar() = default;

// The Qt menus call back into this object: they must not outlive it.
CP_MenuBar::~CP_MenuBar() { ClearQt(); }

QMenuBar* CP_MenuBar::GetQtMenuBar() const { return qtBar_.data(); }

namespace {
// Tries the language's resource first and falls back to the plain id when that cannot be read: id
// 128 with offset 1000 tries 1128, then 128. A language resource that is read but does not parse
// is an error, with no fallback.
media::OSErr LoadMenuResource(int16_t id, int16_t languageOffset, std::vector<CP_Menu>& menus) {
  std::string bytes;
  media::OSErr err = media::resNotFound;
  if (languageOffset != 0) {
    err = media::GetResourceBytes(media::MakeFourCC("MENU"),
                                  static_cast<int16_t>(id + languageOffset), bytes);
  }
  if (err != media::noErr) err = media::GetResourceBytes(media::MakeFourCC("MENU"), id, bytes);
  if (err != media::noErr) return err;
  return ParseMenuResource(bytes, menus);
}
}  // namespace

media::OSErr LoadMenuFromResource(int16_t id, int16_t languageOffset, CP_Menu& menu) {
  std::vector<CP_Menu> menus;
  const media::OSErr err = LoadMenuResource(id, languageOffset, menus);
  if (err != media::noErr) return err;
  if (menus.empty()) return media::paramErr;
  // Further menus in the resource are ignored, and `menu` is untouched on failure.
  menu = std::move(menus.front());
  return media::noErr;
}

media::OSErr CP_MenuBar::BuildFromResource(int16_t menuBarId, int16_t languageOffset) {
  std::vector<CP_Menu> menus;
  media::OSErr err = LoadMenuResource(menuBarId, languageOffset, menus);
  if (err != media::noErr) return err;
  for (const CP_Menu& m : menus) AppendMenu(m);
  // Pull in the submenus the items name, once each, following nested ones too.
  for (size_t i = 0; i < menus_.size() + submenus_.size(); ++i) {
    // One index runs through the bar's menus and then the submenus. Submenus added in the body
    // lengthen the loop, which is how nested ones get their turn.
    const CP_Menu& m = i < menus_.size() ? menus_[i] : submenus_[i - menus_.size()];
    // The ids are collected first because AddSubmenu may move the elements of submenus_, and `m`
    // can refer to one of them.
    std::vector<int16_t> wanted;
    for (const CP_MenuItem& item : m.Items()) {
      if (item.submenuId != 0 && !FindMenu(item.submenuId)) wanted.push_back(item.submenuId);
    }
    for (int16_t id : wanted) {
      // Two items of one menu may name the same id; the first has loaded it by now.
      if (FindMenu(id)) continue;
      std::vector<CP_Menu> sub;
      if (LoadMenuResource(id, languageOffset, sub) == media::noErr && !sub.empty()) {
        // The copy takes the id that the item names, whatever id the resource text gives, so that
        // FindMenu(id) finds it and it is not loaded again.
        CP_Menu loaded(id, sub.front().GetTitle());
        for (const CP_MenuItem& item : sub.front().Items()) loaded.AppendItem(item);
        AddSubmenu(loaded);
      } else {
        AddSubmenu(CP_Menu(id, ""));  // an empty submenu that a builder fills at run time
      }
    }
  }
  structureChanged_ = true;
  return media::noErr;
}

void CP_MenuBar::AppendMenu(const CP_Menu& menu) {
  menus_.push_back(menu);
  structureChanged_ = true;
}

void CP_MenuBar::InsertMenu(int index, const CP_Menu& menu) {
  if (index < 1 || index > CountMenus()) {
    menus_.push_back(menu);
  } else {
    menus_.insert(menus_.begin() + (index - 1), menu);
  }
  structureChanged_ = true;
}

void CP_MenuBar::AddSubmenu(const CP_Menu& menu) {
  submenus_.push_back(menu);
  structureChanged_ = true;
}

CP_Menu* CP_MenuBar::GetMenu(int index) {
  if (index < 1 || index > CountMenus()) return nullptr;
  return &menus_[index - 1];
}

// The bar's own menus win over submenus with the same id. The pointer holds until a menu is added
// to the list it points into.
CP_Menu* CP_MenuBar::FindMenu(int16_t id) {
  for (CP_Menu& m : menus_) {
    if (m.GetId() == id) return &m;
  }
  for (CP_Menu& m : submenus_) {
    if (m.GetId() == id) return &m;
  }
  return nullptr;
}

CP_MenuItem* CP_MenuBar::FindCommandItem(CommandT cmd) {
  for (auto* list : {&menus_, &submenus_}) {
    for (CP_Menu& m : *list) {
      int pos = m.FindItemByCommand(cmd);
      if (pos) return m.GetItem(pos);
    }
  }
  return nullptr;
}

// Visits each item with the command, in menus and submenus alike, so a command offered in two
// places keeps the same state in both.
template <typename F>
void CP_MenuBar::ForEachItemWithCommand(CommandT cmd, F f) {
  for (auto* list : {&menus_, &submenus_}) {
    for (CP_Menu& m : *list) {
      for (int pos = 1; pos <= m.CountItems(); ++pos) {
        CP_MenuItem* item = m.GetItem(pos);
        if (!item->separator && item->command == cmd) f(*item);
      }
    }
  }
}

void CP_MenuBar::EnableCommand(CommandT cmd) {
  ForEachItemWithCommand(cmd, [](CP_MenuItem& i) { i.enabled = true; });
}

void CP_MenuBar::DisableCommand(CommandT cmd) {
  ForEachItemWithCommand(cmd, [](CP_MenuItem& i) { i.enabled = false; });
}

void CP_MenuBar::SetCommandCheck(CommandT cmd, bool checked) {
  ForEachItemWithCommand(cmd, [checked](CP_MenuItem& i) { i.checked = checked; });
}

void CP_MenuBar::SetCommandText(CommandT cmd, const std::string& text) {
  // A name given while the program runs leaves the item its key, which the menu resource gives:
  // the Qt menus are rebuilt from these texts, shortcuts included.
  std::string label, key;
  SplitMenuText(text, label, key);
  ForEachItemWithCommand(cmd, [&](CP_MenuItem& i) {
    std::string oldLabel, oldKey;
    SplitMenuText(i.text, oldLabel, oldKey);
    // With the old text "Undo\tCtrl+Z", the new text "Undo Typing" becomes "Undo Typing\tCtrl+Z";
    // a new text with a key of its own replaces the old key.
    i.text = key.empty() && !oldKey.empty() ? text + "\t" + oldKey : text;
  });
}

bool CP_MenuBar::IsKitDefaultEnabled(CommandT cmd) {
  return cmd == kit_cmd::Quit || cmd == kit_cmd::About ||
         (cmd >= kit_cmd::Cascade && cmd <= kit_cmd::CloseAllWindows) ||
         (cmd >= kit_cmd::FirstWindowItem && cmd <= kit_cmd::LastWindowItem);
}

void CP_MenuBar::UpdateEnabling(CP_M_Commander* target, bool allowRebuild) {
  // The commands are copied out before the target is asked, since it receives this bar and may
  // change the menus while answering. Items with command 0 are not asked about and keep their
  // enabling.
  std::vector<CommandT> commands;
  for (auto* list : {&menus_, &submenus_}) {
    for (const CP_Menu& m : *list) {
      for (const CP_MenuItem& item : m.Items()) {
        if (!item.separator && item.command != 0) commands.push_back(item.command);
      }
    }
  }
  for (CommandT cmd : commands) {
    // When the target answers, the enabling is left as it set it; a null target counts as no
    // answer, so the defaults below decide.
    bool answered = target && target->ProcessCommandStatus(cmd, *this);
    if (!answered) {
      if (IsKitDefaultEnabled(cmd)) {
        EnableCommand(cmd);
      } else {
        // An item that only opens a submenu stays usable; the submenu's items decide.
        bool opensSubmenu = false;
        ForEachItemWithCommand(cmd, [&](CP_MenuItem& i) { opensSubmenu |= i.submenuId != 0; });
        if (opensSubmenu) {
          EnableCommand(cmd);
        } else {
          DisableCommand(cmd);
        }
      }
    }
  }
  SyncToQt(allowRebuild);
}

// ---------------------------------------------------------------------------------------------
// Qt mirror

namespace {

// The bar's enabling is only asked for when a menu opens or after a command, so an item can
// stay disabled after its window finished loading or came to the front, and Qt would let its
// key go by. Just before Qt matches a Ctrl key against the shortcuts, the enabling is asked
// for again, once per key.
class ShortcutStatusRefresher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The event climbs from the focus widget to its window: asked at its first stop.
    QObject* focus = QGuiApplication::focusObject();
    // The filter sits on the application and sees the event at each stop, so comparing with the
    // focus object keeps it to one update. Without a focus object no stop can be singled out, and
    // each one passes.
    if ((key->modifiers() & Qt::ControlModifier) != 0 && (focus == nullptr || focus == watched)) {
      if (CP_Application* app = CP_Application::GetApplication()) app->UpdateMenus(false);
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void CP_MenuBar::AttachTo(QMenuBar* qtBar, CommandSink sink) {
  // The old bar is emptied while qtBar_ still refers to it.
  if (qtBar != qtBar_) ClearQt();
  static const char kRefresherName[] = "ShortcutStatusRefresher";
  if (qtBar != nullptr && qApp != nullptr &&
      qtBar->findChild<QObject*>(kRefresherName, Qt::FindDirectChildrenOnly) == nullptr) {
    // The refresher is a child of the bar, so it goes when the bar does. Its name lets a second
    // AttachTo to the same bar find it instead of installing another.
    auto* refresher = new ShortcutStatusRefresher(qtBar);
    refresher->setObjectName(kRefresherName);
    qApp->installEventFilter(refresher);
  }
  qtBar_ = qtBar;
  sink_ = std::move(sink);
  // Forces a rebuild even when the signature is unchanged, since a new bar starts without these
  // menus.
  structureChanged_ = true;
  SyncToQt();
}

void CP_MenuBar::FillQtMenu(QMenu* qmenu, const CP_Menu& menu, int depth) {
  for (int pos = 1; pos <= menu.CountItems(); ++pos) {
    const CP_MenuItem& item = *menu.GetItem(pos);
    if (item.separator) {
      qmenu->addSeparator();
      continue;
    }
    std::string label, accel;
    SplitMenuText(item.text, label, accel);
    // The depth limit ends the recursion when submenus name each other in a circle. The top menu
    // is depth 0, and at depth 8 such an item becomes a plain action.
    if (item.submenuId != 0 && depth < 8) {
      CP_Menu* sub = FindMenu(item.submenuId);
      QMenu* qsub = qmenu->addMenu(QString::fromStdString(label));
      if (sub) FillQtMenu(qsub, *sub, depth + 1);
      // Menu id and position are recorded, not a pointer to the item, because the vectors may move
      // their items before the next sync.
      qtItems_.push_back({qsub->menuAction(), menu.GetId(), pos});
      continue;
    }
    QAction* action = qmenu->addAction(QString::fromStdString(label));
    if (!accel.empty()) action->setShortcut(QKeySequence(QString::fromStdString(accel)));
    CommandT cmd = item.command;
    // The command is captured by value, so the action does not depend on the item staying in
    // place. The capture of `this` is why ClearQt must cut these connections.
    QObject::connect(action, &QAction::triggered, action, [this, cmd] {
      if (sink_) sink_(cmd);
    });
    qtItems_.push_back({action, menu.GetId(), pos});
  }
}

void CP_MenuBar::ClearQt() {
  // Dropped first, so that no later sync touches an action about to be deleted.
  qtItems_.clear();
  if (!qtBar_) return;
  // The actions are copied before clear(), which takes them off the bar and with them the way to
  // their menus.
  const QList<QAction*> old = qtBar_->actions();
  qtBar_->clear();
  // QMenuBar::clear() leaves the menus themselves alive. They go later, not now: the action
  // that led here may still be emitting. Until then nothing in them may reach this object.
  for (QAction* a : old) {
    QMenu* qmenu = a->menu();
    if (!qmenu) continue;
    // The search is recursive, so the actions of nested submenus are disconnected too; deleting
    // the top menu later deletes those submenus with it.
    for (QAction* inner : qmenu->findChildren<QAction*>()) {
      QObject::disconnect(inner, &QAction::triggered, nullptr, nullptr);
    }
    qmenu->deleteLater();
  }
}

void CP_MenuBar::RebuildQt() {
  // Needs a live qtBar_, which SyncToQt has checked before calling.
  ClearQt();
  for (const CP_Menu& m : menus_) {
    QMenu* qmenu = qtBar_->addMenu(QString::fromStdString(m.GetTitle()));
    FillQtMenu(qmenu, m, 0);
    // Opening a top menu refreshes the enabling, its submenus included, before anything shows.
    QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [] {
      if (CP_Application* app = CP_Application::GetApplication()) app->UpdateMenus(false);
    });
  }
  structureChanged_ = false;
}

// Describes what needs a rebuild: a menu 3 titled "Edit" with command 12 and a separator gives
// "3:Edit{12/0,-,}". Labels, enabling and checks are left out because SyncToQt writes them to the
// existing actions.
std::string CP_MenuBar::StructureSignature() const {
  std::string sig;
  for (auto* list : {&menus_, &submenus_}) {
    for (const CP_Menu& m : *list) {
      sig += std::to_string(m.GetId()) + ":" + m.GetTitle() + "{";
      for (const CP_MenuItem& i : m.Items()) {
        sig += i.separator ? "-" : std::to_string(i.command) + "/" + std::to_string(i.submenuId);
        sig += ",";
      }
      sig += "}";
    }
  }
  return sig;
}

void CP_MenuBar::SyncToQt(bool allowRebuild) {
  if (!qtBar_) return;
  // Without leave to rebuild, structureChanged_ stays set and a later sync does the work; until
  // then the existing actions are updated.
  if (allowRebuild) {
    std::string sig = StructureSignature();
    if (structureChanged_ || sig != qtSignature_) {
      RebuildQt();
      qtSignature_ = sig;
    }
  }
  for (const QtItem& q : qtItems_) {
    CP_Menu* m = FindMenu(q.menuId);
    const CP_MenuItem* item = m ? m->GetItem(q.position) : nullptr;
    // The data may have lost this menu or position since the last rebuild.
    if (!item) continue;
    std::string label, accel;
    SplitMenuText(item->text, label, accel);
    q.action->setText(QString::fromStdString(label));
    q.action->setEnabled(item->enabled);
    if (item->checked != q.action->isChecked()) {
      // Made checkable first, since Qt ignores setChecked(true) on an action that is not. An item
      // that was never checked stays uncheckable, and one that was once checked remains checkable.
      q.action->setCheckable(item->checked || q.action->isCheckable());
      q.action->setChecked(item->checked);
    }
  }
}
