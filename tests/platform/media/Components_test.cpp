/*
 * Tests the component manager from end to end: registering, searching, opening, calling,
 * delegating, closing and unregistering. Most tests register TestEntry under a subtype of their
 * own, open instances and send them requests; TestEntry keeps its state in a TestStorage made on
 * open and freed on close, and may pass unknown requests to an instance of BaseEntry. Counters of
 * close and unregister requests run on through the whole program, so tests compare them with a
 * value taken beforehand. Instances have to be closed before their component can be unregistered.
 */
#include "media/Components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace media {
namespace {

// ---------------------------------------------------------------------------------------------
// A test component with a base component it delegates to.
//
// Own requests: 0 set value (int32), 1 get value (int32* out), 2 add (int32 a, int32* out:
// value + a), 3 close self from inside a request. Every other request goes to the base
// instance when there is one. The base answers 0x100 (result 0x100) and 0x101, which reads
// the value of its target through request 1.

constexpr FourCC kTestType = MakeFourCC("tstC");
// Differs from the base version, so a version answer shows which of the two components gave it.
constexpr int32_t kTestVersion = 0x00030004;
constexpr int32_t kBaseVersion = 0x00010002;

// The refcon of the component picks what TestEntry does on open: 1 opens a base instance, 2 fails
// after making its storage. Other values give a plain open.
constexpr intptr_t kRefconOpenBase = 1;
constexpr intptr_t kRefconFailOpen = 2;

// State of one TestEntry instance, made by its open request and deleted by its close request.
struct TestStorage {
  ComponentInstance self = nullptr;
  // Null unless the refcon asked for a base. The instance that opened it also closes it.
  ComponentInstance base = nullptr;
  // The component's own copy of its target, updated by the target request; it starts as the
  // instance itself and is not closed from here.
  ComponentInstance target = nullptr;
  int32_t value = 0;
};

// Atomic because the thread test closes instances from four threads at once.
std::atomic<int> gTestCloses{0};
std::atomic<int> gBaseCloses{0};
// Has to be set before an instance with kRefconOpenBase is opened, since the open request opens
// this component.
Component gBaseComponent = nullptr;

// A typed handler: CallComponentFunctionWithStorage takes the slots of the request apart and
// passes storage and arguments in their real types.
ComponentResult SetValue(TestStorage* s, int32_t v) {
  s->value = v;
  return noErr;
}
ComponentResult GetValue(TestStorage* s, int32_t* out) {
  // The slot can be present and still hold null, which the check of the argument count does not
  // catch.
  if (out == nullptr) return paramErr;
  *out = s->value;
  return noErr;
}
// Leaves the stored value as it was, so after a set to 40, adding 2 gives 42 and adding 100 gives
// 140.
ComponentResult Add(TestStorage* s, int32_t a, int32_t* out) {
  if (out == nullptr) return paramErr;
  *out = s->value + a;
  return noErr;
}

// Entry routine of the main test component. The open request has to record the storage, because
// the other requests receive it through the storage argument.
ComponentResult TestEntry(const ComponentParameters& p, void* storage) {
  auto* s = static_cast<TestStorage*>(storage);
  switch (p.what) {
    case kComponentOpenSelect: {
      // On open the first slot names the new instance.
      auto self = reinterpret_cast<ComponentInstance>(p.Param(0));
      auto* fresh = new TestStorage;
      fresh->self = self;
      fresh->target = self;
      (void)SetComponentInstanceStorage(self, fresh);
      // The refcon belongs to the component, not to the instance, so a test must set it before it
      // opens one.
      const intptr_t refcon = GetComponentRefcon(GetComponentOfInstance(self));
      if (refcon == kRefconFailOpen) return memFullErr;  // storage stays for the close request
      if (refcon == kRefconOpenBase) {
        OSErr err = OpenAComponent(gBaseComponent, &fresh->base);
        // The storage is already recorded, so the close request that follows a failed open finds
        // it and frees it.
        if (err != noErr) return err;
        (void)SetComponentInstanceTarget(fresh->base, self);
      }
      return noErr;
    }
    case kComponentCloseSelect:
      ++gTestCloses;
      // Null when no storage was recorded, in which case there is nothing to release.
      if (s != nullptr) {
        // The base goes first, while this instance is still whole; then the storage pointer is
        // cleared before the object is deleted, so the instance does not keep a pointer to freed
        // memory.
        if (s->base != nullptr) (void)CloseComponent(s->base);
        (void)SetComponentInstanceStorage(s->self, nullptr);
        delete s;
      }
      return noErr;
    case kComponentVersionSelect:
      return kTestVersion;
    case kComponentCanDoSelect: {
      // The standard requests have negative numbers, with open the highest of this range. The
      // unregister request lies outside it, so CanDo answers 0 for that one.
      const intptr_t what = p.Param(0);
      return (what >= kComponentTargetSelect && what <= kComponentOpenSelect) ||
                     (what >= 0 && what <= 3)
                 ? 1
                 : 0;
    }
    case kComponentTargetSelect:
      // Arrives from SetComponentInstanceTarget. When a caller clears the target, the instance
      // itself arrives here rather than null.
      s->target = reinterpret_cast<ComponentInstance>(p.Param(0));
      return noErr;
    case 0:
      // Answers paramErr without running the handler when the request holds fewer slots than the
      // handler has arguments.
      return CallComponentFunctionWithStorage(storage, p, SetValue);
    case 1:
      return CallComponentFunctionWithStorage(storage, p, GetValue);
    case 2:
      return CallComponentFunctionWithStorage(storage, p, Add);
    case 3:
      // The nested close deletes s, so its result is returned at once and s is not touched again.
      return CloseComponent(s->self);
    default:
      // The whole request is passed on, number and slots unchanged, and the base's answer becomes
      // this component's answer.
      if (s != nullptr && s->base != nullptr) return DelegateComponentCall(p, s->base);
      return badComponentSelector;
  }
}

// Entry routine of the base. It has no state beyond its own handle, which it needs in order to
// find its target.
ComponentResult BaseEntry(const ComponentParameters& p, void* storage) {
  auto self = static_cast<ComponentInstance>(storage);
  switch (p.what) {
    case kComponentOpenSelect:
      // The instance itself is all the storage the base needs.
      (void)SetComponentInstanceStorage(reinterpret_cast<ComponentInstance>(p.Param(0)),
                                        reinterpret_cast<void*>(p.Param(0)));
      return noErr;
    case kComponentCloseSelect:
      ++gBaseCloses;
      return noErr;
    case kComponentVersionSelect:
      return kBaseVersion;
    case kComponentCanDoSelect: {
      const intptr_t what = p.Param(0);
      // The conditional binds more loosely than the tests before it, so the whole chain decides
      // between 1 and 0. The target request is not among the numbers, and the default case refuses
      // it.
      return what == 0x100 || what == 0x101 || (what >= -4 && what <= -1) ? 1 : 0;
    }
    case 0x100:
      return 0x100;
    case 0x101: {
      int32_t* out = reinterpret_cast<int32_t*>(p.Param(0));
      // Asks the target rather than itself, so the outermost instance answers. Without a target
      // set this would come back to the base, which has no request 1 and answers
      // badComponentSelector.
      return CallComponentFunction(GetComponentInstanceTarget(self), 1, out);
    }
    default:
      return badComponentSelector;
  }
}

// Serves for registering and for searching. In a search, zero in a code matches anything, and a
// zero mask leaves the flags out of the comparison.
ComponentDescription Desc(FourCC type, FourCC sub, FourCC manu, uint32_t flags = 0,
                          uint32_t mask = 0) {
  ComponentDescription d;
  d.componentType = type;
  d.componentSubType = sub;
  d.componentManufacturer = manu;
  d.componentFlags = flags;
  d.componentFlagsMask = mask;
  return d;
}

// Registers components for one test and unregisters them at its end.
class Registrations {
 public:
  // Also runs when an ASSERT leaves the test early. A component with instances still open stays
  // registered, since the refusal is ignored here, so tests close their instances first.
  ~Registrations() {
    for (Component c : components_) (void)UnregisterComponent(c);
  }
  Component Add(const ComponentDescription& d, ComponentRoutine entry = TestEntry,
                int16_t global = 0, std::string_view name = "Test",
                std::string_view info = "A test component.") {
    Component c = RegisterComponent(d, entry, global, name, info);
    // A refused registration gives null and is not kept, so the destructor handles just what was
    // really registered.
    if (c != nullptr) components_.push_back(c);
    return c;
  }

