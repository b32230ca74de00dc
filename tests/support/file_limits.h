#pragma once
// Test helpers for writes that fail as they would on a full disk: a file-size limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails with EFBIG instead of ending
// the process). Works as root and in containers, unlike a read-only folder or a full disk.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testdata {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

// File access checks of this thread as another user's (nobody) until Restore(), so that a
// folder's mode refuses writing even to root; the folders given are opened to others for
// reading first. For a user other than root the checks stay the user's own, and the mode of a
// folder refuses the owner as well.
class WritingAsAnotherUser {
 public:
  explicit WritingAsAnotherUser(const std::vector<std::string>& readable) {
    for (const std::string& folder : readable) chmod(folder.c_str(), 0755);
    if (geteuid() != 0) return;
    setfsgid(65534);
    setfsuid(65534);
    active_ = true;
  }
  ~WritingAsAnotherUser() { Restore(); }
  WritingAsAnotherUser(const WritingAsAnotherUser&) = delete;
  WritingAsAnotherUser& operator=(const WritingAsAnotherUser&) = delete;
  void Restore() {
    if (!active_) return;
    setfsuid(0);
    setfsgid(0);
    active_ = false;
  }

 private:
  bool active_ = false;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace testdata
