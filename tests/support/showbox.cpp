// Shows one error box with the text given, then prints what it returned:
// the terminal box's tests drive it on a pseudo-terminal.
// SPDX-License-Identifier: MIT
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char* argv[])
{
    const char* szText = argc > 1 ? argv[1] : "Unknown Error: 0x 1";
    wchar_t wszText[512];
    mbstowcs(wszText, szText, 511);
    wszText[511] = L'\0';
    int cBoxes = argc > 2 ? atoi(argv[2]) : 1;
    // As in the program, the apartment comes first.
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    for (int i = 0; i < cBoxes; i++) {
        int nResult = MessageBoxW(NULL, wszText, L"Error!", MB_ICONERROR);
        printf("returned %d\n", nResult);
        fflush(stdout);
    }
    return 0;
}
