// Devices of one class from GStreamer's device providers, each device once.
//
// The providers run in a worker process (base/worker.h): a sound server that
// is stopped, a provider that crashes, exits or writes to standard output
// costs the categories it serves a box, never the run. The worker probes the
// providers side by side, so that several that hang cost one wait together,
// and reports each provider as it starts and as it answers; a provider that
// has not answered when the wait is over, or that was probing when the worker
// died, is not asked again in the run.
//
// Several providers may report the same device: PipeWire's, the PulseAudio
// one (through pipewire-pulse) and ALSA's all see a sound card. A provider
// names the providers that it makes redundant (its hidden list), but only
// while it is probed, so every provider that can serve the class is probed
// first and the hidden lists are applied afterwards. The device monitor does
// it the other way round when it is not started, and shows duplicates.
// What lsmedia knows about a provider besides (when it can have devices at
// all, whose devices it may report again, what it would have hidden) is its
// row in gst_providers.cpp.
//
// One probe of each provider serves every class asked within one look at the
// machine (source.h): whatever was plugged in while a box waited shows in the
// categories asked after it.
// SPDX-License-Identifier: MIT
#include "gst_providers.h"
#include "gstreamer.h"
#include "source.h"
#include "base/worker.h"
#include "com/status.h"

#include <gst/gst.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// The words of a class ("Audio/Source"), empty ones left out.
std::vector<std::string> ClassWords(const std::string& classes)
{
    std::vector<std::string> words;
    size_t iBegin = 0;
    while (iBegin <= classes.size()) {
        size_t iEnd = classes.find('/', iBegin);
        if (iEnd == std::string::npos)
            iEnd = classes.size();
        if (iEnd > iBegin)
            words.push_back(classes.substr(iBegin, iEnd - iBegin));
        iBegin = iEnd + 1;
    }
    return words;
}

// Whether a device's class holds every word of `wanted`, as
// gst_device_has_classes() decides it, a duplex device being both a source
// and a sink.
bool ClassesHold(const std::string& deviceClasses, const std::string& wanted)
{
    std::vector<std::string> have = ClassWords(deviceClasses);
    // One node for both directions (PipeWire's "Audio/Duplex") is a source
    // and a sink: PulseAudio's clients see it as both.
    if (std::find(have.begin(), have.end(), "Duplex") != have.end()) {
        have.push_back("Source");
        have.push_back("Sink");
    }
    for (const std::string& word : ClassWords(wanted)) {
        if (std::find(have.begin(), have.end(), word) == have.end())
            return false;
    }
    return true;
}

//
// The worker's side: GStreamer, its providers and whatever they load.
//

// A provider of higher rank may hide a lower one, which then need not be
// loaded at all; the lower one waits this long at most for those above it,
// so that providers that hang still cost one wait together.
const double kPatienceSeconds = 1.0;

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

