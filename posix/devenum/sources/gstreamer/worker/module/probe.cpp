// The GStreamer worker's probe: GStreamer's device providers, probed side by
// side for the classes the main process asks (main_process/devices.cpp),
// each answer sent as it comes. Part of the module, which only the worker
// loads (entry.h).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/classwords.h"
#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/worker/module/rowchecks.h"
#include "devenum/sources/gstreamer/worker/module/gstreamer.h"
#include "base/resourcewatch.h"
#include "base/worker.h"
#include "com/status.h"

#include <gst/gst.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A provider of higher rank may hide a lower one, which then need not be
// loaded at all; the lower one waits this long at most for those above it,
// so that providers that hang still cost one wait together.
const double kPatienceSeconds = 1.0;

// How long a provider that may repeat another waits for the answer to which
// server it reaches before it is probed beside the question: longer than
// pipewire-pulse takes to answer a new client with a thousand nodes (about
// 150 ms on one core), and a small part of the providers' time, which a
// server slow to greet each client needs for the question and the probe.
const double kServerMomentSeconds = 0.25;

// Which server a provider reaches, handed over by the thread that asks.
class SameServerReply {
public:
    void Set(SameServer server)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_server = server;
        m_fSet = true;
        m_cv.notify_all();
    }
    // Whether it has come within `cSeconds`, and then what it is.
    bool WaitFor(double cSeconds, SameServer& server)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::duration<double>(cSeconds), [this] { return m_fSet; });
        if (m_fSet)
            server = m_server;
        return m_fSet;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fSet = false;
    SameServer m_server = SameServer::Unknown;
};

struct GObjectUnref {
    void operator()(gpointer p) const { gst_object_unref(p); }
};
typedef std::unique_ptr<GstDeviceProvider, GObjectUnref> ProviderPtr;

// A property of a device as text, whatever its type; empty when absent.
std::string PropertyText(GstDevice* pDevice, const char* szField)
{
    std::string text;
    GstStructure* pProperties = gst_device_get_properties(pDevice);
    if (pProperties == nullptr)
        return text;
    const GValue* pValue = gst_structure_get_value(pProperties, szField);
    if (pValue != nullptr && G_VALUE_HOLDS_STRING(pValue)) {
        const gchar* sz = g_value_get_string(pValue);
        text = sz != nullptr ? sz : "";
    } else if (pValue != nullptr &&
               g_value_type_transformable(G_VALUE_TYPE(pValue), G_TYPE_STRING)) {
        GValue str = G_VALUE_INIT;
        g_value_init(&str, G_TYPE_STRING);
        if (g_value_transform(pValue, &str) && g_value_get_string(&str) != nullptr)
            text = g_value_get_string(&str);
        g_value_unset(&str);
    }
    gst_structure_free(pProperties);
    return text;
}

// What a provider shows for a device it has no name for.
const char kNamelessPlaceholder[] = "unknown";

// A device's name: its display name, unless that is empty or the provider's
// placeholder, then the first of its own names that it has (PipeWire's
// description, nick and node name, PulseAudio's description); empty when it
// has none at all.
std::string DeviceName(GstDevice* pDevice)
{
    std::string name;
    gchar* szName = gst_device_get_display_name(pDevice);
    if (szName != nullptr)
        name = szName;
    g_free(szName);
    if (!name.empty() && name != kNamelessPlaceholder)
        return name;
    for (const char* szField :
         {"node.description", "node.nick", "node.name", "device.description"}) {
        std::string own = PropertyText(pDevice, szField);
        if (!own.empty())
            return own;
    }
    return name;
}

