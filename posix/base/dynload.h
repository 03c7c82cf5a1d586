// Binding the functions of a library loaded at run time (dlopen).
// SPDX-License-Identifier: MIT
#pragma once

#include <dlfcn.h>

// Sets `pfn` to the function `szName` of the library `pLib`; whether it is
// there.
template <class Fn>
bool BindSymbol(void* pLib, const char* szName, Fn& pfn)
{
    pfn = reinterpret_cast<Fn>(dlsym(pLib, szName));
    return pfn != nullptr;
}
