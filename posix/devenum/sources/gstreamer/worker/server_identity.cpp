// Asks libpulse and libpipewire which server their clients reach: each is
// loaded at run time, as its GStreamer plugin would load it, and connects
// the way that plugin's clients do (no address of ours: the library finds
// its own).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/server_identity.h"
#include "base/dynload.h"
#include "base/worker.h"

#include <pipewire/pipewire.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <dlfcn.h>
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

struct PulseApi {
    decltype(&pa_mainloop_new) pfnMainloopNew;
    decltype(&pa_mainloop_get_api) pfnMainloopGetApi;
    decltype(&pa_mainloop_prepare) pfnMainloopPrepare;
    decltype(&pa_mainloop_poll) pfnMainloopPoll;
    decltype(&pa_mainloop_dispatch) pfnMainloopDispatch;
    decltype(&pa_mainloop_free) pfnMainloopFree;
    decltype(&pa_context_new) pfnContextNew;
    decltype(&pa_context_connect) pfnContextConnect;
    decltype(&pa_context_get_state) pfnContextGetState;
    decltype(&pa_context_get_server_info) pfnContextGetServerInfo;
    decltype(&pa_context_disconnect) pfnContextDisconnect;
    decltype(&pa_context_unref) pfnContextUnref;
    decltype(&pa_operation_unref) pfnOperationUnref;

    bool Load()
    {
        void* p = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
        return p != nullptr && BindSymbol(p, "pa_mainloop_new", pfnMainloopNew) &&
               BindSymbol(p, "pa_mainloop_get_api", pfnMainloopGetApi) &&
               BindSymbol(p, "pa_mainloop_prepare", pfnMainloopPrepare) &&
               BindSymbol(p, "pa_mainloop_poll", pfnMainloopPoll) &&
               BindSymbol(p, "pa_mainloop_dispatch", pfnMainloopDispatch) &&
               BindSymbol(p, "pa_mainloop_free", pfnMainloopFree) &&
               BindSymbol(p, "pa_context_new", pfnContextNew) &&
               BindSymbol(p, "pa_context_connect", pfnContextConnect) &&
               BindSymbol(p, "pa_context_get_state", pfnContextGetState) &&
               BindSymbol(p, "pa_context_get_server_info", pfnContextGetServerInfo) &&
               BindSymbol(p, "pa_context_disconnect", pfnContextDisconnect) &&
               BindSymbol(p, "pa_context_unref", pfnContextUnref) &&
               BindSymbol(p, "pa_operation_unref", pfnOperationUnref);
    }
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

struct PipeWireApi {
    decltype(&pw_init) pfnInit;
    decltype(&pw_loop_new) pfnLoopNew;
    decltype(&pw_loop_destroy) pfnLoopDestroy;
    decltype(&pw_context_new) pfnContextNew;
    decltype(&pw_context_destroy) pfnContextDestroy;
    decltype(&pw_context_connect) pfnContextConnect;
    decltype(&pw_core_disconnect) pfnCoreDisconnect;

    bool Load()
    {
        void* p = dlopen("libpipewire-0.3.so.0", RTLD_LAZY | RTLD_LOCAL);
        return p != nullptr && BindSymbol(p, "pw_init", pfnInit) &&
               BindSymbol(p, "pw_loop_new", pfnLoopNew) &&
               BindSymbol(p, "pw_loop_destroy", pfnLoopDestroy) &&
               BindSymbol(p, "pw_context_new", pfnContextNew) &&
               BindSymbol(p, "pw_context_destroy", pfnContextDestroy) &&
               BindSymbol(p, "pw_context_connect", pfnContextConnect) &&
               BindSymbol(p, "pw_core_disconnect", pfnCoreDisconnect);
    }
};

struct PipeWireAnswer {
    bool fAnswered = false;
    bool fFailed = false;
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

void OnPipeWireError(void* pData, uint32_t id, int, int, const char*)
{
    if (id == PW_ID_CORE)
        static_cast<PipeWireAnswer*>(pData)->fFailed = true;
}

}  // namespace

bool PulseServerCookie(uint32_t& cookie, double tDeadline)
{
    static PulseApi s_api;
    static bool s_fLoaded = s_api.Load();
    if (!s_fLoaded)
        return false;
    const PulseApi& api = s_api;
    pa_mainloop* pLoop = api.pfnMainloopNew();
    if (pLoop == nullptr)
        return false;
    PulseAnswer answer;
    pa_context* pContext = api.pfnContextNew(api.pfnMainloopGetApi(pLoop), "lsmedia");
    // No server named: libpulse finds the one its clients reach. Never one
    // started for the question.
    if (pContext != nullptr &&
        api.pfnContextConnect(pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool fAsked = false;
        while (!answer.fAnswered) {
            pa_context_state_t state = api.pfnContextGetState(pContext);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                break;
            if (state == PA_CONTEXT_READY && !fAsked) {
                pa_operation* pOperation =
                    api.pfnContextGetServerInfo(pContext, OnPulseServerInfo, &answer);
                if (pOperation == nullptr)
                    break;
                api.pfnOperationUnref(pOperation);
                fAsked = true;
            }
            int cms = MillisecondsUntil(tDeadline);
            if (cms == 0 || api.pfnMainloopPrepare(pLoop, cms * 1000) < 0 ||
                api.pfnMainloopPoll(pLoop) < 0 || api.pfnMainloopDispatch(pLoop) < 0)
                break;
        }
        api.pfnContextDisconnect(pContext);
    }
    if (pContext != nullptr)
        api.pfnContextUnref(pContext);
    api.pfnMainloopFree(pLoop);
    cookie = answer.cookie;
    return answer.fAnswered;
}

bool PipeWireCookie(uint32_t& cookie, double tDeadline)
{
    static PipeWireApi s_api;
    static bool s_fLoaded = s_api.Load();
    if (!s_fLoaded)
        return false;
    const PipeWireApi& api = s_api;
    api.pfnInit(nullptr, nullptr);
    struct pw_loop* pLoop = api.pfnLoopNew(nullptr);
    if (pLoop == nullptr)
        return false;
    PipeWireAnswer answer;
    struct pw_context* pContext = api.pfnContextNew(pLoop, nullptr, 0);
    // No remote named: libpipewire finds the one its clients reach
    // (PIPEWIRE_REMOTE, relative to the runtime folder or not).
    struct pw_core* pCore =
        pContext != nullptr ? api.pfnContextConnect(pContext, nullptr, 0) : nullptr;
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
            if (cms == 0)
                break;
            int nResult = pw_loop_iterate(pLoop, cms);
            if (nResult < 0 && nResult != -EINTR)
                break;
        }
        pw_loop_leave(pLoop);
        spa_hook_remove(&listener);
        api.pfnCoreDisconnect(pCore);
    }
    if (pContext != nullptr)
        api.pfnContextDestroy(pContext);
    api.pfnLoopDestroy(pLoop);
    cookie = answer.cookie;
    return answer.fAnswered;
}
