#include "app/zut_Open.h"

#include <gtest/gtest.h>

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
