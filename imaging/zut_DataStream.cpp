/*
 * Opens, reads, writes and closes a byte stream over one of four backends, chosen by the route of
 * its DataStream record. The DataStreamNew calls copy the reference through NewStream, attach the
 * backend and set size and capacity to its current length. Reads pass the common checks before the
 * raw read; writes enlarge the capacity first where needed, then store the bytes and advance the
 * shared position. Capacity may therefore run ahead of size until DataStreamClose trims the
 * excess, so an opened stream needs that call, which also frees the record.
 */
#include "imaging/zut_DataStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/DataHandler.h"

using namespace media;

namespace {

// The kind the stream is served as: a data-handler stream is "other" whatever its reference.
FourCC Route(const DataStream* s) { return s->viaDataHandler ? 0 : s->kind; }
constexpr FourCC kOther = 0;
constexpr FourCC kAny = 0xFFFFFFFF;

DataStream* NewStream(Handle dataRef, FourCC kind, int32_t mode, OSErr* err) {
  auto* s = new (std::nothrow) DataStream;
  if (!s) {
    *err = memFullErr;
    return nullptr;
  }
  s->dataRef = dataRef;
  *err = HandToHand(&s->dataRef);
  // The copy was not made, so the field still holds the caller's handle; deleting only the record
  // leaves that handle alone, which FreeStream would not.
  if (*err != noErr) {
    delete s;
    return nullptr;
  }
  s->kind = kind;
  s->mode = mode;
  return s;
}

void FreeStream(DataStream* s) {
  DisposeHandle(s->dataRef);
  delete s;
}

// The common checks of the read requests; true when the raw read should run.
bool ReadPreamble(DataStream* s, int64_t* count, void* buffer, FourCC kind, OSErr* err) {
  if (!count || !buffer || *count < 0 || (kind != kAny && Route(s) != kind)) {
    *err = paramErr;
    return false;
  }
  // An empty stream is settled before the general zero-count case, because the two answer
  // differently: a zero-byte read of an empty data-handler stream is an error, while the same read
  // of a non-empty one is noErr.
  if (s->size == 0) {
    if (*count == 0)
      *err = Route(s) == kOther ? codecConditionErr : noErr;
    else
      *err = eofErr;
    *count = 0;
    return false;
  }
  if (*count == 0) {
    *err = noErr;
    return false;
  }
  return true;
}

OSErr RawRead(DataStream* s, int64_t* count, void* buffer) {
  // Every kind reads only the data written so far: a grown file holds zeros past it.
  if (s->position > s->size - 1) {
    *count = 0;
    return eofErr;
  }
  // A short read is not an error in itself: with size 100, position 90 and *count 25, ten bytes
  // are asked for, and the next read answers eofErr.
  const int64_t n = std::min(*count, s->size - s->position);
  if (Route(s) == AliasDataHandlerSubType) {
    if (OSErr err = SetFPos(s->fileRef, fsFromStart, s->position)) {
      *count = 0;
      return err;
    }
    int64_t got = n;
    // FSRead can deliver fewer bytes and report eofErr, so that result keeps its count and the
    // position moves past what arrived; other errors count as nothing read.
    const OSErr err = FSRead(s->fileRef, &got, buffer);
    *count = (err == noErr || err == eofErr) ? got : 0;
    s->position += *count;
    return err;
  }
  if (Route(s) == HandleDataHandlerSubType) {
    // The handle may have been resized by its owner: never read past what it holds.
    if (s->position + n > GetHandleSize(s->handle)) {
      *count = 0;
      return eofErr;
    }
    std::memcpy(buffer, *s->handle + s->position, static_cast<size_t>(n));
  } else if (Route(s) == PointerDataHandlerSubType) {
    std::memcpy(buffer, s->block + s->position, static_cast<size_t>(n));
  } else {
    int64_t got = 0;
    const OSErr err = DataHReadAt(s->dataHandler, buffer, s->position, n, &got);
    if (err != noErr) {
      *count = 0;
      return err;
    }
  }
  *count = n;
  s->position += n;
  return noErr;
}

OSErr Read(DataStream* s, int64_t* count, void* buffer, FourCC kind) {
  if (!s) return paramErr;
  OSErr err = noErr;
  if (ReadPreamble(s, count, buffer, kind, &err)) err = RawRead(s, count, buffer);
  s->lastError = err;
  return err;
}

// Grows the capacity to hold position + count, by at least the grow step.
int64_t GrowthFor(const DataStream* s, int64_t count) {
  // With capacity 100, position 90 and count 20, end is 110 and ten bytes are lacking, but the 2
  // MiB step wins and the capacity becomes 2097252. This keeps a run of small writes from resizing
  // the backend each time.
  const int64_t end = s->position + count;
  return end > s->capacity ? std::max(end - s->capacity, s->growStep) : 0;
}

OSErr Write(DataStream* s, int64_t count, const void* data) {
  const FourCC route = Route(s);
  const bool memoryKind = route == HandleDataHandlerSubType || route == PointerDataHandlerSubType;
  if (!memoryKind && (!data || count < 0)) return paramErr;
  if (route == PointerDataHandlerSubType) {
    if (!data || count < 0) return paramErr;
    if (s->position + count > s->capacity) return wrPermErr;
    std::memcpy(s->block + s->position, data, static_cast<size_t>(count));
    s->position += count;
    return noErr;
  }
  if (route == HandleDataHandlerSubType && (!data || count < 0)) return paramErr;
  if (count > kMaxBlockSize || s->position > kMaxBlockSize) return paramErr;
  if (const int64_t grow = GrowthFor(s, count)) {
    OSErr err = noErr;
    if (route == AliasDataHandlerSubType) {
      err = SetEOF(s->fileRef, s->capacity + grow);
    } else if (route == HandleDataHandlerSubType) {
      SetHandleSize(s->handle, s->capacity + grow);
      err = MemError();
    } else {
      err = DataHSetFileSize64(s->dataHandler, s->capacity + grow);
    }
    if (err != noErr) return err;
    // Capacity changes only once the backend has grown; if the write after it fails, the larger
    // capacity stays on record so that closing can still trim it, while position and size keep
    // their old values.
    s->capacity += grow;
  }
  // Writing past the end extends the data; a write inside it leaves the size alone unless it
  // reaches further.
  const int64_t end = s->position + count;
  OSErr err = noErr;
  if (route == AliasDataHandlerSubType) {
    err = SetFPos(s->fileRef, fsFromStart, s->position);
    int64_t n = count;
    if (err == noErr) err = FSWrite(s->fileRef, &n, data);
  } else if (route == HandleDataHandlerSubType) {
    std::memcpy(*s->handle + s->position, data, static_cast<size_t>(count));
  } else {
    err = DataHWrite64(s->dataHandler, data, s->position, count, nullptr, 0);
  }
  if (err != noErr) return err;
  s->position = end;
  s->size = std::max(s->size, end);
  return noErr;
}

}  // namespace

