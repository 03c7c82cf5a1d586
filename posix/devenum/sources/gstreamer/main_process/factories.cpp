// Element factories from GStreamer's registry, by rank (highest first), then
// by long-name. A row names what it lists as gst-device-monitor-1.0 does:
// "CLASSES[:CAPS]", the words that the factory's class must hold (in any
// order; "Video|Image" is either word) and, after a colon, caps of which its
// sink must accept some. An empty filter lists every element.
//
// GStreamer and its plugins run in the GStreamer worker (main_process/gstworker.h), which
// probes the devices too: a plugin that hangs, crashes or writes to standard
// output costs the factory categories a box, never the run.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/protocol.h"
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "devenum/sources/source.h"
#include "devenum/run.h"
#include "base/worker.h"
#include "com/status.h"

#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// The main process's side: the run's GStreamer worker (gstworker.h) is asked
// at once for every filter of the table as the system device enumerator is
// made, so that it lists them as GStreamer comes up, while its providers
// probe the devices; its answers are kept for the run, for their categories.
// A filter asked later is asked then. A worker that dies answering a filter
// is replaced for the next category, and that filter is not asked again in
// the run; one that ends while it probes the devices (a provider that
// crashes it) or that the device side stops is replaced, and what it had not
// yet answered is asked of the fresh one, which reads the registry as the
// first one wrote it. One that does not answer in time is not waited for
// again in the run.
class FactoryLister {
public:
    explicit FactoryLister(GStreamerWorker& gst) : m_gst(gst) {}

    void Prepare(const char* szFilter)
    {
        if (std::find(m_prepared.begin(), m_prepared.end(), szFilter) == m_prepared.end())
            m_prepared.push_back(szFilter);
    }

    // Asks the worker, a fresh one if it has gone, every filter of the table
    // that is neither answered nor asked.
    void Start()
    {
        if (m_hrGaveUp != S_OK || !Gst().Start())
            return;
        if (Gst().Number() != m_nWorker) {
            m_asked.clear();
            m_nWorker = Gst().Number();
        }
        for (const std::string& filter : m_prepared) {
            if (m_kept.find(filter) == m_kept.end() && !Fatal(filter) && !Asked(filter) &&
                !Ask(filter))
                return;
        }
    }

    HRESULT List(const char* szFilter, std::vector<std::string>& names)
    {
        // A filter asked again is so only when a worker that had it went
        // for another reason, or the device side stopped it, once per worker
        // at most: bounded by the providers' own retries.
        for (int iWorker = 0; iWorker < 4; iWorker++) {
            if (m_hrGaveUp != S_OK)
                return m_hrGaveUp;
            if (Gst().GaveUp() != S_OK)
                return Gst().GaveUp();
            auto itKept = m_kept.find(szFilter);
            if (itKept != m_kept.end())
                return GiveKept(itKept->second, names);
            if (Fatal(szFilter))
                return LSM_E_SOURCE_CRASHED;
            // A filter that the table did not have when the worker was asked
            // is asked of every worker from now on.
            Prepare(szFilter);
            Start();
            if (!Asked(szFilter))
                return Gst().GaveUp() != S_OK ? Gst().GaveUp() : LSM_E_SOURCE_FAILED;
            HRESULT hr = ReceiveAnswers(szFilter);
            if (FAILED(hr))
                return hr;
        }
        return LSM_E_SOURCE_CRASHED;
    }

private:
    GStreamerWorker& Gst() { return m_gst; }

    // Whether a worker died answering `filter`: it is not asked again in the
    // run, so that the categories after it get their answers.
    bool Fatal(const std::string& filter) const
    {
        return std::find(m_fatal.begin(), m_fatal.end(), filter) != m_fatal.end();
    }
    bool Asked(const std::string& filter) const
    {
        return std::find(m_asked.begin(), m_asked.end(), filter) != m_asked.end();
    }
    bool Ask(const std::string& filter)
    {
        m_asked.push_back(filter);
        bool fSent = false;
        try {
            fSent = Gst().Send(EncodeList(filter));  // false: it has gone, and is stopped
        } catch (const std::bad_alloc&) {
            // nothing was sent
        }
        if (!fSent)
            m_asked.pop_back();
        return fSent;
    }