 private:
  std::vector<Component> components_;
};

// Walks the search from its start, passing each hit back in to get the next. The result keeps the
// search order, which the order tests compare.
std::vector<Component> FindAll(const ComponentDescription& looking) {
  std::vector<Component> found;
  for (Component c = FindNextComponent(nullptr, looking); c != nullptr;
       c = FindNextComponent(c, looking)) {
    found.push_back(c);
  }
  return found;
}

// ---------------------------------------------------------------------------------------------

TEST(ComponentManager, RegisteredComponentIsDescribedAsRegistered) {
  Registrations reg;
  Component c =
      reg.Add(Desc(kTestType, 'desc', 'ostr', 0x12, 0x99), TestEntry, 0, "Name one", "Info one");
  ASSERT_NE(c, nullptr);
  ComponentDescription d;
  std::string name, info;
  ASSERT_EQ(GetComponentInfo(c, &d, &name, &info), noErr);
  EXPECT_EQ(d.componentType, kTestType);
  EXPECT_EQ(d.componentSubType, MakeFourCC("desc"));
  EXPECT_EQ(d.componentManufacturer, MakeFourCC("ostr"));
  EXPECT_EQ(d.componentFlags, 0x12u);
  EXPECT_EQ(name, "Name one");
  EXPECT_EQ(info, "Info one");
  // Each output is optional, and asking for none still checks that the component exists.
  EXPECT_EQ(GetComponentInfo(c, nullptr, nullptr, nullptr), noErr);

  // The description of an instance is that of its component.
  ComponentInstance ci = OpenComponent(c);
  ASSERT_NE(ci, nullptr);
  ComponentDescription di;
  ASSERT_EQ(GetComponentInfo(ci, &di, &name, nullptr), noErr);
  EXPECT_EQ(di.componentSubType, MakeFourCC("desc"));
  EXPECT_EQ(GetComponentOfInstance(ci), c);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST(ComponentManager, RegisterWithoutEntryRoutineRegistersNothing) {
  EXPECT_EQ(RegisterComponent(Desc(kTestType, 'none', 'ostr'), nullptr, 0, "x", "y"), nullptr);
  // The manufacturer is left at 0, so an entry under any manufacturer would be counted.
  EXPECT_EQ(CountComponents(Desc(kTestType, 'none', 0)), 0);
}

TEST(ComponentManager, FindMatchesWildcardsAndFlagsUnderMask) {
  Registrations reg;
  const FourCC type = MakeFourCC("tstF");
  // The flags in binary are a = 101, b = 011 and c = 001, so bit 0 is common to all three and bits
  // 1 and 2 tell them apart.
  Component a = reg.Add(Desc(type, 'aaaa', 'ostr', 0x5));
  Component b = reg.Add(Desc(type, 'bbbb', 'ostr', 0x3));
  Component c = reg.Add(Desc(type, 'aaaa', 'othr', 0x1));
  ASSERT_TRUE(a && b && c);

  struct Case {
    const char* what;
    ComponentDescription looking;
    std::vector<Component> expected;
  };
  const Case cases[] = {
      {"type only", Desc(type, 0, 0), {a, b, c}},
      {"subtype", Desc(type, 'aaaa', 0), {a, c}},
      {"manufacturer", Desc(type, 0, 'ostr'), {a, b}},
      {"all three", Desc(type, 'aaaa', 'othr'), {c}},
      {"no such subtype", Desc(type, 'zzzz', 0), {}},
      {"bit 0 set", Desc(type, 0, 0, 0x1, 0x1), {a, b, c}},
      {"bit 1 set", Desc(type, 0, 0, 0x2, 0x2), {b}},
      {"bit 1 clear", Desc(type, 0, 0, 0x0, 0x2), {a, c}},
      {"bit 2 set, bit 1 clear", Desc(type, 0, 0, 0x4, 0x6), {a}},
      {"flags outside the mask are ignored", Desc(type, 0, 0, 0xF0, 0x0), {a, b, c}},
      {"flags 0x1 exactly", Desc(type, 0, 0, 0x1, 0xFFFFFFFF), {c}},
  };
  // A component matches when its flags and the wanted ones agree on the bits of the mask. For
  // wanted 0x4 under mask 0x6, a gives 5 & 6 = 4 and matches, b gives 2 and c gives 0.
  for (const Case& k : cases) {
    EXPECT_EQ(FindAll(k.looking), k.expected) << k.what;
    EXPECT_EQ(CountComponents(k.looking), static_cast<int32_t>(k.expected.size())) << k.what;
  }
}

TEST(ComponentManager, SearchOrderFollowsRegistrationFlags) {
  Registrations reg;
  const FourCC type = MakeFourCC("tstO");
  Component first = reg.Add(Desc(type, 'same', 'ostr'));
  Component other = reg.Add(Desc(type, 'diff', 'ostr'));
  // A new component of the same kind goes in front of the existing one ...
  Component newer = reg.Add(Desc(type, 'same', 'ostr'));
  // ... unless it asks to go after the existing ones.
  Component after = reg.Add(Desc(type, 'same', 'ostr'), TestEntry, registerComponentAfterExisting);
  ASSERT_TRUE(first && other && newer && after);
  // The list starts as first, other. The newer one goes in front of first, its own kind, and the
  // last one goes to the end, behind other as well.
  EXPECT_EQ(FindAll(Desc(type, 0, 0)), (std::vector<Component>{newer, first, other, after}));

  // No duplicates: refused while one of that type, subtype and manufacturer exists.
  EXPECT_EQ(reg.Add(Desc(type, 'same', 'ostr', 0x40), TestEntry, registerComponentNoDuplicates),
            nullptr);
  // No component has this subtype yet, so the same flag lets it in.
  Component unique = reg.Add(Desc(type, 'uniq', 'ostr'), TestEntry, registerComponentNoDuplicates);
  EXPECT_NE(unique, nullptr);
}

TEST(ComponentManager, UnregisteredComponentIsNoLongerFoundOrOpened) {
  // Registered without the Registrations helper, because the test unregisters it itself.
  Component c = RegisterComponent(Desc(kTestType, 'unrg', 'ostr'), TestEntry, 0, "n", "i");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CountComponents(Desc(kTestType, 'unrg', 0)), 1);
  ASSERT_EQ(UnregisterComponent(c), noErr);
  EXPECT_EQ(CountComponents(Desc(kTestType, 'unrg', 0)), 0);
  EXPECT_EQ(FindNextComponent(nullptr, Desc(kTestType, 'unrg', 0)), nullptr);
  EXPECT_EQ(OpenComponent(c), nullptr);
  // OpenComponent can report a failure just as null; OpenAComponent also gives the error code.
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenAComponent(c, &ci), invalidComponentID);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(GetComponentInfo(c, nullptr, nullptr, nullptr), invalidComponentID);
  EXPECT_EQ(UnregisterComponent(c), invalidComponentID);
}

