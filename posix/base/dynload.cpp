// The functions of a library loaded at run time, bound all of them or none.
// SPDX-License-Identifier: MIT
#include "dynload.h"

RunTimeLibrary::RunTimeLibrary(const char* szFile, int nFlags)
    : m_pLib(szFile != nullptr && *szFile != '\0' ? dlopen(szFile, nFlags) : nullptr),
      m_fAll(m_pLib != nullptr)
{
}

void RunTimeLibrary::Keep(void* pSlot, const char* szName, void (*pfnSet)(void*, void*))
{
    // Never dlsym(nullptr, ...): that would search the whole process.
    void* pAddress = m_pLib != nullptr ? dlsym(m_pLib, szName) : nullptr;
    if (pAddress == nullptr || m_cFound == kcFoundMost) {
        m_fAll = false;
        return;
    }
    m_rgFound[m_cFound++] = {pSlot, pAddress, pfnSet};
}

bool RunTimeLibrary::BindAll()
{
    if (!m_fAll)
        return false;
    for (size_t i = 0; i < m_cFound; i++)
        m_rgFound[i].pfnSet(m_rgFound[i].pSlot, m_rgFound[i].pAddress);
    return true;
}
