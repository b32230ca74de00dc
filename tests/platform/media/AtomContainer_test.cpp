/*
 * Checks the atom container calls against a byte layout worked out by hand, so that a mistake
 * shared by the writing and reading code still shows. BuildGolden makes the sample container
 * through insert calls, kGolden holds it as bytes, and the tests compare, read, change and damage
 * it. Atoms are named by byte offset, with 0 for the root, so a change in size moves the atoms
 * behind it and old offsets go stale. ContainerOwner disposes of handles, and FlatBytes gives the
 * stored form used in comparisons. The last tests hold the reader and the appender to the answers
 * of the single calls.
 */
#include "media/AtomContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;

// Uses EXPECT because the function returns a value, which gtest's ASSERT macros do not allow. A
// failed flatten is therefore reported here and the test goes on with whatever the string holds.
Bytes FlatBytes(QTAtomContainer c) {
  std::string s;
  EXPECT_EQ(QTFlattenAtomContainer(c, &s), noErr);
  return Bytes(s.begin(), s.end());
}

// Written by hand from the layout: header, root 'sean' id 1 with three children:
//   'pare' id 5 holding 'kid ' id 1 (data 00 00 00 2A), 'abcd' id 1 (data "xy"), 'abcd' id 7.
const Bytes kGolden = {
    0,   0,   0, 0,    0,   0,   0,   0,   0, 0, 0, 0,                          // container header
    0,   0,   0, 0x6A, 's', 'e', 'a', 'n', 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0,  // root, 3 children
    0,   0,   0, 0x2C, 'p', 'a', 'r', 'e', 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0,  // 'pare', 1 child
    0,   0,   0, 0x18, 'k', 'i', 'd', ' ', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 'kid '
    0,   0,   0, 0x2A,                                                          // its data
    0,   0,   0, 0x16, 'a', 'b', 'c', 'd', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 'abcd' id 1
    'x', 'y',                                                                   // its data
    0,   0,   0, 0x14, 'a', 'b', 'c', 'd', 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0,  // 'abcd' id 7
};

constexpr QTAtomType kPare = MakeFourCC("pare");
constexpr QTAtomType kKid = MakeFourCC("kid ");
constexpr QTAtomType kAbcd = MakeFourCC("abcd");

// Disposes of its container when the test's scope ends, also when an ASSERT leaves the test early.
class ContainerOwner {
 public:
  ContainerOwner() { EXPECT_EQ(QTNewAtomContainer(&c_), noErr); }
  // Takes over a container made elsewhere, which the caller must not dispose of as well. Null is
  // accepted, and the destructor then does nothing.
  explicit ContainerOwner(QTAtomContainer c) : c_(c) {}
  ~ContainerOwner() {
    if (c_) (void)QTDisposeAtomContainer(c_);
  }
  // Lends the handle; the owner still disposes of it, so it must not be used after the owner's
  // scope.
  QTAtomContainer get() const { return c_; }

 private:
  QTAtomContainer c_ = nullptr;
};

// The golden container, built with inserts at chosen indices and automatic ids.
QTAtomContainer BuildGolden() {
  // The caller owns the result, so the tests wrap it in a ContainerOwner at once.
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  QTAtom pare = 0;
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kPare, 5, 0, 0, nullptr, &pare), noErr);
  // Id 7 goes in before id 1 on purpose: the golden order then comes out right only if the next
  // insert honours its index.
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kAbcd, 7, 0, 0, nullptr, nullptr), noErr);
  // Index 1 of its type: goes in front of 'abcd' id 7, after 'pare'.
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, kAbcd, 1, 1, 2, "xy", nullptr), noErr);
  // An insert in front of an atom would change its offset, so 'pare' is looked up again and not
  // taken from the earlier output. Here it stays at 32, since both 'abcd' atoms went in behind it.
  pare = QTFindChildByIndex(c, kParentAtomIsContainer, kPare, 1, nullptr);
  const uint8_t kidData[] = {0, 0, 0, 0x2A};
  QTAtom kid = 0;
  // Id 0: the container gives it the next free id, 1.
  EXPECT_EQ(QTInsertChild(c, pare, kKid, 0, 1, 4, kidData, &kid), noErr);
  // Offset 0 is the answer for "no such atom", so a real child must have another one.
  EXPECT_NE(kid, 0);
  return c;
}

