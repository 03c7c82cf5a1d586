// Element factories from GStreamer's registry, by rank (highest first), then
// by long-name. A row names what it lists as gst-device-monitor-1.0 does:
// "CLASSES[:CAPS]", the words that the factory's class must hold (in any
// order; "Video|Image" is either word) and, after a colon, caps of which its
// sink must accept some. An empty filter lists every element.
//
// GStreamer and its plugins run in a worker process (base/worker.h): a
// plugin that hangs, crashes or writes to standard output costs the factory
// categories a box, never the run.
// SPDX-License-Identifier: MIT
#include "gstworker.h"
#include "source.h"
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

// The main process's side: one worker for the run, started when the system
// device enumerator is made and asked at once for every filter of the table,
// so that GStreamer comes up and lists while the devices are probed; its
// answers wait in the socket, in the order asked, until they are listed. Told
// that this is all, the worker ends once it has answered, instead of holding
// GStreamer's registry while the run goes on (a box waits for as long as the
// user takes). A filter asked later gets a worker of its own. A worker that
// dies is replaced for the next category, and the filter it died on is not
// asked again in the run; one that does not answer in time is not waited for
// again in the run.
class FactoryLister {
public:
    void Prepare(const char* szFilter)
    {
        if (std::find(m_prepared.begin(), m_prepared.end(), szFilter) == m_prepared.end())
            m_prepared.push_back(szFilter);
    }

    void Start()
    {
        if (m_hrGaveUp != S_OK || m_worker.Running())
            return;
        m_asked.clear();
        m_fToldAll = false;
        if (m_worker.Start()) {
            m_fReady = false;
            m_scanner.Reset();
            m_tStartDeadline = MonotonicSeconds() + kGStreamerStartSeconds;
            for (const std::string& filter : m_prepared) {
                if (m_kept.find(filter) == m_kept.end() && !Fatal(filter) && !Ask(filter))
                    return;
            }
            m_fToldAll = m_worker.Send({"end"});
        }
    }

    HRESULT List(const char* szFilter, std::vector<std::string>& names)
    {
        if (m_hrGaveUp != S_OK)
            return m_hrGaveUp;
        if (m_kept.find(szFilter) != m_kept.end())
            return TakeKept(szFilter, names);
        if (Fatal(szFilter))
            return LSM_E_SOURCE_CRASHED;
        // A filter that the table did not have when the worker was asked
        // (or one asked again) is asked of every worker from now on.
        Prepare(szFilter);
        Start();
        if (!Asked(szFilter) && m_fToldAll) {
            // This worker answers what it was asked, and a fresh one this.
            HRESULT hr = KeepAnswers(nullptr);
            if (FAILED(hr))
                return hr;
            m_worker.Stop();
            Start();
        }
        if (!Asked(szFilter) && !Ask(szFilter)) {
            // It had gone since the last category: a fresh one.
            Start();
            if (!Asked(szFilter) && !Ask(szFilter))
                return LSM_E_SOURCE_FAILED;
        }
        // The answers before this filter's are kept for their categories.
        HRESULT hr = KeepAnswers(szFilter);
        if (FAILED(hr))
            return hr;
        return TakeKept(szFilter, names);
    }

    // The device providers that the worker found, once it is up (and after it
    // has ended).
    bool CheckedProviders(std::string& providers)
    {
        if (m_hrGaveUp != S_OK)
            return false;
        if (!m_fReady && (!m_worker.Running() || FAILED(WaitReady())))
            return false;
        providers = m_providers;
        return m_fProviders;
    }

private:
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
    // Each answer is known by its place among the filters asked.
    bool Ask(const std::string& filter)
    {
        m_asked.push_back(filter);
        bool fSent = false;
        try {
            fSent = m_worker.Send({"list", filter});  // false: it has gone, and is stopped
        } catch (const std::bad_alloc&) {
            // nothing was sent
        }
        if (!fSent)
            m_asked.pop_back();
        return fSent;
    }

    // Receives the answers still to come, each kept for its category, up to
    // that of `szUntil` (which has been asked), or all of them.
    HRESULT KeepAnswers(const char* szUntil)
    {
        HRESULT hr = WaitReady();
        while (SUCCEEDED(hr) && !m_asked.empty()) {
            Message answer;
            hr = Receive(answer, MonotonicSeconds() + kGStreamerAnswerSeconds);
            if (FAILED(hr))
                break;
            std::string filter = std::move(m_asked.front());
            m_asked.pop_front();
            m_kept[filter].swap(answer);
            if (szUntil != nullptr && filter == szUntil)
                break;
        }
        if (FAILED(hr)) {
            if (hr == LSM_E_SOURCE_CRASHED && m_fReady && !m_asked.empty())
                m_fatal.push_back(m_asked.front());  // the one it was answering
            m_asked.clear();
        }
        return hr;
    }

