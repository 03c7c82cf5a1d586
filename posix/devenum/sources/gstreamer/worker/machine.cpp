// What the provider table's rows look at on the machine (machine.h).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/machine.h"
#include "devenum/sources/gstreamer/worker/server_identity.h"
#include "base/clock.h"

#include <glob.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

namespace {

bool AnyPath(const char* szPattern)
{
    glob_t found;
    bool fAny = glob(szPattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return fAny;
}

}  // namespace

bool SoundCards()
{
    return AnyPath("/dev/snd/controlC*");
}

bool VideoNodes()
{
    return AnyPath("/dev/video*");
}

// PIPEWIRE_REMOTE set (where libpipewire looks for it is its own affair),
// else "pipewire-0" in the first of the folders it looks in that holds one.
bool PipeWireSocket()
{
    if (getenv("PIPEWIRE_REMOTE") != nullptr)
        return true;
    for (const char* szVar : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* szDir = getenv(szVar);
        if (szDir != nullptr && *szDir != '\0' &&
            access((std::string(szDir) + "/pipewire-0").c_str(), F_OK) == 0)
            return true;
    }
    return access("/run/pipewire/pipewire-0", F_OK) == 0;
}

SameServer PulseServedByOurPipeWire()
{
    double tDeadline = MonotonicSeconds() + kServerAnswerSeconds;
    uint32_t pulse = 0, pipeWire = 0;
    ServerAnswer fromPipeWire = ServerAnswer::Failed;
    // Both at once: each library's lookup and handshake takes milliseconds.
    std::thread asker;
    try {
        asker = std::thread([&] { fromPipeWire = PipeWireCookie(pipeWire, tDeadline); });
    } catch (const std::exception&) {
        fromPipeWire = PipeWireCookie(pipeWire, tDeadline);
    }
    ServerAnswer fromPulse = PulseServerCookie(pulse, tDeadline);
    if (asker.joinable())
        asker.join();
    for (ServerAnswer answer : {fromPulse, fromPipeWire}) {
        if (answer == ServerAnswer::Failed)
            return SameServer::Failed;
    }
    for (ServerAnswer answer : {fromPulse, fromPipeWire}) {
        if (answer == ServerAnswer::Late)
            return SameServer::Late;
    }
    if (fromPulse == ServerAnswer::NoServer || fromPipeWire == ServerAnswer::NoServer)
        return SameServer::No;  // nothing of one is the other's
    return pulse == pipeWire ? SameServer::Yes : SameServer::No;
}
