/* A DLL as someone might leave one beside lsmedia.exe, under the name of one
 * that lsmedia or the system device enumerator loads: as soon as it is
 * loaded it leaves a file behind in the working folder, named after it
 * ("planted-ran-quartz.dll.txt"), and what it answers is its own. The zip's
 * test builds it as quartz.dll, which lsmedia loads itself, and under the
 * names of drivers that the system device enumerator's own DLLs load by
 * name as it lists its categories: msrle32.dll (a video compressor, which
 * msvfw32.dll opens) and midimap.dll (the MIDI mapper, which winmm.dll
 * opens). */
/* SPDX-License-Identifier: MIT */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    (void)pReserved;
    if (dwReason == DLL_PROCESS_ATTACH) {
        char szPath[MAX_PATH];
        char szMarker[MAX_PATH + 32];
        DWORD cch = GetModuleFileNameA(hInstance, szPath, MAX_PATH);
        const char* pszName = szPath;
        for (DWORD i = 0; i < cch; i++) {
            if (szPath[i] == '\\' || szPath[i] == '/')
                pszName = szPath + i + 1;
        }
        if (cch == 0 || cch >= MAX_PATH)
            pszName = "unknown";
        wsprintfA(szMarker, "planted-ran-%s.txt", pszName);
        HANDLE h = CreateFileA(szMarker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    return TRUE;
}

/* quartz.dll's */
__declspec(dllexport) DWORD WINAPI AMGetErrorTextW(HRESULT hr, WCHAR* pBuffer, DWORD cch)
{
    (void)hr;
    lstrcpynW(pBuffer, L"planted text", (int)cch);
    return 12;
}

/* A driver's entry, which refuses every message. */
__declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg,
                                                LPARAM lParam1, LPARAM lParam2)
{
    (void)dwDriverId;
    (void)hDriver;
    (void)uMsg;
    (void)lParam1;
    (void)lParam2;
    return 0;
}
