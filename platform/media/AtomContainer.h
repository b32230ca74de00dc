#pragma once
// Atom containers: trees of typed atoms kept in a handle in their stored form, so that the
// handle's bytes can be written to a file or put into another atom as they are.
//
// Layout, all fields big-endian:
//   container: 10 reserved bytes, 16-bit lock count (always 0 here), then the root atom
//   atom:      32-bit size (header included), type, 32-bit id, 16 reserved bits, 16-bit child
//              count, 32 reserved bits, then either the data (no children) or the children
//   root:      type 'sean', id 1
//
// An atom reference (QTAtom) is the offset of the atom's header in the container; 0 names the
// container itself (its root). References become stale when the container is changed before
// them. Every call checks the whole container and the reference first, so foreign, damaged or
// stale input gives an error code and never reads outside the handle.
//
// Locks nest: the container stays locked until every lock has been undone. The lock is the
// handle's lock state and never shows in the container's bytes. A locked container is never
// moved or resized: calls that would change it are refused with containerLockedErr, so a data
// pointer handed out while it is locked stays valid.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

using QTAtomContainer = Handle;
using QTAtom = int32_t;
using QTAtomType = FourCC;
using QTAtomID = int32_t;

constexpr QTAtom kParentAtomIsContainer = 0;

constexpr FourCC kAtomContainerRootType = MakeFourCC("sean");
constexpr size_t kAtomContainerHeaderSize = 12;
constexpr size_t kAtomHeaderSize = 20;
constexpr size_t kEmptyAtomContainerSize = kAtomContainerHeaderSize + kAtomHeaderSize;

// A new empty container (32 bytes: the header and a root without children).
[[nodiscard]] OSErr QTNewAtomContainer(QTAtomContainer* atomData);
[[nodiscard]] OSErr QTDisposeAtomContainer(QTAtomContainer atomData);

// Inserts a new atom under `parentAtom`. `index` is its place among the parent's children of
// the same type, from 1; 0 or count + 1 puts it after all the parent's children; anything
// larger gives atomIndexInvalidErr. An `id` of 0 is replaced by one more than the largest id
// of that type under the parent; an id already used by that type gives
// duplicateAtomTypeAndIDErr. A parent that holds data gives cannotBeLeafAtomErr. `newAtom`
// may be null.
[[nodiscard]] OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                                  QTAtomID id, int16_t index, int64_t dataSize, const void* data,
                                  QTAtom* newAtom);
// Inserts copies of all the root's children of `childrenContainer` after the parent's
// children. Nothing is inserted when an id would clash.
[[nodiscard]] OSErr QTInsertChildren(QTAtomContainer container, QTAtom parentAtom,
                                     QTAtomContainer childrenContainer);

// The child of `atomType` at `index` (from 1), or 0. `id` (may be null) receives its id.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                          int16_t index, QTAtomID* id);
// The child of `atomType` with `id`, or 0. `index` (may be null) receives its index.
QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                       QTAtomID id, int16_t* index);
// Children of `childType` (0: of any type); 0 for a bad container or parent.
int16_t QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType);
int16_t QTCountChildren(QTAtomContainer container, QTAtom parentAtom);
// The child after `currentChild` (0: the first), of any type; *nextChild is 0 after the last.
[[nodiscard]] OSErr QTNextChildAnyType(QTAtomContainer container, QTAtom parentAtom,
                                       QTAtom currentChild, QTAtom* nextChild);
[[nodiscard]] OSErr QTGetAtomTypeAndID(QTAtomContainer container, QTAtom atom, QTAtomType* atomType,
                                       QTAtomID* id);
// The parent of an atom (0 for a child of the root); the root has none (invalidAtomErr).
[[nodiscard]] OSErr QTGetAtomParent(QTAtomContainer container, QTAtom childAtom, QTAtom* parent);

// Atoms with children, and the root, hold no data: notLeafAtomErr.
[[nodiscard]] OSErr QTGetAtomDataSize(QTAtomContainer container, QTAtom atom, int64_t* dataSize);
// A pointer into the container; valid until the container is changed or unlocked.
[[nodiscard]] OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, int64_t* dataSize,
                                     Ptr* atomData);
// Copies the data into `targetHandle`, which is resized to fit.
[[nodiscard]] OSErr QTCopyAtomDataToHandle(QTAtomContainer container, QTAtom atom,
                                           Handle targetHandle);
