// Writing all of a buffer to a descriptor.
// SPDX-License-Identifier: MIT
#include "writeall.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool WriteAllWith(int fd, const char* pb, size_t cb, bool fSocket)
{
    while (cb > 0) {
        ssize_t n = fSocket ? send(fd, pb, cb, MSG_NOSIGNAL) : write(fd, pb, cb);
        if (n > 0) {
            pb += n;
            cb -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A poll that fails for the moment (EINTR, ENOMEM, EAGAIN) is
            // tried again: the write says whether the reader is gone.
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 && errno != EINTR && errno != ENOMEM && errno != EAGAIN)
                return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* pv, size_t cb)
{
    return WriteAllWith(fd, static_cast<const char*>(pv), cb, false);
}

bool SendAll(int fd, const void* pv, size_t cb)
{
    return WriteAllWith(fd, static_cast<const char*>(pv), cb, true);
}
