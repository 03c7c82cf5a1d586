// Bounded wide formatting.
// SPDX-License-Identifier: MIT
#include <strsafe.h>

#include <stdarg.h>
#include <wchar.h>

#include <new>

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...)
{
    if (pszDest == nullptr || cchDest == 0 || cchDest > 2147483647u)
        return E_INVALIDARG;
    if (pszFormat == nullptr) {
        pszDest[0] = L'\0';
        return E_INVALIDARG;
    }
    va_list args;
    va_start(args, pszFormat);
    int cch = vswprintf(pszDest, cchDest, pszFormat, args);
    va_end(args);
    if (cch >= 0)
        return S_OK;

    // vswprintf gives -1 both when the text is too long and for a bad format
    // or argument, and what it leaves in the buffer is unspecified. Measure
    // the text in a scratch buffer that grows, and keep as much as fits.
    size_t cchScratch = cchDest * 2;
    while (cchScratch <= 65536) {
        wchar_t* pszScratch = new (std::nothrow) wchar_t[cchScratch];
        if (pszScratch == nullptr)
            break;
        va_start(args, pszFormat);
        cch = vswprintf(pszScratch, cchScratch, pszFormat, args);
        va_end(args);
        if (cch >= 0) {
            wmemcpy(pszDest, pszScratch, cchDest - 1);
            pszDest[cchDest - 1] = L'\0';
            delete[] pszScratch;
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        delete[] pszScratch;
        cchScratch *= 2;
    }
    pszDest[0] = L'\0';
    return STRSAFE_E_INSUFFICIENT_BUFFER;
}