// One probe of every provider that serves one of the classes asked, each on
// a thread of its own; the answers go to the main process as they come.
class ProbeRun {
public:
    ProbeRun(int fd, const std::vector<std::string>& classes, const std::vector<std::string>& skip)
        : m_fd(fd)
    {
        RowChecks checks;
        FeatureList factories(
            gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL));
        for (GList* p = factories.get(); p != nullptr; p = p->next) {
            GstDeviceProviderFactory* pFactory = GST_DEVICE_PROVIDER_FACTORY(p->data);
            bool fServes = false;
            for (const std::string& klass : classes)
                fServes =
                    fServes || gst_device_provider_factory_has_classes(pFactory, klass.c_str());
            std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(pFactory));
            const ProviderRow* pRow = FindProviderRow(name);
            if (!fServes || std::find(skip.begin(), skip.end(), name) != skip.end() ||
                (pRow != nullptr && !checks.CanHaveDevices(*pRow)))
                continue;
            const gchar* szKlass =
                gst_device_provider_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
            gst_object_ref(pFactory);
            Slot slot;
            slot.name = name;
            slot.klass = szKlass != nullptr ? szKlass : "";
            slot.pRow = pRow;
            slot.pFactory = pFactory;
            m_slots.push_back(std::move(slot));
        }
        // A provider whose server is that of another provider probed anyway
        // (PulseAudio's clients served by the PipeWire asked): every device
        // of it is one of the other's again (a sink's monitor is no device of
        // PipeWire's), so it is not loaded.
        for (Slot& slot : m_slots) {
            const ProviderRow* pRow = slot.pRow;
            if (pRow == nullptr || pRow->szRepeats == nullptr || pRow->pfnSameServer == nullptr)
                continue;
            bool fOtherProbed =
                std::any_of(m_slots.begin(), m_slots.end(),
                            [pRow](const Slot& other) { return other.name == pRow->szRepeats; });
            if (fOtherProbed) {
                slot.same = checks.ServerOf(*pRow);
                slot.fRedundant = slot.same == SameServer::Yes;
            }
        }
    }

    // Probes them all and says "end" once every one has answered; a provider
    // that hangs holds it there until the main process gives up on the worker.
    void Run()
    {
        m_tStart = MonotonicSeconds();
        for (const Slot& slot : m_slots) {
            Write({"start", slot.name, slot.klass,
                   slot.same == SameServer::Yes  ? "same"
                   : slot.same == SameServer::No ? "other"
                                                 : "unknown"});
        }
        for (size_t i = 0; i < m_slots.size(); i++)
            std::thread([this, i] { ProbeOne(i); }).detach();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_cDone == m_slots.size(); });
        WriteLocked({"end"});
        for (Slot& slot : m_slots)
            gst_object_unref(slot.pFactory);
    }

