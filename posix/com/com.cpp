// The COM library: apartments, object creation and the objects' count.
// SPDX-License-Identifier: MIT
#include "comclasses.h"
#include "comobject.h"
#include "base/hangup.h"
#include "base/nowhere.h"
#include "base/worker.h"

#include <dshow.h>

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <mutex>

// The sanitizers' reports go to a descriptor of their own; in other builds
// this is not there.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// Nothing is ever written to the error stream, whatever the libraries under
// the stand-in do (libpulse without a cookie, Xlib without authorization, a
// plugin's own fprintf): from the first apartment on, it is /dev/null. A
// sanitized build keeps its reports on the stream as it was.
void QuietErrorStream()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // A standard stream that was closed (0<&-, >&-) is opened on /dev/null,
        // so that no descriptor opened later (a worker's socket) takes its
        // number and is written to as the stream.
        for (int fd = STDIN_FILENO; fd < STDERR_FILENO; fd++) {
            if (fcntl(fd, F_GETFD) < 0)
                PutDevNullOn(fd);
        }
        // Started with the stream closed (2>&-), the first descriptor opened
        // would be 2: kept there, as the stream, and nothing else takes it.
        int fdNull = OpenNowhere(true);
        if (fdNull < 0)
            return;
        if (fdNull == STDERR_FILENO) {
            fcntl(fdNull, F_SETFD, 0);
            return;
        }
        if (__sanitizer_set_report_fd != nullptr) {
            int fdReports = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
            if (fdReports >= 0) {
                __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(fdReports)));
                KeepInWorkers(fdReports);
            }
        }
        dup2(fdNull, STDERR_FILENO);
        close(fdNull);
    });
}

// The calling thread's apartment: -1 while none is open, else its model.
thread_local int t_nApartment = -1;

}  // namespace

void StandInCloseApartment()
{
    t_nApartment = -1;
    for (size_t i = 0; i < kClassCount; i++) {
        if (kClasses[i].pfnApartmentClosed != nullptr)
            kClasses[i].pfnApartmentClosed();
    }
}

HRESULT WINAPI CoInitializeEx(void* pvReserved, DWORD dwCoInit)
{
    if (pvReserved != nullptr || (dwCoInit & ~DWORD(COINIT_APARTMENTTHREADED)) != 0)
        return E_INVALIDARG;
    QuietErrorStream();
    // A hang-up, from here on, ends no more than the boxes.
    static const bool s_fOutliving = (OutliveTheTerminal(), true);
    (void)s_fOutliving;
    int nModel = static_cast<int>(dwCoInit);
    if (t_nApartment == -1) {
        t_nApartment = nModel;
        return S_OK;
    }
    return t_nApartment == nModel ? S_FALSE : RPC_E_CHANGED_MODE;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (t_nApartment == -1)
        return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    for (size_t i = 0; i < kClassCount; i++) {
        if (*kClasses[i].pClsid != rclsid)
            continue;
        if (pUnkOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        return kClasses[i].pfnCreate(riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}
