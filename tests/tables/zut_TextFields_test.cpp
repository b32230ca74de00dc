// The auto-applying field: what it tells its owner, and what it keeps quiet about.

#include "tables/zut_TextFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Broadcaster.h"
#include "tables/zut_KeyInputFilters.h"

namespace {

class Owner : public CP_M_Listener {
 public:
  explicit Owner(zut_AutoApplyTxtField* field) : field_(field) {}
  void ListenToMessage(const CP_Message& m) override {
    codes.push_back(m.code);
    texts.push_back(field_->GetText());
  }
  std::vector<int32_t> codes;
  std::vector<std::string> texts;

 private:
  zut_AutoApplyTxtField* field_;
};

TEST(AutoApplyTxtField, OwnerReadsTheNewTextAtEachAcceptedKey) {
  zut_AutoApplyTxtField field(CP_Frame{0, 0, 80, 20});
  field.SetFilter(std::make_shared<KeyInputFilter_SignedNum>());
  Owner owner(&field);
  field.AddListener(&owner);
  field.SetText("512");
  EXPECT_TRUE(owner.codes.empty());  // setting the text is not typing
  EXPECT_TRUE(field.FilterTypedKey(kit_key::Backspace));
  EXPECT_TRUE(field.FilterTypedKey(kit_key::Backspace));
  ASSERT_EQ(2u, owner.codes.size());
  EXPECT_EQ(zut_AutoApplyTxtField::kApply, owner.codes[0]);
  EXPECT_EQ("51", owner.texts[0]);
  EXPECT_EQ("5", owner.texts[1]);
  // A refused key changes nothing and is not reported.
  EXPECT_TRUE(field.FilterTypedKey('x'));
  EXPECT_EQ(2u, owner.codes.size());
  field.EndEdit();
  ASSERT_EQ(3u, owner.codes.size());
  EXPECT_EQ(zut_AutoApplyTxtField::kEndEdit, owner.codes[2]);
}

TEST(AutoApplyTxtField, SettingTheSameTextLeavesTheFieldAlone) {
  zut_AutoApplyTxtField field(CP_Frame{0, 0, 80, 20});
  field.SetText("40");
  field.SelectAll();
  // Replacing the text would drop the selection; the same text keeps it.
  field.SetText("40");
  field.SetFilter(std::make_shared<KeyInputFilter_SignedNum>());
  EXPECT_TRUE(field.FilterTypedKey(kit_key::Backspace));
  EXPECT_EQ("", field.GetText());
}

}  // namespace
