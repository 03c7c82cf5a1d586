// Asks libpulse and libpipewire which server their clients reach: each is
// loaded at run time, as its GStreamer plugin would load it, and connects
// the way that plugin's clients do (no address of ours: the library finds
// its own).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/server_identity.h"
#include "base/dynload.h"
#include "base/resourcewatch.h"
#include "base/worker.h"

#include <pipewire/pipewire.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace {

// How long to wait in one turn of a main loop, in milliseconds, at least 1.
int MillisecondsUntil(double tDeadline)
{
    double tLeft = tDeadline - MonotonicSeconds();
    return tLeft <= 0 ? 0 : std::max(1, static_cast<int>(tLeft * 1000));
}

// The part of libpulse that asks the server who it is.
struct PulseApi : RunTimeLibrary {
    PulseApi() : RunTimeLibrary("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL) {}
    RUN_TIME_FUNCTION(pfnPaMainloopNew, pa_mainloop_new);
    RUN_TIME_FUNCTION(pfnPaMainloopGetApi, pa_mainloop_get_api);
    RUN_TIME_FUNCTION(pfnPaMainloopPrepare, pa_mainloop_prepare);
    RUN_TIME_FUNCTION(pfnPaMainloopPoll, pa_mainloop_poll);
    RUN_TIME_FUNCTION(pfnPaMainloopDispatch, pa_mainloop_dispatch);
    RUN_TIME_FUNCTION(pfnPaMainloopFree, pa_mainloop_free);
    RUN_TIME_FUNCTION(pfnPaContextNew, pa_context_new);
    RUN_TIME_FUNCTION(pfnPaContextConnect, pa_context_connect);
    RUN_TIME_FUNCTION(pfnPaContextGetState, pa_context_get_state);
    RUN_TIME_FUNCTION(pfnPaContextGetServerInfo, pa_context_get_server_info);
    RUN_TIME_FUNCTION(pfnPaContextDisconnect, pa_context_disconnect);
    RUN_TIME_FUNCTION(pfnPaContextUnref, pa_context_unref);
    RUN_TIME_FUNCTION(pfnPaOperationUnref, pa_operation_unref);
};

struct PulseAnswer {
    bool fAnswered = false;
    uint32_t cookie = 0;
};

void OnPulseServerInfo(pa_context*, const pa_server_info* pInfo, void* pData)
{
    PulseAnswer* pAnswer = static_cast<PulseAnswer*>(pData);
    if (pInfo != nullptr) {
        pAnswer->cookie = pInfo->cookie;
        pAnswer->fAnswered = true;
    }
}

// The part of libpipewire that asks the server who it is (the loop and
// the core's events are its header's inline functions).
struct PipeWireApi : RunTimeLibrary {
    PipeWireApi() : RunTimeLibrary("libpipewire-0.3.so.0", RTLD_LAZY | RTLD_LOCAL) {}
    RUN_TIME_FUNCTION(pfnPwInit, pw_init);
    RUN_TIME_FUNCTION(pfnPwLoopNew, pw_loop_new);
    RUN_TIME_FUNCTION(pfnPwLoopDestroy, pw_loop_destroy);
    RUN_TIME_FUNCTION(pfnPwContextNew, pw_context_new);
    RUN_TIME_FUNCTION(pfnPwContextDestroy, pw_context_destroy);
    RUN_TIME_FUNCTION(pfnPwContextConnect, pw_context_connect);
    RUN_TIME_FUNCTION(pfnPwCoreDisconnect, pw_core_disconnect);
};

struct PipeWireAnswer {
    bool fAnswered = false;
    bool fFailed = false;
    int nError = 0;  // the core's error, a negative errno
    uint32_t cookie = 0;
};

void OnPipeWireInfo(void* pData, const struct pw_core_info* pInfo)
{
    PipeWireAnswer* pAnswer = static_cast<PipeWireAnswer*>(pData);
    if (pInfo != nullptr) {
        pAnswer->cookie = pInfo->cookie;
        pAnswer->fAnswered = true;
    }
}

void OnPipeWireError(void* pData, uint32_t id, int, int nResult, const char*)
{
    if (id == PW_ID_CORE) {
        static_cast<PipeWireAnswer*>(pData)->fFailed = true;
        static_cast<PipeWireAnswer*>(pData)->nError = nResult;
    }
}

}  // namespace

