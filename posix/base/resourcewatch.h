// How many calls of the calling thread that make descriptors or threads have
// failed for lack of a resource, as the program counts them
// (base/resourcewatch.cpp): a library's failure that it reports as nothing at
// all (a device provider that could not reach its server gives no devices)
// is told by the count going up meanwhile. Found by name where it runs; 0 in
// a process that does not count (tests that link the worker's code).
// SPDX-License-Identifier: MIT
#pragma once

#include <dlfcn.h>
#include <errno.h>

// Whether a call failed for want of a resource (its errno, or the error it
// returns), rather than because what it asked for is not there.
inline bool ForWantOfAResource(int nError)
{
    return nError == EMFILE || nError == ENFILE || nError == ENOMEM || nError == ENOBUFS ||
           nError == EAGAIN;
}

inline unsigned ResourceFailuresOfThisThread()
{
    typedef unsigned (*CountFn)();
    static const CountFn s_pfnCount =
        reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "lsmedia_resource_failures"));
    return s_pfnCount != nullptr ? s_pfnCount() : 0;
}