TEST(AtomContainer, NewContainerIsHeaderAndEmptyRoot) {
  ContainerOwner c;
  // 32 bytes: a zero container header of 12, then the root's own header of 20, whose size field
  // 0x14 counts just itself.
  const Bytes expected = {0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14,
                          's', 'e', 'a', 'n', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(FlatBytes(c.get()), expected);
  EXPECT_EQ(QTCountChildren(c.get(), kParentAtomIsContainer), 0);
}

TEST(AtomContainer, BuiltContainerEqualsGoldenBytes) {
  ContainerOwner c(BuildGolden());
  EXPECT_EQ(FlatBytes(c.get()), kGolden);
  // The handle is exactly as long as the flat form, 12 + 106 = 118 bytes, so growing it by inserts
  // leaves no spare room at the end.
  EXPECT_EQ(GetHandleSize(c.get()), static_cast<Size>(kGolden.size()));
}

TEST(AtomContainer, ReadsBackEveryChildByIndexAndId) {
  QTAtomContainer raw = nullptr;
  // Starts from the handwritten bytes and not from BuildGolden, so a fault in the insert calls
  // cannot hide one in the lookups.
  ASSERT_EQ(QTNewAtomContainerFromBytes(kGolden.data(), static_cast<int64_t>(kGolden.size()), &raw),
            noErr);
  ContainerOwner c(raw);

  EXPECT_EQ(QTCountChildrenOfType(raw, 0, kAbcd), 2);
  EXPECT_EQ(QTCountChildrenOfType(raw, 0, kPare), 1);
  EXPECT_EQ(QTCountChildrenOfType(raw, 0, kKid), 0);  // only directly under the parent
  EXPECT_EQ(QTCountChildren(raw, 0), 3);

  struct Case {
    QTAtomType type;
    int16_t index;
    QTAtomID id;
    QTAtom offset;  // hand-computed from the golden layout
    std::string data;
  };
  // 'pare' starts at 32 and takes 44 bytes, so the first 'abcd' is at 76; that one takes 20 + 2
  // bytes, so the second is at 98. The index counts within one type, which is why 'pare' in front
  // does not shift it.
  const Case cases[] = {
      {kAbcd, 1, 1, 76, "xy"},
      {kAbcd, 2, 7, 98, ""},
  };
  for (const Case& k : cases) {
    QTAtomID id = -1;
    const QTAtom byIndex = QTFindChildByIndex(raw, 0, k.type, k.index, &id);
    EXPECT_EQ(byIndex, k.offset);
    EXPECT_EQ(id, k.id);
    // Looking up by id must lead to the same atom as looking up by index, and also report that
    // index.
    int16_t index = -1;
    EXPECT_EQ(QTFindChildByID(raw, 0, k.type, k.id, &index), k.offset);
    EXPECT_EQ(index, k.index);
    char buf[8] = {};
    int64_t got = -1;
    // With true, data shorter than the buffer is accepted and the real length comes back in got: 2
    // for "xy" and 0 for the empty atom.
    EXPECT_EQ(QTCopyAtomDataToPtr(raw, byIndex, true, sizeof buf, buf, &got), noErr);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), k.data);
  }

  const QTAtom pare = QTFindChildByID(raw, 0, kPare, 5, nullptr);
  // 12 bytes of container header and 20 of root header come first; the child 'kid ' follows the
  // 20-byte header of 'pare', at 52.
  EXPECT_EQ(pare, 32);
  const QTAtom kid = QTFindChildByIndex(raw, pare, kKid, 1, nullptr);
  EXPECT_EQ(kid, 52);
  EXPECT_EQ(QTFindChildByID(raw, pare, kKid, 1, nullptr), kid);
  Ptr data = nullptr;
  int64_t size = 0;
  ASSERT_EQ(QTGetAtomDataPtr(raw, kid, &size, &data), noErr);
  ASSERT_EQ(size, 4);
  // Compared with memcmp because the data begins with zero bytes, at which a C string comparison
  // would stop.
  EXPECT_EQ(std::memcmp(data, "\0\0\0\x2A", 4), 0);
  QTAtom parent = -1;
  EXPECT_EQ(QTGetAtomParent(raw, kid, &parent), noErr);
  EXPECT_EQ(parent, pare);

  // Not there.
  EXPECT_EQ(QTFindChildByIndex(raw, 0, kAbcd, 3, nullptr), 0);
  // Indexes start at 1, so 0 and negative ones find nothing, just as one past the last does.
  EXPECT_EQ(QTFindChildByIndex(raw, 0, kAbcd, 0, nullptr), 0);
  EXPECT_EQ(QTFindChildByIndex(raw, 0, kAbcd, -1, nullptr), 0);
  EXPECT_EQ(QTFindChildByID(raw, 0, kAbcd, 2, nullptr), 0);
  // The atom 'kid ' id 1 exists, but under 'pare'; a lookup does not go down into grandchildren.
  EXPECT_EQ(QTFindChildByID(raw, 0, kKid, 1, nullptr), 0);
}

