/*
 * Serves reads, writes and size requests on data that lives in a file, in a handle or in a plain
 * memory block. One entry point answers for all three kinds: standard component requests are
 * settled first, the rest go through a thin adapter to functions that switch on the kind stored
 * when the instance was opened. An instance must be given a data reference before it can be opened
 * for reading or writing, and transfers are refused until it is open. The files behind file
 * references are opened lazily, and one open file serves both directions. Registration happens on
 * demand when a handler is looked up, under a mutex that guards the table of kinds.
 */
#include "media/DataHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "media/ComponentEntry.h"
#include "media/Files.h"
#include "media/SharedReadFile.h"

namespace media {
namespace {

constexpr FourCC kAppleManufacturer = MakeFourCC("appl");
constexpr int32_t kDataHandlerVersion = 0x00010000;

// State of one component instance. At most one of reader and refNum is in use, since OpenFile
// closes whatever is open before it stores the new file. dataRef is the instance's own copy,
// disposed of when it is replaced or the instance closes.
struct Storage {
  ComponentInstance self = nullptr;
  FourCC kind = 0;
  Handle dataRef = nullptr;
  // These two flags record what the caller asked for, not how the file is open: a file opened for
  // writing keeps its read-write access while only forRead is left. For a file, forWrite implies
  // that refNum is open and writable, which Write and SetFileSize rely on.
  bool forRead = false;
  bool forWrite = false;
  // 'alis': the open file. Read only, it is one of the files whose descriptors are shared out
  // (an importer per file of a series of thousands must not hold a descriptor each); opened
  // for writing, a file of its own.
  std::unique_ptr<SharedReadFile> reader;
  int16_t refNum = 0;
  bool fileWritable = false;
};

// Leaves forRead and forWrite alone; callers settle those themselves. Calling it with nothing open
// is harmless.
void CloseFile(Storage* s) {
  s->reader.reset();
  if (s->refNum != 0) (void)FSClose(s->refNum);  // cleanup only
  s->refNum = 0;
  // OpenForRead passes this flag on as the access it wants, so a stale true would make the next
  // plain read open ask for write access.
  s->fileWritable = false;
}

bool FileOpen(const Storage* s) { return s->reader != nullptr || s->refNum != 0; }

// Makes sure a file with at least the wanted access is open. The new file is opened before the old
// one is closed, so a failure leaves the instance with the file it had. Example: after OpenForRead
// holds a reader, OpenForWrite finds fileWritable false, opens the file read-write, then drops the
// reader and keeps refNum.
OSErr OpenFile(Storage* s, bool writable) {
  if (FileOpen(s) && (s->fileWritable || !writable)) return noErr;
  FSSpec spec;
  if (OSErr err = ResolveAlias(nullptr, s->dataRef, &spec, nullptr); err != noErr) return err;
  if (!writable) {
    std::unique_ptr<SharedReadFile> reader;
    if (SharedReadFile::Open(spec.path, &reader) == noErr) {
      CloseFile(s);
      s->reader = std::move(reader);
      return noErr;
    }
    // The open below says why the file cannot be read.
  }
  int16_t ref = 0;
  if (OSErr err = FSpOpenDF(spec, writable ? fsRdWrPerm : fsRdPerm, &ref); err != noErr) {
    return err;
  }
  CloseFile(s);
  s->refNum = ref;
  s->fileWritable = writable;
  return noErr;
}

// Reads `*count` bytes at `offset` of a file open for reading only; *count becomes the bytes
// read.
OSErr ReadShared(SharedReadFile& file, int64_t offset, int64_t* count, void* buffer) {
  // Holds the descriptor for the whole loop; it is given back when this goes out of scope.
  const SharedReadFile::Use use(file);
  const int64_t wanted = *count;
  *count = 0;
  if (use.fd() < 0) return ioErr;
  auto* p = static_cast<char*>(buffer);
  // pread may deliver less than asked, so the loop goes on until all is read. On an early end or
  // an error *count keeps what did arrive: 100 wanted, 60 read and then 0 gives a count of 60 and
  // eofErr.
  while (*count < wanted) {
    const ssize_t got = ::pread(use.fd(), p + *count, static_cast<size_t>(wanted - *count),
                                static_cast<off_t>(offset + *count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ioErr;
    if (got == 0) return eofErr;
    *count += got;
  }
  return noErr;
}

// The length of the data, or an error.
OSErr Length(Storage* s, int64_t* length) {
  *length = 0;
  if (s->dataRef == nullptr) return dataNoDataRef;
  switch (s->kind) {
    case AliasDataHandlerSubType: {
      if (s->reader != nullptr) {
        // A file that grew since it was opened (written through another handler) is read
        // whole; one whose descriptor was given back answers its length when opened.
        const SharedReadFile::Use use(*s->reader);
        struct stat st {};
        *length = use.fd() >= 0 && ::fstat(use.fd(), &st) == 0
                      ? static_cast<int64_t>(st.st_size)
                      : static_cast<int64_t>(s->reader->Size());
        return noErr;
      }
      if (s->refNum != 0) return GetEOF(s->refNum, length);
      // No file is open: the length is looked up through the path, so a size can be asked for
      // before any open. Every failure of stat is answered as fnfErr.
      FSSpec spec;
      if (OSErr err = ResolveAlias(nullptr, s->dataRef, &spec, nullptr); err != noErr) return err;
      struct stat st {};
      if (stat(spec.path.c_str(), &st) != 0) return fnfErr;
      if (!S_ISREG(st.st_mode)) return notAFileErr;
      *length = static_cast<int64_t>(st.st_size);
      return noErr;
    }
    case HandleDataHandlerSubType: {
      Handle h = nullptr;
      if (OSErr err = GetHandleDataRefHandle(s->dataRef, &h); err != noErr) return err;
      *length = GetHandleSize(h);
      // GetHandleSize has no error result of its own; MemError tells whether the size is valid.
      return MemError();
    }
    case PointerDataHandlerSubType: {
      PointerDataRefRecord r;
      if (OSErr err = GetPointerDataRefRecord(s->dataRef, &r); err != noErr) return err;
      *length = r.dataLength;
      return noErr;
    }
    default:
      return paramErr;
  }
}

// The three registered components share one entry point, so the subtype of the component behind
// this instance is what tells them apart afterwards.
OSErr Opened(Storage* s) {
  ComponentDescription cd;
  if (OSErr err = GetComponentInfo(s->self, &cd, nullptr, nullptr); err != noErr) return err;
  s->kind = cd.componentSubType;
  return noErr;
}

void Closing(Storage* s) {
  CloseFile(s);
  DisposeHandle(s->dataRef);
  s->dataRef = nullptr;
}

// Checks and copies the new reference before touching the old one, so a refused reference or a
// failed copy leaves the instance as it was. On success the file is closed and both open flags are
// cleared: the caller has to open again for the new data.
ComponentResult SetDataRef(Storage* s, Handle dataRef) {
  if (OSErr err = CheckDataRef(dataRef, s->kind); err != noErr) return err;
  // HandToHand replaces the handle it is given with a duplicate, hence the local variable; the
  // caller keeps its own handle.
  Handle copy = dataRef;
  if (OSErr err = HandToHand(&copy); err != noErr) return err;
  CloseFile(s);
  s->forRead = s->forWrite = false;
  DisposeHandle(s->dataRef);
  s->dataRef = copy;
  return noErr;
}

// Hands out a fresh copy that the caller must dispose of. On failure *dataRef is null.
ComponentResult GetDataRef(Storage* s, Handle* dataRef) {
  if (dataRef == nullptr) return paramErr;
  *dataRef = nullptr;
  if (s->dataRef == nullptr) return dataNoDataRef;
  Handle copy = s->dataRef;
  if (OSErr err = HandToHand(&copy); err != noErr) return err;
  *dataRef = copy;
  return noErr;
}

ComponentResult OpenForRead(Storage* s) {
  if (s->dataRef == nullptr) return dataNoDataRef;
  if (s->kind == AliasDataHandlerSubType) {
    // Asking for the access already held keeps a writable file as it is; with nothing open the
    // flag is false and the file is opened for reading.
    if (OSErr err = OpenFile(s, s->fileWritable); err != noErr) return err;
  } else {
    int64_t length;
    // Handles and memory blocks have nothing to open; fetching the length only proves that the
    // reference can be resolved.
    if (OSErr err = Length(s, &length); err != noErr) return err;
  }
  s->forRead = true;
  return noErr;
}

ComponentResult OpenForWrite(Storage* s) {
  if (s->dataRef == nullptr) return dataNoDataRef;
  if (s->kind == AliasDataHandlerSubType) {
    // Replaces a file open for reading only. If that fails, the reader stays and reads go on
    // working.
    if (OSErr err = OpenFile(s, true); err != noErr) return err;
  } else {
    int64_t length;
    if (OSErr err = Length(s, &length); err != noErr) return err;
  }
  s->forWrite = true;
  return noErr;
}

ComponentResult CloseForRead(Storage* s) {
  s->forRead = false;
  // The file is shared by both directions, so it closes only when the other one is finished too.
  // CloseForWrite mirrors this.
  if (!s->forWrite) CloseFile(s);
  return noErr;
}

ComponentResult CloseForWrite(Storage* s) {
  s->forWrite = false;
  if (!s->forRead) CloseFile(s);
  return noErr;
}

ComponentResult GetFileSize(Storage* s, int64_t* fileSize) {
  if (fileSize == nullptr) return paramErr;
  return Length(s, fileSize);
}

// Files and handles are resized, which can cut data off as well as extend it.
ComponentResult SetFileSize(Storage* s, int64_t fileSize) {
  if (!s->forWrite) return dataNotOpenForWrite;
  if (fileSize < 0) return paramErr;
  switch (s->kind) {
    case AliasDataHandlerSubType:
      return SetEOF(s->refNum, fileSize);
    case HandleDataHandlerSubType: {
      Handle h = nullptr;
      if (OSErr err = GetHandleDataRefHandle(s->dataRef, &h); err != noErr) return err;
      SetHandleSize(h, fileSize);
      return MemError();
    }
    // A memory block has a fixed length, so only a request for its present size succeeds.
    default: {
      int64_t length;
      if (OSErr err = Length(s, &length); err != noErr) return err;
      return fileSize == length ? noErr : paramErr;
    }
  }
}

// Being open for writing is enough to read. A read that crosses the end delivers what there is and
// answers eofErr: with 100 bytes of data, offset 90 and size 20 copy 10 bytes and set bytesRead to
// 10. Offset 100 copies nothing and answers eofErr, while size 0 succeeds at any offset that is
// not negative.
ComponentResult ReadAt(Storage* s, void* buffer, int64_t offset, int64_t size, int64_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!s->forRead && !s->forWrite) return dataNotOpenForRead;
  if (offset < 0 || size < 0 || (size > 0 && buffer == nullptr)) return paramErr;
  int64_t length;
  if (OSErr err = Length(s, &length); err != noErr) return err;
  if (size == 0) return noErr;
  if (offset >= length) return eofErr;
  // Cannot overflow or go negative, because offset is already known to lie in 0..length - 1.
  int64_t n = std::min(size, length - offset);
  switch (s->kind) {
    case AliasDataHandlerSubType: {
      // The offset lies inside the data (checked above): no second look at its length.
      OSErr err = s->reader != nullptr ? ReadShared(*s->reader, offset, &n, buffer)
                                       : FSReadAt(s->refNum, offset, &n, buffer);
      // Set before the error is looked at, so that the caller learns of a partial read.
      if (bytesRead) *bytesRead = n;
      if (err != noErr) return err;
      break;
    }
    case HandleDataHandlerSubType: {
      Handle h = nullptr;
      if (OSErr err = GetHandleDataRefHandle(s->dataRef, &h); err != noErr) return err;
      // memmove, because the caller's buffer may overlap the data itself.
      std::memmove(buffer, *h + offset, static_cast<size_t>(n));
      if (bytesRead) *bytesRead = n;
      break;
    }
    default: {
      PointerDataRefRecord r;
      if (OSErr err = GetPointerDataRefRecord(s->dataRef, &r); err != noErr) return err;
      std::memmove(buffer, r.data + offset, static_cast<size_t>(n));
      if (bytesRead) *bytesRead = n;
      break;
    }
  }
  return n < size ? eofErr : noErr;
}

// Reads synchronously: the completion runs before this returns and gets the same result. A short
// read reaches it as eofErr, without the number of bytes delivered.
ComponentResult ScheduleData(Storage* s, Ptr place, int64_t offset, int64_t size, intptr_t refCon,
                             void* scheduleRec, DataHCompletionProc completion) {
  const OSErr err = ReadAt(s, place, offset, size, nullptr);
  if (completion) completion(place, refCon, err);
  return err;
}

// The completion is called on every path, refused requests included, so a caller waiting for it is
// not left hanging. A size of 0 writes nothing and does not extend the data, even with an offset
// past the end.
ComponentResult Write(Storage* s, const void* data, int64_t offset, int64_t size,
                      DataHCompletionProc completion, intptr_t refCon) {
  OSErr err = noErr;
  if (!s->forWrite) {
    err = dataNotOpenForWrite;
  } else if (offset < 0 || size < 0 || (size > 0 && data == nullptr) ||
             offset > std::numeric_limits<int64_t>::max() - size) {
    err = paramErr;
  } else if (size > 0) {
    switch (s->kind) {
      case AliasDataHandlerSubType: {
        int64_t length = 0;
        err = GetEOF(s->refNum, &length);
        // A write beyond the end first extends the file up to offset, since the position cannot be
        // set past the end. With a length of 100 and offset 150, the end moves to 150 and the
        // write then extends it further.
        if (err == noErr && offset > length) err = SetEOF(s->refNum, offset);
        if (err == noErr) err = SetFPos(s->refNum, fsFromStart, offset);
        int64_t n = size;
        if (err == noErr) err = FSWrite(s->refNum, &n, data);
        break;
      }
      case HandleDataHandlerSubType: {
        Handle h = nullptr;
        err = GetHandleDataRefHandle(s->dataRef, &h);
        if (err != noErr) break;
        // The bytes may lie in the handle itself, which can move when it grows.
        const auto* src = static_cast<const char*>(data);
        std::vector<char> copy(src, src + size);
        const Size length = GetHandleSize(h);
        // Grows only, never shrinks: length 10, offset 8 and size 4 resize to 12, while a write
        // inside the data leaves the size alone. The sum cannot overflow, as that was checked on
        // entry.
        if (offset + size > length) {
          SetHandleSize(h, offset + size);
          err = MemError();
          if (err != noErr) break;
        }
        // The handle is dereferenced only now, after the resize that may have moved its block.
        std::memcpy(*h + offset, copy.data(), copy.size());
        break;
      }
      default: {
        PointerDataRefRecord r;
        err = GetPointerDataRefRecord(s->dataRef, &r);
        if (err != noErr) break;
        // A memory block cannot grow, so a write that does not fit is refused whole: length 100,
        // offset 90 and size 20 give dskFulErr with nothing written. Testing offset first keeps
        // the subtraction from going negative.
        if (offset > r.dataLength || size > r.dataLength - offset) {
          err = dskFulErr;
          break;
        }
        std::memmove(r.data + offset, data, static_cast<size_t>(size));
        break;
      }
    }
  }
  if (completion) completion(const_cast<Ptr>(static_cast<const char*>(data)), refCon, err);
  return err;
}

// Write keeps no buffer of its own, so there is nothing to push out here; only the presence of a
// data reference is checked.
ComponentResult FlushData(Storage* s) { return s->dataRef == nullptr ? dataNoDataRef : noErr; }

// An unsuitable reference is not an error: the call succeeds with flags of 0. The flags follow
// from the reference check alone and do not tell whether a file's permissions allow writing.
ComponentResult CanUseDataRef(Storage* s, Handle dataRef, int32_t* useFlags) {
  if (useFlags == nullptr) return paramErr;
  *useFlags = CheckDataRef(dataRef, s->kind) == noErr ? (kDataHCanRead | kDataHCanWrite) : 0;
  return noErr;
}

// The requests as the handler answers them, over one instance's storage.
struct Requests final : DataHandlerRequests {
  explicit Requests(Storage* storage) : s(storage) {}
  ComponentResult DataHFlushData() override { return FlushData(s); }
  ComponentResult DataHOpenForWrite() override { return OpenForWrite(s); }
  ComponentResult DataHCloseForWrite() override { return CloseForWrite(s); }
  ComponentResult DataHOpenForRead() override { return OpenForRead(s); }
  ComponentResult DataHCloseForRead() override { return CloseForRead(s); }
  ComponentResult DataHSetDataRef(Handle dataRef) override { return SetDataRef(s, dataRef); }
  ComponentResult DataHGetDataRef(Handle* dataRef) override { return GetDataRef(s, dataRef); }
  ComponentResult DataHScheduleData64(Ptr place, int64_t offset, int64_t size, intptr_t refCon,
                                      void* scheduleRec, DataHCompletionProc done) override {
    return ScheduleData(s, place, offset, size, refCon, scheduleRec, done);
  }
  ComponentResult DataHGetFileSize64(int64_t* fileSize) override {
    return GetFileSize(s, fileSize);
  }
  ComponentResult DataHCanUseDataRef(Handle dataRef, int32_t* useFlags) override {
    return CanUseDataRef(s, dataRef, useFlags);
  }
  ComponentResult DataHWrite64(const void* data, int64_t offset, int64_t size,
                               DataHCompletionProc done, intptr_t refCon) override {
    return Write(s, data, offset, size, done, refCon);
  }
  ComponentResult DataHSetFileSize64(int64_t fileSize) override { return SetFileSize(s, fileSize); }
  ComponentResult DataHReadAt(void* buffer, int64_t offset, int64_t size,
                              int64_t* bytesRead) override {
    return ReadAt(s, buffer, offset, size, bytesRead);
  }

  // Borrowed: the adapter lives for one request, the storage for as long as the instance.
  Storage* s;
};

// The selectors that canDo answers yes to. A request added to Requests has to be added here too,
// or callers that ask first will be told it is not supported.
constexpr int16_t kImplemented[] = {
    kDataHFlushDataSelect,     kDataHOpenForWriteSelect, kDataHCloseForWriteSelect,
    kDataHOpenForReadSelect,   kDataHCloseForReadSelect, kDataHSetDataRefSelect,
    kDataHGetDataRefSelect,    kDataHScheduleDataSelect, kDataHGetFileSizeSelect,
    kDataHCanUseDataRefSelect, kDataHWriteSelect,        kDataHSetFileSizeSelect,
    kDataHReadAtSelect,        kComponentOpenSelect,     kComponentCloseSelect,
    kComponentCanDoSelect,     kComponentVersionSelect,
};

ComponentResult DataHandlerEntry(const ComponentParameters& p, void* storage) {
  static const ComponentEntryTraits<Storage> traits = {
      .version = kDataHandlerVersion,
      .opened = Opened,
      .closing = Closing,
      .canDo = [](const Storage*, int16_t what) {
        return std::find(std::begin(kImplemented), std::end(kImplemented), what) !=
               std::end(kImplemented);
      }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, p, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<Storage*>(storage);
  // Past the standard requests every function dereferences the storage, so a call without an
  // instance must stop here.
  if (s == nullptr) return badComponentInstance;
  Requests requests(s);
  return DispatchDataHandlerRequest(requests, p);
}

struct Kind {
  FourCC subType;
  const char* name;
  const char* info;
  Component registered;
};

// Guards the registered fields of gKinds, so that two threads looking up a handler at once do not
// register a kind twice.
std::mutex gRegisterMutex;
Kind gKinds[] = {
    {AliasDataHandlerSubType, "File Data Handler", "Reads and writes files.", nullptr},
    {HandleDataHandlerSubType, "Handle Data Handler", "Reads and writes handles.", nullptr},
    {PointerDataHandlerSubType, "Pointer Data Handler", "Reads and writes memory blocks.", nullptr},
};

}  // namespace

// Can be called repeatedly: a kind whose component still exists is skipped, and one that has since
// been removed is registered again. A failure does not stop the loop, so the other kinds stay
// available; the result is then componentDontRegister.
OSErr RegisterDataHandlerComponents() {
  std::lock_guard lock(gRegisterMutex);
  OSErr result = noErr;
  for (Kind& k : gKinds) {
    if (k.registered != nullptr &&
        GetComponentInfo(k.registered, nullptr, nullptr, nullptr) == noErr) {
      continue;
    }
    ComponentDescription cd;
    cd.componentType = DataHandlerType;
    cd.componentSubType = k.subType;
    cd.componentManufacturer = kAppleManufacturer;
    k.registered = RegisterComponent(cd, DataHandlerEntry, 0, k.name, k.info);
    if (k.registered == nullptr && result == noErr) result = componentDontRegister;
  }
  return result;
}

Component GetDataHandler(Handle dataRef, FourCC dataRefType, int32_t flags) {
  // Zero in a search description matches any subtype, so without this test an unset type would
  // find some arbitrary handler.
  if (dataRefType == 0) return nullptr;
  (void)RegisterDataHandlerComponents();  // a missing kind is not found below
  ComponentDescription looking;
  looking.componentType = DataHandlerType;
  looking.componentSubType = dataRefType;
  return FindNextComponent(nullptr, looking);
}

// Finds, opens and prepares a handler in one step. On success the caller owns the instance and
// must close it; on failure *dh is null if dh itself was given, and nothing stays open. With
// neither flag set only the reference is installed, which is enough to ask for the size.
OSErr OpenADataHandler(Handle dataRef, FourCC dataRefType, int32_t flags, ComponentInstance* dh) {
  if (dh == nullptr) return paramErr;
  *dh = nullptr;
  if (dataRef == nullptr) return dataNoDataRef;
  Component c = GetDataHandler(dataRef, dataRefType, flags);
  if (c == nullptr) return noDataHandler;
  ComponentInstance ci = nullptr;
  if (OSErr err = OpenAComponent(c, &ci); err != noErr) return err;
  // The reference must come first, as both opens answer dataNoDataRef without one. With both flags
  // a file is opened for reading and then replaced by a writable one.
  OSErr err = DataHSetDataRef(ci, dataRef);
  if (err == noErr && (flags & kDataHCanRead)) err = DataHOpenForRead(ci);
  if (err == noErr && (flags & kDataHCanWrite)) err = DataHOpenForWrite(ci);
  if (err != noErr) {
    (void)CloseComponent(ci);  // closed even on error
    return err;
  }
  *dh = ci;
  return noErr;
}

}  // namespace media
