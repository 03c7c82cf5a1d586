// OLE Automation strings and variants.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Defines the tagged value in which properties travel, and its strings.
typedef WCHAR OLECHAR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef uint16_t VARTYPE;

enum VARENUM {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    // Both members share storage: vt must be checked before either is read.
    union {
        LONG lVal;
        BSTR bstrVal;
    };
};

BSTR WINAPI SysAllocString(const OLECHAR* psz);
void WINAPI SysFreeString(BSTR bstrString);
// Needed before first use: VariantClear acts on whatever vt holds.
void WINAPI VariantInit(VARIANT* pvarg);
HRESULT WINAPI VariantClear(VARIANT* pvarg);
