// What lsmedia knows about GStreamer's device providers, a row each, and
// the looks at the machine that the rows take (the sound cards, the video
// nodes, the sound servers' sockets).
// SPDX-License-Identifier: MIT
#include "gst_providers.h"
#include "base/unixsocket.h"

#include <dlfcn.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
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

// Where a PipeWire client connects: PIPEWIRE_REMOTE, else the socket
// "pipewire-0" in the first of these folders that holds one. `getVar` reads
// the environment of the client in question.
template <class GetVar>
std::string PipeWireSocketOf(GetVar getVar)
{
    std::string remote = getVar("PIPEWIRE_REMOTE");
    if (!remote.empty())
        return remote[0] == '/' ? remote : std::string();
    for (const char* szVar : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        std::string dir = getVar(szVar);
        if (!dir.empty() && access((dir + "/pipewire-0").c_str(), F_OK) == 0)
            return dir + "/pipewire-0";
    }
    if (access("/run/pipewire/pipewire-0", F_OK) == 0)
        return "/run/pipewire/pipewire-0";
    return std::string();
}

std::string OwnVar(const char* szVar)
{
    const char* sz = getenv(szVar);
    return sz != nullptr ? sz : "";
}

bool PipeWireSocket()
{
    if (getenv("PIPEWIRE_REMOTE") != nullptr)
        return true;  // somewhere of its own: let the provider find it
    return !PipeWireSocketOf(OwnVar).empty();
}

// The process that serves the Unix socket `path`, or -1.
pid_t SocketPeer(const std::string& path)
{
    int fd = ConnectUnixSocket(path);
    if (fd < 0)
        return -1;
    pid_t pid = -1;
    struct ucred cred = {};
    socklen_t cb = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) == 0)
        pid = cred.pid;
    close(fd);
    return pid;
}