// One probe of every provider that serves one of the classes asked, each on
// a thread of its own; the answers go to the main process as they come.
class ProbeRun {
public:
    ProbeRun(Replies& replies, const ProviderTable& providers,
             const std::vector<std::string>& classes, const std::vector<std::string>& skip)
        : m_replies(replies), m_checks(providers)
    {
        FeatureList factories(
            gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL));
        for (GList* p = factories.get(); p != nullptr; p = p->next) {
            GstDeviceProviderFactory* pFactory = GST_DEVICE_PROVIDER_FACTORY(p->data);
            // Its class read as the main process reads it; one without a
            // class serves none.
            const gchar* szKlass =
                gst_device_provider_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
            bool fServes = false;
            for (const std::string& klass : classes)
                fServes = fServes || (szKlass != nullptr && ClassesHold(szKlass, klass));
            std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(pFactory));
            const ProviderRow* pRow = providers.Find(name);
            if (!fServes || std::find(skip.begin(), skip.end(), name) != skip.end() ||
                (pRow != nullptr && !m_checks.CanHaveDevices(*pRow)))
                continue;
            gst_object_ref(pFactory);
            Slot slot;
            slot.name = name;
            slot.klass = szKlass;
            slot.pRow = pRow;
            slot.pFactory = pFactory;
            m_slots.push_back(std::move(slot));
        }
        // A provider that may reach the server of another provider probed
        // anyway (PulseAudio's clients served by the PipeWire asked) asks
        // which server that is, as it probes.
        for (Slot& slot : m_slots) {
            const ProviderRow* pRow = slot.pRow;
            if (pRow == nullptr || pRow->szRepeats == nullptr || pRow->pfnSameServer == nullptr)
                continue;
            slot.fAskServer =
                std::any_of(m_slots.begin(), m_slots.end(),
                            [pRow](const Slot& other) { return other.name == pRow->szRepeats; });
        }
    }

    // Probes them all and says "end" once every one has answered; a provider
    // that hangs holds it there until the main process gives up on the worker.
    void Run()
    {
        m_tStart = MonotonicSeconds();
        for (const Slot& slot : m_slots)
            m_replies.Write(EncodeStart(ProviderStart{slot.name, slot.klass}));
        for (size_t i = 0; i < m_slots.size(); i++) {
            try {
                std::thread([this, i] { ProbeOne(i); }).detach();
            } catch (const std::system_error&) {
                // No thread for it (a limit on the user's processes): it
                // cannot answer, and says so.
                ProviderDone done;
                done.provider = m_slots[i].name;
                done.hr = LSM_E_SOURCE_CRASHED;
                Finish(i, done, {});
            }
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_cDone == m_slots.size(); });
        m_replies.Write(EncodeEnd());
        for (Slot& slot : m_slots)
            gst_object_unref(slot.pFactory);
    }

