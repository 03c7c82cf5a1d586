// What ran out: the program's own definitions of the calls that make
// descriptors and threads, which every library a worker loads reaches before
// the C library's (the program comes first where a library's references are
// bound; its dynamic list exports them). Each passes the call on, and counts,
// in the calling thread, a failure for lack of a resource
// (ForWantOfAResource): a device provider that could not connect to its
// server for want of a descriptor says no more than "no devices", and this
// count is how its probe is told from an empty answer. The main process's own
// calls pass through unchanged. Only the program is linked with this file.
// SPDX-License-Identifier: MIT
#undef _FORTIFY_SOURCE  // the C library's inline open() would be a second definition
#include "resourcewatch.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

thread_local unsigned t_cFailures = 0;

// The result of a call that gives a descriptor, or -1 with errno.
int Noted(int fd)
{
    if (fd < 0 && ForWantOfAResource(errno))
        t_cFailures++;
    return fd;
}

// The C library's own definition of `szName`, looked up at its first use and
// kept in `pfnKept`. No lock guards the look-up: a C++ guard would be held
// across dlsym, which takes the dynamic loader's lock, while a library's
// constructor, run under that lock within dlopen, may call the same function
// on another thread. Two threads that look it up at once keep the same
// address.
template <class Fn>
Fn Next(Fn& pfnKept, const char* szName)
{
    Fn pfn = __atomic_load_n(&pfnKept, __ATOMIC_ACQUIRE);
    if (pfn == nullptr) {
        pfn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, szName));
        __atomic_store_n(&pfnKept, pfn, __ATOMIC_RELEASE);
    }
    return pfn;
}

// Where a call takes a mode only with these flags.
bool TakesMode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// A call that returns its error (0 when it worked), passed on and counted.
template <class Fn, class... Args>
int CountedError(Fn& pfnKept, const char* szName, Args... args)
{
    const Fn pfn = Next<Fn>(pfnKept, szName);
    int nError = pfn != nullptr ? pfn(args...) : ENOSYS;
    if (ForWantOfAResource(nError))
        t_cFailures++;
    return nError;
}

typedef int (*SpawnFn)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                       const posix_spawnattr_t*, char* const*, char* const*);

}  // namespace