// Copies the data into `targetPtr` of `size` bytes. Data longer than the buffer gives paramErr
// and copies nothing; shorter data is accepted only with `sizeOrLessOK`. `actualSize` (may be
// null) receives the bytes copied.
[[nodiscard]] OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, bool sizeOrLessOK,
                                        int64_t size, void* targetPtr, int64_t* actualSize);
// Replaces the data of an atom without children.
[[nodiscard]] OSErr QTSetAtomData(QTAtomContainer container, QTAtom atom, int64_t dataSize,
                                  const void* atomData);
[[nodiscard]] OSErr QTSetAtomID(QTAtomContainer container, QTAtom atom, QTAtomID newID);
// Removes an atom with its children; the root cannot be removed.
[[nodiscard]] OSErr QTRemoveAtom(QTAtomContainer container, QTAtom atom);
[[nodiscard]] OSErr QTRemoveChildren(QTAtomContainer container, QTAtom atom);

// A new container holding a copy of `atom` (the root: of the whole container) as the root's
// only child.
[[nodiscard]] OSErr QTCopyAtom(QTAtomContainer container, QTAtom atom,
                               QTAtomContainer* targetContainer);

[[nodiscard]] OSErr QTLockContainer(QTAtomContainer container);
[[nodiscard]] OSErr QTUnlockContainer(QTAtomContainer container);
bool QTIsContainerLocked(QTAtomContainer container);

// Checks stored bytes: the header, the root atom filling exactly the rest, and every atom
// inside its parent with a child count that matches its children. noErr or
// invalidAtomContainerErr.
[[nodiscard]] OSErr QTValidateAtomContainerBytes(const void* bytes, int64_t size);
// A new container from stored bytes, after the check above.
[[nodiscard]] OSErr QTNewAtomContainerFromBytes(const void* bytes, int64_t size,
                                                QTAtomContainer* atomData);
// The stored form of a container (its bytes, checked).
[[nodiscard]] OSErr QTFlattenAtomContainer(QTAtomContainer container, std::string* bytes);

// Reading many atoms of one container: the container is checked and its atoms found once, when
// the reader is opened, where every call above checks the whole container again. The reader
// keeps its own copy of the bytes: later changes of the container do not reach it. Atom
// references are those of the container when the reader was opened.
class QTAtomReader {
 public:
  QTAtomReader();
  ~QTAtomReader();
  QTAtomReader(const QTAtomReader&) = delete;
  QTAtomReader& operator=(const QTAtomReader&) = delete;

  // noErr, or what the calls above answer for a container that fails the check.
  [[nodiscard]] OSErr Open(QTAtomContainer container);
  // As QTFindChildByIndex, QTFindChildByID and QTCountChildrenOfType (here without the 16-bit
  // limit on indices and counts).
  QTAtom FindChildByIndex(QTAtom parentAtom, QTAtomType atomType, int32_t index,
                          QTAtomID* id) const;
  QTAtom FindChildByID(QTAtom parentAtom, QTAtomType atomType, QTAtomID id) const;
  int32_t CountChildrenOfType(QTAtom parentAtom, QTAtomType childType) const;
  // As QTGetAtomDataPtr: the data of an atom without children; valid while the reader lives.
  [[nodiscard]] OSErr GetAtomDataPtr(QTAtom atom, int64_t* dataSize, const uint8_t** data) const;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

// Adding many atoms under a container's root: each QTInsertChild checks and copies the whole
// container, where this keeps the atoms to add and writes the container once at the end.
class QTAtomAppender {
 public:
  QTAtomAppender();
  ~QTAtomAppender();
  QTAtomAppender(const QTAtomAppender&) = delete;
  QTAtomAppender& operator=(const QTAtomAppender&) = delete;

  // Starts from the container's atoms; they stay before the atoms appended. Answers as
  // QTInsertChild does for a bad or locked container.
  [[nodiscard]] OSErr Start(QTAtomContainer container);
  // As QTInsertChild under the root after all its children, with its answers: an id of 0 is
  // one more than the largest id of the type so far, an id the type holds already is refused.
  // A refused atom is left out; the others still go in.
  [[nodiscard]] OSErr Append(QTAtomType atomType, QTAtomID id, int64_t dataSize, const void* data);
  // Writes the container: its first atoms, then those appended.
  [[nodiscard]] OSErr Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace media
