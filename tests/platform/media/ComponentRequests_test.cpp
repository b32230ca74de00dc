/*
 * Exercises the macros that turn one table of request rows into numbers, calls, interface methods
 * and dispatch cases. A call made by number goes through the component's entry routine, which
 * hands it to DispatchTestRequest and so to a method of Answering. A call from the direct
 * namespace goes straight to the interface recorded for the instance, and falls back to the number
 * when none is recorded. Two counters in Answering, one raised in the entry and one in the
 * methods, tell the tests which path a call took.
 */
#include "media/ComponentRequests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace media {
namespace {

// A kind of component of the test's own, in the shape of the layer's request tables.
#define TEST_REQUESTS(ROW)                                                           \
  ROW(TestSetPair, kTestSetPairSelect, 0x0010, (int16_t, small), (int64_t, large))   \
  ROW(TestGetPair, kTestGetPairSelect, 0x0011, (int16_t*, small), (int64_t*, large)) \
  ROW(TestSetFlags, kTestSetFlagsSelect, 0x0012, (bool, on), (uint32_t, mask),       \
      (const char*, name))                                                           \
  ROW(TestPing, kTestPingSelect, 0x0013)                                             \
  ROW(TestUnanswered, kTestUnansweredSelect, 0x0014, (int32_t, value))

// The third column of a row becomes the value of the constant in its second column.
enum : int16_t { TEST_REQUESTS(MEDIA_REQUEST_CONSTANT) };

// Makes a free function for each row, taking the instance first and then the row's arguments, and
// sending them by number.
TEST_REQUESTS(MEDIA_REQUEST_CALL)

class TestRequests {
 public:
  virtual ~TestRequests() = default;
  // The methods have default bodies, so Answering can leave TestUnanswered out and still be
  // created; that row then answers badComponentSelector.
  TEST_REQUESTS(MEDIA_REQUEST_METHOD)
};

// Turns a request number back into a typed method call. A row the component answers gives paramErr
// when slots are missing, and the method is not run.
template <class Component>
ComponentResult DispatchTestRequest(Component& component, const ComponentParameters& params) {
  using Interface = TestRequests;
  switch (params.what) {
    TEST_REQUESTS(MEDIA_REQUEST_CASE)
    default:
      return badComponentSelector;
  }
}

// The same calls, going straight to a recorded interface.
namespace direct {
// Variadic because rows carry from no arguments to three; the interface type is put in front of
// whatever the row holds.
#define TEST_DIRECT_CALL(...) MEDIA_REQUEST_DIRECT_CALL(TestRequests, __VA_ARGS__)
// The functions have the same names as the calls by number, so they need a namespace of their own.
TEST_REQUESTS(TEST_DIRECT_CALL)
}  // namespace direct

constexpr FourCC kTestKindType = MakeFourCC("tRqK");

// Answers every row but TestUnanswered; counts what reaches it by number and by method.
struct Answering final : TestRequests {
  ComponentResult TestSetPair(int16_t s, int64_t l) override {
    ++methodCalls;
    small = s;
    large = l;
    return noErr;
  }
  ComponentResult TestGetPair(int16_t* s, int64_t* l) override {
    // Counted before the null check, so a refused pair still shows that the method was reached.
    ++methodCalls;
    if (s == nullptr || l == nullptr) return paramErr;
    *s = small;
    *l = large;
    return noErr;
  }
  ComponentResult TestSetFlags(bool o, uint32_t m, const char* n) override {
    ++methodCalls;
    on = o;
    mask = m;
    // The text is copied, so it stays readable after the caller's pointer is gone; null becomes an
    // empty string.
    name = n != nullptr ? n : "";
    return noErr;
  }
  ComponentResult TestPing() override {
    ++methodCalls;
    // A result other than noErr, which shows that a method's answer comes back unchanged.
    return 7;
  }

