/*
 * Reads and edits a tree of typed atoms stored as one flat big-endian block in a Handle. Each QT
 * function parses and checks the whole block through Load, finds its atom by reference, and either
 * reads it or rebuilds the block through Splice. A reference is the atom's byte offset, so an edit
 * that changes sizes invalidates references to the atoms behind it. QTAtomReader parses once and
 * answers from an indexed copy. QTAtomAppender gathers new root children in a copy and writes them
 * back at the end, in the order Start, Append, Finish.
 */
#include "media/AtomContainer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/ByteOrder.h"

namespace media {
namespace {

// Offsets and sizes of a container fit an atom reference (int32).
constexpr int64_t kMaxContainerSize = std::numeric_limits<int32_t>::max();
// An atom header stores its child count in 16 bits, so one parent holds at most 65535 children.
constexpr uint16_t kMaxChildren = std::numeric_limits<uint16_t>::max();

// One decoded atom header. The offset counts from the start of the block, container header
// included; the size covers the atom's own header and everything nested in it. The stored fields
// lie at +0 (size), +4 (type), +8 (id) and +14 (child count).
struct Node {
  size_t offset;
  size_t size;
  FourCC type;
  QTAtomID id;
  uint16_t childCount;
  int parent;  // index in the node list; -1 for the root
};

// Every atom of the container in stored order (ascending offsets); the root first. False for
// bytes that are not a well-formed container.
bool ParseContainer(const uint8_t* p, size_t n, std::vector<Node>& nodes) {
  nodes.clear();
  if (p == nullptr || n < kEmptyAtomContainerSize || n > static_cast<size_t>(kMaxContainerSize)) {
    return false;
  }
  const size_t rootOffset = kAtomContainerHeaderSize;
  // The root must reach exactly to the end of the block: neither trailing bytes nor a truncated
  // tree is accepted.
  if (GetBE32(p + rootOffset) != n - rootOffset) return false;
  if (GetBE32(p + rootOffset + 4) != kAtomContainerRootType) return false;

  // A parent whose children are still being read: cursor is where the next child starts, end is
  // where the parent stops. Keeping these on an explicit stack means that deep nesting uses heap
  // memory and not the call stack.
  struct Frame {
    int node;
    size_t cursor;
    size_t end;
    uint32_t seen;
  };
  std::vector<Frame> stack;
  auto addNode = [&](size_t offset, size_t limit, int parent) -> bool {
    // The offset never exceeds the limit here, so the unsigned subtraction cannot wrap.
    if (limit - offset < kAtomHeaderSize) return false;
    const size_t size = GetBE32(p + offset);
    // The lower bound makes each atom advance the cursor, so the loop ends; the upper bound keeps
    // a child inside its parent.
    if (size < kAtomHeaderSize || size > limit - offset) return false;
    Node node{offset,
              size,
              GetBE32(p + offset + 4),
              static_cast<QTAtomID>(GetBE32(p + offset + 8)),
              GetBE16(p + offset + 14),
              parent};
    nodes.push_back(node);
    // Only atoms that state children are descended into. With a count of zero, whatever follows
    // the header is plain data and is not interpreted.
    if (node.childCount > 0) {
      stack.push_back(
          {static_cast<int>(nodes.size() - 1), offset + kAtomHeaderSize, offset + size, 0});
    }
    return true;
  };
  if (!addNode(rootOffset, n, -1)) return false;
  // The root holds children only, never data.
  if (nodes[0].childCount == 0 && n != kEmptyAtomContainerSize) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const uint16_t expected = nodes[static_cast<size_t>(f.node)].childCount;
    // A parent is complete only when its bytes and its stated count run out together.
    if (f.cursor == f.end) {
      if (f.seen != expected) return false;
      stack.pop_back();
      continue;
    }
    // More bytes than the stated children cover.
    if (f.seen == expected) return false;
    // Copied out of the frame because addNode may push onto the stack and leave f dangling.
    const size_t offset = f.cursor;
    const size_t end = f.end;
    const int parent = f.node;
    if (!addNode(offset, end, parent)) return false;
    // addNode may have grown the stack; find the frame again.
    Frame& again = stack[stack.size() - (nodes.back().childCount > 0 ? 2 : 1)];
    // A child with children has just put its own frame on top, which leaves the parent second;
    // otherwise the parent is still on top. The cursor skips the whole child, descendants
    // included, before those are read.
    again.cursor = offset + nodes.back().size;
    again.seen++;
  }
  return true;
}

// A parsed view of a handle. The bytes pointer aims into the handle's block and is not owned, so
// it and the nodes are stale once the block is resized.
struct Container {
  QTAtomContainer handle = nullptr;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  std::vector<Node> nodes;
};

OSErr Load(QTAtomContainer h, Container& c) {
  if (h == nullptr) return paramErr;
  const Size size = GetHandleSize(h);
  // MemError reports on the latest Memory Manager call, so it has to be read before another one is
  // made.
  if (MemError() != noErr) return paramErr;
  c.handle = h;
  c.bytes = reinterpret_cast<uint8_t*>(*h);
  c.size = static_cast<size_t>(size);
  return ParseContainer(c.bytes, c.size, c.nodes) ? noErr : invalidAtomContainerErr;
}

// The node index of an atom reference; -1 when it names no atom.
int NodeOf(const Container& c, QTAtom atom) {
  // The root is reachable only through this constant; its plain offset is refused below by the
  // test against begin().
  if (atom == kParentAtomIsContainer) return 0;
  if (atom < 0) return -1;
  const size_t offset = static_cast<size_t>(atom);
  // Nodes are stored by ascending offset, which the binary search relies on. An offset inside an
  // atom gives -1, but a stale reference that happens to hit the start of another atom is accepted
  // as that atom.
  auto it = std::lower_bound(c.nodes.begin(), c.nodes.end(), offset,
                             [](const Node& n, size_t o) { return n.offset < o; });
  if (it == c.nodes.end() || it->offset != offset || it == c.nodes.begin()) return -1;
  return static_cast<int>(it - c.nodes.begin());
}

QTAtom RefOf(const Container& c, int node) {
  return node == 0 ? kParentAtomIsContainer : static_cast<QTAtom>(c.nodes[node].offset);
}

// Lists the direct children in stored order. An atom's descendants follow it without a gap in the
// node list, so the scan stops at the first node beyond its end and skips deeper levels by their
// parent index.
std::vector<int> ChildrenOf(const Container& c, int parent) {
  std::vector<int> out;
  const Node& p = c.nodes[static_cast<size_t>(parent)];
  const size_t end = p.offset + p.size;
  for (size_t j = static_cast<size_t>(parent) + 1; j < c.nodes.size() && c.nodes[j].offset < end;
       ++j) {
    if (c.nodes[j].parent == parent) out.push_back(static_cast<int>(j));
  }
  return out;
}

// HGetState also sets MemError, which the lock functions read right after this call to detect a
// bad handle.
bool IsLocked(QTAtomContainer h) { return (HGetState(h) & kHandleLockedBit) != 0; }

// Lock nesting per container. The handle's own lock bit is what protects the block; the count
// only decides when the last unlock clears it.
std::mutex gLockMutex;
// Guarded by gLockMutex and keyed by handle value, so an entry can outlive the block it was made
// for.
std::unordered_map<QTAtomContainer, int> gLockCounts;

// Replaces `removeCount` bytes at `offset` with `insert`, adding the size change to `node` and
// every atom above it, and `childDelta` to the child count of `countNode` (-1: none).
OSErr Splice(Container& c, size_t offset, size_t removeCount, const uint8_t* insert,
             size_t insertCount, int node, int countNode, int childDelta) {
  // Computed in 64 bits so that the limit is tested before anything can overflow.
  const int64_t newTotal = static_cast<int64_t>(c.size) - static_cast<int64_t>(removeCount) +
                           static_cast<int64_t>(insertCount);
  if (newTotal > kMaxContainerSize) return paramErr;
  // The new block is built apart from the handle: the inserted bytes may lie in the old block, and
  // nothing is written to the container before its resize has succeeded.
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(newTotal));
  out.insert(out.end(), c.bytes, c.bytes + offset);
  if (insertCount > 0) out.insert(out.end(), insert, insert + insertCount);
  out.insert(out.end(), c.bytes + offset + removeCount, c.bytes + c.size);
  const int64_t delta = static_cast<int64_t>(insertCount) - static_cast<int64_t>(removeCount);
  // The headers of the node and its ancestors lie before the splice point, so their offsets hold
  // in the new block too. Inserting 20 bytes into a child of the root makes both that child and
  // the root 20 larger.
  for (int i = node; i >= 0; i = c.nodes[static_cast<size_t>(i)].parent) {
    const Node& n = c.nodes[static_cast<size_t>(i)];
    PutBE32(out.data() + n.offset, static_cast<uint32_t>(static_cast<int64_t>(n.size) + delta));
  }
  if (countNode >= 0) {
    const Node& n = c.nodes[static_cast<size_t>(countNode)];
    PutBE16(out.data() + n.offset + 14, static_cast<uint16_t>(n.childCount + childDelta));
  }
  // Resizing may move the block, so the copy below dereferences the handle again instead of using
  // c.bytes.
  SetHandleSize(c.handle, newTotal);
  if (MemError() != noErr) return memFullErr;
  std::memcpy(*c.handle, out.data(), out.size());
  return noErr;
}

