// Connecting to a local (Unix) socket.
// SPDX-License-Identifier: MIT
#include "unixsocket.h"

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Builds a local address from the path and connects a stream socket to it, leaving no descriptor
// open on failure.
int ConnectUnixSocket(const std::string& path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return -1;
    memcpy(addr.sun_path, path.data(), path.size());
    // The length leaves out any terminator, since in an abstract name every byte counts: "@abc"
    // gives the offset plus 4.
    socklen_t cb = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path.size());
    if (path[0] == '@')
        addr.sun_path[0] = '\0';
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), cb) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}
