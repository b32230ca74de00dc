/*
 * Tests how command-line text becomes paths and what happens when a path leads nowhere. Splitting
 * yields each path with a resolveLink flag, which is true where a blank or a closing quote ended
 * the path and false where the text ran out first. The second test puts in its own alert presenter
 * and open-document callback to see what the parser calls.
 */
#include "app/zut_Open.h"

#include <gtest/gtest.h>

#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"

namespace {

struct SplitCase {
  const char* text;
  std::vector<CommandLinePath> expected;
};

}  // namespace

TEST(SplitCommandLinePaths, SplitsAtBlanksAndGroupsQuotes) {
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {{"a", false}}},
      {"a b", {{"a", true}, {"b", false}}},
      {"a \"b c\"", {{"a", true}, {"b c", true}}},
      {"\"/x y/z.dcm\" /w", {{"/x y/z.dcm", true}, {"/w", false}}},
      // A quote opened inside a path keeps what came before it.
      {"ab\"c d\"", {{"abc d", true}}},
      // Unclosed quotes run to the end of the text.
      {"\"a b", {{"a b", false}}},
      {"a  b ", {{"a", true}, {"b", true}}},
      {"\"\" x", {{"x", false}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<CommandLinePath> got = SplitCommandLinePaths(c.text);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.expected[i].path);
      EXPECT_EQ(got[i].resolveLink, c.expected[i].resolveLink);
    }
  }
}

TEST(ParseCommandLinePaths, APathThatIsNotThereIsNamedInAnAlertAndNothingOpens) {
  std::vector<AlertContent> alerts;
  SetAlertPresenter([&](const AlertContent& content) {
    alerts.push_back(content);
    return int16_t{0};
  });
  int opened = 0;
  zut_AppServices::Get().openDocument = [&](const dk_FileSpec*, int32_t) { ++opened; };
  ParseCommandLinePaths("/no/such/folder/scan.dcm", nullptr);
  // Both callbacks capture locals by reference, so they are removed before the checks, where a
  // failed ASSERT would leave the test early.
  zut_AppServices::Reset();
  SetAlertPresenter({});
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, 20016);
  EXPECT_NE(alerts[0].message.find("/no/such/folder/scan.dcm"), std::string::npos)
      << alerts[0].message;
}
