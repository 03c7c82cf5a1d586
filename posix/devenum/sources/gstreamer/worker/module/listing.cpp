// The GStreamer worker's listings: element factories from GStreamer's
// registry, chosen by the filters that the main process asks
// (main_process/factories.cpp). Part of the module, which only the worker
// loads (entry.h).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/classwords.h"
#include "devenum/sources/gstreamer/worker/module/gstreamer.h"
#include "base/worker.h"
#include "com/status.h"

#include <gst/gst.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct CapsUnref {
    void operator()(GstCaps* p) const { gst_caps_unref(p); }
};
typedef std::unique_ptr<GstCaps, CapsUnref> CapsPtr;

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
                          ClassWords(szKlass != nullptr ? szKlass : "")});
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

// The worker's listing of one filter.
HRESULT ListHere(const char* szFilter, std::vector<std::string>& names)
{
    const char* szColon = strchr(szFilter, ':');
    std::string classes(szFilter,
                        szColon != nullptr ? size_t(szColon - szFilter) : strlen(szFilter));
    std::vector<std::string> wanted = ClassWords(classes);
    CapsPtr pSinkCaps;
    if (szColon != nullptr) {
        pSinkCaps.reset(gst_caps_from_string(szColon + 1));
        if (pSinkCaps == nullptr)
            return LSM_E_BAD_FILTER;  // caps that do not parse never mean "anything"
    }

    for (const Entry& entry : Factories().Entries()) {
        if (!WordsHold(entry.classes, wanted))
            continue;
        if (pSinkCaps != nullptr &&
            !gst_element_factory_can_sink_any_caps(entry.pFactory, pSinkCaps.get()))
            continue;
        if (entry.fLongName)
            names.push_back(entry.longName);
    }
    return S_OK;
}

}  // namespace

FactoriesListed ListRegistryFactories(const std::string& filter)
{
    FactoriesListed listed;
    listed.filter = filter;
    try {
        listed.hr = ListHere(filter.c_str(), listed.names);
    } catch (const std::bad_alloc&) {
        listed.names.clear();
        listed.hr = E_OUTOFMEMORY;
    }
    return listed;
}
