// What lsmedia knows about GStreamer's device providers, a row each, and
// the looks at the machine that the rows take (the sound cards, the video
// nodes, the sound servers' sockets).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "devenum/sources/gstreamer/worker/server_identity.h"
#include "base/worker.h"

#include <dlfcn.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool AnyPath(const char* szPattern)
{
    glob_t found;
    bool fAny = glob(szPattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return fAny;
}

bool SoundCards()
{
    return AnyPath("/dev/snd/controlC*");
}

bool VideoNodes()
{
    return AnyPath("/dev/video*");
}

// Whether a PipeWire client finds a socket: PIPEWIRE_REMOTE set (where
// libpipewire looks for it is its own affair), else "pipewire-0" in the
// first of the folders it looks in that holds one.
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

// How long the libraries have to say which server they reach: as long as a
// provider has to answer, since the question is asked side by side with the
// probe (a server that is slow to greet a client, such as pipewire-pulse
// mirroring a thousand nodes, is as slow for its provider). A server that
// is stopped says nothing, and its provider then costs the one wait.
const double kServerAnswerSeconds = kGStreamerAnswerSeconds;

// Whether PulseAudio's clients are served by the PipeWire that PipeWire's
// clients reach (pipewire-pulse on it, by whatever address), by another
// server (PulseAudio itself, another PipeWire) or by none, as the two
// libraries say; Late or Failed when one of them could not say.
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

const char kPipeWireProvider[] = "pipewiredeviceprovider";

// PulseAudio's provider hides ALSA's for the cards that the sound server
// runs; when PipeWire runs the cards, PulseAudio's is not loaded, and ALSA's
// devices are those same cards. The checks are cheaper than loading the
// providers (libpipewire and its modules, libasound's configuration).
// The libraries are those that the plugins link and that take longest to
// load (libpulse alone brings some thirty; libpipewire's context loads D-Bus'
// and systemd's libraries).
const ProviderRow kBuiltInRows[] = {
    // provider, can have devices, repeats, same server, would hide, libraries,
    // newest first
    {kPipeWireProvider, PipeWireSocket, nullptr, nullptr, nullptr,
     "libpipewire-0.3.so.0 libgstaudio-1.0.so.0 libgstvideo-1.0.so.0 libdbus-1.so.3 "
     "libsystemd.so.0",
     true},
    {"pulsedeviceprovider", nullptr, kPipeWireProvider, PulseServedByOurPipeWire,
     "alsadeviceprovider", "libpulse.so.0 libgstaudio-1.0.so.0", true},
    {"alsadeviceprovider", SoundCards, nullptr, nullptr, nullptr,
     "libasound.so.2 libgstaudio-1.0.so.0", false},
    {"v4l2deviceprovider", VideoNodes, nullptr, nullptr, nullptr,
     "libv4l2.so.0 libgudev-1.0.so.0 libgstvideo-1.0.so.0", false},
    {"uvch264deviceprovider", VideoNodes, nullptr, nullptr, nullptr, nullptr, false},
};
const size_t kBuiltInCount = sizeof(kBuiltInRows) / sizeof(kBuiltInRows[0]);

const ProviderRow* g_pRows = kBuiltInRows;
size_t g_cRows = kBuiltInCount;

// What the rows' checks said as the worker started: the preloading thread
// looks at the machine once, for what it loads and for the worker's first
// probe; first whether each row can have devices (cheap), then which server
// each repeating row's provider reaches (the servers' answers take longer,
// and are waited for only by a probe that needs them).
struct EarlyLook {
    std::mutex mutex;
    std::condition_variable cv;
    bool fStarted = false;   // a thread looks
    bool fDone = false;      // it has looked whether rows can have devices (or failed to)
    bool fSameDone = false;  // it has asked the servers (or failed to)
    bool fTaken = false;     // a probe has had it
    std::vector<bool> canHave;
    std::vector<SameServer> same;  // filled when `fSameDone`
};

EarlyLook& Early()
{
    static EarlyLook* s_pEarly = new EarlyLook;  // its thread may outlive the worker's run
    return *s_pEarly;
}

// What a row's checks say now.
bool CanHaveDevicesNow(const ProviderRow& row)
{
    return row.pfnCanHaveDevices == nullptr || row.pfnCanHaveDevices();
}
SameServer ServerNow(const ProviderRow& row)
{
    return row.pfnSameServer != nullptr ? row.pfnSameServer() : SameServer::Unknown;
}

// The index of `row` in the table, or the table's size.
size_t RowIndex(const ProviderRow& row)
{
    std::less<const ProviderRow*> before;
    if (before(&row, g_pRows) || !before(&row, g_pRows + g_cRows))
        return g_cRows;
    return static_cast<size_t>(&row - g_pRows);
}

// Whether the provider of row `i` may be probed, given what each row can
// have: it can have devices, and no other row that can would hide it.
bool MayBeProbed(size_t i, const std::vector<bool>& canHave)
{
    if (!canHave[i])
        return false;
    for (size_t k = 0; k < g_cRows; k++) {
        const char* szHides = g_pRows[k].szWouldHide;
        if (szHides != nullptr && strcmp(szHides, g_pRows[i].szProvider) == 0 && canHave[k])
            return false;
    }
    return true;
}

// Whether the provider that row `i` repeats may be probed too, given what
// each row can have: only then is it asked which server it reaches.
bool RepeatedMayBeProbed(size_t i, const std::vector<bool>& canHave)
{
    const char* szRepeats = g_pRows[i].szRepeats;
    if (szRepeats == nullptr)
        return false;
    for (size_t k = 0; k < g_cRows; k++) {
        if (strcmp(g_pRows[k].szProvider, szRepeats) == 0)
            return canHave[k];
    }
    return true;  // a provider without a row: probed whenever it serves a class
}

}  // namespace