TEST(ComponentManager, UnregisterIsRefusedWhileInstancesAreOpen) {
  Component c = RegisterComponent(Desc(kTestType, 'busy', 'ostr'), TestEntry, 0, "n", "i");
  ASSERT_NE(c, nullptr);
  ComponentInstance one = OpenComponent(c);
  ComponentInstance two = OpenComponent(c);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(CountComponentInstances(c), 2);
  EXPECT_EQ(UnregisterComponent(c), validInstancesExist);
  // Still registered and fully usable.
  EXPECT_EQ(CountComponents(Desc(kTestType, 'busy', 0)), 1);
  EXPECT_EQ(CallComponentFunction(one, 0, int32_t{7}), noErr);
  EXPECT_EQ(CloseComponent(one), noErr);
  // One instance left is enough for the refusal.
  EXPECT_EQ(UnregisterComponent(c), validInstancesExist);
  EXPECT_EQ(CloseComponent(two), noErr);
  EXPECT_EQ(CountComponentInstances(c), 0);
  EXPECT_EQ(UnregisterComponent(c), noErr);
}

TEST(ComponentManager, WalkGoesOnPastAComponentUnregisteredOnTheWay) {
  Registrations reg;
  const FourCC type = MakeFourCC("tstW");
  // Kept out of the Registrations helper, as it is unregistered halfway through the walk.
  Component a = RegisterComponent(Desc(type, 'aaaa', 'ostr'), TestEntry, 0, "a", "");
  Component b = reg.Add(Desc(type, 'bbbb', 'ostr'));
  Component c = reg.Add(Desc(type, 'cccc', 'ostr'));
  ASSERT_TRUE(a && b && c);
  Component found = FindNextComponent(nullptr, Desc(type, 0, 0));
  ASSERT_EQ(found, a);
  ASSERT_EQ(UnregisterComponent(found), noErr);
  // The removed component still marks a place in the search, so the walk goes on with b instead of
  // ending or starting over.
  EXPECT_EQ(FindNextComponent(found, Desc(type, 0, 0)), b);
  EXPECT_EQ(FindAll(Desc(type, 0, 0)), (std::vector<Component>{b, c}));
}

