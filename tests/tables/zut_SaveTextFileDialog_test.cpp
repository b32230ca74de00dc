// The Save dialog for text files, answered through the kit's hook.

#include "tables/zut_SaveTextFileDialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Scripts the Save dialog so a test can run it without a user. An Answer installs a hook that
// returns a fixed path, or nullopt for Cancel, and records what the dialog offered. The hook is
// shared by all dialogs and points into the Answer, so the destructor removes it, and the tests
// keep one Answer alive at a time.
struct Answer {
  explicit Answer(std::optional<std::string> path) {
    CP_FileSaveAs_Dialog::SetAnswerHook(
        [this, path](const std::string& name, const std::string& title, const std::string& filter) {
          seenName = name;
          seenTitle = title;
          seenFilter = filter;
          return path;
        });
  }
  ~Answer() { CP_FileSaveAs_Dialog::SetAnswerHook(nullptr); }
  std::string seenName, seenTitle, seenFilter;
};

TEST(SaveTextFileDialog, ChosenPathBecomesTheFileAndCancelKeepsTheOld) {
  zut_SaveTextFileDialog dialog;
  {
    Answer answer(std::string("/tmp/out/header.txt"));
    ASSERT_TRUE(dialog.Run("header.txt", "Save Header"));
    EXPECT_EQ("Save Header", answer.seenTitle);
    EXPECT_EQ("Text Files (*.txt)", answer.seenFilter);
    EXPECT_EQ("/tmp/out/header.txt", dialog.GetFileSpec().Path());
    EXPECT_FALSE(dialog.GetFileSpec().GetFolderFlag());
  }
  // The same dialog runs again, so a cancelled run has an earlier choice to lose.
  Answer cancel(std::nullopt);
  EXPECT_FALSE(dialog.Run("other.txt", "Save"));
  EXPECT_EQ("/tmp/out/header.txt", dialog.GetFileSpec().Path());
}

TEST(SaveTextFileDialog, DefaultNameIsCutTo260Characters) {
  struct Case {
    std::string name;
    std::string offered;
  };
  const std::string e = "\xC3\xA9";  // two bytes, one character
  std::string many;
  for (int i = 0; i < 300; ++i) many += e;
  std::string cutMany;
  for (int i = 0; i < 260; ++i) cutMany += e;
  // The limit counts characters, not bytes: 300 two-byte characters are 600 bytes and come back as
  // 260 characters in 520 bytes.
  for (const Case& c : {Case{std::string(300, 'n'), std::string(260, 'n')},
                        Case{std::string(260, 'n'), std::string(260, 'n')}, Case{many, cutMany},
                        Case{"short.txt", "short.txt"}}) {
    Answer answer(std::nullopt);
    zut_SaveTextFileDialog dialog;
    EXPECT_FALSE(dialog.Run(c.name, "Save"));
    EXPECT_EQ(c.offered, answer.seenName) << c.name.size();
  }
}

}  // namespace
