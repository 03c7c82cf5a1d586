// Strings (BSTR) and variants. A BSTR is preceded by its length in bytes, as
// on the platform, and always ends in a zero.
// SPDX-License-Identifier: MIT
#include <oleauto.h>

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kPrefix = sizeof(DWORD) > alignof(wchar_t) ? sizeof(DWORD) : alignof(wchar_t);

long g_cLiveStrings = 0;  // one thread makes and frees them: the apartment's

}  // namespace

long StandInLiveStrings()
{
    return g_cLiveStrings;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr)
        return nullptr;
    size_t cch = wcslen(psz);
    if (cch > (UINT32_MAX - kPrefix) / sizeof(OLECHAR) - 1)
        return nullptr;
    char* pb = static_cast<char*>(malloc(kPrefix + (cch + 1) * sizeof(OLECHAR)));
    if (pb == nullptr)
        return nullptr;
    DWORD cb = static_cast<DWORD>(cch * sizeof(OLECHAR));
    memcpy(pb + kPrefix - sizeof(DWORD), &cb, sizeof(cb));
    BSTR bstr = reinterpret_cast<BSTR>(pb + kPrefix);
    memcpy(bstr, psz, (cch + 1) * sizeof(OLECHAR));
    g_cLiveStrings++;
    return bstr;
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (bstrString == nullptr)
        return;
    free(reinterpret_cast<char*>(bstrString) - kPrefix);
    g_cLiveStrings--;
}

void WINAPI VariantInit(VARIANT* pvarg)
{
    if (pvarg == nullptr)
        return;
    memset(pvarg, 0, sizeof(*pvarg));
    pvarg->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANT* pvarg)
{
    if (pvarg == nullptr)
        return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR)
        SysFreeString(pvarg->bstrVal);
    VariantInit(pvarg);
    return S_OK;
}