TEST(ComponentManager, InstanceKeepsItsOwnStorageAcrossRequests) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'stor', 'ostr'));
  ComponentInstance one = OpenComponent(c);
  ComponentInstance two = OpenComponent(c);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one, two);
  auto* s1 = static_cast<TestStorage*>(GetComponentInstanceStorage(one));
  auto* s2 = static_cast<TestStorage*>(GetComponentInstanceStorage(two));
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(s1->self, one);  // the open request named the new instance

  // Different values in two instances of one component: shared storage would let the second set
  // overwrite the first.
  EXPECT_EQ(CallComponentFunction(one, 0, int32_t{40}), noErr);
  EXPECT_EQ(CallComponentFunction(two, 0, int32_t{-3}), noErr);
  int32_t out = 0;
  EXPECT_EQ(CallComponentFunction(one, 2, int32_t{2}, &out), noErr);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(CallComponentFunction(two, 1, &out), noErr);
  EXPECT_EQ(out, -3);

  // The raw form: a request number and pointer-sized argument slots.
  const intptr_t args[] = {100, reinterpret_cast<intptr_t>(&out)};
  EXPECT_EQ(CallComponent(one, 2, args), noErr);
  EXPECT_EQ(out, 140);
  // Too few arguments for the handler: refused, the handler is not called.
  EXPECT_EQ(CallComponent(one, 2, std::span<const intptr_t>(args, 1)), paramErr);
  // GetValue needs one slot and gets none.
  EXPECT_EQ(CallComponent(one, 1, std::span<const intptr_t>()), paramErr);

  EXPECT_EQ(GetComponentVersion(one), kTestVersion);
  EXPECT_EQ(CloseComponent(one), noErr);
  EXPECT_EQ(CloseComponent(two), noErr);
}

