// MessageBoxW: a modal box for whoever can see one: a window on a desktop,
// else a box on the controlling terminal, else nothing.
#include "sdlbox.h"
#include "ttybox.h"

#include <windows.h>

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    UNREFERENCED_PARAMETER(hWnd);
    UNREFERENCED_PARAMETER(uType);
    int nResult = ShowWindowBox(lpText, lpCaption);
    if (nResult >= 0)
        return nResult;
    return ShowTerminalBox(lpText, lpCaption);
}
