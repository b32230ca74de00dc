#pragma once
// Mounted volumes, read from the system's mount table, and what changed between two readings:
// the Linux form of "a disc was inserted" and "a disc was removed".

#include <string>
#include <vector>

namespace sys {

// The mount points of a mount table's text (fstab form: device, mount point, type, ...), with
// the octal escapes (\040 for a blank) undone; lines without a mount point are skipped.
std::vector<std::string> ParseMountPoints(const std::string& table);

struct MountChanges {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

// Compares two readings of the mount points.
MountChanges CompareMountPoints(const std::vector<std::string>& before,
                                const std::vector<std::string>& after);

// Watches a mount table: the first Poll only takes the current state; later ones answer what
// changed since the previous one. A table that cannot be read is taken as unchanged.
class MountWatcher {
 public:
  explicit MountWatcher(std::string tablePath = "/proc/self/mounts");
  MountChanges Poll();

 private:
  std::string tablePath_;
  bool primed_ = false;
  std::vector<std::string> current_;
};

}  // namespace sys