TEST(ComponentManager, UnknownRequestsGoToTheBaseWhichCallsBackThroughItsTarget) {
  Registrations reg;
  gBaseComponent = reg.Add(Desc(kTestType, 'base', 'ostr'), BaseEntry);
  Component derived = reg.Add(Desc(kTestType, 'derv', 'ostr'));
  ASSERT_TRUE(gBaseComponent && derived);
  // Must come before the open below, since TestEntry reads the refcon while it opens.
  SetComponentRefcon(derived, kRefconOpenBase);
  EXPECT_EQ(GetComponentRefcon(derived), kRefconOpenBase);

  const int basesBefore = gBaseCloses;
  ComponentInstance ci = OpenComponent(derived);
  ASSERT_NE(ci, nullptr);
  auto* s = static_cast<TestStorage*>(GetComponentInstanceStorage(ci));
  ASSERT_NE(s->base, nullptr);
  // The open request of the derived instance made itself the target of its base.
  EXPECT_EQ(GetComponentInstanceTarget(s->base), ci);
  EXPECT_EQ(GetComponentInstanceTarget(ci), ci);  // no target set: itself

  // TestEntry has no case for 0x100, so the answer comes from the base through the default case.
  EXPECT_EQ(CallComponentFunction(ci, 0x100), 0x100);  // delegated unchanged
  EXPECT_EQ(CallComponentFunction(ci, 0, int32_t{55}), noErr);
  int32_t out = 0;
  EXPECT_EQ(CallComponentFunction(ci, 0x101, &out), noErr);  // base -> target -> request 1
  EXPECT_EQ(out, 55);
  // Falls through both entries; the refusal of the base is passed back as it is.
  EXPECT_EQ(CallComponentFunction(ci, 0x200), badComponentSelector);  // nobody has it
  // The version is the derived component's own.
  EXPECT_EQ(GetComponentVersion(ci), kTestVersion);
  EXPECT_EQ(GetComponentVersion(s->base), kBaseVersion);

  // CanDo answers for the component's own requests only; the base answers for its own.
  EXPECT_TRUE(ComponentFunctionImplemented(ci, 2));
  EXPECT_TRUE(ComponentFunctionImplemented(ci, kComponentCloseSelect));
  // Request 4 is the first number past the component's own four.
  EXPECT_FALSE(ComponentFunctionImplemented(ci, 4));
  // Calling 0x100 works through the base, yet CanDo says no, because TestEntry answers that
  // question itself and does not pass it on.
  EXPECT_FALSE(ComponentFunctionImplemented(ci, 0x100));
  EXPECT_FALSE(ComponentFunctionImplemented(ci, kComponentUnregisterSelect));
  EXPECT_TRUE(ComponentFunctionImplemented(s->base, 0x100));

  // Copied before the close, which deletes the storage s points to.
  ComponentInstance base = s->base;
  EXPECT_EQ(CloseComponent(ci), noErr);
  EXPECT_EQ(gBaseCloses, basesBefore + 1);  // the close request closed the base too
  EXPECT_EQ(CallComponentFunction(base, 0x100), badComponentInstance);
  // The component is unregistered when the test ends, so the global must not go on naming it.
  gBaseComponent = nullptr;
}

