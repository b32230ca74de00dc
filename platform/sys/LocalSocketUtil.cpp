/*
 * Builds Unix socket addresses from filesystem paths and asks the kernel which user holds the
 * other end of a connection.
 */
#include "sys/LocalSocketUtil.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace sys {

bool MakeUnixAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.find('\0') != std::string::npos ||
      path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // The length counts the closing zero that the memset left: a 9-byte path gives the offset of
  // sun_path plus 10.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return false;
  }
  return credentials.uid == geteuid();
}

}  // namespace sys
