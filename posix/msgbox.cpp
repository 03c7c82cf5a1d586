// MessageBoxW: a modal box for whoever can see one.
#include "ttybox.h"

#include <windows.h>

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    UNREFERENCED_PARAMETER(hWnd);
    UNREFERENCED_PARAMETER(uType);
    return ShowTerminalBox(lpText, lpCaption);
}