// Builds a leaf: the buffer starts zeroed, which leaves the child count at 0, and the stored size
// includes the header.
std::vector<uint8_t> MakeAtom(QTAtomType type, QTAtomID id, const void* data, size_t dataSize) {
  std::vector<uint8_t> a(kAtomHeaderSize + dataSize, 0);
  PutBE32(a.data(), static_cast<uint32_t>(a.size()));
  PutBE32(a.data() + 4, type);
  PutBE32(a.data() + 8, static_cast<uint32_t>(id));
  if (dataSize > 0) std::memcpy(a.data() + kAtomHeaderSize, data, dataSize);
  return a;
}

// An atom with neither children nor data counts as a leaf; the root never does, even when it is
// empty.
bool IsLeaf(const Container& c, int node) {
  return node != 0 && c.nodes[static_cast<size_t>(node)].childCount == 0;
}

}  // namespace

// Makes a container holding only a root atom with id 1. The cleared block already gives a child
// count of zero, and the out parameter stays null on failure.
OSErr QTNewAtomContainer(QTAtomContainer* atomData) {
  if (atomData == nullptr) return paramErr;
  *atomData = nullptr;
  Handle h = NewHandleClear(static_cast<Size>(kEmptyAtomContainerSize));
  if (h == nullptr) return memFullErr;
  auto* p = reinterpret_cast<uint8_t*>(*h) + kAtomContainerHeaderSize;
  PutBE32(p, static_cast<uint32_t>(kAtomHeaderSize));
  PutBE32(p + 4, kAtomContainerRootType);
  PutBE32(p + 8, 1);
  *atomData = h;
  return noErr;
}

