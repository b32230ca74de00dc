#pragma once
// Data references: handles that say where data lives, with a four-character kind.
//   'alis'  an alias of a file: a handle holding the file's absolute native path (no NUL; a
//           terminating NUL written by a C caller is accepted)
//   'hndl'  a handle holding the Handle of the data (the data may grow when written)
//   'ptr '  a handle holding a PointerDataRefRecord: a fixed block in memory
// A data reference belongs to whoever made it; the block or handle it points at is not owned
// by the reference and must outlive every data handler opened on it.

#include <cstdint>
#include <string>

#include "media/Files.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

constexpr FourCC AliasDataHandlerSubType = MakeFourCC("alis");
constexpr FourCC HandleDataHandlerSubType = MakeFourCC("hndl");
constexpr FourCC PointerDataHandlerSubType = MakeFourCC("ptr ");

using AliasHandle = Handle;

struct PointerDataRefRecord {
  Ptr data = nullptr;
  int64_t dataLength = 0;
};

// An alias of an existing file or folder (fnfErr when it is missing, paramErr for an empty
// specification). The alias keeps the absolute path; `fromFile` is accepted and not used.
[[nodiscard]] OSErr NewAlias(const FSSpec* fromFile, const FSSpec& target, AliasHandle* alias);
[[nodiscard]] OSErr NewAliasMinimal(const FSSpec& target, AliasHandle* alias);
// An alias of a file that need not exist yet (an output about to be written): an absolute
// path is needed (paramErr otherwise); the path is kept as it is given.
[[nodiscard]] OSErr NewAliasMinimalFromFullPath(const std::string& fullPath, AliasHandle* alias);
// The file the alias names; fnfErr when it is gone, paramErr for a handle that is not an
// alias. `wasChanged` (may be null) is always false: the alias never needs updating.
[[nodiscard]] OSErr ResolveAlias(const FSSpec* fromFile, AliasHandle alias, FSSpec* target,
                                 bool* wasChanged);
// Makes the alias name `target` instead.
[[nodiscard]] OSErr UpdateAlias(const FSSpec* fromFile, const FSSpec& target, AliasHandle alias,
                                bool* wasChanged);
// The path an alias holds, without looking at the file system; paramErr for a non-alias.
[[nodiscard]] OSErr GetAliasPath(AliasHandle alias, std::string* path);

// A new alias data reference for a file, of kind 'alis'.
[[nodiscard]] OSErr NewFileDataRef(const FSSpec& file, Handle* dataRef, FourCC* dataRefType);
// A new 'hndl' data reference to `dataHandle`.
[[nodiscard]] OSErr NewHandleDataRef(Handle dataHandle, Handle* dataRef);
// A new 'ptr ' data reference to `size` bytes at `data`.
[[nodiscard]] OSErr NewPointerDataRef(const void* data, int64_t size, Handle* dataRef);

// The contents of data references, checked for their shape; paramErr when malformed.
[[nodiscard]] OSErr GetHandleDataRefHandle(Handle dataRef, Handle* dataHandle);
[[nodiscard]] OSErr GetPointerDataRefRecord(Handle dataRef, PointerDataRefRecord* record);
// Whether `dataRef` has the shape of a reference of `dataRefType`: noErr, paramErr, or
// dataNoDataRef for no reference.
[[nodiscard]] OSErr CheckDataRef(Handle dataRef, FourCC dataRefType);

void DisposeDataRef(Handle dataRef);

}  // namespace media
