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
#include "gstreamer.h"
#include "source.h"
#include "base/worker.h"
#include "com/status.h"

#include <gst/gst.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct CapsUnref {
    void operator()(GstCaps* p) const { gst_caps_unref(p); }
};
typedef std::unique_ptr<GstCaps, CapsUnref> CapsPtr;

// The words of a class, as GStreamer's own type tests read them: white space
// around a word is not part of it ("Codec/Encoder/Audio " is an audio
// encoder).
std::vector<std::string> SplitClasses(const char* szClasses)
{
    std::vector<std::string> words;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> rgsz(g_strsplit(szClasses, "/", -1), g_strfreev);
    for (gchar** psz = rgsz.get(); *psz != nullptr; psz++) {
        g_strstrip(*psz);
        if (**psz != '\0')
            words.push_back(*psz);
    }
    return words;
}

// One factory with what it is sorted and chosen by, read once.
struct Entry {
    GstElementFactory* pFactory;  // held by the snapshot's list
    guint uRank;
    bool fLongName;
    std::string longName;
    std::string name;
    std::vector<std::string> classes;
};

// Every element factory of the registry, sorted, kept until the registry
// changes (a plugin is loaded or an element is registered).
class Snapshot {
public:
    const std::vector<Entry>& Entries()
    {
        GstRegistry* pRegistry = gst_registry_get();
        guint32 uCookie = gst_registry_get_feature_list_cookie(pRegistry);
        if (m_pFeatures == nullptr || uCookie != m_uCookie) {
            // Made whole before it is kept: a failed allocation leaves the
            // last snapshot, or none, never a partial one.
            FeatureList pFeatures(
                gst_registry_get_feature_list(pRegistry, GST_TYPE_ELEMENT_FACTORY));
            std::vector<Entry> entries;
            for (GList* p = pFeatures.get(); p != nullptr; p = p->next) {
                GstElementFactory* pFactory = GST_ELEMENT_FACTORY(p->data);
                const gchar* szLongName = gst_element_factory_get_longname(pFactory);
                const gchar* szKlass =
                    gst_element_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
                entries.push_back(
                    Entry{pFactory, gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(pFactory)),
                          szLongName != nullptr, szLongName != nullptr ? szLongName : "",
                          gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(pFactory)),
                          SplitClasses(szKlass != nullptr ? szKlass : "")});
            }
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                if (a.uRank != b.uRank)
                    return a.uRank > b.uRank;
                int n = a.longName.compare(b.longName);
                return n != 0 ? n < 0 : a.name < b.name;
            });
            m_entries.swap(entries);
            m_pFeatures = std::move(pFeatures);
            m_uCookie = uCookie;
        }
        return m_entries;
    }

private:
    FeatureList m_pFeatures;
    guint32 m_uCookie = 0;
    std::vector<Entry> m_entries;
};

Snapshot& Factories()
{
    static Snapshot* s_pSnapshot = new Snapshot;  // GStreamer outlives it
    return *s_pSnapshot;
}

// Whether `classes` holds each of the `wanted` words, or one of a word's
// alternatives ("Video|Image").
bool HasAll(const std::vector<std::string>& classes, const std::vector<std::string>& wanted)
{
    for (const std::string& word : wanted) {
        bool fFound = false;
        for (size_t iBegin = 0; !fFound && iBegin <= word.size();) {
            size_t iEnd = word.find('|', iBegin);
            if (iEnd == std::string::npos)
                iEnd = word.size();
            fFound = std::find(classes.begin(), classes.end(),
                               word.substr(iBegin, iEnd - iBegin)) != classes.end();
            iBegin = iEnd + 1;
        }
        if (!fFound)
            return false;
    }
    return true;
}

// The worker's listing of one filter.
HRESULT ListHere(const char* szFilter, std::vector<std::string>& names)
{
    const char* szColon = strchr(szFilter, ':');
    std::string classes(szFilter,
                        szColon != nullptr ? size_t(szColon - szFilter) : strlen(szFilter));
    std::vector<std::string> wanted = SplitClasses(classes.c_str());
    CapsPtr pSinkCaps;
    if (szColon != nullptr) {
        pSinkCaps.reset(gst_caps_from_string(szColon + 1));
        if (pSinkCaps == nullptr)
            return LSM_E_BAD_FILTER;  // caps that do not parse never mean "anything"
    }

    for (const Entry& entry : Factories().Entries()) {
        if (!HasAll(entry.classes, wanted))
            continue;
        if (pSinkCaps != nullptr &&
            !gst_element_factory_can_sink_any_caps(entry.pFactory, pSinkCaps.get()))
            continue;
        if (entry.fLongName)
            names.push_back(entry.longName);
    }
    return S_OK;
}

