// The controlling terminal's hang-up. The handler decides on the spot, with
// async-signal-safe calls only, whether the terminal has gone: the hang-up
// takes the terminal from every process of its session before the kernel
// sends SIGHUP (and long before a shell passes it on), so that /dev/tty no
// longer opens. No descriptor is kept open on the terminal for it: a run
// with few descriptors left needs its last one for the box.
// SPDX-License-Identifier: MIT
#include "hangup.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void OnHangUp(int sig)
{
    int errnoSaved = errno;
    if (!ControllingTerminalGone()) {
        // `kill -HUP` with the terminal there: the run ends as SIGHUP ends it.
        RaiseAtItsDefault(sig);
    }
    errno = errnoSaved;
}

}  // namespace

bool TerminalHungUp(int fd)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    return fd >= 0 && poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP) != 0;
}

bool ControllingTerminalGone()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        bool fGone = TerminalHungUp(fd);
        close(fd);
        return fGone;
    }
    if (errno == ENXIO || errno == EIO)
        return true;
    // No descriptor left to ask with: a standard descriptor that was open
    // on the terminal is hung up with it (a pipe at its end says POLLHUP
    // too, but is no character device). Where none was, it cannot be told,
    // and SIGHUP ends the run as it would without this handler.
    for (int fdStd = 0; fdStd <= 2; fdStd++) {
        struct stat st;
        if (fstat(fdStd, &st) == 0 && S_ISCHR(st.st_mode) && TerminalHungUp(fdStd))
            return true;
    }
    return false;
}

void OutliveTheTerminal()
{
    struct sigaction saOld;
    if (sigaction(SIGHUP, nullptr, &saOld) != 0 || saOld.sa_handler != SIG_DFL ||
        (saOld.sa_flags & SA_SIGINFO) != 0)
        return;
    // No controlling terminal: nothing to hang up. Without a descriptor to
    // ask with, a standard descriptor on a terminal says there is one.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
    else if ((errno != EMFILE && errno != ENFILE) || (!isatty(0) && !isatty(1) && !isatty(2)))
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnHangUp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

bool IsOutlivingHandler(const struct sigaction& sa)
{
    return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == OnHangUp;
}

void RaiseAtItsDefault(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    signal(sig, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}
