#pragma once
// Replacing a file so that a failure never leaves it destroyed: the new content goes to a
// temporary file in the same folder, is flushed to the disk and only then renamed over the old
// one.

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "media/Files.h"
#include "media/MediaTypes.h"

namespace media {

// The code of a failed write, creation or rename of a file given its errno: dskFulErr for a full
// disk or file-size limit, wPrErr when the folder refuses (its mode, a read-only disk), ioErr
// for anything else. A file is written beside its final name, so a refusal comes from the
// folder: told apart from a failing disk, since the user can choose another folder. (Inline:
// the modules that write files have it without the program's copy.)
[[nodiscard]] inline OSErr WriteErrorCode(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dskFulErr;
    case EACCES:
    case EPERM:
    case EROFS:
      return wPrErr;
    default:
      return ioErr;
  }
}

// Writes `size` bytes as the whole content of the file at `path`. Every step is checked (each
// write, the flush to the disk, the close, the rename); on any failure the temporary file is
// removed, the old file stays as it was and the error is answered: -34 when the disk or the
// file-size limit is full, -36 for other failures, -50 for a bad path. A replaced file keeps
// its permission bits (and its owner where the caller may keep it); a new file gets 0666 less
// the umask. A symbolic link is followed: its target is replaced, the link stays.
[[nodiscard]] OSErr WriteFileAtomically(const std::string& path, const void* data, size_t size);
// The same for a file that holds the user's private data: it is made, or left, readable and
// writable by its owner only (0600), whatever its mode was.
[[nodiscard]] OSErr WriteFilePrivately(const std::string& path, const void* data, size_t size);
// The same with the content of the regular file at `source` (not a link), read piece by piece;
// fnfErr when it does not exist, paramErr when it is no regular file.
[[nodiscard]] OSErr CopyFileAtomically(const std::string& source, const std::string& destination);

// Appends bytes to the file being written; answers as WriteFileAtomically does.
using AtomicFileSink = std::function<OSErr(const void* data, size_t size)>;
// The same with content that `fill` produces piece by piece through the sink it is handed; a
// failure answered by `fill` removes the temporary file and is answered. A file that did not
// exist is not flushed to the disk before the rename (an existing one is): nothing is lost if a
// crash leaves it incomplete, and walks that write many new files are not held up by a flush
// per file. `check`, when given, is handed the temporary file's path once it is complete and
// closed: a failure it answers removes the file instead of the rename.
[[nodiscard]] OSErr WriteFileAtomicallyWith(
    const std::string& path, const std::function<OSErr(const AtomicFileSink&)>& fill,
    const std::function<OSErr(const std::string& written)>& check = {});

}  // namespace media
