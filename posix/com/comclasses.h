// The classes that the stand-in's COM library can create, and who makes
// each: the stand-in's counterpart of the registry's class keys.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

struct ClassEntry {
    const CLSID* pClsid;
    // Creates an object of the class with one reference for `riid`.
    HRESULT (*pfnCreate)(REFIID riid, void** ppv);
    // Forgets what the class kept for the calling thread's apartment, as it
    // closes; may be null.
    void (*pfnApartmentClosed)();
};

// Defined above the COM library, by whoever puts the classes together.
extern const ClassEntry kClasses[];
extern const size_t kClassCount;