TEST(ComponentManager, SetTargetSendsTheTargetRequestAndRecordsIt) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'targ', 'ostr'));
  Component b = reg.Add(Desc(kTestType, 'btrg', 'ostr'), BaseEntry);
  ComponentInstance one = OpenComponent(c);
  ComponentInstance two = OpenComponent(c);
  ComponentInstance base = OpenComponent(b);
  ASSERT_TRUE(one && two && base);

  // Sets two records: the manager's, read by GetComponentInstanceTarget, and the component's own
  // copy, made when the target request reaches TestEntry.
  EXPECT_EQ(SetComponentInstanceTarget(one, two), noErr);
  EXPECT_EQ(GetComponentInstanceTarget(one), two);
  EXPECT_EQ(static_cast<TestStorage*>(GetComponentInstanceStorage(one))->target, two);
  // A null target means the instance itself again.
  EXPECT_EQ(SetComponentInstanceTarget(one, nullptr), noErr);
  EXPECT_EQ(GetComponentInstanceTarget(one), one);
  // The component was told its own handle, not null, so it can use its target without a check.
  EXPECT_EQ(static_cast<TestStorage*>(GetComponentInstanceStorage(one))->target, one);
  // A component without a target request says so; the target is recorded all the same.
  EXPECT_EQ(SetComponentInstanceTarget(base, one), badComponentSelector);
  EXPECT_EQ(GetComponentInstanceTarget(base), one);

  const auto bogus = reinterpret_cast<ComponentInstance>(uintptr_t{0x7777});
  EXPECT_EQ(SetComponentInstanceTarget(one, bogus), badComponentInstance);
  // The refused handle left the earlier target in place.
  EXPECT_EQ(GetComponentInstanceTarget(one), one);

  EXPECT_EQ(CloseComponent(base), noErr);
  EXPECT_EQ(CloseComponent(two), noErr);
  EXPECT_EQ(CloseComponent(one), noErr);
}

TEST(ComponentManager, FailedOpenIsFollowedByTheCloseRequest) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'fail', 'ostr'));
  SetComponentRefcon(c, kRefconFailOpen);
  const int closesBefore = gTestCloses;
  // Starts with a value other than null, so the check below shows that a failed open really clears
  // it.
  ComponentInstance ci = reinterpret_cast<ComponentInstance>(uintptr_t{1});
  EXPECT_EQ(OpenAComponent(c, &ci), memFullErr);
  EXPECT_EQ(ci, nullptr);
  EXPECT_EQ(gTestCloses, closesBefore + 1);  // it released the storage it had made
  // The failed instance is gone, so it does not keep the component from being unregistered.
  EXPECT_EQ(CountComponentInstances(c), 0);
  EXPECT_EQ(OpenComponent(c), nullptr);
  // With nowhere to put the instance, the open is refused.
  EXPECT_EQ(OpenAComponent(c, nullptr), paramErr);
}

TEST(ComponentManager, InstanceClosingItselfFromARequestIsClosedOnce) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'self', 'ostr'));
  ComponentInstance ci = OpenComponent(c);
  ASSERT_NE(ci, nullptr);
  const int closesBefore = gTestCloses;
  // Request 3 closes the instance from inside its own entry, and the result still reaches the
  // caller after the storage is gone.
  EXPECT_EQ(CallComponentFunction(ci, 3), noErr);
  EXPECT_EQ(gTestCloses, closesBefore + 1);
  EXPECT_EQ(CloseComponent(ci), badComponentInstance);
  // The second close was refused before it reached the entry, so the count has not moved.
  EXPECT_EQ(gTestCloses, closesBefore + 1);
}

// Entry whose close request calls back into its own instance. It uses ioErr to report that one of
// the nested calls answered wrongly.
ComponentResult ReenteringCloseEntry(const ComponentParameters& p, void* storage) {
  auto self = reinterpret_cast<ComponentInstance>(storage);
  switch (p.what) {
    case kComponentOpenSelect:
      (void)SetComponentInstanceStorage(reinterpret_cast<ComponentInstance>(p.Param(0)),
                                        reinterpret_cast<void*>(p.Param(0)));
      return noErr;
    case kComponentCloseSelect: {
      // While closing, the instance still answers its requests, but closing it again fails.
      if (CallComponentFunction(self, 5) != 5) return ioErr;
      // The nested close must be refused, otherwise the close request would be sent again from
      // within itself.
      return CloseComponent(self) == badComponentInstance ? noErr : ioErr;
    }
    case 5:
      return 5;
    default:
      return badComponentSelector;
  }
}

TEST(ComponentManager, CloseRequestMayCallItsInstanceButNotCloseItAgain) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'reen', 'ostr'), ReenteringCloseEntry);
  ComponentInstance ci = OpenComponent(c);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(CloseComponent(ci), noErr);
  // Request 5 worked during the close, but once the close has returned the handle is bad.
  EXPECT_EQ(CallComponentFunction(ci, 5), badComponentInstance);
}