TEST(AtomContainer, WalksChildrenOfAnyType) {
  ContainerOwner c(BuildGolden());
  std::vector<QTAtomType> types;
  QTAtom child = 0;
  // Child 0 asks for the first child. The end is reported as noErr with next 0, so the loop has to
  // test next and cannot wait for an error.
  for (;;) {
    QTAtom next = 0;
    ASSERT_EQ(QTNextChildAnyType(c.get(), 0, child, &next), noErr);
    if (next == 0) break;
    QTAtomType type = 0;
    ASSERT_EQ(QTGetAtomTypeAndID(c.get(), next, &type, nullptr), noErr);
    types.push_back(type);
    child = next;
  }
  EXPECT_EQ(types, (std::vector<QTAtomType>{kPare, kAbcd, kAbcd}));
}

TEST(AtomContainer, InsertRulesAndErrors) {
  ContainerOwner c;
  QTAtomContainer h = c.get();
  QTAtom leaf = 0;
  ASSERT_EQ(QTInsertChild(h, 0, kAbcd, 3, 0, 1, "a", &leaf), noErr);
  EXPECT_EQ(QTInsertChild(h, 0, kAbcd, 3, 0, 0, nullptr, nullptr), duplicateAtomTypeAndIDErr);
  // Another type may use the same id.
  EXPECT_EQ(QTInsertChild(h, 0, kPare, 3, 0, 0, nullptr, nullptr), noErr);
  // One 'abcd' exists at this point, so index 3 would leave a gap in the numbering.
  EXPECT_EQ(QTInsertChild(h, 0, kAbcd, 4, 3, 0, nullptr, nullptr), atomIndexInvalidErr);
  EXPECT_EQ(QTInsertChild(h, 0, kAbcd, 4, -1, 0, nullptr, nullptr), atomIndexInvalidErr);
  EXPECT_EQ(QTInsertChild(h, 0, 0, 4, 0, 0, nullptr, nullptr), invalidAtomTypeErr);
  EXPECT_EQ(QTInsertChild(h, 0, kAbcd, 4, 0, -1, "x", nullptr), paramErr);
  // Null data is fine with size 0, as in the calls above, but not with a size that promises bytes.
  EXPECT_EQ(QTInsertChild(h, 0, kAbcd, 4, 0, 3, nullptr, nullptr), paramErr);
  leaf = QTFindChildByID(h, 0, kAbcd, 3, nullptr);
  // This atom holds the byte "a", and an atom has either data or children. An atom without data
  // can still become a parent, as 'pare' does in BuildGolden.
  EXPECT_EQ(QTInsertChild(h, leaf, kKid, 1, 0, 0, nullptr, nullptr), cannotBeLeafAtomErr);
  // Offset 13 lies inside the root's header, where no atom starts.
  EXPECT_EQ(QTInsertChild(h, 13, kKid, 1, 0, 0, nullptr, nullptr), invalidAtomErr);
  EXPECT_EQ(QTInsertChild(nullptr, 0, kKid, 1, 0, 0, nullptr, nullptr), paramErr);
  // Automatic id: one more than the largest of the type.
  QTAtom added = 0;
  ASSERT_EQ(QTInsertChild(h, 0, kAbcd, 0, 0, 0, nullptr, &added), noErr);
  QTAtomID id = 0;
  EXPECT_EQ(QTGetAtomTypeAndID(h, added, nullptr, &id), noErr);
  // The largest 'abcd' id is 3, giving 4. The refused inserts above asked for id 4 too; had one of
  // them left an atom behind, the answer would be 5.
  EXPECT_EQ(id, 4);
}