ServerAnswer PulseServerCookie(uint32_t& cookie, double tDeadline)
{
    unsigned cFailedBefore = ResourceFailuresOfThisThread();
    const PulseApi* pApi = BindOnce<PulseApi>();
    if (pApi == nullptr)
        return ServerAnswer::NoServer;  // and no provider of PulseAudio's either
    const PulseApi& api = *pApi;
    pa_mainloop* pLoop = api.pfnPaMainloopNew();
    if (pLoop == nullptr)
        return ServerAnswer::Failed;
    PulseAnswer answer;
    ServerAnswer result = ServerAnswer::Failed;
    pa_context* pContext = api.pfnPaContextNew(api.pfnPaMainloopGetApi(pLoop), "lsmedia");
    // No server named: libpulse finds the one its clients reach. Never one
    // started for the question. libpulse says why it could not connect in
    // its own codes, not in errno (which holds what its last call left,
    // EAGAIN from a socket with nothing yet as often as not): a connection
    // that could not be made for want of a resource is told by the count of
    // such failures below.
    if (pContext != nullptr &&
        api.pfnPaContextConnect(pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        result = ServerAnswer::NoServer;
    } else if (pContext != nullptr) {
        bool fAsked = false;
        while (!answer.fAnswered) {
            pa_context_state_t state = api.pfnPaContextGetState(pContext);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                result = ServerAnswer::NoServer;
                break;
            }
            if (state == PA_CONTEXT_READY && !fAsked) {
                pa_operation* pOperation =
                    api.pfnPaContextGetServerInfo(pContext, OnPulseServerInfo, &answer);
                if (pOperation == nullptr)
                    break;
                api.pfnPaOperationUnref(pOperation);
                fAsked = true;
            }
            int cms = MillisecondsUntil(tDeadline);
            if (cms == 0) {
                result = ServerAnswer::Late;
                break;
            }
            if (api.pfnPaMainloopPrepare(pLoop, cms * 1000) < 0 ||
                api.pfnPaMainloopPoll(pLoop) < 0 || api.pfnPaMainloopDispatch(pLoop) < 0)
                break;
        }
        api.pfnPaContextDisconnect(pContext);
    }
    if (pContext != nullptr)
        api.pfnPaContextUnref(pContext);
    api.pfnPaMainloopFree(pLoop);
    cookie = answer.cookie;
    if (!answer.fAnswered && ResourceFailuresOfThisThread() != cFailedBefore)
        return ServerAnswer::Failed;  // not for want of a server
    return answer.fAnswered ? ServerAnswer::Answered : result;
}

ServerAnswer PipeWireCookie(uint32_t& cookie, double tDeadline)
{
    unsigned cFailedBefore = ResourceFailuresOfThisThread();
    const PipeWireApi* pApi = BindOnce<PipeWireApi>();
    if (pApi == nullptr)
        return ServerAnswer::NoServer;  // and no provider of PipeWire's either
    const PipeWireApi& api = *pApi;
    api.pfnPwInit(nullptr, nullptr);
    struct pw_loop* pLoop = api.pfnPwLoopNew(nullptr);
    if (pLoop == nullptr)
        return ServerAnswer::Failed;
    PipeWireAnswer answer;
    ServerAnswer result = ServerAnswer::Failed;
    struct pw_context* pContext = api.pfnPwContextNew(pLoop, nullptr, 0);
    // No remote named: libpipewire finds the one its clients reach
    // (PIPEWIRE_REMOTE, relative to the runtime folder or not).
    errno = 0;
    struct pw_core* pCore =
        pContext != nullptr ? api.pfnPwContextConnect(pContext, nullptr, 0) : nullptr;
    if (pContext != nullptr && pCore == nullptr && !ForWantOfAResource(errno))
        result = ServerAnswer::NoServer;
    if (pCore != nullptr) {
        struct pw_core_events events;
        memset(&events, 0, sizeof(events));
        events.version = PW_VERSION_CORE_EVENTS;
        events.info = OnPipeWireInfo;
        events.error = OnPipeWireError;
        struct spa_hook listener;
        memset(&listener, 0, sizeof(listener));
        pw_core_add_listener(pCore, &listener, &events, &answer);
        pw_loop_enter(pLoop);
        while (!answer.fAnswered && !answer.fFailed) {
            int cms = MillisecondsUntil(tDeadline);
            if (cms == 0) {
                result = ServerAnswer::Late;
                break;
            }
            int nResult = pw_loop_iterate(pLoop, cms);
            if (nResult < 0 && nResult != -EINTR)
                break;
        }
        if (answer.fFailed && !ForWantOfAResource(-answer.nError))
            result = ServerAnswer::NoServer;
        pw_loop_leave(pLoop);
        spa_hook_remove(&listener);
        api.pfnPwCoreDisconnect(pCore);
    }
    if (pContext != nullptr)
        api.pfnPwContextDestroy(pContext);
    api.pfnPwLoopDestroy(pLoop);
    cookie = answer.cookie;
    if (!answer.fAnswered && ResourceFailuresOfThisThread() != cFailedBefore)
        return ServerAnswer::Failed;  // not for want of a server
    return answer.fAnswered ? ServerAnswer::Answered : result;
}
