// The functions of a library loaded at run time (dlopen), bound all of them
// or none.
//
// A library is a struct of the functions its caller uses, each named once,
// with the type that the library's own header declares for it:
//
//     struct Tinfo : RunTimeLibrary {
//         Tinfo() : RunTimeLibrary("libtinfo.so.6") {}
//         RUN_TIME_FUNCTION(pfnSetupterm, setupterm);
//         RUN_TIME_FUNCTION(pfnTigetstr, tigetstr);
//     };
//
// Its members stay null until BindAll() has found every one of them in the
// library: a library that is missing, or that lacks one of them, has none
// bound. There is no limit on how many a library has. BindOnce<Tinfo>() loads and binds it at its
// first call and keeps it for the process. A library is never closed (GTK and GLib cannot be
// unloaded, and what was bound from one must stay callable).
// SPDX-License-Identifier: MIT
#pragma once

#include <dlfcn.h>
#include <stddef.h>

#include <vector>

class RunTimeLibrary {
public:
    RunTimeLibrary(const RunTimeLibrary&) = delete;
    RunTimeLibrary& operator=(const RunTimeLibrary&) = delete;

    // Sets every member to its function, or none when the library is
    // missing or lacks one of them; whether they are set.
    bool BindAll();

protected:
    // Loads `szFile`: a name that the loader searches for, or a path. Null
    // or empty is no library.
    explicit RunTimeLibrary(const char* szFile, int nFlags = RTLD_NOW | RTLD_LOCAL);
    ~RunTimeLibrary() = default;

    // A member's initialiser (RUN_TIME_FUNCTION): looks `szName` up for
    // BindAll to set `pfn` to. The member starts null.
    template <class Fn>
    Fn Find(Fn& pfn, const char* szName)
    {
        static_assert(sizeof(Fn) == sizeof(void*), "a function's address, as dlsym gives it");
        Resolve(&pfn, szName, [](void* pSlot, void* pAddress) {
            *static_cast<Fn*>(pSlot) = reinterpret_cast<Fn>(pAddress);
        });
        return nullptr;
    }

private:
    void Resolve(void* pSlot, const char* szName, void (*pfnSet)(void*, void*));

    struct Found {
        void* pSlot;
        void* pAddress;
        void (*pfnSet)(void*, void*);
    };

    void* m_pLib;
    bool m_fAll;
    // As many as the library has members: only memory running out (which
    // leaves the library unbound) limits them.
    std::vector<Found> m_found;
};

// A member of a RunTimeLibrary: `pfn`, the function `name` of the library,
// of the type its header gives it.
#define RUN_TIME_FUNCTION(pfn, name) decltype(&::name) pfn = Find(pfn, #name)

// The library `Library` (a RunTimeLibrary), loaded and bound at the first
// call and kept for the process; null when it is missing or lacks one of
// its functions.
template <class Library>
const Library* BindOnce()
{
    static Library s_library;
    static const bool s_fBound = s_library.BindAll();
    return s_fBound ? &s_library : nullptr;
}
