// The program that reads lsmedia's standard output in a pipeline, as the
// terminal box sees it: found through /proc by the pipe it reads, and given
// the time to print what it was given before a box shows.
// SPDX-License-Identifier: MIT
#include "ttyreaders.h"

#include "base/procstat.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The start of a small file of /proc (its first 511 bytes).
std::string ProcText(const std::string& path)
{
    char rgb[512];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t cb = fd >= 0 ? read(fd, rgb, sizeof(rgb) - 1) : -1;
    if (fd >= 0)
        close(fd);
    return cb > 0 ? std::string(rgb, static_cast<size_t>(cb)) : std::string();
}

// Whether the processes of this job that read the pipe `ino` are all
// asleep (waiting for more, or for the terminal), stopped or gone: none is
// still printing what it read. Those outside the job are not looked at.
bool ReadersAsleep(ino_t ino)
{
    std::vector<pid_t> pids;
    if (!ListProcesses(pids))
        return true;
    const std::string target = "pipe:[" + std::to_string(ino) + "]";
    for (pid_t pid : pids) {
        if (pid == getpid())
            continue;
        const std::string number = std::to_string(pid);
        const std::string dir = "/proc/" + number;
        ProcessStat stat;
        if (!ReadProcessStat(number.c_str(), stat) || stat.pgrp != getpgrp() ||
            stat.chState == 'S' || stat.chState == 'T' || stat.chState == 't' ||
            stat.chState == 'Z' || stat.chState == 'X')
            continue;
        // A reader holds the pipe among its first descriptors (its standard
        // input, where a shell's pipeline puts it): the first 64 are looked
        // at, so that a process with thousands open costs no more.
        for (int fd = 0; fd < 64; fd++) {
            char szLink[64];
            const std::string name = std::to_string(fd);
            ssize_t cch = readlink((dir + "/fd/" + name).c_str(), szLink, sizeof(szLink));
            if (cch <= 0 || std::string(szLink, static_cast<size_t>(cch)) != target)
                continue;
            // The end it holds: "flags:\t0100000" and the like, in octal.
            std::string info = ProcText(dir + "/fdinfo/" + name);
            size_t iFlags = info.find("flags:");
            unsigned long nFlags = iFlags == std::string::npos
                                       ? O_WRONLY
                                       : strtoul(info.c_str() + iFlags + 6, nullptr, 8);
            if ((nFlags & O_ACCMODE) != O_WRONLY)
                return false;  // a reader, at work
        }
    }
    return true;
}

}  // namespace

// Whether the program that reads standard output may be writing to the
// terminal while the box is up (`lsmedia | grep video`, `| tee listing`,
// `| less`): the box is then printed as plain lines. Whatever that program
// writes meanwhile comes before or after them, on the user's own screen,
// where it stays: drawn in place, on the alternate screen or at a cursor
// the two programs share, the box and those lines would overwrite one
// another. A file or /dev/null has no such reader.
bool AReaderMayShareTheTerminal()
{
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Gives a reader of standard output that is still printing what the run
// wrote before the box the time to finish (lines that the pipe still
// holds, or that it has read and not yet printed), so that the box comes
// after them and is not scrolled away at once. A reader that has stopped
// reading (a pager with its screen full) is not waited for, nor one that
// reads on for more than two seconds.
void LetTheReaderCatchUp()
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    int cbLast = -1;
    int cIdle = 0;
    for (int i = 0; i < 200 && cIdle < 10; i++) {
        int cb = 0;
        if (ioctl(STDOUT_FILENO, FIONREAD, &cb) != 0)
            return;
        if (cb <= 0 && ReadersAsleep(st.st_ino))
            return;
        cIdle = cb > 0 && cb == cbLast ? cIdle + 1 : 0;
        cbLast = cb;
        poll(nullptr, 0, 10);
    }
}