private:
    struct Slot {
        std::string name;
        std::string klass;
        const ProviderRow* pRow = nullptr;  // null for a provider without one
        GstDeviceProviderFactory* pFactory = nullptr;
        SameServer same = SameServer::Unknown;  // its server, against the one it repeats
        bool fDone = false;
        bool fRedundant = false;  // its devices are another provider's: not loaded
        std::vector<std::string> hidden;
    };

    void Write(const Message& message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        WriteLocked(message);
    }
    void WriteLocked(const Message& message) { WriteMessage(m_fd, message); }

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

    void ProbeOne(size_t i)
    {
        const std::string& name = m_slots[i].name;
        Message answer = {"done", name};
        std::vector<std::string> hidden;
        if (m_slots[i].fRedundant || HiddenFromAbove(i)) {
            // Not loaded: its devices would all be left out. What it would
            // have hidden goes with it.
            if (m_slots[i].pRow != nullptr && m_slots[i].pRow->szWouldHide != nullptr)
                hidden.push_back(m_slots[i].pRow->szWouldHide);
        } else {
            ProviderPtr pProvider(gst_device_provider_factory_get(m_slots[i].pFactory));
            if (pProvider != nullptr) {
                // The factory keeps one provider for the process, and its
                // hidden list grows with every probe: start this one from an
                // empty list, so that only what it meets now hides another.
                gchar** rgszStale = gst_device_provider_get_hidden_providers(pProvider.get());
                for (gchar** psz = rgszStale; psz != nullptr && *psz != nullptr; psz++)
                    gst_device_provider_unhide_provider(pProvider.get(), *psz);
                g_strfreev(rgszStale);
                GList* pDevices = gst_device_provider_get_devices(pProvider.get());
                for (GList* p = pDevices; p != nullptr; p = p->next) {
                    GstDevice* pDevice = GST_DEVICE(p->data);
                    gchar* szName = gst_device_get_display_name(pDevice);
                    gchar* szClasses = gst_device_get_device_class(pDevice);
                    if (szName != nullptr) {
                        answer.push_back(szName);
                        answer.push_back(szClasses != nullptr ? szClasses : "");
                        answer.push_back(PropertyText(pDevice, "object.serial"));
                    }
                    g_free(szName);
                    g_free(szClasses);
                }
                g_list_free_full(pDevices, gst_object_unref);
                gchar** rgszHidden = gst_device_provider_get_hidden_providers(pProvider.get());
                for (gchar** psz = rgszHidden; psz != nullptr && *psz != nullptr; psz++)
                    hidden.push_back(*psz);
                g_strfreev(rgszHidden);
            }
        }
        // "done", the provider, the count of hidden providers and their
        // names, then each device as name, classes and serial.
        answer.insert(answer.begin() + 2, hidden.begin(), hidden.end());
        answer.insert(answer.begin() + 2, std::to_string(hidden.size()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[i].hidden = std::move(hidden);
        m_slots[i].fDone = true;
        m_cDone++;
        WriteLocked(answer);
        m_cv.notify_all();
    }

    int m_fd;
    double m_tStart = 0;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_cDone = 0;
};

// Whether the next worker takes GStreamer's registry as last written (set in
// the main process before the fork).
bool g_fTrustRegistry = true;

// The worker: starts GStreamer, says whether it could and with which device
// providers, then serves probes:
// {"probe", count of classes, the classes..., providers to skip...}.
void ServeProbes(int fd)
{
    // Looking at every plugin for a change is the factory worker's part,
    // meanwhile (see DeviceProbes::List).
    if (g_fTrustRegistry)
        TrustRegistryAsWritten();
    // Loading the providers' plugins costs more than reading the registry:
    // their heaviest libraries load meanwhile.
    PreloadProviderLibraries();
    if (FAILED(EnsureGStreamer())) {
        WriteMessage(fd, {"failed"});
        return;
    }
    Message ready = {"ready"};
    try {
        ready.push_back(RegistryProviders());
    } catch (const std::bad_alloc&) {
        // its registry goes unchecked
    }
    if (!WriteMessage(fd, ready))
        return;
    Message request;
    while (ReadMessage(fd, request)) {
        if (request.size() < 2 || request[0] != "probe")
            return;
        size_t cClasses = strtoul(request[1].c_str(), nullptr, 10);
        if (cClasses > request.size() - 2)
            return;
        std::vector<std::string> classes(request.begin() + 2, request.begin() + 2 + cClasses);
        std::vector<std::string> skip(request.begin() + 2 + cClasses, request.end());
        ProbeRun(fd, classes, skip).Run();
    }
}

//
// The main process's side: plain data from the worker.
//

struct Device {
    std::string name;
    std::string classes;
    std::string serial;
};

// What one provider gave, or that it has not (yet) answered.
struct ProviderAnswer {
    std::string name;
    std::string klass;
    bool fSameServerUnknown = true;  // its devices may be those it repeats, by serial
    bool fAnswered = false;
    std::vector<std::string> hidden;
    std::vector<Device> devices;
};

// A provider that did not answer in time, or was probing when the worker
// died: its classes are not listed in this run, and it is not asked again.
struct LostProvider {
    std::string name;
    std::string klass;
    HRESULT hr;
};

class DeviceProbes {
public:
    void AddClass(const char* szClass)
    {
        if (std::find(m_classes.begin(), m_classes.end(), szClass) == m_classes.end())
            m_classes.push_back(szClass);
    }

    // Starts a probe of every class added, unless one for this look is made.
    void Begin(LookNumber nLook)
    {
        if (m_fBegun && m_nLook == nLook)
            return;
        m_nLook = nLook;
        m_fBegun = true;
        m_fComplete = false;
        m_answers.clear();
        m_hrWorker = S_OK;
        if (m_hrGaveUp != S_OK) {
            m_fComplete = true;
            return;
        }
        bool fFresh = !m_worker.Running();
        Message request = {"probe", std::to_string(m_classes.size())};
        request.insert(request.end(), m_classes.begin(), m_classes.end());
        for (const LostProvider& lost : m_lost)
            request.push_back(lost.name);
        if (fFresh) {
            g_fTrustRegistry = m_fTrustRegistry;
            m_fUnchecked = m_fTrustRegistry;
            m_fHaveProviders = false;
            m_cLostBefore = m_lost.size();
        }
        if (!m_worker.Start() || !m_worker.Send(request)) {
            m_hrWorker = LSM_E_SOURCE_FAILED;
            m_fComplete = true;
            return;
        }
        m_probedClasses = m_classes;
        m_fReady = !fFresh;
        m_tDeadline =
            MonotonicSeconds() + (m_fReady ? kGStreamerAnswerSeconds : kGStreamerStartSeconds);
    }

    // Waits for the probe to be complete, or for its time to be over.
    void Complete()
    {
        while (!m_fComplete) {
            Message message;
            Worker::Result result = m_worker.Receive(message, m_tDeadline);
            if (result == Worker::Result::Received) {
                Take(message);
                continue;
            }
            if (result == Worker::Result::TimedOut)
                m_worker.Stop();
            HRESULT hr =
                result == Worker::Result::TimedOut ? LSM_E_SOURCE_TIMEOUT : LSM_E_SOURCE_CRASHED;
            if (!m_fReady)
                m_hrGaveUp = hr;  // GStreamer itself does not come up
            bool fAnyPending = false;
            for (const ProviderAnswer& answer : m_answers) {
                if (!answer.fAnswered) {
                    m_lost.push_back(LostProvider{answer.name, answer.klass, hr});
                    fAnyPending = true;
                }
            }
            // Lost outside any provider: this probe as a whole is, and one
            // that hung is not waited for again in the run.
            if (!fAnyPending) {
                m_hrWorker = hr;
                if (result == Worker::Result::TimedOut)
                    m_hrGaveUp = hr;
            }
            m_fComplete = true;
        }
    }

    HRESULT List(const char* szClass, LookNumber nLook, std::vector<std::string>& names)
    {
        AddClass(szClass);
        Begin(nLook);
        Complete();
        if (m_fUnchecked && m_hrWorker == S_OK && m_fHaveProviders) {
            // Once for a worker that took the registry as last written: if
            // plugins have changed since (GStreamer found other providers
            // in the factory worker, having looked at every plugin), probe
            // again with a worker that looks at them too.
            m_fUnchecked = false;
            std::string checked;
            if (CheckedRegistryProviders(checked) && checked != m_workerProviders) {
                // What this probe lost, it lost to plugins since replaced
                // (one that crashes as it loads, which GStreamer now leaves
                // out, among them): asked again.
                m_lost.erase(m_lost.begin() + static_cast<ptrdiff_t>(m_cLostBefore), m_lost.end());
                m_fTrustRegistry = false;
                m_worker.Stop();
                m_fBegun = false;
                return List(szClass, nLook, names);
            }
        }
        if (m_hrWorker != S_OK)
            return m_hrWorker;
        if (m_hrGaveUp != S_OK)
            return m_hrGaveUp;
        for (const LostProvider& lost : m_lost) {
            if (ClassesHold(lost.klass, szClass))
                return lost.hr;
        }
        // A class that this probe did not cover (a table that another one
        // replaced): probe again with it.
        if (std::find(m_probedClasses.begin(), m_probedClasses.end(), szClass) ==
            m_probedClasses.end()) {
            m_fBegun = false;
            return List(szClass, nLook, names);
        }
        Select(szClass, names);
        return S_OK;
    }

private:
    void Take(const Message& message)
    {
        if (message.empty())
            return;
        const std::string& kind = message[0];
        if (kind == "ready") {
            m_fHaveProviders = message.size() == 2;
            if (m_fHaveProviders)
                m_workerProviders = message[1];
            m_fReady = true;
            m_tDeadline = MonotonicSeconds() + kGStreamerAnswerSeconds;
        } else if (kind == "failed") {
            m_hrGaveUp = LSM_E_GSTREAMER_INIT;
            m_hrWorker = LSM_E_GSTREAMER_INIT;
            m_worker.Stop();
            m_fComplete = true;
        } else if (kind == "start" && message.size() == 4) {
            ProviderAnswer answer;
            answer.name = message[1];
            answer.klass = message[2];
            answer.fSameServerUnknown = message[3] == "unknown";
            m_answers.push_back(std::move(answer));
        } else if (kind == "done" && message.size() >= 3) {
            for (ProviderAnswer& answer : m_answers) {
                if (answer.name == message[1])
                    TakeAnswer(message, answer);
            }
        } else if (kind == "end") {
            m_fComplete = true;
        }
    }

    static void TakeAnswer(const Message& message, ProviderAnswer& answer)
    {
        size_t cHidden = strtoul(message[2].c_str(), nullptr, 10);
        if (cHidden > message.size() - 3)
            return;
        answer.hidden.assign(message.begin() + 3, message.begin() + 3 + cHidden);
        for (size_t i = 3 + cHidden; i + 2 < message.size(); i += 3)
            answer.devices.push_back(Device{message[i], message[i + 1], message[i + 2]});
        answer.fAnswered = true;
    }

    void Select(const char* szClass, std::vector<std::string>& names) const
    {
        std::vector<std::string> hidden;
        for (const ProviderAnswer& answer : m_answers)
            hidden.insert(hidden.end(), answer.hidden.begin(), answer.hidden.end());
        auto IsHidden = [&](const std::string& provider) {
            return std::find(hidden.begin(), hidden.end(), provider) != hidden.end();
        };

        // pipewire-pulse hands each PipeWire node's serial to its PulseAudio
        // counterpart: where it cannot be told whether a provider's server is
        // that of the provider it repeats, a device of it with the serial of
        // one of the other's is that device again (a sink's monitor carries
        // its sink's serial, and goes with it). Serials of another server
        // are counted apart, and never compared.
        auto SerialsOf = [this](const char* szProvider) {
            std::vector<std::string> serials;
            for (const ProviderAnswer& answer : m_answers) {
                if (answer.name != szProvider)
                    continue;
                for (const Device& device : answer.devices) {
                    if (!device.serial.empty())
                        serials.push_back(device.serial);
                }
            }
            std::sort(serials.begin(), serials.end());
            return serials;
        };

        for (const ProviderAnswer& answer : m_answers) {
            if (IsHidden(answer.name))
                continue;
            const ProviderRow* pRow = FindProviderRow(answer.name);
            std::vector<std::string> repeated;
            if (pRow != nullptr && pRow->szRepeats != nullptr && answer.fSameServerUnknown)
                repeated = SerialsOf(pRow->szRepeats);
            for (const Device& device : answer.devices) {
                if (!ClassesHold(device.classes, szClass))
                    continue;
                if (!device.serial.empty() &&
                    std::binary_search(repeated.begin(), repeated.end(), device.serial))
                    continue;
                names.push_back(device.name);
            }
        }
    }

    Worker m_worker{ServeProbes};
    std::vector<std::string> m_classes;        // every class the table asks
    std::vector<std::string> m_probedClasses;  // those the last probe covered
    bool m_fBegun = false;
    bool m_fReady = false;
    bool m_fComplete = false;
    LookNumber m_nLook = 0;
    double m_tDeadline = 0;
    std::vector<ProviderAnswer> m_answers;
    std::vector<LostProvider> m_lost;
    bool m_fTrustRegistry = true;  // for the next worker: until one was wrong to
    bool m_fUnchecked = false;     // the worker's registry, not yet compared
    bool m_fHaveProviders = false;
    std::string m_workerProviders;  // the device providers the worker found
    size_t m_cLostBefore = 0;       // providers lost before the worker began
    HRESULT m_hrWorker = S_OK;      // this probe's failure as a whole
    HRESULT m_hrGaveUp = S_OK;      // GStreamer that did not come up, or a probe
                                    // that hung outside any provider: the run's
};

DeviceProbes& Probes()
{
    static DeviceProbes* s_pProbes = new DeviceProbes;  // its worker outlives the run
    return *s_pProbes;
}

void PrepareDevices(const char* szClass)
{
    if (szClass == nullptr || *szClass == '\0')
        return;
    try {
        Probes().AddClass(szClass);
    } catch (const std::bad_alloc&) {
        // asked again when listed
    }
}

void StartDevices(LookNumber nLook)
{
    try {
        Probes().Begin(nLook);
    } catch (const std::bad_alloc&) {
        // started when listed
    }
}

HRESULT ListDevices(const char* szClass, LookNumber nLook, std::vector<std::string>& names)
{
    if (szClass == nullptr || *szClass == '\0')
        return LSM_E_BAD_FILTER;  // "every device" is not a class
    try {
        return Probes().List(szClass, nLook, names);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

const DeviceSourceOps kGstDeviceSource = {ListDevices, PrepareDevices, StartDevices};
