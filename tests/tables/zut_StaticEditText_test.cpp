// In-place editing of a static text, and the tool tips it switches off meanwhile.

#include "tables/zut_StaticEditText.h"

#include <gtest/gtest.h>

#include <vector>

#include "kit/CP_Pane.h"
#include "tables/zutToolTipManager.h"

namespace {

// Covers editing a static text in place, the tool tips that are switched off meanwhile, and the
// edit field's commands. A click hides the text, puts a field over it and sends a message with
// payload 1; ending the edit sends payload 0. The Owner listens as a dialog would: it may replace
// the text at the start and reads the result at the end. Later tests use the tip manager and the
// field on their own.
class Owner : public CP_M_Listener {
 public:
  explicit Owner(zut_StaticEditText* text) : text_(text) {}
  void ListenToMessage(const CP_Message& m) override {
    messages.push_back(m);
    if (m.payload.Number() == 1 && !replacement.empty()) text_->SetEditedText(replacement);
    if (m.payload.Number() == 0) result = text_->GetEditedText();
  }
  std::vector<CP_Message> messages;
  std::string replacement;
  std::string result;

 private:
  zut_StaticEditText* text_;
};

struct Fixture {
  Fixture() {
    text = root.MakeSubPane<zut_StaticEditText>(CP_Frame{10, 10, 80, 18});
    text->SetText("15");
  }
  CP_Pane root{CP_Frame{0, 0, 200, 100}};
  zut_StaticEditText* text = nullptr;
};

TEST(StaticEditText, EditBeginsOnAClickAndDeliversTheResult) {
  // Declared first, so the manager is current before the edit starts and outlives the text that
  // switches it.
  zutToolTipManager tips;
  Fixture f;
  Owner owner(f.text);
  f.text->AddListener(&owner);
  f.text->SetEndEditCode('EEND');
  owner.replacement = "15.0";
  f.text->HandleMouseDown(CP_Point{5, 5}, 0);
  ASSERT_TRUE(f.text->IsEditing());
  EXPECT_FALSE(f.text->IsShownSelf());
  EXPECT_EQ(f.text->GetFrame(), f.text->GetField()->GetFrame());
  // The owner's replacement is what the field shows.
  EXPECT_EQ("15.0", f.text->GetField()->GetText());
  EXPECT_FALSE(tips.IsEnabled());
  ASSERT_EQ(1u, owner.messages.size());
  EXPECT_EQ(17, owner.messages[0].family);
  EXPECT_EQ(1, owner.messages[0].payload.Number());

  f.text->GetField()->SetText("42");
  f.text->GetField()->EndEdit();
  EXPECT_FALSE(f.text->IsEditing());
  EXPECT_TRUE(f.text->IsShownSelf());
  ASSERT_EQ(2u, owner.messages.size());
  EXPECT_EQ(0, owner.messages[1].payload.Number());
  EXPECT_EQ("42", owner.result);
  // Ending an edit only reports the new text; an owner that ignores the message leaves the old one
  // showing.
  EXPECT_EQ("15", f.text->GetText());  // the owner sets the shown text
  EXPECT_TRUE(tips.IsEnabled());
}

TEST(StaticEditText, NoEditWhereEditingCannotStart) {
  struct Case {
    const char* name;
    void (*prepare)(zut_StaticEditText*);
  };
  for (const Case& c : {Case{"disallowed", [](zut_StaticEditText* t) { t->AllowEditing(false); }},
                        Case{"hidden", [](zut_StaticEditText* t) { t->Hide(); }},
                        Case{"disabled", [](zut_StaticEditText* t) { t->Disable(); }}}) {
    Fixture f;
    c.prepare(f.text);
    f.text->HandleMouseDown(CP_Point{5, 5}, 0);
    EXPECT_FALSE(f.text->IsEditing()) << c.name;
    // A refused click must not even create the field.
    EXPECT_EQ(nullptr, f.text->GetField()) << c.name;
  }
}

// The listener is attached but no end-edit code is set, and that alone silences both messages. No
// tip manager is created here either, so the edit must also run without one.
TEST(StaticEditText, WithoutACodeNothingIsSentButTheEditStillRuns) {
  Fixture f;
  Owner owner(f.text);
  f.text->AddListener(&owner);
  f.text->HandleMouseDown(CP_Point{5, 5}, 0);
  EXPECT_TRUE(f.text->IsEditing());
  f.text->GetField()->EndEdit();
  EXPECT_FALSE(f.text->IsEditing());
  EXPECT_TRUE(owner.messages.empty());
}

TEST(StaticEditText, PressElsewhereDropsTheEdit) {
  zutToolTipManager tips;
  Fixture f;
  Owner owner(f.text);
  f.text->AddListener(&owner);
  f.text->SetEndEditCode('EEND');
  f.text->HandleMouseDown(CP_Point{5, 5}, 0);
  f.text->GetField()->SetText("typed");
  f.text->OtherPanePressed();
  EXPECT_FALSE(f.text->IsEditing());
  EXPECT_TRUE(f.text->IsShownSelf());
  // No end message arrives, so the owner never picks up "typed": a dropped edit differs from a
  // finished one only in this, as the text and the tips come back either way.
  EXPECT_EQ(1u, owner.messages.size());  // the begin only
  EXPECT_TRUE(tips.IsEnabled());
}

TEST(ToolTips, CountersSwitchTipsOffAndTipsStayOnTheScreen) {
  zutToolTipManager tips;
  EXPECT_EQ(&tips, zutToolTipManager::GetInstance());
  CP_Pane root(CP_Frame{0, 0, 300, 300});
  auto* pane = root.MakeSubPane<CP_Pane>(CP_Frame{40, 30, 50, 20});
  // Counters go below zero to switch tips off, and each -1 needs a matching +1 to bring them back.
  tips.AddToCounter(zutToolTipManager::kInplaceEditCounter, -1);
  EXPECT_FALSE(tips.ShowTip("hidden", CP_Point{10, 10}, pane));
  tips.AddToCounter(zutToolTipManager::kInplaceEditCounter, 1);
  EXPECT_FALSE(tips.ShowTip("no pane", CP_Point{10, 10}, nullptr));

  tips.SetWorkArea(CP_Frame{0, 0, 1000, 700});
  struct Case {
    CP_Point at;
    CP_Frame shown;
  };
  // Inside 2..996 across and 2..696 down; a tip of 120 by 20.
  for (const Case& c : {Case{{100, 100}, {100, 100, 120, 20}},
                        Case{{690, 950}, {676, 876, 120, 20}}, Case{{0, 0}, {2, 2, 120, 20}}}) {
    // Points and frames give the vertical value first. At 690 down and 950 across the tip would
    // end at 710 and 1070, so it moves back to 696 - 20 = 676 and 996 - 120 = 876. At 0, 0 it is
    // pushed in to 2, 2.
    ASSERT_TRUE(tips.ShowTip("tip", c.at, pane));
    EXPECT_EQ(c.shown, tips.GetShownRect()) << c.at.v << "," << c.at.h;
  }
  EXPECT_EQ((CP_Frame{40, 30, 50, 20}), tips.GetTrackedRect());
  // The pane carries the tip the framework shows; switched off, it carries none.
  EXPECT_EQ(pane->GetToolTip(), "tip");
  // A different counter from the one above: either one below zero is enough. The refused ShowTip
  // also clears the tip the pane still carried.
  tips.AddToCounter(zutToolTipManager::kPreferenceCounter, -1);
  EXPECT_FALSE(tips.ShowTip("hidden", CP_Point{10, 10}, pane));
  EXPECT_EQ(pane->GetToolTip(), "");
  tips.AddToCounter(zutToolTipManager::kPreferenceCounter, 1);
}

// The program's manager is the framework's current one while it lives; another manager put in
// its place is not the program's.
TEST(ToolTips, TheProgramsManagerIsTheFrameworksCurrentOne) {
  {
    zutToolTipManager tips;
    EXPECT_EQ(CP_ToolTipManager::GetCurrent(), &tips);
    EXPECT_EQ(zutToolTipManager::GetInstance(), &tips);
    CP_ToolTipManager plain;
    CP_ToolTipManager::SetCurrent(&plain);
    EXPECT_EQ(zutToolTipManager::GetInstance(), nullptr);
    // Restored before the block ends, because plain is destroyed first and must not stay current;
    // tips then clears the current manager as it goes.
    CP_ToolTipManager::SetCurrent(&tips);
  }
  EXPECT_EQ(CP_ToolTipManager::GetCurrent(), nullptr);
}

}  // namespace

