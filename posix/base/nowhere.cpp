// A descriptor for what nobody is to see.
// SPDX-License-Identifier: MIT
#include "nowhere.h"

#include <fcntl.h>
#include <unistd.h>

int OpenNowhere(bool fForWriting)
{
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    int rgfd[2];
    if (pipe2(rgfd, O_CLOEXEC) != 0)
        return -1;
    // Writing into a pipe that nobody reads fails (SIGPIPE is ignored);
    // reading from one that nobody writes ends at once.
    close(fForWriting ? rgfd[0] : rgfd[1]);
    return fForWriting ? rgfd[1] : rgfd[0];
}

void PutDevNullOn(int fd)
{
    int fdNowhere = OpenNowhere(fd != STDIN_FILENO);
    if (fdNowhere < 0) {
        close(fd);
        return;
    }
    if (fdNowhere != fd) {
        dup2(fdNowhere, fd);
        close(fdNowhere);
    }
    fcntl(fd, F_SETFD, 0);
}
