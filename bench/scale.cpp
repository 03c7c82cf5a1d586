// How listing grows with the number of names: one category whose source
// gives N names, listed by the program's own EnumerateCategory through the
// stand-in and written to /dev/null. Each N runs in a child process of its
// own, so that its peak memory is its own. Prints time and peak memory per
// 1,000 names; linear growth keeps both flat.
// SPDX-License-Identifier: MIT
#include "lsmedia.h"
#include "consoleout.h"
#include "devenum/devenum.h"
#include "devenum/run.h"
#include "devenum/sources/source.h"

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

size_t g_cNames = 0;

HRESULT ListGenerated(void*, const char*, BoxesDismissed, std::vector<std::string>& names)
{
    for (size_t i = 0; i < g_cNames; i++)
        names.push_back("Generated device " + std::to_string(i) + " (Caf\xC3\xA9 \xE6\x97\xA5)");
    return S_OK;
}

const DeviceSourceOps kGenerated = {nullptr, nullptr, ListGenerated, nullptr, nullptr};
const CategorySource kTable[] = {{&CLSID_AudioInputDeviceCategory, &kGenerated, nullptr}};

void ListOnce()
{
    // The output's own buffer first: it takes standard output, and would put
    // the names there. The wide stream writes to whatever buffer the narrow
    // one has when it writes.
    InitConsoleOutput();
    std::ofstream devNull("/dev/null");
    std::cout.rdbuf(devNull.rdbuf());
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    ICreateDevEnum* pDeviceEnum = NULL;
    CreateSystemDeviceEnum(std::make_shared<SourceRun>(RunOfTable(kTable)), IID_ICreateDevEnum,
                           (void**)&pDeviceEnum);
    EnumerateCategory(CLSID_AudioInputDeviceCategory, pDeviceEnum);
    pDeviceEnum->Release();
    std::cout.flush();
}

}  // namespace

int main()
{
    printf("%10s %14s %14s %18s %18s\n", "names", "time (ms)", "peak (KiB)", "us / 1000 names",
           "KiB / 1000 names");
    struct rusage base;
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    wait4(pid, nullptr, 0, &base);
    for (size_t cNames : {1000u, 10000u, 100000u, 400000u}) {
        fflush(stdout);  // or the child writes the lines so far again
        auto tStart = std::chrono::steady_clock::now();
        pid = fork();
        if (pid == 0) {
            g_cNames = cNames;
            ListOnce();
            _exit(0);
        }
        struct rusage usage;
        wait4(pid, nullptr, 0, &usage);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
                .count();
        long kib = usage.ru_maxrss - base.ru_maxrss;
        printf("%10zu %14.1f %14ld %18.1f %18.1f\n", cNames, ms, kib, ms * 1000.0 * 1000 / cNames,
               kib * 1000.0 / cNames);
    }
    return 0;
}
