#pragma once
// File specifications and files. A specification carries a native path ('/' separators); files
// are reached through small positive reference numbers, each with its own position (mark).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/MediaTypes.h"

namespace media {

// A file or folder. All zero (an empty path) means no file.
struct FSSpec {
  std::string path;

  bool IsEmpty() const { return path.empty(); }
  friend bool operator==(const FSSpec&, const FSSpec&) = default;
};

// Open permissions.
constexpr int8_t fsCurPerm = 0;  // read-write when allowed, else read only
constexpr int8_t fsRdPerm = 1;
constexpr int8_t fsWrPerm = 2;
constexpr int8_t fsRdWrPerm = 3;

// Position modes of SetFPos.
constexpr int16_t fsAtMark = 0;
constexpr int16_t fsFromStart = 1;
constexpr int16_t fsFromLEOF = 2;
constexpr int16_t fsFromMark = 3;

// Makes a specification of `path`. The file specification is filled whenever the path is usable,
// and the result then says whether something exists there: noErr, or fnfErr for a file that
// can still be created. paramErr for an empty path or one holding a NUL; dirNFErr when the
// folder above it does not exist.
[[nodiscard]] OSErr NativePathNameToFSSpec(std::string_view path, FSSpec* spec);
// The native path of a specification; paramErr (and an empty path) for an empty one.
[[nodiscard]] OSErr FSSpecToNativePathName(const FSSpec& spec, std::string* path);
bool FSpExists(const FSSpec& spec);

// Creates an empty file; dupFNErr when something of that name exists. The creator and file
// type are not kept: the platform has no place for them.
[[nodiscard]] OSErr FSpCreate(const FSSpec& spec, FourCC creator, FourCC fileType,
                              int16_t scriptTag);
// The same for a file only its owner may read or write (mode 0600): the program's own
// temporary files, which hold patients' pictures.
[[nodiscard]] OSErr FSpCreatePrivate(const FSSpec& spec);
// Deletes a file or an empty folder. fBsyErr for a file open here or a folder that is not
// empty.
[[nodiscard]] OSErr FSpDelete(const FSSpec& spec);

// Opens the file's data. fnfErr when it does not exist, notAFileErr for a folder, permErr
// when the permission is refused.
[[nodiscard]] OSErr FSpOpenDF(const FSSpec& spec, int8_t permission, int16_t* refNum);
[[nodiscard]] OSErr FSClose(int16_t refNum);

// Reads up to *count bytes at the mark and advances it; *count becomes the bytes read. Fewer
// bytes than asked (the end of the file reached) gives eofErr.
[[nodiscard]] OSErr FSRead(int16_t refNum, int64_t* count, void* buffer);
// Reads `*count` bytes from `offset` and leaves the mark after them, as SetFPos from the start and
// FSRead together would, without asking the file for its length first; eofErr past the end.
[[nodiscard]] OSErr FSReadAt(int16_t refNum, int64_t offset, int64_t* count, void* buffer);
// Writes *count bytes at the mark, extending the file as needed; wrPermErr for a file opened
// for reading only.
[[nodiscard]] OSErr FSWrite(int16_t refNum, int64_t* count, const void* buffer);
// Moves the mark. A position before the start gives posErr (the mark is unchanged); one past
// the end gives eofErr with the mark at the end.
[[nodiscard]] OSErr SetFPos(int16_t refNum, int16_t posMode, int64_t posOff);
[[nodiscard]] OSErr GetFPos(int16_t refNum, int64_t* filePos);
[[nodiscard]] OSErr GetEOF(int16_t refNum, int64_t* logEOF);
// Sets the length (cutting or zero-extending); the mark is kept inside the new length.
[[nodiscard]] OSErr SetEOF(int16_t refNum, int64_t logEOF);

// A read-only view of part of a file's data in memory, valid until the view is destroyed, also
// after the file is closed. What is later written to that part of the file shows through it.
// The file must not be cut shorter than the part while the view lasts.
class FileView {
 public:
  FileView(void* mapping, size_t mappingSize, const uint8_t* data, int64_t size)
      : mapping_(mapping), mappingSize_(mappingSize), data_(data), size_(size) {}
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }

 private:
  void* mapping_;
  size_t mappingSize_;
  const uint8_t* data_;
  int64_t size_;
};

// A view of `size` bytes from `offset` of an open file; eofErr when the file is shorter,
// memFullErr when the system gives no view.
[[nodiscard]] OSErr FSMakeFileView(int16_t refNum, int64_t offset, int64_t size,
                                   std::unique_ptr<FileView>* view);

// When the file was made and last changed, in seconds since 1970 (UTC). A file system that does
// not keep the birth time answers -1 for `created`.
[[nodiscard]] OSErr FSpGetFileDates(const FSSpec& spec, int64_t* created, int64_t* modified);

}  // namespace media