OSErr DataStreamNewPtr(Handle pointerDataRef, DataStream** stream, int32_t mode) {
  if (!stream) return paramErr;
  *stream = nullptr;
  PointerDataRefRecord record;
  if (OSErr err = GetPointerDataRefRecord(pointerDataRef, &record)) return err;
  if (record.dataLength < 0 || (!record.data && record.dataLength > 0)) return paramErr;
  OSErr err = noErr;
  DataStream* s = NewStream(pointerDataRef, PointerDataHandlerSubType, mode, &err);
  if (!s) return err;
  s->block = record.data;
  // Size equals capacity from the start, so the whole block counts as data and writes, which
  // cannot pass capacity, need not update size.
  s->size = s->capacity = s->blockLength = record.dataLength;
  *stream = s;
  return noErr;
}

OSErr DataStreamNewFile(Handle aliasDataRef, DataStream** stream, int32_t mode) {
  if (!stream) return paramErr;
  *stream = nullptr;
  std::string path;
  if (OSErr err = GetAliasPath(aliasDataRef, &path)) return err;
  FSSpec spec;
  if (OSErr err = NativePathNameToFSSpec(path, &spec)) return err;
  if ((mode & kDataStreamWrite) && !FSpExists(spec)) {
    if (OSErr err = FSpCreate(spec, MakeFourCC("????"), MakeFourCC("????"), 0)) return err;
  }
  OSErr err = noErr;
  DataStream* s = NewStream(aliasDataRef, AliasDataHandlerSubType, mode, &err);
  if (!s) return err;
  err = FSpOpenDF(spec, (mode & kDataStreamWrite) ? fsRdWrPerm : fsRdPerm, &s->fileRef);
  int64_t length = 0;
  if (err == noErr) err = GetEOF(s->fileRef, &length);
  if (err != noErr) {
    // A fileRef of -1 marks a file that was never opened, so only a fork that did open is closed
    // before the record is freed.
    if (s->fileRef != -1) (void)FSClose(s->fileRef);  // cleanup only
    FreeStream(s);
    return err;
  }
  s->size = s->capacity = length;
  *stream = s;
  return noErr;
}

