/*
 * Checks delivery of messages from dk_M_Broadcaster to dk_M_Listener and the ownership of the
 * payload a message carries. Recorders write what they receive into the shared list gCalls, which
 * SetUp empties, and their onMessage hook changes or destroys the participants while a broadcast
 * is still running. CountedRecord keeps a count of living instances, so that after
 * BroadcastRecord, SendRecord and TakeRecord a test can tell whether a record was freed, kept or
 * freed twice. The last test reads payloads through several accessors against a table of expected
 * values.
 */
#include "dicom_model/dk_Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by the recorders of a test, so the order of entries is the order of delivery across
// listeners. An entry reads name:family/code, for example "2:18/105" for recorder "2" and the
// message that Send makes by default.
std::vector<std::string> gCalls;

class Recorder : public dk_M_Listener {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  int32_t ListenToMessage(dk_Message* m) override {
    gCalls.push_back(name_ + ":" + std::to_string(m->family) + "/" + std::to_string(m->code));
    // The hook runs after the entry is written, so a hook that removes or destroys something still
    // leaves the trace of the call that caused it.
    if (onMessage) onMessage();
    return 0;
  }
  std::function<void()> onMessage;

 private:
  std::string name_;
};

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { gCalls.clear(); }
  void Send(dk_M_Broadcaster& b, int32_t code = kMsgCodeSequenceShown) {
    dk_Message m(code, kMsgFamilySequenceShown, &b, 0);
    b.BroadcastMessage(&m);
  }
};

TEST_F(MessageTest, DeliversInOrderOfAttachmentOnce) {
  dk_M_Broadcaster b;
  Recorder r1("1"), r2("2"), r3("3");
  dk_M_Broadcaster::AddListener(&b, &r2);
  dk_M_Broadcaster::AddListener(&b, &r1);
  dk_M_Broadcaster::AddListener(&b, &r2);  // again: ignored
  dk_M_Broadcaster::AddListener(&b, &r3);
  dk_M_Broadcaster::AddListener(&b, nullptr);
  // Five calls leave three listeners: the repeated r2 and the null pointer add nothing. The repeat
  // does not move r2 either, which is why it still comes first in the calls below.
  EXPECT_EQ(b.Listeners().size(), 3u);
  EXPECT_EQ(r2.Broadcasters().size(), 1u);
  Send(b);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"2:18/105", "1:18/105", "3:18/105"}));
}