extern "C" {

// The count of this thread's failures so far; the worker's probe finds it by
// name (worker/module/probe.cpp).
__attribute__((visibility("default"))) unsigned lsmedia_resource_failures()
{
    return t_cFailures;
}

#define PASS_ON(name, type, ...)                 \
    using Fn = type;                             \
    static Fn s_pfnKept = nullptr;               \
    const Fn s_pfn = Next<Fn>(s_pfnKept, #name); \
    return s_pfn != nullptr ? Noted(s_pfn(__VA_ARGS__)) : (errno = ENOSYS, -1)

int socket(int nDomain, int nType, int nProtocol) __THROW
{
    PASS_ON(socket, int (*)(int, int, int), nDomain, nType, nProtocol);
}

int socketpair(int nDomain, int nType, int nProtocol, int rgfd[2]) __THROW
{
    PASS_ON(socketpair, int (*)(int, int, int, int*), nDomain, nType, nProtocol, rgfd);
}

// EAGAIN there is a socket with no connection waiting.
int accept(int fd, struct sockaddr* pAddr, socklen_t* pcbAddr)
{
    typedef int (*Fn)(int, struct sockaddr*, socklen_t*);
    static Fn s_pfnKept = nullptr;
    const Fn s_pfn = Next<Fn>(s_pfnKept, "accept");
    if (s_pfn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int fdNew = s_pfn(fd, pAddr, pcbAddr);
    return fdNew < 0 && errno == EAGAIN ? fdNew : Noted(fdNew);
}

int accept4(int fd, struct sockaddr* pAddr, socklen_t* pcbAddr, int flags)
{
    typedef int (*Fn)(int, struct sockaddr*, socklen_t*, int);
    static Fn s_pfnKept = nullptr;
    const Fn s_pfn = Next<Fn>(s_pfnKept, "accept4");
    if (s_pfn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int fdNew = s_pfn(fd, pAddr, pcbAddr, flags);
    return fdNew < 0 && errno == EAGAIN ? fdNew : Noted(fdNew);
}

int pipe(int rgfd[2]) __THROW
{
    PASS_ON(pipe, int (*)(int*), rgfd);
}

int pipe2(int rgfd[2], int flags) __THROW
{
    PASS_ON(pipe2, int (*)(int*, int), rgfd, flags);
}

int eventfd(unsigned int nCount, int flags) __THROW
{
    PASS_ON(eventfd, int (*)(unsigned int, int), nCount, flags);
}

int epoll_create(int nSize) __THROW
{
    PASS_ON(epoll_create, int (*)(int), nSize);
}

int epoll_create1(int flags) __THROW
{
    PASS_ON(epoll_create1, int (*)(int), flags);
}

int timerfd_create(clockid_t clock, int flags) __THROW
{
    PASS_ON(timerfd_create, int (*)(clockid_t, int), clock, flags);
}

int signalfd(int fd, const sigset_t* pMask, int flags) __THROW
{
    PASS_ON(signalfd, int (*)(int, const sigset_t*, int), fd, pMask, flags);
}

int memfd_create(const char* szName, unsigned int flags) __THROW
{
    PASS_ON(memfd_create, int (*)(const char*, unsigned int), szName, flags);
}

int dup(int fd) __THROW
{
    PASS_ON(dup, int (*)(int), fd);
}

int dup3(int fd, int fdNew, int flags) __THROW
{
    PASS_ON(dup3, int (*)(int, int, int), fd, fdNew, flags);
}

int open(const char* szPath, int flags, ...)
{
    mode_t mode = 0;
    if (TakesMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    PASS_ON(open, int (*)(const char*, int, ...), szPath, flags, mode);
}

int open64(const char* szPath, int flags, ...)
{
    mode_t mode = 0;
    if (TakesMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    PASS_ON(open64, int (*)(const char*, int, ...), szPath, flags, mode);
}

int openat(int fdDir, const char* szPath, int flags, ...)
{
    mode_t mode = 0;
    if (TakesMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    PASS_ON(openat, int (*)(int, const char*, int, ...), fdDir, szPath, flags, mode);
}

int openat64(int fdDir, const char* szPath, int flags, ...)
{
    mode_t mode = 0;
    if (TakesMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    PASS_ON(openat64, int (*)(int, const char*, int, ...), fdDir, szPath, flags, mode);
}

// The checked forms that libraries built with _FORTIFY_SOURCE call.
int __open_2(const char* szPath, int flags)
{
    PASS_ON(__open_2, int (*)(const char*, int), szPath, flags);
}

int __open64_2(const char* szPath, int flags)
{
    PASS_ON(__open64_2, int (*)(const char*, int), szPath, flags);
}

int __openat_2(int fdDir, const char* szPath, int flags)
{
    PASS_ON(__openat_2, int (*)(int, const char*, int), fdDir, szPath, flags);
}

// A descriptor passed along that could not be taken (the limit reached) is
// dropped by the kernel, which says so in the flags alone.
ssize_t recvmsg(int fd, struct msghdr* pMsg, int flags)
{
    typedef ssize_t (*Fn)(int, struct msghdr*, int);
    static Fn s_pfnKept = nullptr;
    const Fn s_pfn = Next<Fn>(s_pfnKept, "recvmsg");
    if (s_pfn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    ssize_t cb = s_pfn(fd, pMsg, flags);
    if (cb < 0 && ForWantOfAResource(errno) && errno != EAGAIN)
        t_cFailures++;  // EAGAIN: a socket that has nothing yet
    else if (cb >= 0 && pMsg != nullptr && (pMsg->msg_flags & MSG_CTRUNC) != 0)
        t_cFailures++;
    return cb;
}

pid_t fork() __THROWNL
{
    PASS_ON(fork, pid_t(*)(), );
}

int posix_spawn(pid_t* pPid, const char* szPath, const posix_spawn_file_actions_t* pActions,
                const posix_spawnattr_t* pAttr, char* const rgszArgv[], char* const rgszEnv[])
{
    static SpawnFn s_pfnKept = nullptr;
    return CountedError(s_pfnKept, "posix_spawn", pPid, szPath, pActions, pAttr, rgszArgv, rgszEnv);
}

int posix_spawnp(pid_t* pPid, const char* szFile, const posix_spawn_file_actions_t* pActions,
                 const posix_spawnattr_t* pAttr, char* const rgszArgv[], char* const rgszEnv[])
{
    static SpawnFn s_pfnKept = nullptr;
    return CountedError(s_pfnKept, "posix_spawnp", pPid, szFile, pActions, pAttr, rgszArgv,
                        rgszEnv);
}

int pthread_create(pthread_t* pThread, const pthread_attr_t* pAttr, void* (*pfnStart)(void*),
                   void* pArg) __THROWNL
{
    typedef int (*Fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Fn s_pfnKept = nullptr;
    return CountedError(s_pfnKept, "pthread_create", pThread, pAttr, pfnStart, pArg);
}

}  // extern "C"
