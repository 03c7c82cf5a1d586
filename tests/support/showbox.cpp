// Shows error boxes with the text given, printing what each returned: the
// terminal box's tests drive it on a pseudo-terminal.
//   showbox [text [count [abort-on-usr2]]]
// With abort-on-usr2, a thread of its own calls abort() once the process
// gets SIGUSR2, as a library's thread may while a box is up.
// SPDX-License-Identifier: MIT
#include <windows.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void* AbortOnSignal(void* pSet)
{
    int sig = 0;
    sigwait(static_cast<sigset_t*>(pSet), &sig);
    abort();
}

}  // namespace

int main(int argc, char* argv[])
{
    const char* szText = argc > 1 ? argv[1] : "Unknown Error: 0x 1";
    wchar_t wszText[512];
    mbstowcs(wszText, szText, 511);
    wszText[511] = L'\0';
    int cBoxes = argc > 2 ? atoi(argv[2]) : 1;
    static sigset_t s_set;
    if (argc > 3 && strcmp(argv[3], "abort-on-usr2") == 0) {
        sigemptyset(&s_set);
        sigaddset(&s_set, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &s_set, nullptr);
        pthread_t thread;
        pthread_create(&thread, nullptr, AbortOnSignal, &s_set);
    }
    // As in the program, the apartment comes first.
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    for (int i = 0; i < cBoxes; i++) {
        int nResult = MessageBoxW(NULL, wszText, L"Error!", MB_ICONERROR);
        printf("returned %d\n", nResult);
        fflush(stdout);
    }
    return 0;
}