TEST(ComponentManager, SetDefaultComponentMakesOnePreferred) {
  Registrations reg;
  const FourCC type = MakeFourCC("tstD");
  Component first = reg.Add(Desc(type, 'dflt', 'aaaa'));
  Component second = reg.Add(Desc(type, 'dflt', 'bbbb'));
  Component twin =
      reg.Add(Desc(type, 'dflt', 'bbbb', 0, 0), TestEntry, registerComponentAfterExisting);
  ASSERT_TRUE(first && second && twin);

  // Opens whichever component is preferred, reads its manufacturer and closes it again, so no
  // instance is left to block the unregistering. Gives 0 when none opens.
  auto defaultManufacturer = [&] {
    ComponentInstance ci = OpenDefaultComponent(type, 'dflt');
    if (ci == nullptr) return FourCC{0};
    ComponentDescription d;
    (void)GetComponentInfo(ci, &d, nullptr, nullptr);
    (void)CloseComponent(ci);
    return d.componentManufacturer;
  };
  EXPECT_EQ(defaultManufacturer(), MakeFourCC("aaaa"));

  // Identical: only moves in front of components of the same manufacturer.
  ASSERT_EQ(SetDefaultComponent(twin, defaultComponentIdentical), noErr);
  // The order was first, second, twin. The twin passes second, which shares its manufacturer, but
  // not first, whose manufacturer differs.
  EXPECT_EQ(FindAll(Desc(type, 0, 0)), (std::vector<Component>{first, twin, second}));
  EXPECT_EQ(defaultManufacturer(), MakeFourCC("aaaa"));

  ASSERT_EQ(SetDefaultComponent(second, defaultComponentAnyManufacturer), noErr);
  // Ignoring the manufacturer, second moves in front of all of its type and subtype; the other two
  // keep their order.
  EXPECT_EQ(FindAll(Desc(type, 0, 0)), (std::vector<Component>{second, first, twin}));
  EXPECT_EQ(defaultManufacturer(), MakeFourCC("bbbb"));
  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenADefaultComponent(type, 'dflt', &ci), noErr);
  EXPECT_EQ(GetComponentOfInstance(ci), second);
  EXPECT_EQ(CloseComponent(ci), noErr);

  EXPECT_EQ(OpenDefaultComponent(type, 'none'), nullptr);
  // The failed open also clears ci, which still held the handle closed above.
  EXPECT_EQ(OpenADefaultComponent(type, 'none', &ci), invalidComponentID);
  EXPECT_EQ(ci, nullptr);
  // Subtype 0 takes the first component of the type.
  ci = OpenDefaultComponent(type, 0);
  // No subtype is given, so the first component in search order is opened.
  EXPECT_EQ(GetComponentOfInstance(ci), second);
  EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST(ComponentManager, BadHandlesGiveErrorCodesNeverACrash) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'badh', 'ostr'));
  ComponentInstance closed = OpenComponent(c);
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(CloseComponent(closed), noErr);

  // Handles that name no open instance. Most of them do not point at anything readable, so telling
  // them apart has to work without reading through them.
  const std::vector<std::pair<const char*, ComponentInstance>> instances = {
      {"null", nullptr},
      {"made up", reinterpret_cast<ComponentInstance>(uintptr_t{0x12345678})},
      {"all bits", reinterpret_cast<ComponentInstance>(~uintptr_t{0})},
      {"closed", closed},
      {"a component, not an instance", reinterpret_cast<ComponentInstance>(c)},
  };
  for (const auto& [what, ci] : instances) {
    SCOPED_TRACE(what);
    EXPECT_EQ(CallComponentFunction(ci, 0, 1), badComponentInstance);
    EXPECT_EQ(CallComponent(ci, 0, std::span<const intptr_t>()), badComponentInstance);
    // A request with no argument slots; the bad handle is reported before anything is delivered.
    ComponentParameters p;
    p.what = 0x100;
    EXPECT_EQ(DelegateComponentCall(p, ci), badComponentInstance);
    EXPECT_EQ(CloseComponent(ci), badComponentInstance);
    EXPECT_EQ(GetComponentVersion(ci), badComponentInstance);
    EXPECT_FALSE(ComponentFunctionImplemented(ci, 0));
    EXPECT_EQ(GetComponentInstanceStorage(ci), nullptr);
    // Any pointer other than null will do as storage here, since it is refused and not kept.
    EXPECT_EQ(SetComponentInstanceStorage(ci, &p), badComponentInstance);
    EXPECT_EQ(SetComponentInstanceTarget(ci, nullptr), badComponentInstance);
    EXPECT_EQ(GetComponentInstanceTarget(ci), nullptr);
    EXPECT_EQ(GetComponentOfInstance(ci), nullptr);
  }

  const std::vector<std::pair<const char*, Component>> components = {
      {"null", nullptr},
      {"made up", reinterpret_cast<Component>(uintptr_t{0x12345678})},
      {"all bits", reinterpret_cast<Component>(~uintptr_t{0})},
  };
  for (const auto& [what, bad] : components) {
    SCOPED_TRACE(what);
    ComponentDescription d;
    EXPECT_EQ(GetComponentInfo(bad, &d, nullptr, nullptr), invalidComponentID);
    EXPECT_EQ(OpenComponent(bad), nullptr);
    EXPECT_EQ(UnregisterComponent(bad), invalidComponentID);
    EXPECT_EQ(SetDefaultComponent(bad, 0), invalidComponentID);
    EXPECT_EQ(CountComponentInstances(bad), 0);
    EXPECT_EQ(GetComponentRefcon(bad), 0);
    // Returns nothing to compare; the check is that the call comes back.
    SetComponentRefcon(bad, 5);
    // Null is left out because it means the start of a search, and an all-zero description would
    // then match the component registered above.
    if (bad != nullptr) {
      EXPECT_EQ(FindNextComponent(bad, Desc(0, 0, 0)), nullptr);
    }
  }
}

