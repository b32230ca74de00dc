/*
 * Supplies what both ends of the instance channel must agree on: where the socket lies, how a
 * request is laid out in bytes and how a program is recognised by its path. InstanceSocketPath
 * builds on a private folder, tried first in the runtime or temporary place and then in the user's
 * cache. EncodeRequest and DecodeRequest mirror each other, as do MakeSameProgramData and
 * IsSameProgramData, so a change to one needs the same change to the other. The functions share no
 * state and report failure by an empty string, false or a status.
 */
#include "sys/InstanceChannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "media/ByteOrder.h"

namespace sys {

namespace {

// lstat does not follow a link, so a symlink to a good folder fails too. Mode 0700 passes; 0750
// fails for its group bits and 0500 for the missing owner write.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         (st.st_mode & S_IRWXU) == S_IRWXU;
}

}  // namespace

std::string ModulePath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path silently, so a completely filled buffer may hold only a part. It
    // is then doubled and read again, up to 65536 bytes.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // An executable replaced by an update since the start reads as "<path> (deleted)"; it is
      // still the program installed at <path>.
      static constexpr std::string_view kDeleted = " (deleted)";
      struct stat st;
      // The suffix is removed only when no file has the full name, so a program really named that
      // way keeps it.
      if (path.size() > kDeleted.size() && path.ends_with(kDeleted) &&
          lstat(path.c_str(), &st) != 0) {
        path.resize(path.size() - kDeleted.size());
      }
      return path;
    }
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// Makes the folder (mode 0700) when absent; true when it is then a private folder of this user.
bool UsePrivateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits we need; it can never have added any.
    if (chmod(dir.c_str(), 0700) != 0) return false;
  } else if (errno != EEXIST) {
    // An existing entry is no failure yet; the check below decides whether it can be used.
    return false;
  }
  return IsPrivateDirectory(dir);
}

// A relative value counts as unset, since it would mean a different folder for each working
// directory.
std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.cache";
}

}  // namespace

std::string InstanceSocketDirectory() {
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    dir = std::string(runtime) + "/ostrel-viewer";
  } else {
    // The user id keeps the folders of different users apart in the shared /tmp.
    dir = "/tmp/ostrel-viewer-" + std::to_string(geteuid());
  }
  if (UsePrivateFolder(dir)) return dir;
  const std::string cache = CacheFolder();
  if (cache.empty()) return {};
  // The cache folder itself may not exist yet on a fresh account.
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  dir = cache + "/ostrel-viewer-socket";
  return UsePrivateFolder(dir) ? dir : std::string();
}

std::string InstanceSocketPath() {
  std::string dir = InstanceSocketDirectory();
  return dir.empty() ? std::string() : dir + "/instance";
}

// Eight header bytes, then the data. Code 31000 without data gives 18 79 00 00 00 00 00 00 in hex.
// The size is not checked here; the receiver refuses more than kMaxRequestBytes.
std::vector<uint8_t> EncodeRequest(const Request& request) {
  std::vector<uint8_t> out;
  out.reserve(8 + request.data.size());
  media::AppendLE32(out, request.code);
  media::AppendLE32(out, static_cast<uint32_t>(request.data.size()));
  out.insert(out.end(), request.data.begin(), request.data.end());
  return out;
}

DecodeStatus DecodeRequest(const uint8_t* p, size_t n, Request& out, size_t& consumed) {
  if (p == nullptr || n < 8) return DecodeStatus::NeedMore;
  const uint32_t code = media::GetLE32(p);
  const uint32_t length = media::GetLE32(p + 4);
  // Tested before completeness, so an oversized request is refused from its header alone, without
  // buffering its data.
  if (length > kMaxRequestBytes) return DecodeStatus::Malformed;
  // n is at least 8 here, so the subtraction cannot wrap. With length 5, 12 bytes need more and 13
  // are complete; bytes beyond that belong to the next request.
  if (n - 8 < length) return DecodeStatus::NeedMore;
  out.code = code;
  out.data.assign(p + 8, p + 8 + length);
  consumed = 8 + size_t{length};
  return DecodeStatus::Ok;
}

std::vector<uint8_t> MakeSameProgramData(const std::string& modulePath) {
  std::vector<uint8_t> data(modulePath.begin(), modulePath.end());
  // A 20-byte path fills 260 bytes and a 300-byte path takes 301, so a zero always follows the
  // path.
  data.resize(std::max(kSameProgramBufferBytes, modulePath.size() + 1), 0);
  return data;
}

bool IsSameProgramData(const std::vector<uint8_t>& data, const std::string& modulePath) {
  if (modulePath.empty() || data.empty()) return false;
  // The search stays within the data, which comes from the peer and may lack a zero.
  const void* nul = std::memchr(data.data(), 0, data.size());
  if (nul == nullptr) return false;
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data.data());
  return length == modulePath.size() && std::memcmp(data.data(), modulePath.data(), length) == 0;
}

std::string JoinCommandLine(int argc, char** argv) {
  std::string line;
  if (argv == nullptr) return line;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string arg = argv[i];
    if (!first) line += ' ';
    first = false;
    // The quotes keep blanks inside a path from being taken as separators when SplitCommandLine
    // cuts the line, and keep an empty argument visible as "".
    if (arg.empty() || arg.find(' ') != std::string::npos) {
      line += '"';
      line += arg;
      line += '"';
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace sys