OSErr DataStreamNewHandle(Handle handleDataRef, DataStream** stream, int32_t mode) {
  if (!stream) return paramErr;
  *stream = nullptr;
  Handle data = nullptr;
  if (OSErr err = GetHandleDataRefHandle(handleDataRef, &data)) return err;
  if (!data) return paramErr;
  OSErr err = noErr;
  DataStream* s = NewStream(handleDataRef, HandleDataHandlerSubType, mode, &err);
  if (!s) return err;
  // Only the reference was copied; the data handle stays the caller's and must outlive the stream,
  // since writes and the close may resize it.
  s->handle = data;
  s->size = s->capacity = GetHandleSize(data);
  *stream = s;
  return noErr;
}

OSErr DataStreamNewDataHandler(Handle dataRef, FourCC kind, DataStream** stream, int32_t mode) {
  if (!stream) return paramErr;
  *stream = nullptr;
  OSErr err = noErr;
  DataStream* s = NewStream(dataRef, kind, mode, &err);
  if (!s) return err;
  // This makes Route answer kOther whatever the kind, so a file reference opened here is read by
  // DataStreamReadDataHandler and refused by DataStreamReadFile.
  s->viaDataHandler = true;
  err = OpenADataHandler(dataRef, kind, 0, &s->dataHandler);
  if (err == noErr) err = DataHSetDataRef(s->dataHandler, dataRef);
  if (err == noErr && (mode & kDataStreamRead)) err = DataHOpenForRead(s->dataHandler);
  if (err == noErr && (mode & kDataStreamWrite)) err = DataHOpenForWrite(s->dataHandler);
  int64_t length = 0;
  if (err == noErr) err = DataHGetFileSize64(s->dataHandler, &length);
  if (err != noErr) {
    if (s->dataHandler) (void)CloseComponent(s->dataHandler);  // closed even on error
    FreeStream(s);
    return err;
  }
  s->size = s->capacity = length;
  *stream = s;
  return noErr;
}

OSErr DataStreamClose(DataStream* s) {
  if (!s) return paramErr;
  OSErr result = noErr;
  const FourCC route = Route(s);
  if (route == AliasDataHandlerSubType) {
    // A file grown to 2097252 bytes but holding 110 is cut back to 110 while its reference number
    // is still valid. An error here takes precedence over one from FSClose.
    if ((s->mode & kDataStreamWrite) && s->size < s->capacity) result = SetEOF(s->fileRef, s->size);
    const OSErr closed = FSClose(s->fileRef);
    if (result == noErr) result = closed;
  } else if (route == HandleDataHandlerSubType) {
    if (s->size < s->capacity) {
      SetHandleSize(s->handle, s->size);
      result = MemError();
    }
  } else if (route == kOther && s->dataHandler) {
    OSErr first = noErr;
    // Records the first failure while the remaining steps still run, so the component is closed
    // even after an earlier error.
    auto keep = [&first](OSErr e) {
      if (first == noErr) first = e;
    };
    if (s->mode & kDataStreamRead) keep(DataHCloseForRead(s->dataHandler));
    if (s->mode & kDataStreamWrite) {
      if (s->size < s->capacity) {
        // Pending data is flushed before the length is cut; when the flush fails, the length is
        // left as it is.
        const OSErr flushed = DataHFlushData(s->dataHandler);
        keep(flushed);
        if (flushed == noErr) keep(DataHSetFileSize64(s->dataHandler, s->size));
      }
      keep(DataHCloseForWrite(s->dataHandler));
    }
    keep(CloseComponent(s->dataHandler));
    result = first;
  }
  // Reached on errors too: the caller must not use or close the stream again, whatever the result.
  FreeStream(s);
  return result;
}

OSErr DataStreamRead(DataStream* s, int64_t* count, void* buffer) {
  return Read(s, count, buffer, kAny);
}
OSErr DataStreamReadFile(DataStream* s, int64_t* count, void* buffer) {
  return Read(s, count, buffer, AliasDataHandlerSubType);
}
OSErr DataStreamReadHandle(DataStream* s, int64_t* count, void* buffer) {
  return Read(s, count, buffer, HandleDataHandlerSubType);
}
OSErr DataStreamReadPtr(DataStream* s, int64_t* count, void* buffer) {
  return Read(s, count, buffer, PointerDataHandlerSubType);
}
OSErr DataStreamReadDataHandler(DataStream* s, int64_t* count, void* buffer) {
  return Read(s, count, buffer, kOther);
}

OSErr DataStreamWrite(DataStream* s, int64_t count, const void* data) {
  if (!s) return paramErr;
  const OSErr err = Write(s, count, data);
  s->lastError = err;
  return err;
}
