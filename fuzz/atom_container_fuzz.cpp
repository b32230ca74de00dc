// Parses arbitrary bytes as a stored atom container, both through the checked reader and as a
// handle handed straight to the container calls, then walks and edits what was accepted. The
// one-pass reader must answer as the calls do, and atoms appended in one pass must leave a
// container that passes the check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/AtomContainer.h"

using namespace media;

namespace {

// Goes depth first through the children of `parent`, reading what each call returns. With a
// `reader`, both must agree on every lookup, count and data size, or the run traps.
void Walk(QTAtomContainer c, QTAtom parent, int depth, const QTAtomReader* reader) {
  // Arbitrary bytes can nest deeply, so this bounds the recursion, as the 1024 below bounds the
  // siblings visited at one level.
  if (depth > 64) return;
  QTAtom child = 0;
  for (int n = 0; n < 1024; ++n) {
    QTAtom next = 0;
    if (QTNextChildAnyType(c, parent, child, &next) != noErr || next == 0) return;
    QTAtomType type = 0;
    QTAtomID id = 0;
    (void)QTGetAtomTypeAndID(c, next, &type, &id);
    int16_t index = 0;
    QTFindChildByID(c, parent, type, id, &index);
    // Looked up from the index that the ID gave, so it is compared with the reader's answer and
    // not with `next`.
    const QTAtom byIndex = QTFindChildByIndex(c, parent, type, index, nullptr);
    const int16_t count = QTCountChildrenOfType(c, parent, type);
    int64_t size = 0;
    Ptr data = nullptr;
    const OSErr dataErr = QTGetAtomDataPtr(c, next, &size, &data);
    if (dataErr == noErr && size > 0) {
      // The volatile read keeps the access to the last byte from being optimized away, so a size
      // that runs past the memory can show.
      volatile char sink = data[size - 1];
      (void)sink;
    }
    if (reader != nullptr) {
      int64_t readerSize = 0;
      const uint8_t* readerData = nullptr;
      // The reader's data call must stay ahead of the size test, since it fills `readerSize`.
      // Errors are compared only as success or failure, and sizes only where the container call
      // succeeded.
      if (reader->FindChildByIndex(parent, type, index, nullptr) != byIndex ||
          reader->FindChildByID(parent, type, id) !=
              QTFindChildByID(c, parent, type, id, nullptr) ||
          reader->CountChildrenOfType(parent, type) != count ||
          (reader->GetAtomDataPtr(next, &readerSize, &readerData) == noErr) != (dataErr == noErr) ||
          (dataErr == noErr && readerSize != size)) {
        __builtin_trap();
      }
    }
    Walk(c, next, depth + 1, reader);
    child = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QTAtomContainer raw = nullptr;
  if (PtrToHand(data, &raw, static_cast<Size>(size)) == noErr) {
    QTAtomReader reader;
    const bool readable = reader.Open(raw) == noErr;
    // The reader is compared before the edits below change the handle it was opened on. If it
    // refused the bytes, the calls still walk them alone.
    Walk(raw, 0, 0, readable ? &reader : nullptr);
    (void)QTInsertChild(raw, 0, 'fuzz', 0, 1, 3, "abc", nullptr);
    (void)QTRemoveAtom(raw, 12 + 20);
    (void)QTSetAtomData(raw, size > 40 ? static_cast<QTAtom>(data[0] % size) : 0, 2, "xy");
    DisposeHandle(raw);
  }
  QTAtomContainer c = nullptr;
  if (QTNewAtomContainerFromBytes(data, static_cast<int64_t>(size), &c) == noErr) {
    Walk(c, 0, 0, nullptr);
    {
      // The inner block ends the appender's life before the container is edited by other calls.
      QTAtomAppender appender;
      if (appender.Start(c) == noErr) {
        (void)appender.Append('fuzz', 0, 2, "ab");
        (void)appender.Append('fuzz', size > 0 ? data[0] : 7, 0, nullptr);
        (void)appender.Append('fuzz', 0, 1, "c");
        (void)appender.Finish();
      }
    }
    QTAtom first = QTFindChildByIndex(c, 0, 'fuzz', 1, nullptr);
    (void)QTInsertChild(c, 0, 'fuzz', 0, 0, 1, "z", &first);
    (void)QTSetAtomData(c, first, 4, "wxyz");
    std::string flat;
    // Whatever flattens after these edits must pass the byte check; a failure to flatten is
    // accepted.
    if (QTFlattenAtomContainer(c, &flat) == noErr &&
        QTValidateAtomContainerBytes(flat.data(), static_cast<int64_t>(flat.size())) != noErr) {
      __builtin_trap();
    }
    QTAtomContainer copy = nullptr;
    if (QTCopyAtom(c, first, &copy) == noErr) (void)QTDisposeAtomContainer(copy);
    (void)QTRemoveAtom(c, first);
    (void)QTDisposeAtomContainer(c);
  }
  return 0;
}