// The lock count goes first, so that a later container given the same handle value does not
// inherit it.
OSErr QTDisposeAtomContainer(QTAtomContainer atomData) {
  if (atomData == nullptr) return paramErr;
  {
    std::lock_guard lock(gLockMutex);
    gLockCounts.erase(atomData);
  }
  DisposeHandle(atomData);
  return MemError();
}

// Adds a leaf under a parent. The index is 1-based among siblings of the same type, and 0 means
// append; an id of 0 asks for a free one. All checks come before Splice, so a refused call leaves
// the container as it was.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                    int16_t index, int64_t dataSize, const void* data, QTAtom* newAtom) {
  if (newAtom) *newAtom = 0;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  if (dataSize < 0 || (dataSize > 0 && data == nullptr)) return paramErr;
  // Leaves room for the atom header; the size of the whole container is checked in Splice.
  if (dataSize > kMaxContainerSize - static_cast<int64_t>(kAtomHeaderSize)) return paramErr;
  if (atomType == 0) return invalidAtomTypeErr;
  if (index < 0) return atomIndexInvalidErr;
  const int parent = NodeOf(c, parentAtom);
  if (parent < 0) return invalidAtomErr;
  const Node& p = c.nodes[static_cast<size_t>(parent)];
  // An atom that carries data cannot take children, because its bytes would then be read as atoms.
  // An empty one can, and becomes a parent.
  if (parent != 0 && p.childCount == 0 && p.size > kAtomHeaderSize) return cannotBeLeafAtomErr;
  if (p.childCount == kMaxChildren) return paramErr;

  const std::vector<int> children = ChildrenOf(c, parent);
  std::vector<int> sameType;
  // Starting at 0 makes the first automatic id of a type 1; with ids 3 and 7 present the next is
  // 8.
  QTAtomID largestId = 0;
  for (int ch : children) {
    const Node& n = c.nodes[static_cast<size_t>(ch)];
    if (n.type != atomType) continue;
    sameType.push_back(ch);
    // Ids need to be unique only among siblings of one type.
    if (id != 0 && n.id == id) return duplicateAtomTypeAndIDErr;
    largestId = std::max(largestId, n.id);
  }
  if (id == 0) {
    if (largestId == std::numeric_limits<QTAtomID>::max()) return duplicateAtomTypeAndIDErr;
    id = largestId + 1;
  }
  // With two siblings of the type, 0 to 3 are valid: 1 and 2 insert before the atom now at that
  // index, while 0 and 3 append.
  if (static_cast<size_t>(index) > sameType.size() + 1) return atomIndexInvalidErr;

  // Appending goes behind all the parent's children, whatever their type.
  size_t at = p.offset + p.size;
  if (index >= 1 && static_cast<size_t>(index) <= sameType.size()) {
    at = c.nodes[static_cast<size_t>(sameType[static_cast<size_t>(index - 1)])].offset;
  }
  const std::vector<uint8_t> atom = MakeAtom(atomType, id, data, static_cast<size_t>(dataSize));
  OSErr err = Splice(c, at, 0, atom.data(), atom.size(), parent, parent, 1);
  // The new atom starts exactly at the splice point. References to atoms formerly at or behind it
  // are now off by the new atom's size.
  if (err == noErr && newAtom) *newAtom = static_cast<QTAtom>(at);
  return err;
}

