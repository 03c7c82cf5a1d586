// Devices of one class from GStreamer's device providers, each device once.
//
// The providers run in the GStreamer worker (main_process/gstworker.h), which lists the
// factories too: a sound server that is stopped, a provider that crashes,
// exits or writes to standard output costs the categories it serves a box,
// never the run (nor the factories' categories). The worker probes the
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
// row in providers.cpp.
//
// One probe of each provider serves every class asked between two boxes
// (BoxesDismissed, source.h): whatever was plugged in while a box waited
// shows in the categories asked after it.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/classwords.h"
#include "devenum/sources/gstreamer/protocol.h"
#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "devenum/sources/source.h"
#include "devenum/run.h"
#include "base/worker.h"
#include "com/status.h"

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

typedef DeviceEntry Device;

// What one provider gave, or that it has not (yet) answered.
struct ProviderAnswer {
    std::string name;
    std::string klass;
    bool fAnswered = false;
    ProviderDone done;
};

// A provider that did not answer in time, or was probing when the worker
// died, also when asked once more, or that said it could not answer: its
// classes are not listed in this run, and it is not asked again.
struct LostProvider {
    std::string name;
    std::string klass;
    HRESULT hr;
};

// The probe of the machine after each box dismissed (and before the first),
// from its asking to its answers. Each asks every provider once, and once
// more, by a fresh worker, where the first ask broke (the worker ended with
// providers still probing, or before any began) or where an answer lacks a
// device that its provider reported in the last probe; what the second ask
// gives is the probe's. Its phases:
//
//   Unasked --Ask--> Asked --Wait--> Answered, Broken or Failed
//   Broken or lacking, at the probe's first ask --Ask--> Asked
//   Broken at its second --> Answered, without the providers that were probing
//
// Asking fails at once when no worker can be had, or once the run has given
// up on the probes: one that hung outside any provider is not waited for
// again.
class DeviceProbes {
public:
    DeviceProbes(GStreamerWorker& gst, const ProviderTable& providers)
        : m_gst(gst), m_providers(providers)
    {
    }

    void AddClass(const char* szClass)
    {
        if (std::find(m_classes.begin(), m_classes.end(), szClass) == m_classes.end())
            m_classes.push_back(szClass);
    }

    // Starts a probe of every class added, unless one was asked since the
    // last box.
    void Begin(BoxesDismissed cBoxesDismissed)
    {
        if (m_phase != Phase::Unasked && m_cBoxesDismissed == cBoxesDismissed)
            return;
        m_cBoxesDismissed = cBoxesDismissed;
        m_cAsks = 0;
        Ask();
    }

    // Waits for the probe to be answered, or for its time to be over,
    // asking once more where the first ask broke.
    void Complete()
    {
        while (m_phase == Phase::Asked) {
            Wait();
            bool fAgain = m_phase == Phase::Broken || LacksAnEarlierDevice();
            if (fAgain && m_cAsks < kAsksBetweenBoxes) {
                m_lost.resize(m_cLostBeforeAsk);
                Gst().Stop();
                Ask();
            } else if (m_phase == Phase::Broken) {
                m_phase = Phase::Answered;
            }
        }
        for (const ProviderAnswer& answer : m_answers) {
            if (answer.fAnswered && SUCCEEDED(answer.done.hr))
                m_earlier[answer.name] = answer.done.devices;
        }
    }

    HRESULT List(const char* szClass, BoxesDismissed cBoxesDismissed,
                 std::vector<std::string>& names)
    {
        AddClass(szClass);
        // A class that the probe did not cover (one that could not be
        // added when the enumerator was made, out of memory) is probed
        // again, with every class added: the second probe covers it.
        for (int iProbe = 0; iProbe < 2; iProbe++) {
            Begin(cBoxesDismissed);
            Complete();
            if (m_phase == Phase::Failed)
                return m_hrFailed;
            for (const LostProvider& lost : m_lost) {
                if (ClassesHold(lost.klass, szClass))
                    return lost.hr;
            }
            if (std::find(m_probedClasses.begin(), m_probedClasses.end(), szClass) !=
                m_probedClasses.end()) {
                Select(szClass, names);
                return S_OK;
            }
            m_phase = Phase::Unasked;
        }
        return LSM_E_SOURCE_FAILED;
    }

private:
    enum class Phase {
        Unasked,   // nothing sent since the last box (or for a class added since)
        Asked,     // sent to worker m_nWorker, whose answers are coming
        Broken,    // that worker ended with providers probing, or before any began
        Answered,  // every provider answered, or is lost
        Failed,    // the probe as a whole: m_hrFailed says why
    };
    // How many times the providers are asked at most between two boxes.
    static constexpr int kAsksBetweenBoxes = 2;