private:
    struct Slot {
        std::string name;
        std::string klass;
        const ProviderRow* pRow = nullptr;  // null for a provider without one
        GstDeviceProviderFactory* pFactory = nullptr;
        bool fAskServer = false;  // whether its server is that of the one it repeats
        bool fDone = false;
        std::vector<std::string> hidden;
    };

    // Whether a provider of higher rank that has answered hides slot `i`,
    // once those above it have answered or the patience is spent.
    bool HiddenFromAbove(size_t i)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto AllAboveDone = [this, i] {
            for (size_t j = 0; j < i; j++) {
                if (!m_slots[j].fDone)
                    return false;
            }
            return true;
        };
        double tLeft = m_tStart + kPatienceSeconds - MonotonicSeconds();
        if (tLeft > 0)
            m_cv.wait_for(lock, std::chrono::duration<double>(tLeft), AllAboveDone);
        for (size_t j = 0; j < i; j++) {
            const std::vector<std::string>& hidden = m_slots[j].hidden;
            if (m_slots[j].fDone &&
                std::find(hidden.begin(), hidden.end(), m_slots[i].name) != hidden.end())
                return true;
        }
        return false;
    }

    // Sends a provider's answer, and notes that it has answered.
    void Finish(size_t i, const ProviderDone& done, std::vector<std::string> hidden)
    {
        Message answer = EncodeDone(done);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[i].hidden = std::move(hidden);
        m_slots[i].fDone = true;
        m_cDone++;
        m_replies.Write(answer);
        m_cv.notify_all();
    }

    void ProbeOne(size_t i)
    {
        const std::string& name = m_slots[i].name;
        ProviderDone done;
        done.provider = name;
        // Whether its server is that of the one it repeats: known already, as
        // a rule, in the worker's first probe (the thread that asked as the
        // worker started has heard), else asked beside the probe. The probe
        // waits a moment for the answer first: where the answer comes by
        // then and leaves all its devices out (the same server, or one that
        // cannot tell), the provider is not loaded at all, and a server that
        // serves its clients one at a time (pipewire-pulse) is not kept from
        // answering by a probe of it. A server that is slow to greet every
        // client (one behind a relay, or far away) gets the probe side by
        // side with the question once the moment is over, so that both fit
        // in the providers' time.
        bool fAskServer = m_slots[i].fAskServer;
        SameServerReply reply;
        std::thread asker;
        SameServer server = SameServer::Unknown;
        if (fAskServer && m_checks.ServerKnown(*m_slots[i].pRow, server)) {
            reply.Set(server);
        } else if (fAskServer) {
            try {
                asker = std::thread(
                    [this, i, &reply] { reply.Set(m_checks.ServerOf(*m_slots[i].pRow)); });
            } catch (const std::system_error&) {
                // asked once the probe is over
            }
        }
        const bool fKnown =
            fAskServer && reply.WaitFor(asker.joinable() ? kServerMomentSeconds : 0, server);
        bool fLoad = true;
        if (fKnown)
            fLoad = server != SameServer::Yes && server != SameServer::Late &&
                    server != SameServer::Failed && !HiddenFromAbove(i);
        else if (!fAskServer)
            fLoad = !HiddenFromAbove(i);
        std::vector<std::string> hidden;
        if (!fLoad) {
            // Not loaded: its devices would all be left out. What it would
            // have hidden goes with it.
            if (m_slots[i].pRow != nullptr && m_slots[i].pRow->szWouldHide != nullptr)
                hidden.push_back(m_slots[i].pRow->szWouldHide);
        } else {
            // A provider that could not have what its probe needs (a
            // descriptor, a thread: a limit on them) answers no devices at
            // all; the calls that failed meanwhile on its thread tell it from
            // one that has none.
            unsigned cFailedBefore = ResourceFailuresOfThisThread();
            ProviderPtr pProvider(gst_device_provider_factory_get(m_slots[i].pFactory));
            if (pProvider == nullptr)
                done.hr = LSM_E_SOURCE_CRASHED;  // its plugin could not be loaded
            if (pProvider != nullptr) {
                // The factory keeps one provider for the process, and its
                // hidden list grows with every probe: start this one from an
                // empty list, so that only what it meets now hides another.
                gchar** rgszStale = gst_device_provider_get_hidden_providers(pProvider.get());
                for (gchar** psz = rgszStale; psz != nullptr && *psz != nullptr; psz++)
                    gst_device_provider_unhide_provider(pProvider.get(), *psz);
                g_strfreev(rgszStale);
                GList* pDevices = gst_device_provider_get_devices(pProvider.get());
                // In the order its server reports them.
                if (m_slots[i].pRow != nullptr && m_slots[i].pRow->fNewestFirst)
                    pDevices = g_list_reverse(pDevices);
                for (GList* p = pDevices; p != nullptr; p = p->next) {
                    GstDevice* pDevice = GST_DEVICE(p->data);
                    std::string deviceName = DeviceName(pDevice);
                    gchar* szClasses = gst_device_get_device_class(pDevice);
                    if (!deviceName.empty())
                        done.devices.push_back(
                            DeviceEntry{deviceName, szClasses != nullptr ? szClasses : ""});
                    g_free(szClasses);
                }
                g_list_free_full(pDevices, gst_object_unref);
                gchar** rgszHidden = gst_device_provider_get_hidden_providers(pProvider.get());
                for (gchar** psz = rgszHidden; psz != nullptr && *psz != nullptr; psz++)
                    hidden.push_back(*psz);
                g_strfreev(rgszHidden);
            }
            if (ResourceFailuresOfThisThread() != cFailedBefore) {
                done.hr = LSM_E_SOURCE_CRASHED;
                done.devices.clear();
            }
        }
        if (fAskServer) {
            if (asker.joinable())
                asker.join();
            if (!reply.WaitFor(0, server))
                server = m_checks.ServerOf(*m_slots[i].pRow);
            done.server = server;
            if (server == SameServer::Yes) {
                // Every device of it is one of the other's again (a sink's
                // monitor is no device of PipeWire's). What it would have
                // hidden goes with it, and so does a probe of it that failed.
                done.devices.clear();
                done.hr = S_OK;
                hidden.clear();
                if (m_slots[i].pRow->szWouldHide != nullptr)
                    hidden.push_back(m_slots[i].pRow->szWouldHide);
            } else if (server == SameServer::Late || server == SameServer::Failed) {
                // Which of its devices are another's cannot be told.
                done.devices.clear();
                done.hr = server == SameServer::Late ? LSM_E_SOURCE_TIMEOUT : LSM_E_SOURCE_CRASHED;
            }
        }
        done.hidden = hidden;
        Finish(i, done, hidden);
    }

    Replies& m_replies;
    RowChecks m_checks;
    double m_tStart = 0;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_cDone = 0;
};

// One probe at a time, the last one's threads ending on their own.
std::mutex g_probeMutex;
std::condition_variable g_probeDone;
bool g_fProbing = false;

}  // namespace

void StartProbe(const ProbeRequest& probe, const ProviderTable& providers, Replies& replies)
{
    std::unique_lock<std::mutex> lock(g_probeMutex);
    g_probeDone.wait(lock, [] { return !g_fProbing; });
    g_fProbing = true;
    ProbeRun* pRun = new ProbeRun(replies, providers, probe.classes, probe.skip);
    auto RunIt = [pRun] {
        pRun->Run();
        delete pRun;
        std::lock_guard<std::mutex> lockDone(g_probeMutex);
        g_fProbing = false;
        g_probeDone.notify_all();
    };
    try {
        std::thread(RunIt).detach();
    } catch (const std::system_error&) {
        // No thread for it: the probe runs here, the listings waiting.
        lock.unlock();
        RunIt();
    }
}
