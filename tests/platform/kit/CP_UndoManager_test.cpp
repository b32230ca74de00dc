// The undo manager: actions come back newest first, the Edit menu's item names the next one
// and keeps its key, and actions whose subject has gone are never run.

#include "kit/CP_UndoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Menu.h"

namespace {

constexpr CommandT kUndo = 10;

// Appends its name to a shared log when undone; `valid` says whether its subject still exists.
class LoggedAction : public CP_UndoAction {
 public:
  LoggedAction(std::string name, std::vector<std::string>& log, const bool* valid = nullptr)
      : name_(std::move(name)), log_(log), valid_(valid) {}
  void Undo() override { log_.push_back(name_); }
  std::string GetName() const override { return name_; }
  bool IsStillValid() const override { return valid_ == nullptr || *valid_; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  const bool* valid_;
};

// A commander that owns an undo manager, as a window does.
class UndoingCommander : public CP_M_Commander {
 public:
  CP_UndoManager undo{3};
  int32_t ObeyCommand(CommandT cmd) override { return undo.ObeyCommand(cmd, kUndo); }
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override {
    return undo.FindCommandStatus(cmd, kUndo, status);
  }
};

void FillEditMenuBar(CP_MenuBar& bar) {
  std::vector<CP_Menu> menus;
  EXPECT_EQ(ParseMenuResource("menu 136 \"&Edit\"\nitem 10 \"&Undo\\tCtrl+Z\"\nend\n", menus),
            media::noErr);
  for (const CP_Menu& m : menus) bar.AppendMenu(m);
}

TEST(UndoManager, UndoesNewestFirstAndForgetsBeyondItsDepth) {
  std::vector<std::string> log;
  CP_UndoManager undo(3);
  EXPECT_FALSE(undo.CanUndo());
  EXPECT_FALSE(undo.Undo());
  undo.PostAction(nullptr);
  EXPECT_EQ(undo.Count(), 0u);
  for (const char* name : {"a", "b", "c", "d"})
    undo.PostAction(std::make_unique<LoggedAction>(name, log));
  EXPECT_EQ(undo.Count(), 3u);  // "a" fell off
  EXPECT_EQ(undo.GetUndoName(), "d");
  while (undo.Undo()) {
  }
  EXPECT_EQ(log, (std::vector<std::string>{"d", "c", "b"}));
  EXPECT_FALSE(undo.CanUndo());
  EXPECT_EQ(undo.GetUndoName(), "");
}

TEST(UndoManager, ActionsWhoseSubjectWentAwayAreDroppedUnrun) {
  std::vector<std::string> log;
  bool firstAlive = true, secondAlive = true;
  CP_UndoManager undo;
  undo.PostAction(std::make_unique<LoggedAction>("Zoom", log, &firstAlive));
  undo.PostAction(std::make_unique<LoggedAction>("Pan", log, &secondAlive));
  secondAlive = false;
  EXPECT_EQ(undo.GetUndoName(), "Zoom");
  EXPECT_TRUE(undo.Undo());
  EXPECT_EQ(log, std::vector<std::string>{"Zoom"});
  undo.PostAction(std::make_unique<LoggedAction>("Crop", log, &firstAlive));
  firstAlive = false;
  EXPECT_FALSE(undo.CanUndo());
  EXPECT_FALSE(undo.Undo());
  EXPECT_EQ(log, std::vector<std::string>{"Zoom"});
}

TEST(UndoManager, TheEditMenuItemNamesTheNextUndoAndKeepsItsKey) {
  std::vector<std::string> log;
  UndoingCommander window;
  window.undo.SetMenuTexts("Annuler", "Impossible d'annuler");
  CP_MenuBar bar;
  FillEditMenuBar(bar);

  bar.UpdateEnabling(&window);
  const CP_MenuItem* item = bar.FindCommandItem(kUndo);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->enabled);
  EXPECT_EQ(item->text, "Impossible d'annuler\tCtrl+Z");

  window.undo.PostAction(std::make_unique<LoggedAction>("Zoom", log));
  window.undo.PostAction(std::make_unique<LoggedAction>("Fenêtre", log));
  bar.UpdateEnabling(&window);
  EXPECT_TRUE(item->enabled);
  EXPECT_EQ(item->text, "Annuler Fenêtre\tCtrl+Z");

  EXPECT_EQ(window.ProcessCommand(kUndo), 0);
  bar.UpdateEnabling(&window);
  EXPECT_EQ(item->text, "Annuler Zoom\tCtrl+Z");
  EXPECT_EQ(window.ProcessCommand(kUndo), 0);
  EXPECT_EQ(window.ProcessCommand(kUndo), 0);  // nothing left: taken, nothing happens
  EXPECT_EQ(log, (std::vector<std::string>{"Fenêtre", "Zoom"}));
  bar.UpdateEnabling(&window);
  EXPECT_FALSE(item->enabled);
  EXPECT_EQ(window.ProcessCommand(11), kCommandNotHandled);
}

// An undo that posts a new action (as a change applied through the ordinary path may) finds
// the list without itself.
TEST(UndoManager, AnUndoThatPostsLeavesTheNewActionOnTop) {
  std::vector<std::string> log;
  CP_UndoManager undo;
  class Reposting : public CP_UndoAction {
   public:
    Reposting(CP_UndoManager& m, std::vector<std::string>& log) : m_(m), log_(log) {}
    void Undo() override { m_.PostAction(std::make_unique<LoggedAction>("again", log_)); }
    std::string GetName() const override { return "first"; }

   private:
    CP_UndoManager& m_;
    std::vector<std::string>& log_;
  };
  undo.PostAction(std::make_unique<Reposting>(undo, log));
  EXPECT_TRUE(undo.Undo());
  EXPECT_EQ(undo.GetUndoName(), "again");
  EXPECT_EQ(undo.Count(), 1u);
}

}  // namespace
