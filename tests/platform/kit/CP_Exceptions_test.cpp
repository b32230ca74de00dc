// The kit's exceptions: one family under std::exception, so a single catch reports them all.

#include "kit/CP_Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Walks a table of throwers and catches each by the base class, so a kind that left the family
// would escape the handler and fail the test.
TEST(Exceptions, EveryKindIsACaughtBaseExceptionWithItsMessage) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    void (*raise)();
    std::string message;
  };
  const Case cases[] = {
      {"runtime", [] { throw CP_RuntimeException("disk on fire"); }, "disk on fire"},
      {"memory", [] { throw CP_MemoryException(); }, "Out of memory"},
      {"platform", [] { throw CP_PlatformException(-50, "Here.cpp", 12); },
       "Platform error -50 at Here.cpp:12"},
      {"platform without file", [] { throw CP_PlatformException(7, nullptr, 0); },
       "Platform error 7 at ?:0"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const CP_BaseException& e) {
      EXPECT_EQ(e.GetMessage(), c.message) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(Exceptions, PlatformExceptionKeepsWhereItWasRaised) {
  int line = 0;
  try {
    // Set before the throw, and one more than this line's own number: the macro has to stay on the
    // very next line or the comparison in the handler is off.
    line = __LINE__ + 1;
    CP_THROW_PLATFORM(-192);
  } catch (const CP_PlatformException& e) {
    EXPECT_EQ(e.GetCode(), -192);
    EXPECT_EQ(e.GetFile(), __FILE__);
    EXPECT_EQ(e.GetLine(), line);
    // Leaves before the failure below, which is reached when nothing was thrown.
    return;
  }
  ADD_FAILURE() << "nothing thrown";
}

TEST(Exceptions, PlatformExceptionWithoutFileHasAnEmptyFile) {
  CP_PlatformException e(1, nullptr, 3);
  EXPECT_EQ(e.GetFile(), "");
  EXPECT_EQ(e.GetLine(), 3);
}

}  // namespace