// Entry that turns down its own registration: any answer to the register request other than noErr
// would do, here 1. It accepts open and close, so it works as a plain component when it is not
// asked.
ComponentResult RefusingRegisterEntry(const ComponentParameters& p, void*) {
  switch (p.what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
      return noErr;
    case kComponentRegisterSelect:
      return 1;  // do not register me
    default:
      return badComponentSelector;
  }
}

// Raised when AcceptingRegisterEntry is told that its component is going away.
std::atomic<int> gUnregisterRequests{0};
ComponentResult AcceptingRegisterEntry(const ComponentParameters& p, void*) {
  switch (p.what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentRegisterSelect:
      return noErr;
    case kComponentUnregisterSelect:
      ++gUnregisterRequests;
      return noErr;
    default:
      return badComponentSelector;
  }
}

TEST(ComponentManager, RegisterRequestIsAskedOnlyWhenTheComponentWantsIt) {
  // The flag is what makes the manager send the register request; the same description serves the
  // refusing and the accepting entry.
  const ComponentDescription wants = Desc(kTestType, 'regm', 'ostr', cmpWantsRegisterMessage);
  EXPECT_EQ(RegisterComponent(wants, RefusingRegisterEntry, 0, "n", "i"), nullptr);
  // The refusal left no trace in the search.
  EXPECT_EQ(CountComponents(Desc(kTestType, 'regm', 0)), 0);

  // Without the flag the same entry is registered: it is never asked.
  Component plain =
      RegisterComponent(Desc(kTestType, 'regm', 'ostr'), RefusingRegisterEntry, 0, "n", "i");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(UnregisterComponent(plain), noErr);

  Component accepted = RegisterComponent(wants, AcceptingRegisterEntry, 0, "n", "i");
  ASSERT_NE(accepted, nullptr);
  // No instance is left over from the asking; one still open would make the unregistering below
  // fail.
  EXPECT_EQ(CountComponentInstances(accepted), 0);
  const int before = gUnregisterRequests;
  EXPECT_EQ(UnregisterComponent(accepted), noErr);
  // The component with the flag is told once when it is unregistered.
  EXPECT_EQ(gUnregisterRequests, before + 1);
}

TEST(ComponentManager, CallsFromSeveralThreadsKeepTheTablesIntact) {
  Registrations reg;
  Component c = reg.Add(Desc(kTestType, 'thrd', 'ostr'));
  ASSERT_NE(c, nullptr);
  // Worker threads count their failures here, and the main thread checks the total after they have
  // ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ComponentInstance ci = OpenComponent(c);
        int32_t out = 0;
        // Each round stores its own number, such as 2005 for thread 2 in round 5, so a value read
        // from another thread's instance would not match.
        if (ci == nullptr || CallComponentFunction(ci, 0, int32_t{t * 1000 + i}) != noErr ||
            CallComponentFunction(ci, 1, &out) != noErr || out != t * 1000 + i ||
            CloseComponent(ci) != noErr) {
          ++failures;
        }
      }
    });
  }
  // Meanwhile the main thread changes the list of components and walks it, so opening and calling
  // run against a table in motion.
  for (int i = 0; i < 200; ++i) {
    Component other = RegisterComponent(Desc(kTestType, 'thr2', 'ostr'), TestEntry, 0, "", "");
    FindAll(Desc(kTestType, 0, 0));
    (void)UnregisterComponent(other);
  }
  // Joining comes before the checks and before reg unregisters the component, which the threads
  // still use; destroying a thread that was not joined would end the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // All 800 instances, 200 from each of four threads, have been closed.
  EXPECT_EQ(CountComponentInstances(c), 0);
}

}  // namespace
}  // namespace media
