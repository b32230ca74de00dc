// The network tests talk to archives that they start themselves, on the loopback interface
// only. Where the system allows it, this test program runs in a network of its own (a new user
// and network namespace holding nothing but its own loopback interface), before main starts
// any thread: the archives it starts can be reached by nothing else, and nothing else by them.
// Elsewhere the archives listen on ports of their own and are addressed as 127.0.0.1 only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_peers.h"

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool BringLoopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(s);
  return ok;
}

// Only the user namespace first: a network namespace is entered only once it can be set up,
// so that a failure leaves the program on the system's own loopback rather than on none.
// OSTREL_TEST_HOST_LOOPBACK=1 keeps the program on the system's loopback, as where namespaces
// are not allowed.
bool EnterPrivateNetwork() {
  if (std::getenv("OSTREL_TEST_HOST_LOOPBACK") != nullptr) return false;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map",
                     std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return BringLoopbackUp();
}

const bool kPrivateNetwork = EnterPrivateNetwork();

}  // namespace

namespace nettest {
bool InPrivateNetwork() { return kPrivateNetwork; }
}  // namespace nettest

TEST(LoopbackNetwork, TheArchivesAreReachedOnTheLoopbackInterfaceOnly) {
  if (nettest::InPrivateNetwork()) {
    // The only interface is the loopback one.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ifreq ifr{};
    ifr.ifr_ifindex = 2;
    EXPECT_NE(::ioctl(s, SIOCGIFNAME, &ifr), 0) << "a second interface: " << ifr.ifr_name;
    ::close(s);
  } else {
    RecordProperty("network", "the system's loopback interface (no private network here)");
    std::fprintf(stderr,
                 "note: no private network namespace here; the test archives listen on free "
                 "ports and are addressed as 127.0.0.1\n");
  }
  EXPECT_GT(nettest::FreeLoopbackPort(), 1024);
}