// Copies all root children of one container, with their subtrees, to the end of a parent in
// another. Every check runs before the single splice, so either all of them arrive or none.
OSErr QTInsertChildren(QTAtomContainer container, QTAtom parentAtom,
                       QTAtomContainer childrenContainer) {
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  Container src;
  if (OSErr err = Load(childrenContainer, src); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  const int parent = NodeOf(c, parentAtom);
  if (parent < 0) return invalidAtomErr;
  const Node& p = c.nodes[static_cast<size_t>(parent)];
  if (parent != 0 && p.childCount == 0 && p.size > kAtomHeaderSize) return cannotBeLeafAtomErr;
  const std::vector<int> added = ChildrenOf(src, 0);
  // An empty source is a success without a change.
  if (added.empty()) return noErr;
  if (p.childCount + added.size() > kMaxChildren) return paramErr;
  const std::vector<int> existing = ChildrenOf(c, parent);
  for (int a : added) {
    const Node& na = src.nodes[static_cast<size_t>(a)];
    for (int e : existing) {
      const Node& ne = c.nodes[static_cast<size_t>(e)];
      if (ne.type == na.type && ne.id == na.id) return duplicateAtomTypeAndIDErr;
    }
  }
  // The source's children lie back to back after its root header.
  const uint8_t* from = src.bytes + kAtomContainerHeaderSize + kAtomHeaderSize;
  // Atoms store sizes and counts but no offsets, so this run of bytes can be moved to any depth
  // unaltered.
  const size_t count = src.size - kAtomContainerHeaderSize - kAtomHeaderSize;
  if (container == childrenContainer) {
    const std::vector<uint8_t> copy(from, from + count);
    return Splice(c, p.offset + p.size, 0, copy.data(), copy.size(), parent, parent,
                  static_cast<int>(added.size()));
  }
  // The count grows by the direct children only; deeper atoms are already counted in the headers
  // copied with them.
  return Splice(c, p.offset + p.size, 0, from, count, parent, parent,
                static_cast<int>(added.size()));
}

// Returns 0 when nothing is found. No child can have that reference, since the container header
// and the root header come before it. Each call parses the whole container, so for many lookups
// QTAtomReader does less work.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                          int16_t index, QTAtomID* id) {
  if (id) *id = 0;
  Container c;
  if (Load(container, c) != noErr || index < 1) return 0;
  const int parent = NodeOf(c, parentAtom);
  if (parent < 0) return 0;
  int16_t seen = 0;
  for (int ch : ChildrenOf(c, parent)) {
    const Node& n = c.nodes[static_cast<size_t>(ch)];
    if (n.type != atomType) continue;
    // Counts siblings of the wanted type only, so children of other types in between do not use up
    // an index.
    if (++seen == index) {
      if (id) *id = n.id;
      return RefOf(c, ch);
    }
  }
  return 0;
}

// Also reports the 1-based position among siblings of the same type, in the form
// QTFindChildByIndex takes; both results are 0 when the id is absent.
QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                       QTAtomID id, int16_t* index) {
  if (index) *index = 0;
  Container c;
  if (Load(container, c) != noErr) return 0;
  const int parent = NodeOf(c, parentAtom);
  if (parent < 0) return 0;
  int16_t seen = 0;
  for (int ch : ChildrenOf(c, parent)) {
    const Node& n = c.nodes[static_cast<size_t>(ch)];
    if (n.type != atomType) continue;
    ++seen;
    if (n.id == id) {
      if (index) *index = seen;
      return RefOf(c, ch);
    }
  }
  return 0;
}

int16_t QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType) {
  Container c;
  if (Load(container, c) != noErr) return 0;
  const int parent = NodeOf(c, parentAtom);
  if (parent < 0) return 0;
  int32_t count = 0;
  for (int ch : ChildrenOf(c, parent)) {
    if (childType == 0 || c.nodes[static_cast<size_t>(ch)].type == childType) ++count;
  }
  // A parent may have up to 65535 children, more than the return type holds: 40000 is reported as
  // 32767.
  return static_cast<int16_t>(std::min<int32_t>(count, std::numeric_limits<int16_t>::max()));
}

int16_t QTCountChildren(QTAtomContainer container, QTAtom parentAtom) {
  // Type 0 can serve as the wildcard because QTInsertChild refuses to create an atom of that type.
  return QTCountChildrenOfType(container, parentAtom, 0);
}

// Steps through children of all types in stored order. Start with 0 and pass each result back in;
// noErr with a result of 0 marks the end. The container must not change size during the walk, as
// the references would shift.
OSErr QTNextChildAnyType(QTAtomContainer container, QTAtom parentAtom, QTAtom currentChild,
                         QTAtom* nextChild) {
  if (nextChild == nullptr) return paramErr;
  *nextChild = 0;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int parent = NodeOf(c, parentAtom);
  if (parent < 0) return invalidAtomErr;
  const std::vector<int> children = ChildrenOf(c, parent);
  if (currentChild == 0) {
    if (!children.empty()) *nextChild = RefOf(c, children.front());
    return noErr;
  }
  const int current = NodeOf(c, currentChild);
  auto it = std::find(children.begin(), children.end(), current);
  // Rejects a reference that names the root, no atom at all, or an atom under another parent.
  if (current <= 0 || it == children.end()) return invalidAtomErr;
  if (++it != children.end()) *nextChild = RefOf(c, *it);
  return noErr;
}

// Accepts the root as well. Either out pointer may be null, and both values are 0 after a failure.
OSErr QTGetAtomTypeAndID(QTAtomContainer container, QTAtom atom, QTAtomType* atomType,
                         QTAtomID* id) {
  if (atomType) *atomType = 0;
  if (id) *id = 0;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  if (atomType) *atomType = c.nodes[static_cast<size_t>(node)].type;
  if (id) *id = c.nodes[static_cast<size_t>(node)].id;
  return noErr;
}