// Where a PulseAudio client connects, when that is a local socket: the first
// server that PULSE_SERVER names, else the runtime folder's. Empty for a
// server elsewhere (tcp:) or none.
std::string PulseSocket(bool& fElsewhere)
{
    fElsewhere = false;
    std::string server = OwnVar("PULSE_SERVER");
    if (server.empty()) {
        std::string dir = OwnVar("XDG_RUNTIME_DIR");
        return dir.empty() ? std::string() : dir + "/pulse/native";
    }
    server = server.substr(0, server.find(' '));
    if (!server.empty() && server[0] == '{')  // a machine's server: "{id}unix:..."
        server = server.substr(server.find('}') + 1);
    if (server.compare(0, 5, "unix:") == 0)
        return server.substr(5);
    if (!server.empty() && server[0] == '/')
        return server;
    fElsewhere = true;
    return std::string();
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat stA, stB;
    return !a.empty() && !b.empty() && stat(a.c_str(), &stA) == 0 && stat(b.c_str(), &stB) == 0 &&
           stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// Whether PulseAudio's clients are served by the PipeWire that PipeWire's
// provider asks (pipewire-pulse on it), by another server (PulseAudio itself,
// or another PipeWire, whose serials are counted apart), or cannot be told.
SameServer PulseServedByOurPipeWire()
{
    bool fElsewhere = false;
    std::string pulseSocket = PulseSocket(fElsewhere);
    if (fElsewhere)
        return SameServer::No;
    pid_t pidPulse = SocketPeer(pulseSocket);
    if (pidPulse <= 0)
        return SameServer::Unknown;
    char szExe[4096];
    ssize_t cch =
        readlink(("/proc/" + std::to_string(pidPulse) + "/exe").c_str(), szExe, sizeof(szExe) - 1);
    if (cch <= 0)
        return SameServer::Unknown;
    szExe[cch] = '\0';
    const char* szBase = strrchr(szExe, '/');
    szBase = szBase != nullptr ? szBase + 1 : szExe;
    if (strcmp(szBase, "pipewire") != 0 && strcmp(szBase, "pipewire-pulse") != 0)
        return SameServer::No;
    std::string ours = PipeWireSocketOf(OwnVar);
    pid_t pidPipeWire = SocketPeer(ours);
    if (pidPipeWire <= 0)
        return SameServer::No;  // no PipeWire of ours: nothing to meet twice
    if (pidPipeWire == pidPulse)
        return SameServer::Yes;
    // pipewire-pulse is a client of its PipeWire: the one its own
    // environment leads it to.
    std::string environ;
    {
        std::ifstream in("/proc/" + std::to_string(pidPulse) + "/environ");
        environ.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (environ.empty())
        return SameServer::Unknown;
    auto TheirVar = [&environ](const char* szVar) {
        std::string key = std::string(szVar) + "=";
        for (size_t i = 0; i < environ.size();) {
            size_t iEnd = environ.find('\0', i);
            if (iEnd == std::string::npos)
                iEnd = environ.size();
            if (environ.compare(i, key.size(), key) == 0)
                return environ.substr(i + key.size(), iEnd - i - key.size());
            i = iEnd + 1;
        }
        return std::string();
    };
    return SameFile(PipeWireSocketOf(TheirVar), ours) ? SameServer::Yes : SameServer::No;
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
    // provider, can have devices, repeats, same server, would hide, libraries
    {kPipeWireProvider, PipeWireSocket, nullptr, nullptr, nullptr,
     "libpipewire-0.3.so.0 libgstaudio-1.0.so.0 libgstvideo-1.0.so.0 libdbus-1.so.3 "
     "libsystemd.so.0"},
    {"pulsedeviceprovider", nullptr, kPipeWireProvider, PulseServedByOurPipeWire,
     "alsadeviceprovider", "libpulse.so.0 libgstaudio-1.0.so.0"},
    {"alsadeviceprovider", SoundCards, nullptr, nullptr, nullptr,
     "libasound.so.2 libgstaudio-1.0.so.0"},
    {"v4l2deviceprovider", VideoNodes, nullptr, nullptr, nullptr,
     "libv4l2.so.0 libgudev-1.0.so.0 libgstvideo-1.0.so.0"},
    {"uvch264deviceprovider", VideoNodes, nullptr, nullptr, nullptr, nullptr},
};
const size_t kBuiltInCount = sizeof(kBuiltInRows) / sizeof(kBuiltInRows[0]);

const ProviderRow* g_pRows = kBuiltInRows;
size_t g_cRows = kBuiltInCount;

// What the rows' checks said as the worker started: the preloading thread
// looks at the machine once, for what it loads and for the worker's first
// probe.
struct EarlyLook {
    std::mutex mutex;
    std::condition_variable cv;
    bool fStarted = false;  // a thread looks
    bool fDone = false;     // it has looked (or failed to)
    bool fTaken = false;    // a probe has had it
    std::vector<bool> canHave;
    std::vector<SameServer> same;  // filled when `canHave` is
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
// have: it can have devices, no other row that can would hide it, and its
// server is not that of the one it repeats.
bool MayBeProbed(size_t i, const std::vector<bool>& canHave, const std::vector<SameServer>& same)
{
    if (!canHave[i])
        return false;
    for (size_t k = 0; k < g_cRows; k++) {
        const char* szHides = g_pRows[k].szWouldHide;
        if (szHides != nullptr && strcmp(szHides, g_pRows[i].szProvider) == 0 && canHave[k])
            return false;
    }
    return same[i] != SameServer::Yes;
}

}  // namespace

void PreloadProviderLibraries()
{
    auto Preload = [] {
        EarlyLook& early = Early();
        std::vector<bool> canHave;
        std::vector<SameServer> same;
        try {
            for (size_t i = 0; i < g_cRows; i++) {
                canHave.push_back(CanHaveDevicesNow(g_pRows[i]));
                same.push_back(canHave.back() ? ServerNow(g_pRows[i]) : SameServer::Unknown);
            }
        } catch (...) {
            canHave.clear();  // the probe looks itself
        }
        {
            std::lock_guard<std::mutex> lock(early.mutex);
            early.canHave.swap(canHave);
            early.same.swap(same);
            early.fDone = true;
        }
        early.cv.notify_all();
        try {
            for (size_t i = 0; i < g_cRows && !early.canHave.empty(); i++) {
                const ProviderRow& row = g_pRows[i];
                if (row.szLibraries == nullptr || !MayBeProbed(i, early.canHave, early.same))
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
    m_canHave = early.canHave;  // empty when the thread could not look
    m_same = early.same;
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
    if (i < m_same.size() && m_canHave[i])
        return m_same[i];
    return ServerNow(row);
}

const ProviderRow* FindProviderRow(const std::string& provider)
{
    for (size_t i = 0; i < g_cRows; i++) {
        if (provider == g_pRows[i].szProvider)
            return &g_pRows[i];
    }
    return nullptr;
}

void SetProviderTable(const ProviderRow* pRows, size_t cRows)
{
    g_pRows = pRows != nullptr ? pRows : kBuiltInRows;
    g_cRows = pRows != nullptr ? cRows : kBuiltInCount;
}