    GStreamerWorker& Gst() { return m_gst; }

    void Fail(HRESULT hr)
    {
        m_phase = Phase::Failed;
        m_hrFailed = hr;
    }

    // Sends the probe of every class added, to the worker of the run or a
    // fresh one, but the providers lost in earlier asks.
    void Ask()
    {
        m_phase = Phase::Unasked;
        m_cAsks++;
        m_answers.clear();
        m_cLostBeforeAsk = m_lost.size();
        if (m_hrGaveUp != S_OK || Gst().GaveUp() != S_OK) {
            Fail(Gst().GaveUp() != S_OK ? Gst().GaveUp() : m_hrGaveUp);
            return;
        }
        ProbeRequest probe;
        probe.classes = m_classes;
        for (const LostProvider& lost : m_lost)
            probe.skip.push_back(lost.name);
        if (!Gst().Start() || !Gst().Send(EncodeProbe(probe))) {
            Fail(Gst().GaveUp() != S_OK ? Gst().GaveUp() : LSM_E_SOURCE_FAILED);
            return;
        }
        m_phase = Phase::Asked;
        m_nWorker = Gst().Number();
        m_tAsked = MonotonicSeconds();
        m_probedClasses = m_classes;
    }

    // Receives the probe's answers until every provider has answered, or its
    // time is over, or the worker has gone.
    void Wait()
    {
        while (m_phase == Phase::Asked) {
            Message message;
            GStreamerWorker::Result result =
                Gst().Receive(GStreamerWorker::Side::Devices, m_nWorker, m_tAsked,
                              kGStreamerAnswerSeconds, message);
            if (result == GStreamerWorker::Result::Received) {
                Record(message);
            } else if (result == GStreamerWorker::Result::GaveUp) {
                Fail(Gst().GaveUp());
            } else {
                bool fTimedOut = result == GStreamerWorker::Result::TimedOut;
                if (fTimedOut)
                    Gst().Stop();
                NoMoreAnswers(fTimedOut);
            }
        }
    }

    // The worker answers no more: it missed its time (`fTimedOut`) or has
    // gone. The providers still probing are lost.
    void NoMoreAnswers(bool fTimedOut)
    {
        HRESULT hr = fTimedOut ? LSM_E_SOURCE_TIMEOUT : LSM_E_SOURCE_CRASHED;
        bool fAnyProbing = false;
        for (const ProviderAnswer& answer : m_answers) {
            if (!answer.fAnswered) {
                m_lost.push_back(LostProvider{answer.name, answer.klass, hr});
                fAnyProbing = true;
            }
        }
        // One that hung was asked through the server of a provider that was
        // not loaded for it (the same server): that one goes with it, rather
        // than hang once more in a later probe.
        for (const ProviderAnswer& answer : m_answers) {
            const ProviderRow* pRow = m_providers.Find(answer.name);
            if (!fTimedOut || !answer.fAnswered || answer.done.server != SameServer::Yes ||
                pRow == nullptr || pRow->szRepeats == nullptr)
                continue;
            for (const ProviderAnswer& other : m_answers) {
                if (!other.fAnswered && other.name == pRow->szRepeats)
                    m_lost.push_back(LostProvider{answer.name, answer.klass, hr});
            }
        }
        if (fAnyProbing) {
            m_phase = fTimedOut ? Phase::Answered : Phase::Broken;
        } else if (fTimedOut) {
            // Hung outside any provider: this probe as a whole is lost, and
            // none is waited for again in the run.
            m_hrGaveUp = hr;
            Fail(hr);
        } else if (m_answers.empty() && m_cAsks < kAsksBetweenBoxes) {
            // The worker ended before any provider began (a filter's listing
            // ended it, or the factories' side stopped it).
            m_phase = Phase::Broken;
        } else {
            Fail(hr);
        }
    }