OSErr QTGetAtomParent(QTAtomContainer container, QTAtom childAtom, QTAtom* parent) {
  if (parent == nullptr) return paramErr;
  *parent = 0;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int node = NodeOf(c, childAtom);
  // The root has no parent, so it fails in the same way as an unknown reference.
  if (node <= 0) return invalidAtomErr;
  *parent = RefOf(c, c.nodes[static_cast<size_t>(node)].parent);
  return noErr;
}

OSErr QTGetAtomDataSize(QTAtomContainer container, QTAtom atom, int64_t* dataSize) {
  return QTGetAtomDataPtr(container, atom, dataSize, nullptr);
}

// Hands out a pointer into the container's own block, not a copy. It holds only until the block
// moves or changes size; locking the container makes the editing functions refuse meanwhile.
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, int64_t* dataSize, Ptr* atomData) {
  if (dataSize) *dataSize = 0;
  if (atomData) *atomData = nullptr;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  if (!IsLeaf(c, node)) return notLeafAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  // An empty leaf succeeds with size 0, and the pointer then stands just behind its header.
  if (dataSize) *dataSize = static_cast<int64_t>(n.size - kAtomHeaderSize);
  if (atomData) *atomData = reinterpret_cast<Ptr>(c.bytes + n.offset + kAtomHeaderSize);
  return noErr;
}

OSErr QTCopyAtomDataToHandle(QTAtomContainer container, QTAtom atom, Handle targetHandle) {
  if (targetHandle == nullptr) return paramErr;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  if (!IsLeaf(c, node)) return notLeafAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  const size_t size = n.size - kAtomHeaderSize;
  // Resizing the target to the data's size would cut down the very container being read.
  if (targetHandle == container) return paramErr;
  SetHandleSize(targetHandle, static_cast<Size>(size));
  if (OSErr err = MemError(); err != noErr) return err;
  if (size > 0) std::memcpy(*targetHandle, c.bytes + n.offset + kAtomHeaderSize, size);
  return noErr;
}

// Copies a leaf's data into a buffer of the caller's. With size 8, data of 4 bytes needs
// sizeOrLessOK, and data of 12 fails either way, since nothing is ever cut off.
OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, bool sizeOrLessOK, int64_t size,
                          void* targetPtr, int64_t* actualSize) {
  if (actualSize) *actualSize = 0;
  if (size < 0 || (size > 0 && targetPtr == nullptr)) return paramErr;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  if (!IsLeaf(c, node)) return notLeafAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  const int64_t have = static_cast<int64_t>(n.size - kAtomHeaderSize);
  if (have > size || (have < size && !sizeOrLessOK)) return paramErr;
  if (have > 0) {
    std::memcpy(targetPtr, c.bytes + n.offset + kAtomHeaderSize, static_cast<size_t>(have));
  }
  if (actualSize) *actualSize = have;
  return noErr;
}

// Replaces the data of a leaf. The atom's own reference stays valid because its header does not
// move, but references behind it shift when the size changes. A size of 0 leaves an empty atom,
// which may later take children.
OSErr QTSetAtomData(QTAtomContainer container, QTAtom atom, int64_t dataSize,
                    const void* atomData) {
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  if (dataSize < 0 || (dataSize > 0 && atomData == nullptr)) return paramErr;
  if (dataSize > kMaxContainerSize) return paramErr;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  // The root ends here too, because IsLeaf is false for it.
  if (!IsLeaf(c, node)) return notLeafAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  // The data may come from this very container; take a copy before the handle moves.
  const auto* src = static_cast<const uint8_t*>(atomData);
  const std::vector<uint8_t> data(src, src + dataSize);
  // The splice covers only the bytes after the header; the atom itself is the first node resized,
  // and no child count changes.
  return Splice(c, n.offset + kAtomHeaderSize, n.size - kAtomHeaderSize, data.data(), data.size(),
                node, -1, 0);
}

OSErr QTSetAtomID(QTAtomContainer container, QTAtom atom, QTAtomID newID) {
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  const int node = NodeOf(c, atom);
  if (node <= 0) return invalidAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  for (int sib : ChildrenOf(c, n.parent)) {
    const Node& s = c.nodes[static_cast<size_t>(sib)];
    // The atom itself is left out of the comparison, so setting the id it already has succeeds.
    if (sib != node && s.type == n.type && s.id == newID) return duplicateAtomTypeAndIDErr;
  }
  // The id has a fixed width, so it is written in place and all references stay valid.
  PutBE32(c.bytes + n.offset + 8, static_cast<uint32_t>(newID));
  return noErr;
}

OSErr QTRemoveAtom(QTAtomContainer container, QTAtom atom) {
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  const int node = NodeOf(c, atom);
  if (node <= 0) return invalidAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  // Takes the atom out with its whole subtree. A parent that loses its last child is left as an
  // empty atom, which counts as a leaf unless it is the root.
  return Splice(c, n.offset, n.size, nullptr, 0, n.parent, n.parent, -1);
}

