#pragma once
// Sequential reading and writing over a media data reference: a file ('alis'), a handle
// ('hndl'), a fixed memory block ('ptr ') or any other reference through a data handler.
// Streams made over memory blocks never grow; the others grow in steps of at least 2 MiB and
// are cut back to the written size when closed.

#include <cstdint>

#include "media/Components.h"
#include "media/DataRef.h"
#include "media/Files.h"
#include "media/ImageCodec.h"

enum : int32_t { kDataStreamRead = 1, kDataStreamWrite = 8 };

constexpr int64_t kDataStreamGrowStep = 0x200000;

struct DataStream {
  media::Handle dataRef = nullptr;  // owned copy of the reference
  media::FourCC kind = 0;
  int32_t mode = 0;
  int64_t size = 0;      // logical length of the data
  int64_t position = 0;  // next byte read or written
  int64_t capacity = 0;  // bytes available without growing
  int64_t growStep = kDataStreamGrowStep;
  media::OSErr lastError = 0;
  int16_t fileRef = -1;                            // 'alis'
  media::Handle handle = nullptr;                  // 'hndl' (not owned)
  char* block = nullptr;                           // 'ptr ' (not owned)
  media::ComponentInstance dataHandler = nullptr;  // others (owned)
  int64_t blockLength = 0;
  bool viaDataHandler = false;  // reached through a data handler, whatever its kind
};

[[nodiscard]] media::OSErr DataStreamNewPtr(media::Handle pointerDataRef, DataStream** stream,
                                            int32_t mode);
// Streams of the other kinds: a file (made when missing and written), a handle, and any data
// reference a data handler accepts. A write past a memory block's end answers wrPermErr; a
// zero-byte read of an empty data-handler stream codecConditionErr.
[[nodiscard]] media::OSErr DataStreamNewFile(media::Handle aliasDataRef, DataStream** stream,
                                             int32_t mode);
[[nodiscard]] media::OSErr DataStreamNewHandle(media::Handle handleDataRef, DataStream** stream,
                                               int32_t mode);
[[nodiscard]] media::OSErr DataStreamNewDataHandler(media::Handle dataRef, media::FourCC kind,
                                                    DataStream** stream, int32_t mode);
[[nodiscard]] media::OSErr DataStreamClose(DataStream* stream);

// Reads up to *count bytes at the position; *count becomes the bytes read. eofErr (count 0)
// at or past the end. The typed forms refuse a stream of another kind.
[[nodiscard]] media::OSErr DataStreamRead(DataStream* stream, int64_t* count, void* buffer);
[[nodiscard]] media::OSErr DataStreamReadFile(DataStream* stream, int64_t* count, void* buffer);
[[nodiscard]] media::OSErr DataStreamReadHandle(DataStream* stream, int64_t* count, void* buffer);
[[nodiscard]] media::OSErr DataStreamReadPtr(DataStream* stream, int64_t* count, void* buffer);
[[nodiscard]] media::OSErr DataStreamReadDataHandler(DataStream* stream, int64_t* count,
                                                     void* buffer);
[[nodiscard]] media::OSErr DataStreamWrite(DataStream* stream, int64_t count, const void* data);
