// A library that libasound's configuration loads, as a hook of ~/.asoundrc
// names one (hook_func with its lib): as it loads it records its process
// number (appended to the file LSMEDIA_TEST_HOOK_LOG), writes to standard
// output and to the error stream, and then does what LSMEDIA_TEST_HOOK_DO
// says: "crash", "exit", "hang", or nothing more. Its hook then leaves the
// configuration as it is.
// SPDX-License-Identifier: MIT
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

void WriteAll(int fd, const char* sz)
{
    size_t cb = strlen(sz);
    while (cb > 0) {
        ssize_t cbDone = write(fd, sz, cb);
        if (cbDone <= 0)
            return;
        sz += cbDone;
        cb -= static_cast<size_t>(cbDone);
    }
}

__attribute__((constructor)) void OnLoad()
{
    const char* szLog = getenv("LSMEDIA_TEST_HOOK_LOG");
    if (szLog != nullptr) {
        int fd = open(szLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char szPid[32];
            snprintf(szPid, sizeof(szPid), "%d\n", static_cast<int>(getpid()));
            WriteAll(fd, szPid);
            close(fd);
        }
    }
    WriteAll(STDOUT_FILENO, "lsmedia test hook on standard output\n");
    WriteAll(STDERR_FILENO, "lsmedia test hook on the error stream\n");
    const char* szDo = getenv("LSMEDIA_TEST_HOOK_DO");
    std::string what = szDo != nullptr ? szDo : "";
    if (what == "crash")
        raise(SIGSEGV);
    if (what == "exit")
        _exit(3);
    if (what == "hang") {
        while (true)
            pause();
    }
}

}  // namespace

extern "C" {

int lsmedia_test_hook(snd_config_t*, snd_config_t*, snd_config_t** ppDst, snd_config_t*)
{
    *ppDst = nullptr;
    return 0;
}
SND_DLSYM_BUILD_VERSION(lsmedia_test_hook, SND_CONFIG_DLSYM_VERSION_HOOK)

}  // extern "C"
