// MessageBoxW: a modal box for whoever can see one: a window on a desktop,
// else a box on the controlling terminal, else nothing.
// SPDX-License-Identifier: MIT
#include "gtkbox.h"
#include "ttybox.h"
#include "base/userwait.h"

#include <windows.h>

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    UNREFERENCED_PARAMETER(hWnd);
    UNREFERENCED_PARAMETER(uType);
    int nResult = 0;
    try {
        nResult = ShowWindowBox(lpText, lpCaption);
        if (nResult < 0)
            nResult = ShowTerminalBox(lpText, lpCaption);
    } catch (...) {
        // No memory to show it, or a box that could not be drawn: as a
        // failed MessageBoxW, with the terminal given back on the way out.
        nResult = 0;
    }
    // Only a box that was shown held the run.
    if (nResult == IDOK)
        NoteUserWait();
    return nResult;
}