TEST_F(MessageTest, BroadcastWithoutListenersDoesNothing) {
  dk_M_Broadcaster b;
  Send(b);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(MessageTest, RemovingAListenerThatWasNeverAddedChangesNothing) {
  dk_M_Broadcaster a, b;
  Recorder r("r");
  dk_M_Broadcaster::AddListener(&a, &r);
  // r is attached to a but not to b, so this must leave both the list of a and the back reference
  // in r as they were.
  dk_M_Broadcaster::RemoveListener(&b, &r);
  dk_M_Broadcaster::RemoveListener(&a, nullptr);
  EXPECT_EQ(a.Listeners().size(), 1u);
  EXPECT_EQ(r.Broadcasters().size(), 1u);
  dk_M_Broadcaster::RemoveListener(&a, &r);
  EXPECT_TRUE(a.Listeners().empty());
  EXPECT_TRUE(r.Broadcasters().empty());
}

TEST_F(MessageTest, ListenerRemovingItselfDoesNotStopTheOthers) {
  dk_M_Broadcaster b;
  Recorder r1("1"), r2("2"), r3("3");
  for (auto* r : {&r1, &r2, &r3}) dk_M_Broadcaster::AddListener(&b, r);
  // The list shrinks while it is being walked: r3 moves into the place of r2, and a walk that
  // simply stepped to the next index would pass over r3.
  r2.onMessage = [&] { dk_M_Broadcaster::RemoveListener(&b, &r2); };
  Send(b);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:18/105", "2:18/105", "3:18/105"}));
  gCalls.clear();
  Send(b);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:18/105", "3:18/105"}));
}

TEST_F(MessageTest, ListenerRemovedDuringABroadcastIsNotCalledAfterIt) {
  dk_M_Broadcaster b;
  Recorder r1("1"), r2("2"), r3("3");
  for (auto* r : {&r1, &r2, &r3}) dk_M_Broadcaster::AddListener(&b, r);
  // Here the removed listener has not had its turn yet, so the running broadcast has to notice the
  // removal and not work from a plain copy of the list.
  r1.onMessage = [&] { dk_M_Broadcaster::RemoveListener(&b, &r2); };
  Send(b);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:18/105", "3:18/105"}));
}

TEST_F(MessageTest, ListenerDestroyedDuringABroadcastIsNotCalled) {
  dk_M_Broadcaster b;
  Recorder r1("1");
  // Held by pointer so that the hook of r1 can end its life in the middle of the broadcast;
  // detaching is then left to the listener's destructor.
  auto r2 = std::make_unique<Recorder>("2");
  Recorder r3("3");
  dk_M_Broadcaster::AddListener(&b, &r1);
  dk_M_Broadcaster::AddListener(&b, r2.get());
  dk_M_Broadcaster::AddListener(&b, &r3);
  r1.onMessage = [&] { r2.reset(); };
  Send(b);  // under the address sanitizer, a call into the freed listener would fail here
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:18/105", "3:18/105"}));
}

TEST_F(MessageTest, ListenerAddedDuringABroadcastWaitsForTheNextOne) {
  dk_M_Broadcaster b;
  Recorder r1("1"), late("late");
  dk_M_Broadcaster::AddListener(&b, &r1);
  r1.onMessage = [&] { dk_M_Broadcaster::AddListener(&b, &late); };
  Send(b);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:18/105"}));
  gCalls.clear();
  // The hook has done its work; the second broadcast is to show delivery alone, with late after r1
  // in order of attachment.
  r1.onMessage = nullptr;
  Send(b);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:18/105", "late:18/105"}));
}

TEST_F(MessageTest, BroadcasterDestroyedByItsOwnListener) {
  auto b = std::make_unique<dk_M_Broadcaster>();
  Recorder r1("1"), r2("2");
  dk_M_Broadcaster::AddListener(b.get(), &r1);
  dk_M_Broadcaster::AddListener(b.get(), &r2);
  r1.onMessage = [&] { b.reset(); };
  // The sender is null because the broadcaster is gone before the broadcast returns, and the
  // message outlives it.
  dk_Message m(1, kMsgFamilyPatientRowChosen, nullptr, 0);
  // After r1 destroys the broadcaster the call has to return without touching its own object
  // again, so r2 is not called and both listeners end up detached.
  b->BroadcastMessage(&m);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1:19/1"}));
  EXPECT_TRUE(r1.Broadcasters().empty());
  EXPECT_TRUE(r2.Broadcasters().empty());
}

TEST_F(MessageTest, DestroyingEitherSideDetachesIt) {
  dk_M_Broadcaster a, b;
  {
    Recorder r("r");
    dk_M_Broadcaster::AddListener(&a, &r);
    dk_M_Broadcaster::AddListener(&b, &r);
    EXPECT_EQ(r.Broadcasters().size(), 2u);
  }
  EXPECT_TRUE(a.Listeners().empty());
  EXPECT_TRUE(b.Listeners().empty());
  Recorder r("r");
  {
    // c dies at the end of this block while r lives on, the reverse of the block above; r must
    // then know a alone.
    dk_M_Broadcaster c;
    dk_M_Broadcaster::AddListener(&c, &r);
    dk_M_Broadcaster::AddListener(&a, &r);
  }
  ASSERT_EQ(r.Broadcasters().size(), 1u);
  EXPECT_EQ(r.Broadcasters().front(), &a);
}

TEST_F(MessageTest, FamilyNumbersAreFixed) {
  // The numbers are written out so that a renumbered constant fails here. The texts expected in
  // gCalls rest on such numbers as well.
  EXPECT_EQ(kMsgFamilyWindowCommand, 17);
  EXPECT_EQ(kMsgFamilyGoToFrame, 21);
  EXPECT_EQ(kMsgFamilyLayoutChosen, 25);
  EXPECT_EQ(kMsgFamilyContextCommand, 34);
  EXPECT_EQ(kMsgCodeWindowCenterWidth, 28);
  EXPECT_EQ(kMsgCodeResetOrientation, 27);
}

// A record that counts how many of its kind are alive.
struct CountedRecord {
  // Zero after a broadcast means the record was freed once; a leak leaves it above zero and a
  // second delete takes it below. The implicit copy constructor does not count, so records are
  // passed by pointer.
  static int alive;
  int value = 0;
  explicit CountedRecord(int v) : value(v) { ++alive; }
  ~CountedRecord() { --alive; }
};
int CountedRecord::alive = 0;

class Taker : public dk_M_Listener {
 public:
  int32_t ListenToMessage(dk_Message* m) override {
    seen = !m->payload.IsEmpty();
    // seen is set before the record is taken, so a taker reports it too, while a listener called
    // later finds the payload empty.
    if (take && seen) kept = TakeRecord<CountedRecord>(*m);
    return 0;
  }
  bool take = false;
  bool seen = false;
  std::unique_ptr<CountedRecord> kept;
};

TEST_F(MessageTest, RecordNobodyTakesIsFreedAndATakenOneIsKeptOnce) {
  dk_M_Broadcaster b;
  {
    dk_Message m(kMsgCodeZoom, kMsgFamilyDisplayChanged, &b, 0);
    BroadcastRecord(b, m, std::make_unique<CountedRecord>(1));  // no listener at all
  }
  EXPECT_EQ(CountedRecord::alive, 0);

  Taker passerBy, keeper, after;
  keeper.take = true;
  dk_M_Broadcaster::AddListener(&b, &passerBy);
  dk_M_Broadcaster::AddListener(&b, &keeper);
  dk_M_Broadcaster::AddListener(&b, &after);
  dk_Message m(kMsgCodeZoom, kMsgFamilyDisplayChanged, &b, 0);
  BroadcastRecord(b, m, std::make_unique<CountedRecord>(7));
  EXPECT_TRUE(passerBy.seen);
  ASSERT_NE(keeper.kept, nullptr);
  EXPECT_EQ(keeper.kept->value, 7);
  EXPECT_FALSE(after.seen);  // taken before it came to them
  EXPECT_EQ(CountedRecord::alive, 1);
  keeper.kept.reset();
  EXPECT_EQ(CountedRecord::alive, 0);

  // Straight to one listener that leaves it.
  dk_Message direct(kMsgCodeZoom, kMsgFamilyDisplayChanged, nullptr, 0);
  SendRecord(passerBy, direct, std::make_unique<CountedRecord>(3));
  EXPECT_TRUE(passerBy.seen);
  EXPECT_EQ(CountedRecord::alive, 0);
}

// A record of another kind, as a listener that expects something else would name it.
struct OtherRecord {
  int value = 0;
};

class WrongTaker : public dk_M_Listener {
 public:
  int32_t ListenToMessage(dk_Message* m) override {
    taken = TakeRecord<OtherRecord>(*m);
    // Asked after the attempt under the wrong type, to show that the refusal left the record in
    // the payload.
    stillThere = m->payload.Object<CountedRecord>() != nullptr;
    return 0;
  }
  std::unique_ptr<OtherRecord> taken;
  bool stillThere = false;
};

TEST_F(MessageTest, RecordTakenAsAnotherTypeIsRefusedAndStaysWithTheMessage) {
  dk_M_Broadcaster b;
  WrongTaker wrong;
  Taker keeper;
  keeper.take = true;
  dk_M_Broadcaster::AddListener(&b, &wrong);
  dk_M_Broadcaster::AddListener(&b, &keeper);
  dk_Message m(kMsgCodeZoom, kMsgFamilyDisplayChanged, &b);
  BroadcastRecord(b, m, std::make_unique<CountedRecord>(5));
  EXPECT_EQ(wrong.taken, nullptr);
  EXPECT_TRUE(wrong.stillThere);
  ASSERT_NE(keeper.kept, nullptr);  // the right listener still gets it
  EXPECT_EQ(keeper.kept->value, 5);
  keeper.kept.reset();
  EXPECT_EQ(CountedRecord::alive, 0);

  // Nobody takes it as what it is: the sender frees it, once (ASan/LSan watch).
  dk_M_Broadcaster::RemoveListener(&b, &keeper);
  dk_Message again(kMsgCodeZoom, kMsgFamilyDisplayChanged, &b);
  BroadcastRecord(b, again, std::make_unique<CountedRecord>(6));
  EXPECT_EQ(wrong.taken, nullptr);
  EXPECT_EQ(CountedRecord::alive, 0);
}

TEST_F(MessageTest, ABorrowedObjectOrANumberIsNeverTakenAsARecord) {
  // Taking this one would hand a stack object to a unique_ptr, which would delete it; the count of
  // one at the end shows that it did not happen.
  CountedRecord kept(1);  // the sender's own, on its stack
  dk_Message borrowed(kMsgCodePropagateShape, kMsgFamilyWindowCommand, nullptr, &kept);
  EXPECT_EQ(TakeRecord<CountedRecord>(borrowed), nullptr);
  EXPECT_EQ(borrowed.payload.Object<CountedRecord>(), &kept);
  dk_Message number(kMsgCodeZoom, kMsgFamilyDisplayChanged, nullptr, 0x1000);
  EXPECT_EQ(TakeRecord<CountedRecord>(number), nullptr);
  EXPECT_EQ(number.payload.Number(), 0x1000);
  EXPECT_EQ(CountedRecord::alive, 1);
}

TEST_F(MessageTest, APayloadReadsOnlyAsTheKindAndTypeItWasSentAs) {
  CountedRecord record(2);
  const OtherRecord other{};
  // 1 << 40 is 1099511627776, too large for 32 bits, so Number32 is expected to give 0 for it.
  // 0.25 is exact in float and double, which allows comparison by equality.
  const dk_Payload number(int64_t{1} << 40), small(-7), real(0.25f), object(&record),
      readOnly(&other), none, null(static_cast<CountedRecord*>(nullptr));
  struct Case {
    const char* name;
    const dk_Payload& payload;
    bool empty;
    int64_t number;
    int32_t number32;
    double real;
    const CountedRecord* asRecord;
  };
  const Case cases[] = {
      {"a large number", number, false, int64_t{1} << 40, 0, 1099511627776.0, nullptr},
      {"a small number", small, false, -7, -7, -7.0, nullptr},
      {"a real number", real, false, 0, 0, 0.25, nullptr},
      {"an object", object, false, 0, 0, 0, &record},
      {"an object of another type", readOnly, false, 0, 0, 0, nullptr},
      {"nothing", none, true, 0, 0, 0, nullptr},
      {"a null pointer", null, true, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.payload.IsEmpty(), c.empty) << c.name;
    EXPECT_EQ(c.payload.Number(), c.number) << c.name;
    EXPECT_EQ(c.payload.Number32(), c.number32) << c.name;
    EXPECT_EQ(c.payload.Real(), c.real) << c.name;
    EXPECT_EQ(c.payload.Object<CountedRecord>(), c.asRecord) << c.name;
    EXPECT_EQ(c.payload.Object<const CountedRecord>(), c.asRecord) << c.name;
  }
  // A read-only object is not handed out as a writable one.
  EXPECT_EQ(readOnly.Object<const OtherRecord>(), &other);
  // The type is right, but the payload was made from a const pointer, so asking for a writable
  // object gives null.
  EXPECT_EQ(readOnly.Object<OtherRecord>(), nullptr);
}

}  // namespace
