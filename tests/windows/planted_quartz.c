/* A quartz.dll as someone might leave one beside lsmedia.exe: as soon as it
 * is loaded it leaves a file behind in the working folder, and its error
 * texts are its own. The zip's test builds it and plants it. */
/* SPDX-License-Identifier: MIT */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    (void)hInstance;
    (void)pReserved;
    if (dwReason == DLL_PROCESS_ATTACH) {
        HANDLE h = CreateFileA("planted-ran.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI AMGetErrorTextW(HRESULT hr, WCHAR* pBuffer, DWORD cch)
{
    (void)hr;
    lstrcpynW(pBuffer, L"planted text", (int)cch);
    return 12;
}