  ComponentInstance self = nullptr;
  int16_t small = 0;
  int64_t large = 0;
  bool on = false;
  uint32_t mask = 0;
  std::string name;
  // Raised by the methods, on either path.
  int methodCalls = 0;
  // Raised by AnsweringEntry, so a direct call to a recorded interface leaves it alone.
  int numberedCalls = 0;
};

// Read while an instance opens, so it must be set before OpenComponent and does not affect
// instances already open.
bool gRecordInterface = false;

// Owns the Answering object of an instance: made and stored on open, deleted on close. The other
// requests rely on that storage being there.
ComponentResult AnsweringEntry(const ComponentParameters& p, void* storage) {
  auto* s = static_cast<Answering*>(storage);
  switch (p.what) {
    case kComponentOpenSelect: {
      auto* made = new Answering;
      // The open request carries the new instance in its first slot.
      made->self = RequestArgument<ComponentInstance>(p, 0);
      (void)SetComponentInstanceStorage(made->self, made);
      if (gRecordInterface) return SetComponentInstanceInterface<TestRequests>(made->self, made);
      return noErr;
    }
    case kComponentCloseSelect:
      delete s;
      return noErr;
    default:
      // Open and close have returned by now, so the count holds just the requests that go on to
      // the dispatcher.
      ++s->numberedCalls;
      return DispatchTestRequest(*s, p);
  }
}

// Registers a fresh test component for each test and removes it afterwards.
class ComponentRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ComponentDescription cd;
    cd.componentType = kTestKindType;
    component_ = RegisterComponent(cd, AnsweringEntry, registerComponentGlobal, "test", "");
    ASSERT_NE(component_, nullptr);
  }
  void TearDown() override {
    gRecordInterface = false;
    // Unregistering is refused while instances are open, so this also catches a test that forgot
    // to close one.
    EXPECT_EQ(UnregisterComponent(component_), noErr);
  }
  // The pointer is good until the instance is closed, since the close request deletes the object.
  static Answering* StateOf(ComponentInstance ci) {
    return static_cast<Answering*>(GetComponentInstanceStorage(ci));
  }
  Component component_ = nullptr;
};

