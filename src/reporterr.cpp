// Shows a status in a modal error box.
// SPDX-License-Identifier: MIT
#include "lsmedia.h"

void ReportError(HRESULT hr)
{
    WCHAR szErr[MAX_ERROR_TEXT_LEN];
    DWORD res = AMGetErrorTextW(hr, szErr, MAX_ERROR_TEXT_LEN);
    if (res == 0) {
        StringCchPrintfW(szErr, MAX_ERROR_TEXT_LEN, L"Unknown Error: 0x%2x", hr);
    }
    MessageBoxW(NULL, szErr, L"Error!", MB_ICONERROR);
}
