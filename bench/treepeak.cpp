// Runs a command and prints the peak resident set, in KiB, of it and of every
// process it leaves behind, summed: lsmedia's workers outlive its main
// process by a moment, and a process's own peak leaves them out. Pages that
// the processes share (the libraries, what a fork leaves in common) count
// once in each, so the sum is an upper bound.
// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND...\n", argv[0]);
        return 2;
    }
    // Whatever the command leaves behind is handed to this process.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid == 0) {
        int fdNull = open("/dev/null", O_RDWR);
        dup2(fdNull, 0);
        dup2(fdNull, 1);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0)
        return 1;
    long kibSum = 0;
    while (true) {
        struct rusage usage;
        pid_t pidEnded = wait4(-1, nullptr, 0, &usage);
        if (pidEnded > 0)
            kibSum += usage.ru_maxrss;
        else if (errno != EINTR)
            break;
    }
    printf("%ld\n", kibSum);
    return 0;
}
