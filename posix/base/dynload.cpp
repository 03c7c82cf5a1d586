// The functions of a library loaded at run time, bound all of them or none.
// SPDX-License-Identifier: MIT
#include "dynload.h"

#include <new>

RunTimeLibrary::RunTimeLibrary(const char* szFile, int nFlags)
    : m_pLib(szFile != nullptr && *szFile != '\0' ? dlopen(szFile, nFlags) : nullptr),
      m_fAll(m_pLib != nullptr)
{
}

void RunTimeLibrary::Resolve(void* pSlot, const char* szName, void (*pfnSet)(void*, void*))
{
    // Never dlsym(nullptr, ...): that would search the whole process.
    void* pAddress = m_pLib != nullptr && m_fAll ? dlsym(m_pLib, szName) : nullptr;
    if (pAddress == nullptr) {
        m_fAll = false;
        return;
    }
    try {
        m_found.push_back({pSlot, pAddress, pfnSet});
    } catch (const std::bad_alloc&) {
        m_fAll = false;
    }
}

bool RunTimeLibrary::BindAll()
{
    if (!m_fAll)
        return false;
    for (const Found& found : m_found)
        found.pfnSet(found.pSlot, found.pAddress);
    return true;
}
