// What the rows' checks say for a probe in the worker, and the threads that
// make them, and load the providers' libraries, as the worker starts
// (rowchecks.h).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/module/rowchecks.h"
#include "devenum/sources/gstreamer/worker/machine.h"

#include <dlfcn.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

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

// The index of `row` in `providers`, or its count of rows.
size_t RowIndex(const ProviderTable& providers, const ProviderRow& row)
{
    size_t cRows = providers.cRows;
    const ProviderRow* pRows = providers.pRows;
    std::less<const ProviderRow*> before;
    if (before(&row, pRows) || !before(&row, pRows + cRows))
        return cRows;
    return static_cast<size_t>(&row - pRows);
}

// Whether the provider of row `i` may be probed, given what each row can
// have: it can have devices, and no other row that can would hide it.
bool MayBeProbed(const ProviderTable& providers, size_t i, const std::vector<bool>& canHave)
{
    if (!canHave[i])
        return false;
    size_t cRows = providers.cRows;
    const ProviderRow* pRows = providers.pRows;
    for (size_t k = 0; k < cRows; k++) {
        const char* szHides = pRows[k].szWouldHide;
        if (szHides != nullptr && strcmp(szHides, pRows[i].szProvider) == 0 && canHave[k])
            return false;
    }
    return true;
}

// Whether the provider that row `i` repeats may be probed too, given what
// each row can have: only then is it asked which server it reaches.
bool RepeatedMayBeProbed(const ProviderTable& providers, size_t i, const std::vector<bool>& canHave)
{
    size_t cRows = providers.cRows;
    const ProviderRow* pRows = providers.pRows;
    const char* szRepeats = pRows[i].szRepeats;
    if (szRepeats == nullptr)
        return false;
    for (size_t k = 0; k < cRows; k++) {
        if (strcmp(pRows[k].szProvider, szRepeats) == 0)
            return canHave[k];
    }
    return true;  // a provider without a row: probed whenever it serves a class
}

}  // namespace

void PreloadProviderLibraries(const ProviderTable& providers)
{
    auto Preload = [providers] {
        EarlyLook& early = Early();
        size_t cRows = providers.cRows;
        const ProviderRow* pRows = providers.pRows;
        std::vector<bool> canHave;
        try {
            for (size_t i = 0; i < cRows; i++)
                canHave.push_back(CanHaveDevicesNow(pRows[i]));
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
        auto AskServers = [canHave, providers] {
            EarlyLook& early = Early();
            std::vector<SameServer> same;
            try {
                for (size_t i = 0; i < canHave.size(); i++) {
                    same.push_back(canHave[i] && RepeatedMayBeProbed(providers, i, canHave)
                                       ? ServerNow(providers.pRows[i])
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
                const ProviderRow& row = pRows[i];
                if (row.szLibraries == nullptr || !MayBeProbed(providers, i, canHave))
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

RowChecks::RowChecks(const ProviderTable& providers) : m_providers(providers)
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
    size_t i = RowIndex(m_providers, row);
    if (i < m_canHave.size())
        return m_canHave[i];
    return CanHaveDevicesNow(row);
}

SameServer RowChecks::ServerOf(const ProviderRow& row) const
{
    size_t i = RowIndex(m_providers, row);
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
    size_t i = RowIndex(m_providers, row);
    if (!m_fEarly || i >= m_canHave.size() || !m_canHave[i])
        return false;
    EarlyLook& early = Early();
    std::lock_guard<std::mutex> lock(early.mutex);
    if (!early.fSameDone || i >= early.same.size())
        return false;
    server = early.same[i];
    return true;
}