// Empties an atom but keeps it, and the root is allowed.
OSErr QTRemoveChildren(QTAtomContainer container, QTAtom atom) {
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  const Node& n = c.nodes[static_cast<size_t>(node)];
  // An atom holding data has no children, so it returns here with its data untouched.
  if (n.childCount == 0) return noErr;
  return Splice(c, n.offset + kAtomHeaderSize, n.size - kAtomHeaderSize, nullptr, 0, node, node,
                -static_cast<int>(n.childCount));
}

// Makes a new container, owned by the caller, with the atom as the only child of its root. Copying
// the root duplicates the whole container instead, which avoids a root nested in a root.
OSErr QTCopyAtom(QTAtomContainer container, QTAtom atom, QTAtomContainer* targetContainer) {
  if (targetContainer == nullptr) return paramErr;
  *targetContainer = nullptr;
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  const int node = NodeOf(c, atom);
  if (node < 0) return invalidAtomErr;
  if (node == 0) {
    // HandToHand replaces the handle variable it is given with the duplicate, so it works on a
    // local one.
    Handle copy = container;
    if (OSErr err = HandToHand(&copy); err != noErr) return err;
    *targetContainer = copy;
    return noErr;
  }
  const Node& n = c.nodes[static_cast<size_t>(node)];
  std::vector<uint8_t> out(kEmptyAtomContainerSize + n.size, 0);
  uint8_t* root = out.data() + kAtomContainerHeaderSize;
  // The root's size covers its own header and the copied atom, but not the container header before
  // it.
  PutBE32(root, static_cast<uint32_t>(kAtomHeaderSize + n.size));
  PutBE32(root + 4, kAtomContainerRootType);
  PutBE32(root + 8, 1);
  PutBE16(root + 14, 1);
  std::memcpy(out.data() + kEmptyAtomContainerSize, c.bytes + n.offset, n.size);
  Handle h = nullptr;
  if (OSErr err = PtrToHand(out.data(), &h, static_cast<Size>(out.size())); err != noErr) {
    return err;
  }
  *targetContainer = h;
  return noErr;
}

// Locks nest: each call adds one to the count and needs its own unlock. While the lock bit is set,
// the editing functions return containerLockedErr.
OSErr QTLockContainer(QTAtomContainer container) {
  if (container == nullptr) return paramErr;
  const bool locked = IsLocked(container);
  if (OSErr err = MemError(); err != noErr) return err;
  std::lock_guard lock(gLockMutex);
  // A count without the handle's lock bit is left over (the handle was unlocked directly, or
  // its block was disposed and reused): start again.
  int& count = gLockCounts[container];
  if (!locked) count = 0;
  ++count;
  HLock(container);
  return noErr;
}

OSErr QTUnlockContainer(QTAtomContainer container) {
  if (container == nullptr) return paramErr;
  const bool locked = IsLocked(container);
  if (OSErr err = MemError(); err != noErr) return err;
  std::lock_guard lock(gLockMutex);
  auto it = gLockCounts.find(container);
  // After two locks the first unlock takes the count from 2 to 1 and keeps the bit; the second
  // reaches 0 and clears it. A handle locked directly has no count, so one unlock is enough. The
  // order of the tests matters: the count is lowered only when the handle is locked and an entry
  // exists.
  if (!locked || it == gLockCounts.end() || --it->second <= 0) {
    if (it != gLockCounts.end()) gLockCounts.erase(it);
    HUnlock(container);
  }
  return noErr;
}

bool QTIsContainerLocked(QTAtomContainer container) {
  return container != nullptr && IsLocked(container);
}

// Checks raw bytes without making a handle. A null pointer with size 0 passes the argument test
// and is then reported as an invalid container.
OSErr QTValidateAtomContainerBytes(const void* bytes, int64_t size) {
  if (size < 0 || (bytes == nullptr && size > 0)) return paramErr;
  std::vector<Node> nodes;
  return ParseContainer(static_cast<const uint8_t*>(bytes), static_cast<size_t>(size), nodes)
             ? noErr
             : invalidAtomContainerErr;
}

OSErr QTNewAtomContainerFromBytes(const void* bytes, int64_t size, QTAtomContainer* atomData) {
  if (atomData == nullptr) return paramErr;
  *atomData = nullptr;
  // Bytes are checked before any allocation, so a malformed block leaves the result null and
  // nothing to free.
  if (OSErr err = QTValidateAtomContainerBytes(bytes, size); err != noErr) return err;
  Handle h = nullptr;
  if (OSErr err = PtrToHand(bytes, &h, static_cast<Size>(size)); err != noErr) return err;
  // The header holds nothing of the tree; a lock count saved by another program is dropped.
  std::memset(*h, 0, kAtomContainerHeaderSize);
  *atomData = h;
  return noErr;
}

// Gives the block as it stands, container header included, which is the form
// QTNewAtomContainerFromBytes takes back.
OSErr QTFlattenAtomContainer(QTAtomContainer container, std::string* bytes) {
  if (bytes == nullptr) return paramErr;
  bytes->clear();
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  bytes->assign(reinterpret_cast<const char*>(c.bytes), c.size);
  return noErr;
}

// ---------------------------------------------------------------------------------------------