TEST(AtomContainer, SetDataResizesTheAtomAndItsParents) {
  ContainerOwner c(BuildGolden());
  QTAtomContainer h = c.get();
  QTAtom pare = QTFindChildByID(h, 0, kPare, 5, nullptr);
  QTAtom kid = QTFindChildByIndex(h, pare, kKid, 1, nullptr);
  // The data grows from 4 to 6 bytes. 'pare' and 'kid ' keep their offsets, since what moves lies
  // behind them: the first 'abcd' goes from 76 to 78.
  ASSERT_EQ(QTSetAtomData(h, kid, 6, "abcdef"), noErr);
  Bytes b = FlatBytes(h);
  ASSERT_EQ(b.size(), kGolden.size() + 2);
  // These are the low bytes of the size fields, the fourth byte of each atom: root at 12, 'pare'
  // at 32, 'kid ' at 52. Each enclosing size has to grow along with the leaf, or the container no
  // longer validates.
  EXPECT_EQ(b[15], 0x6C);  // root size 106 + 2
  EXPECT_EQ(b[35], 0x2E);  // 'pare' 44 + 2
  EXPECT_EQ(b[55], 0x1A);  // 'kid ' 24 + 2
  EXPECT_EQ(QTValidateAtomContainerBytes(b.data(), static_cast<int64_t>(b.size())), noErr);
  Handle out = NewHandle(0);
  // The handle starts empty, and the call sizes it to the six bytes of data.
  EXPECT_EQ(QTCopyAtomDataToHandle(h, kid, out), noErr);
  EXPECT_EQ(std::string(*out, static_cast<size_t>(GetHandleSize(out))), "abcdef");
  DisposeHandle(out);
  // Data of an atom with children, or of the root, is refused.
  EXPECT_EQ(QTSetAtomData(h, pare, 1, "z"), notLeafAtomErr);
  EXPECT_EQ(QTSetAtomData(h, 0, 1, "z"), notLeafAtomErr);
  int64_t size = -1;
  EXPECT_EQ(QTGetAtomDataSize(h, pare, &size), notLeafAtomErr);
  // The size was -1 before the call: on an error the output is cleared, not left as it was.
  EXPECT_EQ(size, 0);
  // Setting the data from the container's own bytes.
  QTAtom xy = QTFindChildByID(h, 0, kAbcd, 1, nullptr);
  Ptr p = nullptr;
  ASSERT_EQ(QTGetAtomDataPtr(h, xy, &size, &p), noErr);
  // p points into the container that is being changed. 'kid ' shrinks from 6 to 2 bytes, which
  // shifts the source, so the call has to give the bytes as they were before the move.
  ASSERT_EQ(QTSetAtomData(h, kid, size, p), noErr);
  char buf[2];
  EXPECT_EQ(
      QTCopyAtomDataToPtr(
          h, QTFindChildByIndex(h, QTFindChildByID(h, 0, kPare, 5, nullptr), kKid, 1, nullptr),
          false, 2, buf, nullptr),
      noErr);
  EXPECT_EQ(std::string(buf, 2), "xy");
}

TEST(AtomContainer, CopyToPtrSizeRules) {
  ContainerOwner c(BuildGolden());
  const QTAtom xy = QTFindChildByID(c.get(), 0, kAbcd, 1, nullptr);
  char buf[4] = {};
  int64_t got = -1;
  // The data is 2 bytes long. With false the buffer must match it exactly, so 4 fails; with true a
  // shorter length is allowed, but 1 is still too small for it.
  EXPECT_EQ(QTCopyAtomDataToPtr(c.get(), xy, false, 4, buf, &got), paramErr);  // shorter
  EXPECT_EQ(QTCopyAtomDataToPtr(c.get(), xy, true, 1, buf, &got), paramErr);   // longer
  EXPECT_EQ(got, 0);
  EXPECT_EQ(QTCopyAtomDataToPtr(c.get(), xy, false, 2, buf, &got), noErr);
  EXPECT_EQ(got, 2);
}

TEST(AtomContainer, RemoveAndCopy) {
  ContainerOwner c(BuildGolden());
  QTAtomContainer h = c.get();
  const QTAtom pare = QTFindChildByID(h, 0, kPare, 5, nullptr);
  QTAtomContainer copy = nullptr;
  ASSERT_EQ(QTCopyAtom(h, pare, &copy), noErr);
  ContainerOwner copyOwner(copy);
  // The copy: header, root with one child, the 44 bytes of 'pare' as they were.
  Bytes cb = FlatBytes(copy);
  ASSERT_EQ(cb.size(), 32u + 44u);
  EXPECT_EQ(Bytes(cb.begin() + 32, cb.end()), Bytes(kGolden.begin() + 32, kGolden.begin() + 76));
  // The root's size is its own header plus 'pare' with everything in it, 64 in all; byte 27 is the
  // low byte of the root's child count.
  EXPECT_EQ(cb[15], 20 + 44);
  EXPECT_EQ(cb[27], 1);

  ASSERT_EQ(QTRemoveAtom(h, pare), noErr);
  Bytes b = FlatBytes(h);
  EXPECT_EQ(b.size(), kGolden.size() - 44);
  // Removing takes the whole subtree: the root goes from 106 to 62 bytes and from three children
  // to two, 'kid ' leaving along with 'pare'.
  EXPECT_EQ(b[15], 0x6A - 44);
  EXPECT_EQ(b[27], 2);
  EXPECT_EQ(QTCountChildrenOfType(h, 0, kPare), 0);
  // The root itself cannot be removed; emptying it is the task of QTRemoveChildren below.
  EXPECT_EQ(QTRemoveAtom(h, 0), invalidAtomErr);

  // Putting the copied children back.
  ASSERT_EQ(QTInsertChildren(h, 0, copy), noErr);
  EXPECT_EQ(QTCountChildren(h, 0), 3);
  // The first call put back 'pare' id 5, so a second one would give the root two atoms of the same
  // type and id.
  EXPECT_EQ(QTInsertChildren(h, 0, copy), duplicateAtomTypeAndIDErr);
  ASSERT_EQ(QTRemoveChildren(h, 0), noErr);
  EXPECT_EQ(GetHandleSize(h), static_cast<Size>(kEmptyAtomContainerSize));
  EXPECT_EQ(QTValidateAtomContainerBytes(*h, GetHandleSize(h)), noErr);
}

