// Bounded formatting.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Formats within cchDest characters, terminator included; too little room is a failure.
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007A)

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...);
