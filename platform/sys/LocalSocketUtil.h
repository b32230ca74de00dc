#pragma once

// Helpers shared by the two ends of the instance channel.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace sys {

// Fills a Unix socket address for a filesystem path; false when the path is empty, holds a zero
// byte or does not fit.
bool MakeUnixAddress(const std::string& path, sockaddr_un& address, socklen_t& length);

// True when the process at the other end of a connected Unix socket runs as this user.
bool PeerIsThisUser(int fd);

}  // namespace sys