TEST(AtomContainer, LockedContainerIsNotChanged) {
  ContainerOwner c(BuildGolden());
  QTAtomContainer h = c.get();
  ASSERT_EQ(QTLockContainer(h), noErr);
  EXPECT_TRUE(QTIsContainerLocked(h));
  const QTAtom xy = QTFindChildByID(h, 0, kAbcd, 1, nullptr);
  Ptr before = nullptr;
  ASSERT_EQ(QTGetAtomDataPtr(h, xy, nullptr, &before), noErr);
  EXPECT_EQ(QTInsertChild(h, 0, kKid, 1, 0, 0, nullptr, nullptr), containerLockedErr);
  // 100 bytes in place of 2 would make the container grow and could move it in memory, which the
  // lock rules out so that pointers already handed out stay good.
  EXPECT_EQ(QTSetAtomData(h, xy, 100, std::string(100, 'q').data()), containerLockedErr);
  EXPECT_EQ(QTRemoveAtom(h, xy), containerLockedErr);
  EXPECT_EQ(QTSetAtomID(h, xy, 9), containerLockedErr);
  Ptr after = nullptr;
  ASSERT_EQ(QTGetAtomDataPtr(h, xy, nullptr, &after), noErr);
  // The data pointer is the same after the four refused calls, so none of them moved the block.
  EXPECT_EQ(before, after);
  // The lock never shows in the stored bytes.
  EXPECT_EQ(FlatBytes(h), kGolden);
  ASSERT_EQ(QTUnlockContainer(h), noErr);
  EXPECT_EQ(QTInsertChild(h, 0, kKid, 1, 0, 0, nullptr, nullptr), noErr);
}

TEST(AtomContainer, LocksNest) {
  ContainerOwner c;
  QTAtomContainer h = c.get();
  ASSERT_EQ(QTLockContainer(h), noErr);
  ASSERT_EQ(QTLockContainer(h), noErr);
  ASSERT_EQ(QTUnlockContainer(h), noErr);
  // Two locks and one unlock leave one lock, so an inner reader cannot undo the lock its caller
  // relies on.
  EXPECT_TRUE(QTIsContainerLocked(h));  // a caller's reader locking and unlocking inside
  ASSERT_EQ(QTUnlockContainer(h), noErr);
  EXPECT_FALSE(QTIsContainerLocked(h));
  ASSERT_EQ(QTUnlockContainer(h), noErr);  // one too many does no harm
  EXPECT_FALSE(QTIsContainerLocked(h));
  // Unlocked directly through the handle: the next lock starts a fresh count.
  ASSERT_EQ(QTLockContainer(h), noErr);
  ASSERT_EQ(QTLockContainer(h), noErr);
  HUnlock(h);
  ASSERT_EQ(QTLockContainer(h), noErr);
  ASSERT_EQ(QTUnlockContainer(h), noErr);
  // Had the old count of 2 been kept, the new lock would make it 3 and this single unlock would
  // leave the container locked.
  EXPECT_FALSE(QTIsContainerLocked(h));
  // The lock state a caller saved and restores with the handle calls.
  const int8_t state = HGetState(h);
  ASSERT_EQ(QTLockContainer(h), noErr);
  // The state was saved while unlocked, so restoring it ends the lock without a call to
  // QTUnlockContainer.
  HSetState(h, state);
  EXPECT_FALSE(QTIsContainerLocked(h));
  EXPECT_EQ(QTLockContainer(nullptr), paramErr);
}