struct QTAtomReader::Index {
  // A private copy, so that later edits to the container, or its disposal, do not affect the
  // reader. Its answers and references describe the container as it was at Open.
  std::vector<uint8_t> bytes;
  std::vector<Node> nodes;
  // The children of each atom by type, in stored order: the node indices of the children of
  // `parent` of `type` under the key (parent << 32 | type).
  std::unordered_map<uint64_t, std::vector<int>> children;

  static uint64_t Key(int parent, QTAtomType type) {
    // The parent fills the high half and the type the low half, so pairs cannot collide: parent 1
    // with type 5 gives 0x100000005.
    return (static_cast<uint64_t>(static_cast<uint32_t>(parent)) << 32) | type;
  }
  int NodeOfRef(QTAtom atom) const {
    if (atom == kParentAtomIsContainer) return 0;
    if (atom < 0) return -1;
    const size_t offset = static_cast<size_t>(atom);
    auto it = std::lower_bound(nodes.begin(), nodes.end(), offset,
                               [](const Node& n, size_t o) { return n.offset < o; });
    // The same rule as in NodeOf: a reference must be the exact start of an atom, and the root's
    // plain offset does not count.
    if (it == nodes.end() || it->offset != offset || it == nodes.begin()) return -1;
    return static_cast<int>(it - nodes.begin());
  }
  QTAtom Ref(int node) const {
    return node == 0 ? kParentAtomIsContainer : static_cast<QTAtom>(nodes[node].offset);
  }
  // Null means either an unknown parent or no child of that type; the callers treat both as
  // nothing found.
  const std::vector<int>* ChildrenOfType(QTAtom parentAtom, QTAtomType type) const {
    const int parent = NodeOfRef(parentAtom);
    if (parent < 0) return nullptr;
    auto it = children.find(Key(parent, type));
    return it != children.end() ? &it->second : nullptr;
  }
};

QTAtomReader::QTAtomReader() = default;
// Defined here because destroying the index needs the complete Index type.
QTAtomReader::~QTAtomReader() = default;

OSErr QTAtomReader::Open(QTAtomContainer container) {
  // Dropping the old index first means that a failed Open leaves the reader closed, and its
  // lookups then return 0.
  index_.reset();
  if (container == nullptr) return paramErr;
  const Size size = GetHandleSize(container);
  if (MemError() != noErr) return paramErr;
  auto index = std::make_unique<Index>();
  const auto* p = reinterpret_cast<const uint8_t*>(*container);
  index->bytes.assign(p, p + size);
  if (!ParseContainer(index->bytes.data(), index->bytes.size(), index->nodes))
    return invalidAtomContainerErr;
  // Nodes come in stored order, so each parent's children of a type come in their order.
  for (size_t i = 1; i < index->nodes.size(); ++i) {
    // The loop starts behind the root, which is nobody's child.
    const Node& n = index->nodes[i];
    index->children[Index::Key(n.parent, n.type)].push_back(static_cast<int>(i));
  }
  // Put in place only after parsing and indexing have succeeded, so a half-built index is never
  // visible.
  index_ = std::move(index);
  return noErr;
}

// Finds the list by hash and picks the entry directly, without a scan. The 32-bit index also
// reaches children beyond 32767, which the int16_t index of QTFindChildByIndex cannot.
QTAtom QTAtomReader::FindChildByIndex(QTAtom parentAtom, QTAtomType atomType, int32_t index,
                                      QTAtomID* id) const {
  if (id) *id = 0;
  if (!index_ || index < 1) return 0;
  const std::vector<int>* list = index_->ChildrenOfType(parentAtom, atomType);
  if (list == nullptr || static_cast<size_t>(index) > list->size()) return 0;
  const int node = (*list)[static_cast<size_t>(index) - 1];
  if (id) *id = index_->nodes[static_cast<size_t>(node)].id;
  return index_->Ref(node);
}

QTAtom QTAtomReader::FindChildByID(QTAtom parentAtom, QTAtomType atomType, QTAtomID id) const {
  if (!index_) return 0;
  const std::vector<int>* list = index_->ChildrenOfType(parentAtom, atomType);
  if (list == nullptr) return 0;
  for (int node : *list)
    if (index_->nodes[static_cast<size_t>(node)].id == id) return index_->Ref(node);
  return 0;
}

int32_t QTAtomReader::CountChildrenOfType(QTAtom parentAtom, QTAtomType childType) const {
  if (!index_) return 0;
  if (childType != 0) {
    const std::vector<int>* list = index_->ChildrenOfType(parentAtom, childType);
    return list != nullptr ? static_cast<int32_t>(list->size()) : 0;
  }
  const int parent = index_->NodeOfRef(parentAtom);
  // The stored count can be used as it is, because ParseContainer has checked it against the
  // children really there. It is not capped at 32767 as in QTCountChildrenOfType.
  return parent < 0 ? 0 : index_->nodes[static_cast<size_t>(parent)].childCount;
}