namespace {

// Keeps only the latest enable or disable report, so it is read right after each query.
class StatusRecorder : public CP_CommandStatus {
 public:
  void EnableCommand(CommandT cmd) override { enabled = true; }
  void DisableCommand(CommandT cmd) override { enabled = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
  bool enabled = false;
};

TEST(InplaceEditField, EditCommandsOnlyEnablesAndObeysTheEditCommands) {
  zut_InplaceEditField field(CP_Frame{0, 0, 80, 20});
  StatusRecorder status;
  // Off: the field leaves every command to the chain.
  EXPECT_FALSE(field.FindCommandStatus(12, status));
  EXPECT_EQ(kCommandNotHandled, field.ObeyCommand(12));

  field.SetEditCommandsOnly(true);
  struct Case {
    CommandT cmd;
    bool enabled;
  };
  // The edit commands tried lie in 10 to 16, with 9 and 17 just outside. A query for any of these
  // returns true, even for a disabled command, which stops the chain from enabling it elsewhere.
  for (const Case& c : {Case{10, true}, Case{12, true}, Case{15, true}, Case{16, true},
                        Case{17, false}, Case{9, false}, Case{1502, false}}) {
    ASSERT_TRUE(field.FindCommandStatus(c.cmd, status)) << c.cmd;
    EXPECT_EQ(c.enabled, status.enabled) << c.cmd;
    EXPECT_EQ(0, field.ObeyCommand(c.cmd)) << c.cmd;  // obeyed or swallowed, never passed on
  }
  field.SetText("12.5");
  // Nothing is selected here first, yet Cut takes the whole text, and Paste then has it to bring
  // back.
  EXPECT_EQ(0, field.ObeyCommand(11));  // Cut
  EXPECT_EQ("", field.GetText());
  EXPECT_EQ(0, field.ObeyCommand(13));  // Paste
  EXPECT_EQ("12.5", field.GetText());
  // Each is a change that Undo takes back and Redo makes again.
  EXPECT_EQ(field.UndoKind(), CP_TextField_SingleLine::EditKind::Paste);
  EXPECT_EQ(0, field.ObeyCommand(10));  // Undo
  EXPECT_EQ("", field.GetText());
  // The first Undo took back the Paste, leaving the field empty; this one takes back the Cut, so
  // "12.5" returns.
  EXPECT_EQ(0, field.ObeyCommand(10));
  EXPECT_EQ("12.5", field.GetText());
  EXPECT_EQ(0, field.ObeyCommand(16));  // Redo
  EXPECT_EQ("", field.GetText());
  // Redo has just repeated the Cut, so the Paste is the next change to make again.
  EXPECT_EQ(field.RedoKind(), CP_TextField_SingleLine::EditKind::Paste);
}

TEST(InplaceEditField, MovingTheFieldIsTold) {
  CP_Pane root(CP_Frame{0, 0, 200, 100});
  auto* field = root.MakeSubPane<zut_InplaceEditField>(CP_Frame{10, 10, 80, 20});
  struct Listener : CP_M_Listener {
    void ListenToMessage(const CP_Message& m) override { codes.push_back(m.code); }
    std::vector<int32_t> codes;
  } listener;
  field->AddListener(&listener);
  field->MoveBy(5, 0);
  ASSERT_EQ(1u, listener.codes.size());
  EXPECT_EQ(zut_InplaceEditField::kMoved, listener.codes[0]);
}

}  // namespace