TEST(AtomContainer, StaleAndMadeUpReferencesGiveErrors) {
  ContainerOwner c(BuildGolden());
  QTAtomContainer h = c.get();
  // Besides values outside the 118 bytes, these are offsets within them where no child starts. 12
  // is where the root lies, but the root is addressed as 0, so 12 is refused as well.
  for (QTAtom bogus : {-1, 1, 12, 33, 56, 75, 117, 118, 100000, 0x7FFFFFFF}) {
    int64_t size = -1;
    EXPECT_EQ(QTGetAtomDataSize(h, bogus, &size), invalidAtomErr) << bogus;
    EXPECT_EQ(QTRemoveAtom(h, bogus), invalidAtomErr) << bogus;
    EXPECT_EQ(QTCountChildren(h, bogus), 0) << bogus;
    EXPECT_EQ(QTFindChildByIndex(h, bogus, kKid, 1, nullptr), 0) << bogus;
  }
  // The refused removals must not have changed a byte.
  EXPECT_EQ(FlatBytes(h), kGolden);
}

// Overwrites bytes of a golden copy in place, keeping its length, so the field written is the one
// thing wrong. The bytes must fit before offset 118. An atom's size is at its offset + 0, its type
// at + 4 and its child count at + 14, so 46 is the count of 'pare' at 32.
Bytes Mutated(size_t at, std::initializer_list<uint8_t> bytes) {
  Bytes b = kGolden;
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
  return b;
}

