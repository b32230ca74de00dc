/*
 * Offers the classic Mac file calls on top of POSIX files. Opening a file puts its descriptor,
 * path and position into a shared table under a small reference number, and the later calls look
 * that number up. One mutex guards the table and is held during reads and writes too, so
 * operations on open files run one at a time. The position is kept in the table and passed to each
 * read or write, so the descriptor's own offset plays no part. System errors are translated to the
 * Mac codes in one place.
 */
#include "media/Files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace media {
namespace {

// The mark is the file position, in bytes from the start. canWrite records how the file was really
// opened, which can be less than was asked for.
struct OpenFile {
  int fd = -1;
  bool canWrite = false;
  int64_t mark = 0;
  std::string path;
};

// Guards both the table and the last number given out. It isn't recursive, so a function holding
// it must not call another one here that locks it.
std::mutex gFilesMutex;
std::map<int16_t, OpenFile> gOpenFiles;
int16_t gLastRefNum = 0;

OSErr FromErrno(int e) {
  switch (e) {
    case ENOENT:
      return fnfErr;
    case ENOTDIR:
      return dirNFErr;
    case EACCES:
    case EPERM:
      return permErr;
    case EEXIST:
      return dupFNErr;
    case ENOSPC:
    case EDQUOT:
      return dskFulErr;
    case EROFS:
      return wPrErr;
    case EISDIR:
      return notAFileErr;
    case ENAMETOOLONG:
      return bdNamErr;
    case EMFILE:
    case ENFILE:
      return tmfoErr;
    case ENOTEMPTY:
    case EBUSY:
      return fBsyErr;
    case EFBIG:
      return dskFulErr;
    default:
      return ioErr;
  }
}

// A zero byte inside the path would end it early in the system calls, which would then act on a
// different file.
bool UsablePath(std::string_view path) {
  return !path.empty() && path.find('\0') == std::string_view::npos;
}

// The caller must hold gFilesMutex, and go on holding it while using the pointer, since FSClose
// erases the entry.
OpenFile* Find(int16_t refNum) {
  auto it = gOpenFiles.find(refNum);
  return it == gOpenFiles.end() ? nullptr : &it->second;
}

int64_t FileLength(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

// There are two useful results: noErr for something that exists, and fnfErr with the path still
// filled in for a new name in an existing folder, ready for creating. Other errors leave the path
// empty.
OSErr NativePathNameToFSSpec(std::string_view path, FSSpec* spec) {
  if (spec == nullptr) return paramErr;
  spec->path.clear();
  if (!UsablePath(path)) return paramErr;
  std::string p(path);
  // A trailing separator names the folder itself.
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  if (stat(p.c_str(), &st) == 0) {
    spec->path = p;
    return noErr;
  }
  const int e = errno;
  if (e != ENOENT) return FromErrno(e);
  const size_t slash = p.rfind('/');
  // "a.mov" has the parent ".", "/a.mov" has "/", and "/x/a.mov" has "/x".
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
  spec->path = p;
  return fnfErr;
}

OSErr FSSpecToNativePathName(const FSSpec& spec, std::string* path) {
  if (path == nullptr) return paramErr;
  path->clear();
  if (!UsablePath(spec.path)) return paramErr;
  *path = spec.path;
  return noErr;
}

bool FSpExists(const FSSpec& spec) {
  struct stat st {};
  return UsablePath(spec.path) && stat(spec.path.c_str(), &st) == 0;
}

namespace {

OSErr CreateWithMode(const FSSpec& spec, mode_t mode) {
  if (!UsablePath(spec.path)) return paramErr;
  // O_EXCL makes the test for an existing file and the creation one step, so an existing file is
  // left alone and reported as dupFNErr.
  const int fd = ::open(spec.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return FromErrno(errno);
  ::close(fd);
  return noErr;
}

}  // namespace

OSErr FSpCreate(const FSSpec& spec, FourCC creator, FourCC fileType, int16_t scriptTag) {
  return CreateWithMode(spec, 0644);
}

// Only the owner may read or write the file, from the moment it exists.
OSErr FSpCreatePrivate(const FSSpec& spec) { return CreateWithMode(spec, 0600); }

OSErr FSpDelete(const FSSpec& spec) {
  if (!UsablePath(spec.path)) return paramErr;
  {
    // The lock ends with this block. A file counts as busy when its path text equals the one given
    // at opening.
    std::lock_guard lock(gFilesMutex);
    for (const auto& [ref, file] : gOpenFiles) {
      if (file.path == spec.path) return fBsyErr;
    }
  }
  struct stat st {};
  // lstat doesn't follow a symbolic link, so the link itself is removed and not its target. A
  // folder must be empty: ENOTEMPTY comes back as fBsyErr.
  if (lstat(spec.path.c_str(), &st) != 0) return FromErrno(errno);
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(spec.path.c_str()) : ::unlink(spec.path.c_str());
  return rc == 0 ? noErr : FromErrno(errno);
}

OSErr FSpOpenDF(const FSSpec& spec, int8_t permission, int16_t* refNum) {
  if (refNum == nullptr) return paramErr;
  *refNum = 0;
  if (!UsablePath(spec.path)) return paramErr;
  int flags = 0;
  switch (permission) {
    case fsCurPerm:
    case fsRdWrPerm:
    case fsWrPerm:
      flags = O_RDWR;
      break;
    case fsRdPerm:
      flags = O_RDONLY;
      break;
    default:
      return paramErr;
  }
  struct stat st {};
  if (stat(spec.path.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return notAFileErr;
  int fd = ::open(spec.path.c_str(), flags | O_CLOEXEC);
  bool canWrite = flags == O_RDWR;
  // Only fsCurPerm settles for reading when writing is refused; a caller who asked for write
  // access gets the error instead.
  if (fd < 0 && permission == fsCurPerm && (errno == EACCES || errno == EROFS)) {
    fd = ::open(spec.path.c_str(), O_RDONLY | O_CLOEXEC);
    canWrite = false;
  }
  if (fd < 0) return FromErrno(errno);

  std::lock_guard lock(gFilesMutex);
  // Also guarantees that the search below ends, since it would loop forever with all 32767 numbers
  // taken.
  if (gOpenFiles.size() >= static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
    ::close(fd);
    return tmfoErr;
  }
  int16_t next = gLastRefNum;
  // Numbers run on from the last one and wrap from 32767 to 1, skipping those in use. A closed
  // number is thus not reused at once, and 0 stays free to mean no file.
  do {
    next = next == std::numeric_limits<int16_t>::max() ? 1 : static_cast<int16_t>(next + 1);
  } while (gOpenFiles.count(next) != 0);
  gLastRefNum = next;
  gOpenFiles[next] = OpenFile{fd, canWrite, 0, spec.path};
  *refNum = next;
  return noErr;
}

OSErr FSClose(int16_t refNum) {
  std::lock_guard lock(gFilesMutex);
  auto it = gOpenFiles.find(refNum);
  if (it == gOpenFiles.end()) return rfNumErr;
  const int rc = ::close(it->second.fd);
  // The entry goes even if close reported an error: Linux has released the descriptor by then, and
  // its number may soon belong to another file.
  gOpenFiles.erase(it);
  return rc == 0 ? noErr : ioErr;
}

// The mapping doesn't depend on the descriptor, so a view stays usable after FSClose until it is
// destroyed.
FileView::~FileView() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

OSErr FSMakeFileView(int16_t refNum, int64_t offset, int64_t size,
                     std::unique_ptr<FileView>* view) {
  if (view == nullptr) return paramErr;
  view->reset();
  if (offset < 0 || size <= 0) return paramErr;
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  const int64_t length = FileLength(f->fd);
  if (length < 0) return ioErr;
  // Written as a subtraction because offset + size could overflow.
  if (offset > length || size > length - offset) return eofErr;
  // The mapping starts at the page holding `offset`.
  static const int64_t page = std::max<int64_t>(::sysconf(_SC_PAGESIZE), 1);
  // mmap needs a page-aligned start. With 4096-byte pages, offset 5000 and size 100, the mapping
  // starts at 4096 and spans 904 + 100 = 1004 bytes, and the view's data begins 904 bytes in.
  const int64_t start = offset - offset % page;
  const auto mappingSize = static_cast<size_t>(offset - start + size);
  // Filled in now, so that reading through the view takes no page faults.
  void* mapping = ::mmap(nullptr, mappingSize, PROT_READ, MAP_SHARED | MAP_POPULATE, f->fd,
                         static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return memFullErr;
  view->reset(new (std::nothrow) FileView(
      mapping, mappingSize, static_cast<const uint8_t*>(mapping) + (offset - start), size));
  // From here the view owns the mapping; if it couldn't be allocated, the mapping has to be
  // released by hand.
  if (*view == nullptr) {
    ::munmap(mapping, mappingSize);
    return memFullErr;
  }
  return noErr;
}

OSErr FSReadAt(int16_t refNum, int64_t offset, int64_t* count, void* buffer) {
  if (count == nullptr) return paramErr;
  if (offset < 0) {
    *count = 0;
    return posErr;
  }
  {
    std::lock_guard lock(gFilesMutex);
    OpenFile* f = Find(refNum);
    if (f == nullptr) {
      *count = 0;
      return rfNumErr;
    }
    // Set under the lock, which is released before FSRead takes the same mutex. The offset isn't
    // checked against the length: at or past the end, a nonempty read gives eofErr and a count of
    // 0.
    f->mark = offset;
  }
  return FSRead(refNum, count, buffer);
}

OSErr FSRead(int16_t refNum, int64_t* count, void* buffer) {
  if (count == nullptr) return paramErr;
  const int64_t wanted = *count;
  *count = 0;
  if (wanted < 0 || (wanted > 0 && buffer == nullptr)) return paramErr;
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  int64_t done = 0;
  // One pread may deliver less than asked, so it repeats until the request is filled or the file
  // ends. An interrupted call is simply tried again.
  while (done < wanted) {
    const ssize_t n = ::pread(f->fd, static_cast<char*>(buffer) + done,
                              static_cast<size_t>(wanted - done), f->mark + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      f->mark += done;
      *count = done;
      return ioErr;
    }
    if (n == 0) break;
    done += n;
  }
  f->mark += done;
  *count = done;
  // With 60 bytes left and 100 wanted, the count is 60, the mark stands at the end and the result
  // is eofErr.
  return done < wanted ? eofErr : noErr;
}

OSErr FSWrite(int16_t refNum, int64_t* count, const void* buffer) {
  if (count == nullptr) return paramErr;
  const int64_t wanted = *count;
  *count = 0;
  if (wanted < 0 || (wanted > 0 && buffer == nullptr)) return paramErr;
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  if (!f->canWrite) return wrPermErr;
  int64_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::pwrite(f->fd, static_cast<const char*>(buffer) + done,
                               static_cast<size_t>(wanted - done), f->mark + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes written before the failure still count: mark and count both show how far it got.
      f->mark += done;
      *count = done;
      return FromErrno(errno);
    }
    done += n;
  }
  f->mark += done;
  *count = done;
  return noErr;
}

OSErr SetFPos(int16_t refNum, int16_t posMode, int64_t posOff) {
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  const int64_t length = FileLength(f->fd);
  if (length < 0) return ioErr;
  int64_t base = 0;
  switch (posMode) {
    // The offset is ignored in this mode, and the mark stays where it is.
    case fsAtMark:
      return noErr;
    case fsFromStart:
      base = 0;
      break;
    case fsFromLEOF:
      base = length;
      break;
    case fsFromMark:
      base = f->mark;
      break;
    default:
      return paramErr;
  }
  // Checked before adding. From a base of 10, an offset of -11 would land before the start, so it
  // gives posErr and leaves the mark alone.
  if ((posOff < 0 && base < -posOff) ||
      (posOff > 0 && base > std::numeric_limits<int64_t>::max() - posOff)) {
    return posErr;
  }
  const int64_t target = base + posOff;
  if (target > length) {
    // A target past the end still moves the mark, to the end: 150 in a 100-byte file leaves it at
    // 100.
    f->mark = length;
    return eofErr;
  }
  f->mark = target;
  return noErr;
}

OSErr GetFPos(int16_t refNum, int64_t* filePos) {
  if (filePos == nullptr) return paramErr;
  *filePos = 0;
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  *filePos = f->mark;
  return noErr;
}

OSErr GetEOF(int16_t refNum, int64_t* logEOF) {
  if (logEOF == nullptr) return paramErr;
  *logEOF = 0;
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  const int64_t length = FileLength(f->fd);
  if (length < 0) return ioErr;
  *logEOF = length;
  return noErr;
}

OSErr SetEOF(int16_t refNum, int64_t logEOF) {
  if (logEOF < 0) return paramErr;
  std::lock_guard lock(gFilesMutex);
  OpenFile* f = Find(refNum);
  if (f == nullptr) return rfNumErr;
  if (!f->canWrite) return wrPermErr;
  if (::ftruncate(f->fd, static_cast<off_t>(logEOF)) != 0) return FromErrno(errno);
  // Shortening pulls the mark back to the new end; lengthening leaves it and fills the new part
  // with zeros.
  if (f->mark > logEOF) f->mark = logEOF;
  return noErr;
}

OSErr FSpGetFileDates(const FSSpec& spec, int64_t* created, int64_t* modified) {
  if (created == nullptr || modified == nullptr || spec.IsEmpty()) return paramErr;
  *created = -1;
  *modified = -1;
  struct statx sx {};
  if (statx(AT_FDCWD, spec.path.c_str(), 0, STATX_MTIME | STATX_BTIME, &sx) != 0)
    return FromErrno(errno);
  *modified = sx.stx_mtime.tv_sec;
  // Not every file system records a creation time; without one, created stays -1 and the call
  // still succeeds.
  if ((sx.stx_mask & STATX_BTIME) != 0) *created = sx.stx_btime.tv_sec;
  return noErr;
}

}  // namespace media