TEST_F(ComponentRequests, ArgumentsArriveWithTheirTypesAndInTheirOrder) {
  ComponentInstance ci = OpenComponent(component_);
  ASSERT_NE(ci, nullptr);
  // Values that a slot would bend if it took them by the wrong width or sign.
  EXPECT_EQ(TestSetPair(ci, int16_t{-2}, int64_t{1} << 40 | 5), noErr);
  int16_t small = 0;
  int64_t large = 0;
  EXPECT_EQ(TestGetPair(ci, &small, &large), noErr);
  EXPECT_EQ(small, -2);
  // The value needs 41 bits, so a slot cut to 32 bits would bring back 5.
  EXPECT_EQ(large, int64_t{1} << 40 | 5);
  EXPECT_EQ(TestSetFlags(ci, true, 0xFFFFFFFFu, "seven"), noErr);
  EXPECT_TRUE(StateOf(ci)->on);
  EXPECT_EQ(StateOf(ci)->mask, 0xFFFFFFFFu);
  EXPECT_EQ(StateOf(ci)->name, "seven");
  EXPECT_EQ(TestPing(ci), 7);
  // One set, one get, the flags and the ping; opening is not counted.
  EXPECT_EQ(StateOf(ci)->numberedCalls, 4);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST_F(ComponentRequests, RequestsTheComponentCannotTakeAreRefused) {
  ComponentInstance ci = OpenComponent(component_);
  ASSERT_NE(ci, nullptr);
  struct Case {
    const char* what;
    int16_t request;
    size_t arguments;
    ComponentResult expected;
  };
  // One block serves all cases; the span passes on just the first c.arguments slots of it.
  const intptr_t block[3] = {1, 2, 3};
  const Case cases[] = {
      {"fewer arguments than the row", kTestSetPairSelect, 1, paramErr},
      {"no argument at all", kTestSetFlagsSelect, 0, paramErr},
      {"a row the component leaves alone", kTestUnansweredSelect, 1, badComponentSelector},
      {"a row left alone, without its argument", kTestUnansweredSelect, 0, badComponentSelector},
      {"a number of no row", 0x0015, 3, badComponentSelector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CallComponent(ci, c.request, std::span<const intptr_t>(block, c.arguments)),
              c.expected);
  }
  // The refusals came before any method ran, so no method saw a missing argument.
  EXPECT_EQ(StateOf(ci)->methodCalls, 0);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST_F(ComponentRequests, DirectCallsReachTheRecordedInterfaceAndNumbersTheEntry) {
  // Without a recorded interface the direct call goes by number.
  ComponentInstance plain = OpenComponent(component_);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(GetComponentInstanceInterface<TestRequests>(plain), nullptr);
  EXPECT_EQ(direct::TestSetPair(plain, 3, 4), noErr);
  // Both counters move: the call went through the entry, and the dispatcher then reached the
  // method.
  EXPECT_EQ(StateOf(plain)->numberedCalls, 1);
  EXPECT_EQ(StateOf(plain)->methodCalls, 1);

  gRecordInterface = true;
  ComponentInstance recorded = OpenComponent(component_);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(GetComponentInstanceInterface<TestRequests>(recorded), StateOf(recorded));
  // Another interface type is another kind: nothing is recorded for it.
  EXPECT_EQ(GetComponentInstanceInterface<Answering>(recorded), nullptr);
  EXPECT_EQ(direct::TestSetPair(recorded, -9, 10), noErr);
  EXPECT_EQ(direct::TestPing(recorded), 7);
  // The two direct calls skipped the entry, while the method count below shows both arrived.
  EXPECT_EQ(StateOf(recorded)->numberedCalls, 0);
  EXPECT_EQ(StateOf(recorded)->methodCalls, 2);
  EXPECT_EQ(StateOf(recorded)->small, -9);
  // By number, the same instance answers through its entry.
  int16_t small = 0;
  int64_t large = 0;
  EXPECT_EQ(TestGetPair(recorded, &small, &large), noErr);
  EXPECT_EQ(StateOf(recorded)->numberedCalls, 1);
  // The value was stored by a direct call and read by number, so both paths work on the same
  // object.
  EXPECT_EQ(large, 10);

  // A closed instance answers as a bad one either way; the record went with it.
  EXPECT_EQ(CloseComponent(recorded), noErr);
  EXPECT_EQ(GetComponentInstanceInterface<TestRequests>(recorded), nullptr);
  EXPECT_EQ(direct::TestPing(recorded), badComponentInstance);
  EXPECT_EQ(CloseComponent(plain), noErr);
}

TEST_F(ComponentRequests, RecordingNeedsAnOpenInstanceAndNullClearsIt) {
  // Lives on the stack, apart from the instance's own storage, so its counter shows whether a call
  // went to the recorded interface.
  Answering stray;
  EXPECT_EQ(SetComponentInstanceInterface<TestRequests>(nullptr, &stray), badComponentInstance);
  ComponentInstance ci = OpenComponent(component_);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(SetComponentInstanceInterface<TestRequests>(ci, &stray), noErr);
  EXPECT_EQ(GetComponentInstanceInterface<TestRequests>(ci), &stray);
  EXPECT_EQ(SetComponentInstanceInterface<TestRequests>(ci, nullptr), noErr);
  EXPECT_EQ(GetComponentInstanceInterface<TestRequests>(ci), nullptr);
  // Both objects would answer 7; the zero count in stray proves the instance's own state gave the
  // answer.
  EXPECT_EQ(direct::TestPing(ci), 7);  // by number again
  EXPECT_EQ(stray.methodCalls, 0);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

}  // namespace
}  // namespace media
