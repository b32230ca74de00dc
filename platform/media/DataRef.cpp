/*
 * Builds, reads and checks the small handles that name a file, a memory handle or a fixed block.
 * File references pass through two helpers, one turning a specification into an absolute path and
 * one storing its bytes; GetAliasPath reads them back for resolving, updating and checking. The
 * creating and reading functions clear their output before they validate the other arguments, so a
 * refused argument leaves no stale handle or path behind.
 */
#include "media/DataRef.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace media {
namespace {

// Writes `out` only on success. An embedded NUL is refused here because GetAliasPath would later
// reject the stored path or cut it short.
OSErr AbsolutePathOf(const FSSpec& target, std::string* out) {
  if (target.IsEmpty() || target.path.find('\0') != std::string::npos) return paramErr;
  if (!FSpExists(target)) return fnfErr;
  // An absolute path without "." or ".." components, doubled or trailing separators is already
  // in its normal form (the common case: folders are listed by whole paths); only the others
  // are worked through the path library, which costs as much as opening the file.
  const std::string& p = target.path;
  if (p.size() > 1 && p[0] == '/' && p.back() != '/' && p.find("//") == std::string::npos &&
      p.find("/./") == std::string::npos && p.find("/../") == std::string::npos &&
      !p.ends_with("/.") && !p.ends_with("/..")) {
    *out = p;
    return noErr;
  }
  // The normalizing is done on the text alone: "/a/b/../c" becomes "/a/c" even if b is a symbolic
  // link.
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(target.path, ec);
  if (ec) return ioErr;
  *out = abs.lexically_normal().string();
  // Normalizing "/a/b/" keeps the last separator. Dropping it gives a folder one spelling, which
  // the comparison in UpdateAlias relies on; the root "/" stays whole.
  if (out->size() > 1 && out->back() == '/') out->pop_back();
  return noErr;
}

// The handle's size is the only record of the path's length. `*h` is read after the resize because
// resizing may move the block.
OSErr WriteAlias(const std::string& path, Handle h) {
  SetHandleSize(h, static_cast<Size>(path.size()));
  if (OSErr err = MemError(); err != noErr) return err;
  std::memcpy(*h, path.data(), path.size());
  return noErr;
}

}  // namespace

OSErr NewAlias(const FSSpec* fromFile, const FSSpec& target, AliasHandle* alias) {
  if (alias == nullptr) return paramErr;
  *alias = nullptr;
  std::string path;
  if (OSErr err = AbsolutePathOf(target, &path); err != noErr) return err;
  Handle h = NewHandle(0);
  if (h == nullptr) return memFullErr;
  // Until the path is stored the handle belongs to this function, so a failure must dispose of it;
  // afterwards the caller owns it.
  if (OSErr err = WriteAlias(path, h); err != noErr) {
    DisposeHandle(h);
    return err;
  }
  *alias = h;
  return noErr;
}

OSErr NewAliasMinimal(const FSSpec& target, AliasHandle* alias) {
  return NewAlias(nullptr, target, alias);
}

OSErr NewAliasMinimalFromFullPath(const std::string& fullPath, AliasHandle* alias) {
  if (alias == nullptr) return paramErr;
  *alias = nullptr;
  // With no file to look up, only the form is tested: "out.mov" is refused, "/tmp/out.mov" is
  // accepted.
  if (fullPath.empty() || fullPath[0] != '/' || fullPath.find('\0') != std::string::npos)
    return paramErr;
  Handle h = NewHandle(0);
  if (h == nullptr) return memFullErr;
  if (OSErr err = WriteAlias(fullPath, h); err != noErr) {
    DisposeHandle(h);
    return err;
  }
  *alias = h;
  return noErr;
}

OSErr GetAliasPath(AliasHandle alias, std::string* path) {
  if (path == nullptr) return paramErr;
  path->clear();
  if (alias == nullptr) return paramErr;
  const Size size = GetHandleSize(alias);
  // MemError has to be asked right after the size call, before another memory call replaces its
  // result.
  if (MemError() != noErr) return paramErr;
  std::string s(*alias, static_cast<size_t>(size));
  // A terminating NUL, as C callers write one, is not part of the path; any other NUL is.
  while (!s.empty() && s.back() == '\0') s.pop_back();
  // The bytes "/a" plus a NUL give "/a"; "/a", NUL, "b" gives paramErr, as does a handle that is
  // empty or holds only NULs.
  if (s.empty() || s.find('\0') != std::string::npos) return paramErr;
  *path = std::move(s);
  return noErr;
}

