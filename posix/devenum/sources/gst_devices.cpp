// Devices of one class from GStreamer's device providers, each device once.
//
// The providers run in a worker process (base/worker.h): a sound server that
// is stopped, a provider that crashes, exits or writes to standard output
// costs the categories it serves a box, never the run. The worker probes the
// providers side by side, so that several that hang cost one wait together,
// and reports each provider as it starts and as it answers; a provider that
// has not answered when the wait is over, or that was probing when the worker
// died twice (a fresh worker asks it once more), is not asked again in the
// run.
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
#include "gstworker.h"
#include "source.h"
#include "base/worker.h"
#include "com/status.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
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

// Whether the next worker takes GStreamer's registry as last written (set
// before the fork).
bool g_fTrustRegistry = true;

// What the device worker runs (gstworker.h); its answers are plain data.
void ServeDevices(int fd)
{
    RunDeviceWorker(fd, g_fTrustRegistry);
}

struct Device {
    std::string name;
    std::string classes;
    std::string serial;
    bool operator==(const Device& other) const
    {
        return name == other.name && classes == other.classes && serial == other.serial;
    }
};

// What one provider gave, or that it has not (yet) answered.
struct ProviderAnswer {
    std::string name;
    std::string klass;
    bool fSameServerUnknown = true;  // its devices may be those it repeats, by serial
    bool fSameServer = false;        // its server is that of the one it repeats: not loaded
    bool fAnswered = false;
    std::vector<std::string> hidden;
    std::vector<Device> devices;
};

// A provider that did not answer in time, or was probing when the worker
// died, also when asked once more: its classes are not listed in this run,
// and it is not asked again.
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
        m_fAskedAgain = false;
        StartProbe();
    }

    // Waits for the probe to be complete, or for its time to be over. A
    // provider that stopped working while it probed, or whose answer lacks a
    // device it reported in the last probe, is asked once more in the look,
    // by a fresh worker, before its categories go without it.
    void Complete()
    {
        while (true) {
            bool fCrashed = CompleteOnce();
            if (m_fAskedAgain || !(fCrashed || LacksAnEarlierDevice()))
                break;
            m_fAskedAgain = true;
            m_lost.resize(m_cLostBeforeProbe);
            m_worker.Stop();
            StartProbe();
        }
        for (const ProviderAnswer& answer : m_answers) {
            if (answer.fAnswered)
                m_earlier[answer.name] = answer.devices;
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
    // Sends the probe of every class added, to the worker of the run or a
    // fresh one.
    void StartProbe()
    {
        m_fBegun = true;
        m_fComplete = false;
        m_answers.clear();
        m_hrWorker = S_OK;
        m_cLostBeforeProbe = m_lost.size();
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
        if (fFresh)
            m_scanner.Reset();
        m_tDeadline =
            MonotonicSeconds() + (m_fReady ? kGStreamerAnswerSeconds : kGStreamerStartSeconds);
    }

    // Receives the probe's answers until it is complete or its time is over;
    // true when the worker died with providers still probing.
    bool CompleteOnce()
    {
        bool fCrashed = false;
        while (!m_fComplete) {
            Message message;
            Worker::Result result = m_worker.Receive(message, m_tDeadline);
            if (result == Worker::Result::Received) {
                Take(message);
                continue;
            }
            if (result == Worker::Result::TimedOut && !m_fReady &&
                m_scanner.Unstick(m_worker, m_tDeadline))
                continue;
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
            // One that hung was asked through the server of a provider that
            // was not loaded for it (the same server): that one goes with it,
            // rather than hang once more in a later probe.
            for (const ProviderAnswer& answer : m_answers) {
                const ProviderRow* pRow = FindProviderRow(answer.name);
                if (!answer.fAnswered || !answer.fSameServer || pRow == nullptr ||
                    pRow->szRepeats == nullptr || result != Worker::Result::TimedOut)
                    continue;
                for (const ProviderAnswer& other : m_answers) {
                    if (!other.fAnswered && other.name == pRow->szRepeats)
                        m_lost.push_back(LostProvider{answer.name, answer.klass, hr});
                }
            }
            // Lost outside any provider: this probe as a whole is, and one
            // that hung is not waited for again in the run.
            if (!fAnyPending) {
                m_hrWorker = hr;
                if (result == Worker::Result::TimedOut)
                    m_hrGaveUp = hr;
            }
            fCrashed = fAnyPending && result == Worker::Result::Ended;
            m_fComplete = true;
        }
        return fCrashed;
    }

    // Whether a provider's answer lacks a device that it reported in the
    // last probe of the run (a provider that answered, and was wrong, under
    // a server's churn).
    bool LacksAnEarlierDevice() const
    {
        for (const ProviderAnswer& answer : m_answers) {
            auto itEarlier = m_earlier.find(answer.name);
            if (!answer.fAnswered || itEarlier == m_earlier.end())
                continue;
            for (const Device& device : itEarlier->second) {
                if (std::find(answer.devices.begin(), answer.devices.end(), device) ==
                    answer.devices.end())
                    return true;
            }
        }
        return false;
    }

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
            m_hrGaveUp = FailedWorkerStatus(message);
            m_hrWorker = m_hrGaveUp;
            m_worker.Stop();
            m_fComplete = true;
        } else if (kind == "start" && message.size() == 3) {
            ProviderAnswer answer;
            answer.name = message[1];
            answer.klass = message[2];
            m_answers.push_back(std::move(answer));
        } else if (kind == "done" && message.size() >= 4) {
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
        size_t cHidden = strtoul(message[3].c_str(), nullptr, 10);
        if (cHidden > message.size() - 4)
            return;
        answer.fSameServerUnknown = message[2] == "unknown";
        answer.fSameServer = message[2] == "same";
        answer.hidden.assign(message.begin() + 4, message.begin() + 4 + cHidden);
        for (size_t i = 4 + cHidden; i + 2 < message.size(); i += 3)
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

    Worker m_worker{ServeDevices};
    StuckScanner m_scanner;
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
    size_t m_cLostBeforeProbe = 0;  // providers lost before this probe began
    bool m_fAskedAgain = false;     // this look has asked its providers a second time
    std::map<std::string, std::vector<Device>> m_earlier;  // by provider, its last answer
    HRESULT m_hrWorker = S_OK;                             // this probe's failure as a whole
    HRESULT m_hrGaveUp = S_OK;  // GStreamer that did not come up, or a probe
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
