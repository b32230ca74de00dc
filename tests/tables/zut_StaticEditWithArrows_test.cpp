// Arrows with an editable buddy: typed values clamped into the range, the format, the
// override text and the disabled look.

#include "tables/zut_StaticEditWithArrows.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/CP_Pane.h"
#include "tables/zut_StaticEditText.h"

namespace {

struct Fixture {
  Fixture() {
    buddy = root.MakeSubPane<zut_StaticEditText>(CP_Frame{10, 10, 60, 18});
    arrows = root.MakeSubPane<zut_StaticEditWithArrows>(CP_Frame{10, 72, 16, 18}, buddy);
  }
  // Types into the buddy as a user would: click, type, end the edit.
  void Type(const std::string& text) {
    buddy->HandleMouseDown(CP_Point{2, 2}, 0);
    ASSERT_TRUE(buddy->IsEditing());
    buddy->GetField()->SetText(text);
    buddy->GetField()->EndEdit();
  }
  CP_Pane root{CP_Frame{0, 0, 200, 100}};
  zut_StaticEditText* buddy = nullptr;
  zut_StaticEditWithArrows* arrows = nullptr;
};

TEST(StaticEditWithArrows, TypedValuesAreClampedAndShownThroughTheFormat) {
  struct Case {
    const char* typed;
    int32_t value;
    const char* shown;
  };
  for (const Case& c :
       {Case{"500", 120, "120 fps"}, Case{"abc", 1, "1 fps"}, Case{"-7", 1, "1 fps"},
        Case{"42", 42, "42 fps"}, Case{"15", 15, "15 fps"}}) {
    Fixture f;
    f.arrows->SetFormat("%d fps");
    f.Type(c.typed);
    EXPECT_EQ(c.value, f.arrows->GetValue()) << c.typed;
    EXPECT_EQ(c.shown, f.buddy->GetText()) << c.typed;
  }
}

TEST(StaticEditWithArrows, EditStartsWithTheBareNumber) {
  Fixture f;
  f.arrows->SetFormat("%d fps");
  f.buddy->HandleMouseDown(CP_Point{2, 2}, 0);
  EXPECT_EQ("15", f.buddy->GetField()->GetText());
}

TEST(StaticEditWithArrows, FormatAndOverrideText) {
  Fixture f;
  f.arrows->UpdateText();
  EXPECT_EQ("15", f.buddy->GetText());
  f.arrows->SetFormat("%d x");
  f.arrows->SetFormat(nullptr);  // ignored
  EXPECT_EQ("15 x", f.buddy->GetText());
  const std::string longFormat = "%d" + std::string(100, 'x');
  f.arrows->SetFormat(longFormat.c_str());
  EXPECT_EQ(longFormat.substr(0, 63).replace(0, 2, "15"), f.buddy->GetText());
  // A format that does not take one integer shows the plain number.
  f.arrows->SetFormat("%s");
  EXPECT_EQ("15", f.buddy->GetText());

  f.arrows->SetOverrideText("Auto");
  f.arrows->SetValue(30);
  EXPECT_EQ("Auto", f.buddy->GetText());
  f.arrows->SetOverrideText(nullptr);
  EXPECT_EQ("30", f.buddy->GetText());

  f.arrows->Disable();
  EXPECT_EQ("", f.buddy->GetText());
  f.arrows->Enable();
  EXPECT_EQ("30", f.buddy->GetText());
}

}  // namespace
