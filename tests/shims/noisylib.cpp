// A library of the program's own process that writes to the error stream
// whenever the program writes its listing, as a library that reports on
// stderr does; preloaded into the program by the tests.
// SPDX-License-Identifier: MIT
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* pv, size_t cb)
{
    if (fd == STDOUT_FILENO) {
        const char szWord[] = "lsmedia test library: a word on the error stream\n";
        syscall(SYS_write, STDERR_FILENO, szWord, strlen(szWord));
    }
    return syscall(SYS_write, fd, pv, cb);
}