void PreloadProviderLibraries()
{
    auto Preload = [] {
        EarlyLook& early = Early();
        std::vector<bool> canHave;
        try {
            for (size_t i = 0; i < g_cRows; i++)
                canHave.push_back(CanHaveDevicesNow(g_pRows[i]));
        } catch (...) {
            canHave.clear();  // the probe looks itself
        }
        {
            std::lock_guard<std::mutex> lock(early.mutex);
            early.canHave = canHave;
            early.fDone = true;
        }
        early.cv.notify_all();
        // The servers are asked beside the loading: libpulse's and
        // libpipewire's own lookups and handshakes take as long as loading.
        auto AskServers = [canHave] {
            EarlyLook& early = Early();
            std::vector<SameServer> same;
            try {
                for (size_t i = 0; i < canHave.size(); i++) {
                    same.push_back(canHave[i] && RepeatedMayBeProbed(i, canHave)
                                       ? ServerNow(g_pRows[i])
                                       : SameServer::Unknown);
                }
            } catch (...) {
                same.clear();
            }
            std::lock_guard<std::mutex> lock(early.mutex);
            early.same = same;
            early.fSameDone = true;
            early.cv.notify_all();
        };
        try {
            std::thread(AskServers).detach();
        } catch (...) {
            std::lock_guard<std::mutex> lock(early.mutex);
            early.fSameDone = true;  // the probe asks itself
        }
        try {
            for (size_t i = 0; i < canHave.size(); i++) {
                const ProviderRow& row = g_pRows[i];
                if (row.szLibraries == nullptr || !MayBeProbed(i, canHave))
                    continue;
                std::istringstream names(row.szLibraries);
                std::string name;
                while (names >> name)
                    dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);  // kept for the worker's life
            }
        } catch (...) {
            // the plugins load what is left when they are loaded
        }
    };
    try {
        Early().fStarted = true;
        std::thread(Preload).detach();
    } catch (const std::exception&) {
        Early().fStarted = false;  // no thread: the plugins load it all themselves
    }
}

RowChecks::RowChecks()
{
    EarlyLook& early = Early();
    std::unique_lock<std::mutex> lock(early.mutex);
    if (!early.fStarted || early.fTaken)
        return;
    early.cv.wait(lock, [&early] { return early.fDone; });
    early.fTaken = true;
    m_fEarly = true;
    m_canHave = early.canHave;  // empty when the thread could not look
}

bool RowChecks::CanHaveDevices(const ProviderRow& row) const
{
    size_t i = RowIndex(row);
    if (i < m_canHave.size())
        return m_canHave[i];
    return CanHaveDevicesNow(row);
}

SameServer RowChecks::ServerOf(const ProviderRow& row) const
{
    size_t i = RowIndex(row);
    if (m_fEarly && i < m_canHave.size() && m_canHave[i]) {
        // What the thread heard, once it has heard it: it asked as the
        // worker started, so by now it has heard or its time is over. A
        // library that hangs beyond it (a display that never answers
        // libpulse) is a server that did not answer in time.
        EarlyLook& early = Early();
        std::unique_lock<std::mutex> lock(early.mutex);
        early.cv.wait_for(lock, std::chrono::duration<double>(kServerAnswerSeconds),
                          [&early] { return early.fSameDone; });
        if (!early.fSameDone)
            return SameServer::Late;
        if (i < early.same.size())
            return early.same[i];
    }
    return ServerNow(row);
}

bool RowChecks::ServerKnown(const ProviderRow& row, SameServer& server) const
{
    size_t i = RowIndex(row);
    if (!m_fEarly || i >= m_canHave.size() || !m_canHave[i])
        return false;
    EarlyLook& early = Early();
    std::lock_guard<std::mutex> lock(early.mutex);
    if (!early.fSameDone || i >= early.same.size())
        return false;
    server = early.same[i];
    return true;
}

const ProviderRow* FindProviderRow(const std::string& provider)
{
    for (size_t i = 0; i < g_cRows; i++) {
        if (provider == g_pRows[i].szProvider)
            return &g_pRows[i];
    }
    return nullptr;
}

void StandInSetProviderTable(const ProviderRow* pRows, size_t cRows)
{
    g_pRows = pRows != nullptr ? pRows : kBuiltInRows;
    g_cRows = pRows != nullptr ? cRows : kBuiltInCount;
}
