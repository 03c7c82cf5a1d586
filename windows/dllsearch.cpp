// Where Windows takes lsmedia's DLLs from: the system folder only.
//
// What lsmedia.exe imports directly is all KnownDLLs (kernel32, msvcrt,
// ole32, oleaut32, user32), which Windows takes from the system folder
// whatever its search order. quartz.dll (AMGetErrorTextW) is not one: a
// quartz.dll beside the exe (in a download folder, say) would be found first
// and its code run. So quartz.dll is delay-loaded, and before main it is
// loaded here by its full path in the system folder; every later load (what
// COM loads for the system device enumerator, and the drivers its DLLs load
// by name) searches the system folder only. Without SetDefaultDllDirectories
// (Vista and 7 without update KB2533623) those drivers are looked for beside
// the exe first, and nothing a program can set changes that: README.txt says
// so.
// SPDX-License-Identifier: MIT
#include <windows.h>

namespace {

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);

class SystemFolderOnly {
public:
    SystemFolderOnly()
    {
        // From Windows 8 on, and on Windows 7 with its update: looked up.
        HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
        if (hKernel != NULL) {
            SetDefaultDllDirectoriesFn pfnSetDefaultDllDirectories =
                reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(
                    GetProcAddress(hKernel, "SetDefaultDllDirectories")));
            if (pfnSetDefaultDllDirectories != NULL)
                pfnSetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        const WCHAR szQuartz[] = L"\\quartz.dll";
        WCHAR szPath[MAX_PATH];
        UINT cch = GetSystemDirectoryW(szPath, MAX_PATH);
        if (cch == 0 || cch + sizeof(szQuartz) / sizeof(szQuartz[0]) > MAX_PATH)
            return;
        lstrcatW(szPath, szQuartz);
        // Kept for the run: the delay-load helper finds it loaded by name.
        LoadLibraryExW(szPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
};

SystemFolderOnly g_systemFolderOnly;

}  // namespace