TEST(AtomContainer, MalformedBytesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes truncated = kGolden;
  truncated.pop_back();
  Bytes trailing = kGolden;
  trailing.push_back(0);
  Bytes trailingAtom = kGolden;  // root size says 106 but an extra empty atom follows
  trailingAtom.insert(trailingAtom.end(),
                      {0, 0, 0, 0x14, 'z', 'z', 'z', 'z', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  // Each entry breaks one rule that ties sizes and counts together. For example, 0x2E as the size
  // of 'pare' ends it at 32 + 46 = 78, two bytes into the 'abcd' at 76, and the same size for 'kid
  // ' ends that at 98, beyond its parent's end at 76.
  const Case cases[] = {
      {"empty", {}},
      {"header only", Bytes(kGolden.begin(), kGolden.begin() + 12)},
      {"31 bytes", Bytes(kGolden.begin(), kGolden.begin() + 31)},
      {"truncated by one byte", truncated},
      {"one byte too many", trailing},
      {"atom after the root", trailingAtom},
      {"root type not 'sean'", Mutated(16, {'s', 'e', 'a', 'm'})},
      {"root size past the end", Mutated(12, {0, 0, 0, 0x6B})},
      {"root size huge", Mutated(12, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"child size past its parent", Mutated(32, {0, 0, 0, 0x60})},
      {"last child past the end", Mutated(98, {0, 0, 0, 0x15})},
      {"zero-size atom", Mutated(76, {0, 0, 0, 0})},
      {"atom smaller than a header", Mutated(76, {0, 0, 0, 0x13})},
      {"child count too high", Mutated(26, {0, 4})},
      {"child count too low", Mutated(26, {0, 2})},
      {"child count zero with children", Mutated(26, {0, 0})},
      {"nested count too high", Mutated(46, {0, 2})},
      {"leaf claiming children", Mutated(90, {0, 1})},
      {"kid overlapping its parent's sibling", Mutated(52, {0, 0, 0, 0x2E})},
      {"parent overlapping next sibling", Mutated(32, {0, 0, 0, 0x2E})},
  };
  for (const Case& k : cases) {
    const int64_t n = static_cast<int64_t>(k.bytes.size());
    EXPECT_EQ(QTValidateAtomContainerBytes(k.bytes.data(), n), invalidAtomContainerErr) << k.what;
    // Starts as a non-null value, so that the check below shows the call clearing it on failure.
    QTAtomContainer out = reinterpret_cast<QTAtomContainer>(1);
    EXPECT_EQ(QTNewAtomContainerFromBytes(k.bytes.data(), n, &out), invalidAtomContainerErr)
        << k.what;
    EXPECT_EQ(out, nullptr);
    // The same bytes put straight into a handle: every call refuses them.
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(k.bytes.data(), &h, n), noErr);
    EXPECT_EQ(QTCountChildren(h, 0), 0) << k.what;
    EXPECT_EQ(QTFindChildByIndex(h, 0, kAbcd, 1, nullptr), 0) << k.what;
    EXPECT_EQ(QTInsertChild(h, 0, kAbcd, 9, 0, 0, nullptr, nullptr), invalidAtomContainerErr)
        << k.what;
    // 76 is a real atom offset in the golden layout, yet the answer is about the container: the
    // whole is checked before the atom is looked for.
    EXPECT_EQ(QTGetAtomDataSize(h, 76, nullptr), invalidAtomContainerErr) << k.what;
    std::string flat = "stale";
    EXPECT_EQ(QTFlattenAtomContainer(h, &flat), invalidAtomContainerErr) << k.what;
    // A failed flatten empties the string, so a caller cannot take old content for the result.
    EXPECT_EQ(flat, "");
    DisposeHandle(h);
  }
  // Null with a length is a wrong argument, told apart from bytes that are wrong.
  EXPECT_EQ(QTValidateAtomContainerBytes(nullptr, 32), paramErr);
}

TEST(AtomContainer, ForeignLockCountIsAcceptedAndDropped) {
  Bytes b = kGolden;
  // Byte 11 is the last of the container header, which kGolden has as zero. Loading accepts the 3,
  // and flattening writes zero again.
  b[11] = 3;
  QTAtomContainer c = nullptr;
  ASSERT_EQ(QTNewAtomContainerFromBytes(b.data(), static_cast<int64_t>(b.size()), &c), noErr);
  ContainerOwner owner(c);
  EXPECT_EQ(FlatBytes(c), kGolden);
}

TEST(AtomContainer, DeepNestingIsReadWithoutRecursion) {
  // 20000 nested atoms, each the only child of the one above.
  constexpr size_t kDepth = 20000;
  // One header of 20 bytes for each nested atom and one for the root, after the 12 of the
  // container header.
  Bytes b(12 + 20 * (kDepth + 1), 0);
  for (size_t level = 0; level <= kDepth; ++level) {
    uint8_t* a = b.data() + 12 + 20 * level;
    // Each atom reaches to the end of the buffer, so the sizes fall by 20 per level: 400020 for
    // the root, 20 for the innermost. A check that called itself for each level would need 20000
    // stack frames here.
    const uint32_t size = static_cast<uint32_t>(20 * (kDepth + 1 - level));
    a[0] = static_cast<uint8_t>(size >> 24);
    a[1] = static_cast<uint8_t>(size >> 16);
    a[2] = static_cast<uint8_t>(size >> 8);
    a[3] = static_cast<uint8_t>(size);
    std::memcpy(a + 4, level == 0 ? "sean" : "nest", 4);
    a[11] = 1;
    a[15] = level == kDepth ? 0 : 1;
  }
  EXPECT_EQ(QTValidateAtomContainerBytes(b.data(), static_cast<int64_t>(b.size())), noErr);
  b[12 + 20 * kDepth + 15] = 1;  // the innermost claims a child it does not have
  EXPECT_EQ(QTValidateAtomContainerBytes(b.data(), static_cast<int64_t>(b.size())),
            invalidAtomContainerErr);
}

// The reader answers what the calls answer on the same container, from one check of it.
TEST(AtomContainer, ReaderAnswersAsTheCallsDo) {
  ContainerOwner golden(BuildGolden());
  QTAtomReader reader;
  ASSERT_EQ(reader.Open(golden.get()), noErr);
  for (const QTAtomType type : {kPare, kAbcd, kKid, MakeFourCC("none")}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(reader.CountChildrenOfType(kParentAtomIsContainer, type),
              QTCountChildrenOfType(golden.get(), kParentAtomIsContainer, type));
    // 0 and 3 lie just outside the two 'abcd' children, so misses are compared as well as hits.
    // Both ids start at -1, so on a miss the reader must also treat its output as the call does.
    for (int16_t i = 0; i <= 3; ++i) {
      QTAtomID a = -1, b = -1;
      EXPECT_EQ(reader.FindChildByIndex(kParentAtomIsContainer, type, i, &a),
                QTFindChildByIndex(golden.get(), kParentAtomIsContainer, type, i, &b));
      EXPECT_EQ(a, b);
    }
    for (const QTAtomID id : {1, 5, 7, 9})
      EXPECT_EQ(reader.FindChildByID(kParentAtomIsContainer, type, id),
                QTFindChildByID(golden.get(), kParentAtomIsContainer, type, id, nullptr));
  }
  // Type 0 counts children of whatever type, here 'pare' and the two 'abcd'.
  EXPECT_EQ(reader.CountChildrenOfType(kParentAtomIsContainer, 0), 3);
  const QTAtom pare = reader.FindChildByIndex(kParentAtomIsContainer, kPare, 1, nullptr);
  EXPECT_EQ(reader.CountChildrenOfType(pare, kKid), 1);
  const QTAtom kid = reader.FindChildByIndex(pare, kKid, 1, nullptr);
  int64_t size = 0;
  const uint8_t* data = nullptr;
  ASSERT_EQ(reader.GetAtomDataPtr(kid, &size, &data), noErr);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0, 0, 0, 0x2A}));
  EXPECT_EQ(reader.GetAtomDataPtr(pare, &size, &data), notLeafAtomErr);
  EXPECT_EQ(reader.GetAtomDataPtr(kParentAtomIsContainer, &size, &data), notLeafAtomErr);
  EXPECT_EQ(reader.GetAtomDataPtr(kid + 1, &size, &data), invalidAtomErr);

  // Damaged bytes are refused as the calls refuse them, and nothing is found.
  Bytes damaged = kGolden;
  // Low byte of the root's size: 107 instead of 106, one more than the bytes present.
  damaged[15] = 0x6B;
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand(damaged.data(), &h, static_cast<Size>(damaged.size())), noErr);
  ContainerOwner bad(h);
  // The reader had a good container open until now. After the failed Open it finds nothing, so
  // answers from the earlier container cannot leak through.
  EXPECT_EQ(reader.Open(bad.get()), invalidAtomContainerErr);
  EXPECT_EQ(reader.CountChildrenOfType(kParentAtomIsContainer, kAbcd), 0);
  EXPECT_EQ(reader.FindChildByIndex(kParentAtomIsContainer, kAbcd, 1, nullptr), 0);
}

