#pragma once
// Data handlers: components of type 'dhlr' whose subtype is the kind of data reference they
// serve ('alis', 'hndl', 'ptr '). A client finds one with GetDataHandler, opens it, gives it a
// data reference and opens it for reading or writing; then it reads and writes bytes at 64-bit
// offsets. Offsets and sizes travel in the pointer-sized request slots.
//
// Reads and writes run at once; a completion routine, when given, is called before the
// request returns.

#include <cstdint>

#include "media/Components.h"
#include "media/DataRef.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

constexpr FourCC DataHandlerType = MakeFourCC("dhlr");

// Flags of GetDataHandler / OpenADataHandler and of DataHCanUseDataRef's answer.
constexpr int32_t kDataHCanRead = 1;
constexpr int32_t kDataHCanWrite = 2;

// Request numbers.
constexpr int16_t kDataHFlushDataSelect = 4;
constexpr int16_t kDataHOpenForWriteSelect = 5;
constexpr int16_t kDataHCloseForWriteSelect = 6;
constexpr int16_t kDataHOpenForReadSelect = 8;
constexpr int16_t kDataHCloseForReadSelect = 9;
constexpr int16_t kDataHSetDataRefSelect = 10;
constexpr int16_t kDataHGetDataRefSelect = 11;
constexpr int16_t kDataHScheduleDataSelect = 14;
constexpr int16_t kDataHGetFileSizeSelect = 18;
constexpr int16_t kDataHCanUseDataRefSelect = 19;
constexpr int16_t kDataHWriteSelect = 21;
constexpr int16_t kDataHSetFileSizeSelect = 23;
constexpr int16_t kDataHReadAtSelect = 0x0200;

using DataHCompletionProc = void (*)(Ptr request, intptr_t refCon, OSErr err);

// Registers the data handlers of the three kinds when they are not registered (also after one
// was unregistered). GetDataHandler does it on first use.
[[nodiscard]] OSErr RegisterDataHandlerComponents();

// The data handler for a kind of data reference; null for a kind without one.
Component GetDataHandler(Handle dataRef, FourCC dataRefType, int32_t flags);
// Finds, opens and prepares a data handler: sets the reference and opens it for reading
// (kDataHCanRead) and/or writing (kDataHCanWrite). On failure nothing stays open.
[[nodiscard]] OSErr OpenADataHandler(Handle dataRef, FourCC dataRefType, int32_t flags,
                                     ComponentInstance* dh);

// The handler keeps its own copy of the reference; a malformed one gives paramErr.
[[nodiscard]] ComponentResult DataHSetDataRef(ComponentInstance dh, Handle dataRef);
// A new copy of the reference; dataNoDataRef when none is set.
[[nodiscard]] ComponentResult DataHGetDataRef(ComponentInstance dh, Handle* dataRef);
// 'alis': the file must exist (fnfErr); opening for writing needs write permission.
[[nodiscard]] ComponentResult DataHOpenForRead(ComponentInstance dh);
[[nodiscard]] ComponentResult DataHCloseForRead(ComponentInstance dh);
[[nodiscard]] ComponentResult DataHOpenForWrite(ComponentInstance dh);
[[nodiscard]] ComponentResult DataHCloseForWrite(ComponentInstance dh);
[[nodiscard]] ComponentResult DataHGetFileSize64(ComponentInstance dh, int64_t* fileSize);
// Sets the length of the data: a file is cut or extended, a handle resized; the length of a
// pointer reference cannot change (paramErr unless it stays the same).
[[nodiscard]] ComponentResult DataHSetFileSize64(ComponentInstance dh, int64_t fileSize);
// Reads `dataSize` bytes at `fileOffset`. Bytes past the end cannot be read: what lies before
// the end is copied and the result is eofErr. `scheduleRec` is not used.
[[nodiscard]] ComponentResult DataHScheduleData64(ComponentInstance dh, Ptr placeToPutData,
                                                  int64_t fileOffset, int64_t dataSize,
                                                  intptr_t refCon, void* scheduleRec,
                                                  DataHCompletionProc completionRtn);
// The same, with the number of bytes read reported in *bytesRead.
[[nodiscard]] ComponentResult DataHReadAt(ComponentInstance dh, void* buffer, int64_t fileOffset,
                                          int64_t dataSize, int64_t* bytesRead);
// Writes at `fileOffset`, extending a file or handle as needed (a gap is zero-filled). A write
// that does not fit a pointer reference's block gives dskFulErr and writes nothing.
[[nodiscard]] ComponentResult DataHWrite64(ComponentInstance dh, const void* data,
                                           int64_t fileOffset, int64_t size,
                                           DataHCompletionProc completion, intptr_t refCon);
[[nodiscard]] ComponentResult DataHFlushData(ComponentInstance dh);
// kDataHCanRead | kDataHCanWrite for a reference of the handler's kind, else 0.
[[nodiscard]] ComponentResult DataHCanUseDataRef(ComponentInstance dh, Handle dataRef,
                                                 int32_t* useFlags);

}  // namespace media
