/*
 * Checks that the second field of each mount table line is read as a mount point, and that a
 * watcher reports the differences between successive readings of a table file.
 */
#include "sys/MountTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

TEST(MountTable, MountPointsWithEscapesUndone) {
  // The table itself holds \040 and \134, octal for a blank and a backslash. \04 lacks a digit and
  // stays as it is; the empty line, the single field and the comment yield nothing.
  const std::string table =
      "proc /proc proc rw,nosuid 0 0\n"
      "/dev/sr0 /media/user/CT\\040STUDY iso9660 ro 0 0\n"
      "/dev/sdb1 /mnt/a\\134b vfat rw 0 0\n"
      "/dev/sdc1 /mnt/short\\04 vfat rw 0 0\n"
      "\n"
      "lonely\n"
      "# comment /x\n";
  const std::vector<std::string> expected = {"/proc", "/media/user/CT STUDY", "/mnt/a\\b",
                                             "/mnt/short\\04"};
  EXPECT_EQ(sys::ParseMountPoints(table), expected);
}

TEST(MountTable, WatcherReportsArrivalsAndRemovalsAfterItsFirstReading) {
  char name[] = "/tmp/mountsXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  auto write = [&](const std::string& text) { std::ofstream(name, std::ios::trunc) << text; };
  write("a / ext4 rw 0 0\nb /media/old vfat rw 0 0\n");
  sys::MountWatcher watcher(name);
  // The first reading only sets the baseline, so /media/old is not reported as added.
  sys::MountChanges first = watcher.Poll();
  EXPECT_TRUE(first.added.empty());
  EXPECT_TRUE(first.removed.empty());
  write("a / ext4 rw 0 0\nc /media/cd iso9660 ro 0 0\n");
  sys::MountChanges second = watcher.Poll();
  EXPECT_EQ(second.added, std::vector<std::string>{"/media/cd"});
  EXPECT_EQ(second.removed, std::vector<std::string>{"/media/old"});
  EXPECT_TRUE(watcher.Poll().added.empty());
  std::remove(name);
  // An unreadable table changes nothing.
  EXPECT_TRUE(watcher.Poll().removed.empty());
}
