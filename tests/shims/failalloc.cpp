// An allocator that fails once, at the allocation that LSMEDIA_FAIL_ALLOC
// numbers, as memory that runs out does; preloaded into the program by the
// tests. It counts the allocations of the program's own process from its
// main function on: what the libraries' constructors allocate before (GLib
// aborts when that fails, by design) and what the worker processes allocate
// are left alone. Every other allocation is the C library's own.
// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t cb);
void* __libc_calloc(size_t c, size_t cb);
void* __libc_realloc(void* p, size_t cb);
}

namespace {

long g_nCount = 0;
long g_nFail = 0;
pid_t g_pidMain = 0;  // set as main begins

bool Fails()
{
    return g_pidMain != 0 && getpid() == g_pidMain && ++g_nCount == g_nFail;
}

typedef int (*MainFn)(int, char**, char**);
MainFn g_pfnMain = nullptr;

int CountingMain(int argc, char** argv, char** envp)
{
    const char* sz = getenv("LSMEDIA_FAIL_ALLOC");
    g_nFail = sz != nullptr ? strtol(sz, nullptr, 10) : 0;
    g_pidMain = getpid();
    return g_pfnMain(argc, argv, envp);
}

}  // namespace

extern "C" {

// The C library's start, with the program's main function wrapped.
int __libc_start_main(MainFn pfnMain, int argc, char** argv, void (*pfnInit)(), void (*pfnFini)(),
                      void (*pfnRtldFini)(), void* pStackEnd)
{
    typedef int (*StartFn)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
    StartFn pfnStart = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
    g_pfnMain = pfnMain;
    return pfnStart(CountingMain, argc, argv, pfnInit, pfnFini, pfnRtldFini, pStackEnd);
}

void* malloc(size_t cb)
{
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(cb);
}

void* calloc(size_t c, size_t cb)
{
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(c, cb);
}

void* realloc(void* p, size_t cb)
{
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, cb);
}

}  // extern "C"
