/*
 * Checks the system queries against fixed sample text where the parser takes a string, and against
 * the running machine where only loose bounds can be asserted. The samples pin exact results for
 * module paths, os-release text, memory figures and mount tables. The live calls are held to
 * ranges or to being non-empty, so the tests pass on differing hosts. Opening addresses and
 * documents goes through a replaceable opener, which lets a test record the calls without starting
 * a program.
 */
#include "app/zut_SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(SystemInfo, ApplicationNameDropsOnlyAnExeExtension) {
  struct {
    const char* path;
    // The extension match ignores case, and a dot in a folder name does not count: "/a.b/viewer"
    // gives "viewer".
    const char* name;
  } cases[] = {{"C/Viewer.EXE", "Viewer"},
               {"/opt/Viewer.bin", "Viewer.bin"},
               {"/usr/bin/ostrel-viewer", "ostrel-viewer"},
               {"viewer.exe", "viewer"},
               {"/a.b/viewer", "viewer"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ApplicationNameFromModulePath(c.path), c.name) << c.path;
  EXPECT_FALSE(GetApplicationName().empty());
}

TEST(SystemInfo, OsReleaseNames) {
  EXPECT_EQ(OsReleasePrettyName(
                "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(OsReleasePrettyName("NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n"),
            "Fedora 39 (Workstation Edition)");
  // After C++ unescaping the value is 'Quoted \"x\"' in single quotes; both the outer quotes and
  // the backslashes must go.
  EXPECT_EQ(OsReleasePrettyName("PRETTY_NAME='Quoted \\\"x\\\"'\n"), "Quoted \"x\"");
  EXPECT_EQ(OsReleasePrettyName("# nothing\nID=x\n"), "");
  EXPECT_EQ(OsReleasePrettyName(""), "");
  EXPECT_NE(GetSystemVersionName().find("kernel"), std::string::npos);
  // The old text is longer than the answer, so leftover characters would show if the call did not
  // replace the whole string.
  std::string text =
      "stale text that is longer than any answer could be, longer still ............";
  GetWindowsVersionName(text);
  EXPECT_EQ(text, GetSystemVersionName());
}

TEST(SystemInfo, VersionFlagsTakeTheNewerLook) {
  InitSystemFlags();
  EXPECT_TRUE(gThemedPanels);
  EXPECT_TRUE(gWindows7OrLater);
  EXPECT_TRUE(gWindows2000OrLater);
  EXPECT_FALSE(IsWow64());
}

TEST(SystemInfo, UserAndPrivileges) {
  std::string name = GetUserNameString();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 127u);
  int32_t level = GetUserPrivilegeLevel();
  EXPECT_GE(level, 0);
  EXPECT_LE(level, 2);
  // Only root has a known level here; for other users the range 0 to 2 is all that can be
  // asserted.
  if (geteuid() == 0) {
    EXPECT_EQ(level, 2);
  }
}

TEST(SystemInfo, MemInfo) {
  MemoryStatus status;
  ASSERT_TRUE(
      ParseMemInfo("MemTotal:       16384 kB\nMemFree: 10 kB\nMemAvailable:    8192 kB\n", status));
  // MemAvailable wins over MemFree: 8192 kB gives 8388608 bytes, not the 10 kB that are free.
  EXPECT_EQ(status.totalBytes, 16384u * 1024u);
  EXPECT_EQ(status.availableBytes, 8192u * 1024u);
  EXPECT_FALSE(ParseMemInfo("MemFree: 10 kB\n", status));
  // The number has 23 digits and does not fit in 64 bits, so parsing must fail instead of wrapping
  // round.
  EXPECT_FALSE(ParseMemInfo("MemTotal: 99999999999999999999999 kB\n", status));
  EXPECT_GT(GetMemoryStatus().totalBytes, 0u);
}

TEST(SystemInfo, ScreensOfTheOffscreenDisplay) {
  std::vector<ScreenDescription> screens = GetScreenDescriptions();
  ASSERT_FALSE(screens.empty());
  EXPECT_GT(screens[0].width, 0);
  EXPECT_GT(screens[0].height, 0);
}

TEST(SystemInfo, ShellGetsAddressesAndDocuments) {
  std::vector<std::pair<std::string, bool>> opened;
  SetShellOpener([&](const std::string& target, bool local) {
    opened.emplace_back(target, local);
    return true;
  });
  dk_URLHandler handler;
  handler.OpenURL("https://ostrel.example/");
  handler.OpenURL("");  // nothing to open
  EXPECT_TRUE(ShellOpenDocument("/tmp/report ~1.pdf"));
  // The opener holds a reference to the local vector, so it is removed before that vector goes
  // away.
  SetShellOpener({});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], std::make_pair(std::string("https://ostrel.example/"), false));
  EXPECT_EQ(opened[1], std::make_pair(std::string("/tmp/report ~1.pdf"), true));
}

TEST(SystemInfo, SpecialFoldersComeFromTheDesktop) {
  EXPECT_FALSE(GetSpecialFolderPath(SpecialFolder::Home).empty());
  EXPECT_FALSE(GetSpecialFolderPath(SpecialFolder::Temp).empty());
}

TEST(Volumes, MountTableAndNames) {
  std::vector<MountEntry> entries =
      ParseMountTable("/dev/sda1 / ext4 rw 0 0\n/dev/sr0 /media/My\\040Disc iso9660 ro 0 0\nbad\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].mountPoint, "/media/My Disc");
  EXPECT_EQ(entries[1].type, "iso9660");
  dk_Volume disc("/media/My Disc");
  EXPECT_EQ(disc.GetRootPath(), "/media/My Disc/");
  EXPECT_EQ(disc.GetDisplayName(), "My Disc");
  dk_Volume root("/");
  EXPECT_EQ(root.GetRootPath(), "/");
  EXPECT_EQ(root.GetDisplayName(), "/");
  dk_Volume none("");
  EXPECT_EQ(none.GetRootPath(), "");
  EXPECT_EQ(MountPointOf("/"), "/");
  EXPECT_EQ(MountPointOf("/proc/self").rfind("/proc", 0), 0u);
}

}  // namespace
