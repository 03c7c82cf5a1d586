// Runs a command and prints the peak resident set, in KiB, of it and of every
// process it leaves behind, summed: lsmedia's workers outlive its main
// process by a moment, and a process's own peak leaves them out. Pages that
// the processes share (the libraries, what a fork leaves in common) count
// once in each, so the sum is an upper bound. With --cpu first, it prints
// instead the CPU time (user and system, in microseconds) of every process
// of the run, each counted once: those the command waited for, and those
// handed to this process.
// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

int main(int argc, char* argv[])
{
    bool fCpu = argc > 1 && std::string(argv[1]) == "--cpu";
    if (fCpu) {
        argv++;
        argc--;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: %s [--cpu] COMMAND...\n", argv[0]);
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
    if (fCpu) {
        struct rusage usage;
        getrusage(RUSAGE_CHILDREN, &usage);
        auto Micros = [](const struct timeval& tv) { return tv.tv_sec * 1000000L + tv.tv_usec; };
        printf("%ld\n", Micros(usage.ru_utime) + Micros(usage.ru_stime));
        return 0;
    }
    printf("%ld\n", kibSum);
    return 0;
}