    // The kept answer for `filter` (the status, then the names), given out
    // once.
    HRESULT TakeKept(const std::string& filter, std::vector<std::string>& names)
    {
        auto itKept = m_kept.find(filter);
        if (itKept == m_kept.end())
            return LSM_E_SOURCE_FAILED;
        Message answer;
        answer.swap(itKept->second);
        m_kept.erase(itKept);
        names.insert(names.end(), answer.begin() + 1, answer.end());
        return static_cast<HRESULT>(strtol(answer[0].c_str(), nullptr, 10));
    }

    // Waits for the worker's word that GStreamer is up.
    HRESULT WaitReady()
    {
        while (!m_fReady) {
            Message word;
            HRESULT hr = Receive(word, m_tStartDeadline);
            if (FAILED(hr))
                return hr;
            if (word[0] == "ready" && word.size() <= 2) {
                m_fReady = true;
                m_fProviders = word.size() == 2;
                m_providers = m_fProviders ? word[1] : std::string();
            } else if (word[0] == "failed") {
                m_worker.Stop();
                m_hrGaveUp = FailedWorkerStatus(word);
                return m_hrGaveUp;
            }
        }
        return S_OK;
    }

    // The worker's next message (never empty) by `tDeadline`; one that does
    // not come is given up for the run.
    HRESULT Receive(Message& message, double tDeadline)
    {
        while (true) {
            Worker::Result result = m_worker.Receive(message, tDeadline);
            if (result == Worker::Result::TimedOut && !m_fReady &&
                m_scanner.Unstick(m_worker, tDeadline)) {
                m_tStartDeadline = tDeadline;
                continue;
            }
            if (result == Worker::Result::TimedOut) {
                m_worker.Stop();
                m_hrGaveUp = LSM_E_SOURCE_TIMEOUT;
                return m_hrGaveUp;
            }
            if (result == Worker::Result::Ended) {
                if (!m_fReady)
                    m_hrGaveUp = LSM_E_SOURCE_CRASHED;  // GStreamer does not come up
                return LSM_E_SOURCE_CRASHED;
            }
            if (!message.empty())
                return S_OK;
        }
    }

    Worker m_worker{RunFactoryWorker};
    StuckScanner m_scanner;
    bool m_fReady = false;
    bool m_fToldAll = false;  // the worker knows it has been asked everything
    double m_tStartDeadline = 0;
    HRESULT m_hrGaveUp = S_OK;
    bool m_fProviders = false;
    std::string m_providers;                // the device providers, as the worker found them
    std::vector<std::string> m_prepared;    // every filter of the table
    std::deque<std::string> m_asked;        // asked of the worker, not yet answered
    std::map<std::string, Message> m_kept;  // answered, not yet listed
    std::vector<std::string> m_fatal;       // a worker died answering them
};

FactoryLister& Lister()
{
    static FactoryLister* s_pLister = new FactoryLister;  // its worker outlives the run
    return *s_pLister;
}

void PrepareFactories(const char* szFilter)
{
    if (szFilter == nullptr)
        return;
    try {
        Lister().Prepare(szFilter);
    } catch (const std::bad_alloc&) {
        // asked when listed
    }
}

// The registry is read once for the run, whatever the look: plugins are
// installed between runs, not while a box waits.
void StartFactories(LookNumber)
{
    try {
        Lister().Start();
    } catch (const std::bad_alloc&) {
        // started when listed
    }
}

HRESULT ListFactories(const char* szFilter, LookNumber, std::vector<std::string>& names)
{
    if (szFilter == nullptr)
        return LSM_E_BAD_FILTER;
    try {
        return Lister().List(szFilter, names);
    } catch (const std::bad_alloc&) {
        names.clear();
        return E_OUTOFMEMORY;
    }
}

}  // namespace

bool CheckedRegistryProviders(std::string& providers)
{
    try {
        return Lister().CheckedProviders(providers);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

const DeviceSourceOps kGstFactorySource = {ListFactories, PrepareFactories, StartFactories};
