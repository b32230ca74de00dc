/*
 * Turns mount table text into lists of mount points and tells which came and went between two
 * readings. Each Poll that can open the table parses the whole of it, compares the result with the
 * list kept from the previous reading, if there was one, and keeps the new list in its place.
 */
#include "sys/MountTable.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace sys {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank; \000 and values from \400 up stay as written.
      if (value > 0 && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> ParseMountPoints(const std::string& table) {
  std::vector<std::string> points;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point;
    if (!(fields >> device >> point) || device[0] == '#') continue;
    points.push_back(Unescape(point));
  }
  return points;
}

MountChanges CompareMountPoints(const std::vector<std::string>& before,
                                const std::vector<std::string>& after) {
  // The sets give set_difference the sorted input it requires and fold a point listed twice into
  // one, so losing one of two stacked mounts shows no change.
  const std::set<std::string> was(before.begin(), before.end());
  const std::set<std::string> is(after.begin(), after.end());
  MountChanges changes;
  std::set_difference(is.begin(), is.end(), was.begin(), was.end(),
                      std::back_inserter(changes.added));
  std::set_difference(was.begin(), was.end(), is.begin(), is.end(),
                      std::back_inserter(changes.removed));
  return changes;
}

MountWatcher::MountWatcher(std::string tablePath) : tablePath_(std::move(tablePath)) {}

MountChanges MountWatcher::Poll() {
  std::ifstream in(tablePath_);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::string> now = ParseMountPoints(text.str());
  MountChanges changes;
  if (primed_) changes = CompareMountPoints(current_, now);
  current_ = std::move(now);
  primed_ = true;
  return changes;
}

}  // namespace sys