    // Whether a provider's answer lacks a device that it reported in the
    // last probe of the run (a provider that answered, and was wrong, under
    // a server's churn).
    bool LacksAnEarlierDevice() const
    {
        for (const ProviderAnswer& answer : m_answers) {
            auto itEarlier = m_earlier.find(answer.name);
            if (!answer.fAnswered || FAILED(answer.done.hr) || itEarlier == m_earlier.end())
                continue;
            for (const Device& device : itEarlier->second) {
                if (std::find(answer.done.devices.begin(), answer.done.devices.end(), device) ==
                    answer.done.devices.end())
                    return true;
            }
        }
        return false;
    }

    void Record(const Message& message)
    {
        ProviderStart start;
        ProviderDone done;
        if (DecodeStart(message, start)) {
            ProviderAnswer answer;
            answer.name = start.provider;
            answer.klass = start.klass;
            m_answers.push_back(std::move(answer));
        } else if (DecodeDone(message, done)) {
            for (ProviderAnswer& answer : m_answers) {
                if (answer.name == done.provider && !answer.fAnswered) {
                    answer.done = done;
                    answer.fAnswered = true;
                    // One that could not answer (its server did not say who it
                    // is in time, a resource ran out) costs its classes the
                    // box, and is not asked again in the run.
                    if (FAILED(done.hr))
                        m_lost.push_back(LostProvider{answer.name, answer.klass, done.hr});
                }
            }
        } else if (IsKind(message, kGstEnd)) {
            m_phase = Phase::Answered;
        }
    }

    void Select(const char* szClass, std::vector<std::string>& names) const
    {
        std::vector<std::string> hidden;
        for (const ProviderAnswer& answer : m_answers)
            hidden.insert(hidden.end(), answer.done.hidden.begin(), answer.done.hidden.end());
        auto IsHidden = [&](const std::string& provider) {
            return std::find(hidden.begin(), hidden.end(), provider) != hidden.end();
        };

        // A provider whose server is that of the provider it repeats says
        // so, and none of its devices is listed: each is the other's again.
        for (const ProviderAnswer& answer : m_answers) {
            if (IsHidden(answer.name) || answer.done.server == SameServer::Yes)
                continue;
            for (const Device& device : answer.done.devices) {
                if (ClassesHold(device.classes, szClass))
                    names.push_back(device.name);
            }
        }
    }

    GStreamerWorker& m_gst;  // the run's, shared with the factories
    ProviderTable m_providers;
    std::vector<std::string> m_classes;        // every class the table asks
    std::vector<std::string> m_probedClasses;  // those the last probe covered
    Phase m_phase = Phase::Unasked;
    HRESULT m_hrFailed = S_OK;  // Failed: why
    BoxesDismissed m_cBoxesDismissed = 0;
    int m_cAsks = 0;         // asks since the last box
    unsigned m_nWorker = 0;  // the worker asked
    double m_tAsked = 0;
    std::vector<ProviderAnswer> m_answers;
    std::vector<LostProvider> m_lost;
    size_t m_cLostBeforeAsk = 0;                           // providers lost before this ask
    std::map<std::string, std::vector<Device>> m_earlier;  // by provider, its last answer
    HRESULT m_hrGaveUp = S_OK;  // a probe that hung outside any provider: the run's
};

// The run's probes (source.h), on the run's GStreamer worker.
void* NewDevices(SourceRun& run)
{
    return new (std::nothrow) DeviceProbes(run.GStreamer(), run.Providers());
}

void DeleteDevices(void* pState)
{
    delete static_cast<DeviceProbes*>(pState);
}

void PrepareDevices(void* pState, const char* szClass)
{
    if (szClass == nullptr || *szClass == '\0')
        return;
    try {
        static_cast<DeviceProbes*>(pState)->AddClass(szClass);
    } catch (const std::bad_alloc&) {
        // asked again when listed
    }
}

void StartDevices(void* pState, BoxesDismissed cBoxesDismissed)
{
    try {
        static_cast<DeviceProbes*>(pState)->Begin(cBoxesDismissed);
    } catch (const std::bad_alloc&) {
        // started when listed
    }
}

HRESULT ListDevices(void* pState, const char* szClass, BoxesDismissed cBoxesDismissed,
                    std::vector<std::string>& names)
{
    if (szClass == nullptr || *szClass == '\0')
        return LSM_E_BAD_FILTER;  // "every device" is not a class
    try {
        return static_cast<DeviceProbes*>(pState)->List(szClass, cBoxesDismissed, names);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

const DeviceSourceOps kGstDeviceSource = {NewDevices, DeleteDevices, ListDevices, PrepareDevices,
                                          StartDevices};