OSErr ResolveAlias(const FSSpec* fromFile, AliasHandle alias, FSSpec* target, bool* wasChanged) {
  if (wasChanged) *wasChanged = false;
  if (target == nullptr) return paramErr;
  *target = FSSpec{};
  std::string path;
  if (OSErr err = GetAliasPath(alias, &path); err != noErr) return err;
  FSSpec spec{path};
  if (!FSpExists(spec)) return fnfErr;
  *target = spec;
  return noErr;
}

OSErr UpdateAlias(const FSSpec* fromFile, const FSSpec& target, AliasHandle alias,
                  bool* wasChanged) {
  if (wasChanged) *wasChanged = false;
  std::string old;
  // Reading the old path first also proves that the handle is an alias before anything overwrites
  // it. The handle is rewritten in place, so its holders see the new target.
  if (OSErr err = GetAliasPath(alias, &old); err != noErr) return err;
  std::string path;
  if (OSErr err = AbsolutePathOf(target, &path); err != noErr) return err;
  if (path == old) return noErr;
  if (OSErr err = WriteAlias(path, alias); err != noErr) return err;
  if (wasChanged) *wasChanged = true;
  return noErr;
}

OSErr NewFileDataRef(const FSSpec& file, Handle* dataRef, FourCC* dataRefType) {
  if (dataRefType) *dataRefType = 0;
  OSErr err = NewAlias(nullptr, file, dataRef);
  if (err == noErr && dataRefType) *dataRefType = AliasDataHandlerSubType;
  return err;
}

OSErr NewHandleDataRef(Handle dataHandle, Handle* dataRef) {
  if (dataRef == nullptr) return paramErr;
  *dataRef = nullptr;
  if (dataHandle == nullptr) return paramErr;
  // Called only for the error it leaves in MemError; the size itself is not needed.
  GetHandleSize(dataHandle);
  if (MemError() != noErr) return paramErr;
  // Copies the Handle value, not the data behind it, so the reference follows later changes of
  // that data.
  return PtrToHand(&dataHandle, dataRef, sizeof dataHandle);
}

OSErr NewPointerDataRef(const void* data, int64_t size, Handle* dataRef) {
  if (dataRef == nullptr) return paramErr;
  *dataRef = nullptr;
  // An empty block may have a null address; GetPointerDataRefRecord applies the same rule when
  // reading.
  if (size < 0 || (size > 0 && data == nullptr)) return paramErr;
  PointerDataRefRecord record{static_cast<Ptr>(const_cast<void*>(data)), size};
  return PtrToHand(&record, dataRef, sizeof record);
}

OSErr GetHandleDataRefHandle(Handle dataRef, Handle* dataHandle) {
  if (dataHandle == nullptr) return paramErr;
  *dataHandle = nullptr;
  if (dataRef == nullptr) return dataNoDataRef;
  const Size size = GetHandleSize(dataRef);
  // Both levels are checked: the reference must be exactly one Handle long, then the Handle inside
  // must itself answer a size request.
  if (MemError() != noErr || size != static_cast<Size>(sizeof(Handle))) return paramErr;
  Handle h = nullptr;
  std::memcpy(&h, *dataRef, sizeof h);
  if (h == nullptr) return paramErr;
  GetHandleSize(h);
  if (MemError() != noErr) return paramErr;
  *dataHandle = h;
  return noErr;
}

OSErr GetPointerDataRefRecord(Handle dataRef, PointerDataRefRecord* record) {
  if (record == nullptr) return paramErr;
  *record = PointerDataRefRecord{};
  if (dataRef == nullptr) return dataNoDataRef;
  const Size size = GetHandleSize(dataRef);
  if (MemError() != noErr || size != static_cast<Size>(sizeof(PointerDataRefRecord))) {
    return paramErr;
  }
  PointerDataRefRecord r;
  std::memcpy(&r, *dataRef, sizeof r);
  // Validated in a local copy, so a malformed record leaves the caller with the empty one set
  // above.
  if (r.dataLength < 0 || (r.dataLength > 0 && r.data == nullptr)) return paramErr;
  *record = r;
  return noErr;
}

OSErr CheckDataRef(Handle dataRef, FourCC dataRefType) {
  // Tested before the switch because GetAliasPath would answer paramErr for null.
  if (dataRef == nullptr) return dataNoDataRef;
  switch (dataRefType) {
    case AliasDataHandlerSubType: {
      std::string path;
      return GetAliasPath(dataRef, &path);
    }
    case HandleDataHandlerSubType: {
      Handle h;
      return GetHandleDataRefHandle(dataRef, &h);
    }
    case PointerDataHandlerSubType: {
      PointerDataRefRecord r;
      return GetPointerDataRefRecord(dataRef, &r);
    }
    default:
      return paramErr;
  }
}

void DisposeDataRef(Handle dataRef) { DisposeHandle(dataRef); }

}  // namespace media