// The worker: starts GStreamer, which looks at every plugin for a change,
// and reads the registry at once; says whether it could, with the device
// providers that it found (for the device worker, which trusts the registry
// as written), then answers {"list", filter} with the status and the names.
void ServeFactories(int fd)
{
    if (FAILED(EnsureGStreamer())) {
        WriteMessage(fd, {"failed"});
        return;
    }
    Message ready = {"ready"};
    try {
        Factories().Entries();
        ready.push_back(RegistryProviders());
    } catch (const std::bad_alloc&) {
        // made again when asked; the device worker's registry goes unchecked
    }
    if (!WriteMessage(fd, ready))
        return;
    Message request;
    while (ReadMessage(fd, request)) {
        if (request.size() != 2 || request[0] != "list")
            return;
        Message answer;
        try {
            std::vector<std::string> names;
            HRESULT hr = ListHere(request[1].c_str(), names);
            answer.reserve(names.size() + 1);
            answer.push_back(std::to_string(hr));
            answer.insert(answer.end(), names.begin(), names.end());
        } catch (const std::bad_alloc&) {
            answer = {std::to_string(E_OUTOFMEMORY)};
        }
        if (!WriteMessage(fd, answer))
            return;
    }
}

// The main process's side: one worker for the run, started when the system
// device enumerator is made and asked at once for every filter of the table,
// so that GStreamer comes up and lists while the devices are probed; its
// answers wait in the socket, in the order asked, until they are listed. A
// worker that dies is replaced for the next category; one that does not
// answer in time is not waited for again in the run.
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
        if (m_worker.Start()) {
            m_fReady = false;
            m_tStartDeadline = MonotonicSeconds() + kGStreamerStartSeconds;
            for (const std::string& filter : m_prepared) {
                if (m_kept.find(filter) == m_kept.end() && !Ask(filter))
                    break;
            }
        }
    }

    HRESULT List(const char* szFilter, std::vector<std::string>& names)
    {
        if (m_hrGaveUp != S_OK)
            return m_hrGaveUp;
        Message answer;
        auto itKept = m_kept.find(szFilter);
        if (itKept != m_kept.end()) {
            answer.swap(itKept->second);
            m_kept.erase(itKept);
            return Take(answer, names);
        }
        Start();
        if (!Asked(szFilter) && !Ask(szFilter)) {
            // It had gone since the last category: a fresh one.
            Start();
            if (!Asked(szFilter) && !Ask(szFilter))
                return LSM_E_SOURCE_FAILED;
        }
        HRESULT hr = WaitReady();
        // The answers before this filter's are kept for their categories.
        while (SUCCEEDED(hr)) {
            hr = Receive(answer, MonotonicSeconds() + kGStreamerAnswerSeconds);
            if (FAILED(hr))
                break;
            std::string filter = std::move(m_asked.front());
            m_asked.pop_front();
            if (filter == szFilter)
                return Take(answer, names);
            m_kept[filter].swap(answer);
        }
        m_asked.clear();
        return hr;
    }

    // The device providers that the worker found, once it is up.
    bool CheckedProviders(std::string& providers)
    {
        if (m_hrGaveUp != S_OK || !m_worker.Running() || FAILED(WaitReady()))
            return false;
        providers = m_providers;
        return m_fProviders;
    }

private:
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

    // An answer: the status, then the names.
    static HRESULT Take(const Message& answer, std::vector<std::string>& names)
    {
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
                m_hrGaveUp = LSM_E_GSTREAMER_INIT;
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

    Worker m_worker{ServeFactories};
    bool m_fReady = false;
    double m_tStartDeadline = 0;
    HRESULT m_hrGaveUp = S_OK;
    bool m_fProviders = false;
    std::string m_providers;                // the device providers, as the worker found them
    std::vector<std::string> m_prepared;    // every filter of the table
    std::deque<std::string> m_asked;        // asked of the worker, not yet answered
    std::map<std::string, Message> m_kept;  // answered, not yet listed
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