OSErr QTAtomReader::GetAtomDataPtr(QTAtom atom, int64_t* dataSize, const uint8_t** data) const {
  if (dataSize) *dataSize = 0;
  if (data) *data = nullptr;
  if (!index_) return paramErr;
  const int node = index_->NodeOfRef(atom);
  if (node < 0) return invalidAtomErr;
  const Node& n = index_->nodes[static_cast<size_t>(node)];
  if (node == 0 || n.childCount != 0) return notLeafAtomErr;
  if (dataSize) *dataSize = static_cast<int64_t>(n.size - kAtomHeaderSize);
  // Points into the reader's copy, so it holds until the next Open or the end of the reader.
  if (data) *data = index_->bytes.data() + n.offset + kAtomHeaderSize;
  return noErr;
}

// ---------------------------------------------------------------------------------------------

struct QTAtomAppender::State {
  // Not owned: the container has to outlive the session from Start to Finish.
  QTAtomContainer handle = nullptr;
  std::vector<uint8_t> bytes;  // the whole container, the root's size and count not yet set
  uint32_t rootChildren = 0;
  // The ids in use for one type among the root's children, so that Append needs no scan to choose
  // an id or detect a duplicate.
  struct TypeIds {
    QTAtomID largest = 0;
    std::unordered_set<QTAtomID> used;
  };
  std::unordered_map<QTAtomType, TypeIds> ids;
};

QTAtomAppender::QTAtomAppender() = default;
QTAtomAppender::~QTAtomAppender() = default;

// Takes a snapshot of the container and drops any unfinished session. Finish writes this whole
// snapshot back, so an edit made to the container in between would be lost.
OSErr QTAtomAppender::Start(QTAtomContainer container) {
  state_.reset();
  Container c;
  if (OSErr err = Load(container, c); err != noErr) return err;
  if (IsLocked(container)) return containerLockedErr;
  auto state = std::make_unique<State>();
  state->handle = container;
  state->bytes.assign(c.bytes, c.bytes + c.size);
  state->rootChildren = c.nodes[0].childCount;
  // Existing children are registered too, so appended ids are checked against them as well as
  // against each other.
  for (int ch : ChildrenOf(c, 0)) {
    const Node& n = c.nodes[static_cast<size_t>(ch)];
    State::TypeIds& t = state->ids[n.type];
    t.largest = std::max(t.largest, n.id);
    t.used.insert(n.id);
  }
  state_ = std::move(state);
  return noErr;
}

// Adds a leaf behind the root's last child, in the copy only. The container sees nothing before
// Finish, and a refused atom does not end the session.
OSErr QTAtomAppender::Append(QTAtomType atomType, QTAtomID id, int64_t dataSize, const void* data) {
  if (!state_) return paramErr;
  if (dataSize < 0 || (dataSize > 0 && data == nullptr)) return paramErr;
  if (dataSize > kMaxContainerSize - static_cast<int64_t>(kAtomHeaderSize)) return paramErr;
  if (atomType == 0) return invalidAtomTypeErr;
  if (state_->rootChildren == kMaxChildren) return paramErr;
  // Tested here against the size gathered so far, because this path does not go through Splice.
  if (static_cast<int64_t>(state_->bytes.size()) + static_cast<int64_t>(kAtomHeaderSize) +
          dataSize >
      kMaxContainerSize)
    return paramErr;
  State::TypeIds& t = state_->ids[atomType];
  if (id == 0) {
    if (t.largest == std::numeric_limits<QTAtomID>::max()) return duplicateAtomTypeAndIDErr;
    // The same choice as in QTInsertChild: one above the largest id of the type, or 1 for its
    // first atom.
    id = t.largest + 1;
  } else if (t.used.count(id) != 0) {
    return duplicateAtomTypeAndIDErr;
  }
  const std::vector<uint8_t> atom = MakeAtom(atomType, id, data, static_cast<size_t>(dataSize));
  state_->bytes.insert(state_->bytes.end(), atom.begin(), atom.end());
  // A given id may be below the largest one, so the maximum must not simply be replaced.
  t.largest = std::max(t.largest, id);
  t.used.insert(id);
  ++state_->rootChildren;
  return noErr;
}

OSErr QTAtomAppender::Finish() {
  if (!state_) return paramErr;
  // Moving the state out ends the session whatever happens next: after a failure the appended
  // atoms are gone, and another Finish returns paramErr until Start is called again.
  std::unique_ptr<State> state = std::move(state_);
  // Checked again because the container may have been locked since Start.
  if (IsLocked(state->handle)) return containerLockedErr;
  uint8_t* root = state->bytes.data() + kAtomContainerHeaderSize;
  // Only the root's header needs updating, once for all appended atoms, as each of them was added
  // directly under it.
  PutBE32(root, static_cast<uint32_t>(state->bytes.size() - kAtomContainerHeaderSize));
  PutBE16(root + 14, static_cast<uint16_t>(state->rootChildren));
  SetHandleSize(state->handle, static_cast<Size>(state->bytes.size()));
  if (MemError() != noErr) return memFullErr;
  // The resize may have moved the block, so the handle is dereferenced only after it.
  std::memcpy(*state->handle, state->bytes.data(), state->bytes.size());
  return noErr;
}

}  // namespace media