    // Receives the answers still to come, each kept for its category, until
    // that of `szUntil` (which has been asked); S_FALSE when the worker went
    // for another reason than a filter it was asked, to be asked again.
    HRESULT ReceiveAnswers(const char* szUntil)
    {
        while (!m_asked.empty()) {
            Message message;
            GStreamerWorker::Result result =
                Gst().Receive(GStreamerWorker::Side::Factories, m_nWorker, MonotonicSeconds(),
                              kGStreamerAnswerSeconds, message);
            if (result == GStreamerWorker::Result::GaveUp)
                return Gst().GaveUp();
            if (result == GStreamerWorker::Result::TimedOut) {
                Gst().Stop();
                m_asked.clear();
                m_hrGaveUp = LSM_E_SOURCE_TIMEOUT;
                return m_hrGaveUp;
            }
            if (result == GStreamerWorker::Result::Ended) {
                // The worker lists in the order asked: the first not answered
                // is the one it died on, unless it was probing the devices.
                bool fOurs = Gst().EndedByAListing() && Gst().Number() == m_nWorker;
                if (fOurs)
                    m_fatal.push_back(m_asked.front());
                m_asked.clear();
                return fOurs ? LSM_E_SOURCE_CRASHED : S_FALSE;
            }
            FactoriesListed listed;
            if (!DecodeListed(message, listed))
                continue;
            auto itAsked = std::find(m_asked.begin(), m_asked.end(), listed.filter);
            if (itAsked == m_asked.end())
                continue;
            m_asked.erase(itAsked);
            bool fUntil = listed.filter == szUntil;
            m_kept[listed.filter] = std::move(listed);
            if (fUntil)
                return S_OK;
        }
        return S_OK;
    }

    // A kept answer, given out as often as its filter is listed: it stands
    // for the run, as the registry is read once (plugins are installed
    // between runs, not while a box waits), and a listed filter is not asked
    // again.
    static HRESULT GiveKept(const FactoriesListed& listed, std::vector<std::string>& names)
    {
        names.insert(names.end(), listed.names.begin(), listed.names.end());
        return listed.hr;
    }

    GStreamerWorker& m_gst;  // the run's, shared with the device probes
    unsigned m_nWorker = 0;  // the worker asked
    HRESULT m_hrGaveUp = S_OK;
    std::vector<std::string> m_prepared;            // every filter of the table
    std::deque<std::string> m_asked;                // asked of the worker, not yet answered
    std::map<std::string, FactoriesListed> m_kept;  // answered
    std::vector<std::string> m_fatal;               // a worker died answering them
};

// The run's lister (source.h), on the run's GStreamer worker.
void* NewFactories(SourceRun& run)
{
    return new (std::nothrow) FactoryLister(run.GStreamer());
}

void DeleteFactories(void* pState)
{
    delete static_cast<FactoryLister*>(pState);
}

void PrepareFactories(void* pState, const char* szFilter)
{
    if (szFilter == nullptr)
        return;
    try {
        static_cast<FactoryLister*>(pState)->Prepare(szFilter);
    } catch (const std::bad_alloc&) {
        // asked when listed
    }
}

// The registry is read once for the run, whatever the boxes: plugins are
// installed between runs, not while a box waits.
void StartFactories(void* pState, BoxesDismissed)
{
    try {
        static_cast<FactoryLister*>(pState)->Start();
    } catch (const std::bad_alloc&) {
        // started when listed
    }
}

HRESULT ListFactories(void* pState, const char* szFilter, BoxesDismissed,
                      std::vector<std::string>& names)
{
    if (szFilter == nullptr)
        return LSM_E_BAD_FILTER;
    try {
        return static_cast<FactoryLister*>(pState)->List(szFilter, names);
    } catch (const std::bad_alloc&) {
        names.clear();
        return E_OUTOFMEMORY;
    }
}

}  // namespace

const DeviceSourceOps kGstFactorySource = {NewFactories, DeleteFactories, ListFactories,
                                           PrepareFactories, StartFactories};