// Atoms appended in one pass give the bytes that inserting them one by one gives, ids and
// refusals included.
TEST(AtomContainer, AppenderGivesTheBytesOfInsertsOneByOne) {
  ContainerOwner inserted, appended;
  for (QTAtomContainer c : {inserted.get(), appended.get()})
    ASSERT_EQ(QTInsertChild(c, kParentAtomIsContainer, kAbcd, 3, 0, 2, "ab", nullptr), noErr);
  struct Step {
    QTAtomType type;
    QTAtomID id;
    std::string data;
  };
  // Automatic ids and refusals depend on the steps before: 'abcd' starts with id 3, "c" gets 4, so
  // "d" and "x" are duplicates, and "e" gets 5. 'kid ' gets 1, then 9 is given, so "f" gets 10.
  // The step without a type is refused and must not disturb the ids that follow.
  const Step steps[] = {{kAbcd, 0, "c"},  {kKid, 0, ""},   {kAbcd, 4, "d"},   {kAbcd, 3, "x"},
                        {kKid, 9, "kid"}, {kAbcd, 0, "e"}, {0, 0, "no type"}, {kKid, 0, "f"}};
  QTAtomAppender appender;
  ASSERT_EQ(appender.Start(appended.get()), noErr);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.data);
    const OSErr one = QTInsertChild(inserted.get(), kParentAtomIsContainer, s.type, s.id, 0,
                                    static_cast<int64_t>(s.data.size()), s.data.data(), nullptr);
    // The error of each step is compared, not only the final bytes, so a refusal has to come at
    // the Append itself and not wait for Finish.
    EXPECT_EQ(appender.Append(s.type, s.id, static_cast<int64_t>(s.data.size()), s.data.data()),
              one);
  }
  ASSERT_EQ(appender.Finish(), noErr);
  EXPECT_EQ(FlatBytes(appended.get()), FlatBytes(inserted.get()));
  EXPECT_EQ(QTCountChildrenOfType(appended.get(), kParentAtomIsContainer, kAbcd), 3);

  // The largest id leaves no id for an automatic one.
  QTAtomAppender full;
  ASSERT_EQ(full.Start(appended.get()), noErr);
  EXPECT_EQ(full.Append(kKid, INT32_MAX, 0, nullptr), noErr);
  // One more than INT32_MAX does not fit an id, and the call reports this with the error for
  // duplicates.
  EXPECT_EQ(full.Append(kKid, 0, 0, nullptr), duplicateAtomTypeAndIDErr);
  // A locked container is not changed.
  ASSERT_EQ(QTLockContainer(appended.get()), noErr);
  EXPECT_EQ(full.Finish(), containerLockedErr);
  QTAtomAppender locked;
  EXPECT_EQ(locked.Start(appended.get()), containerLockedErr);
  ASSERT_EQ(QTUnlockContainer(appended.get()), noErr);
  // The atom with the largest id was accepted by Append but never finished, so it is not in the
  // container: appended atoms arrive there with a successful Finish.
  EXPECT_EQ(FlatBytes(appended.get()), FlatBytes(inserted.get()));
}

}  // namespace
}  // namespace media
