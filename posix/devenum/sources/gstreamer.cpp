// GStreamer, started once per process (a worker's) for the sources that use
// it. GLib's messages go nowhere: it writes debug and info messages to
// standard output, which in a worker is /dev/null too.
// SPDX-License-Identifier: MIT
#include "gstreamer.h"
#include "base/glibquiet.h"
#include "com/status.h"

#include <gst/gst.h>

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

HRESULT EnsureGStreamer()
{
    static std::once_flag s_once;
    static HRESULT s_hr = LSM_E_GSTREAMER_INIT;
    std::call_once(s_once, [] {
        QuietGLib();
        // GStreamer's own log is kept where the user names a file for it
        // (GST_DEBUG_FILE): a way to look into a machine. Elsewhere it would
        // go to the error stream, /dev/null.
        const char* szLogFile = getenv("GST_DEBUG_FILE");
        if (szLogFile == nullptr || *szLogFile == '\0')
            gst_debug_remove_log_function(gst_debug_log_default);
        // New or changed plugins are scanned in GStreamer's own scanner
        // process (gst-plugin-scanner), so that one that crashes as it loads
        // is blacklisted there instead of ending the run; its output goes to
        // the error stream, which is /dev/null. Without the scanner GStreamer
        // loads them here: no crash trap then, whose message would go to
        // standard output, into the listing.
        gst_segtrap_set_enabled(FALSE);
        GError* pError = nullptr;
        if (gst_init_check(nullptr, nullptr, &pError))
            s_hr = S_OK;
        g_clear_error(&pError);
    });
    return s_hr;
}

void TrustRegistryAsWritten()
{
    // Without a registry GStreamer scans the plugins all the same.
    if (getenv("GST_REGISTRY_UPDATE") == nullptr)
        setenv("GST_REGISTRY_UPDATE", "no", 1);
}

std::string RegistryProviders()
{
    std::vector<std::string> lines;
    FeatureList pFactories(
        gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_DEVICE_PROVIDER_FACTORY));
    for (GList* p = pFactories.get(); p != nullptr; p = p->next) {
        GstDeviceProviderFactory* pFactory = GST_DEVICE_PROVIDER_FACTORY(p->data);
        const gchar* szKlass =
            gst_device_provider_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
        // The plugin's file too: one that moved is loaded from where it is.
        GstPluginFeature* pFeature = GST_PLUGIN_FEATURE(pFactory);
        const gchar* szFile = nullptr;
        GstPlugin* pPlugin = gst_plugin_feature_get_plugin(pFeature);
        if (pPlugin != nullptr)
            szFile = gst_plugin_get_filename(pPlugin);
        lines.push_back(std::string(gst_plugin_feature_get_name(pFeature)) + " " +
                        std::to_string(gst_plugin_feature_get_rank(pFeature)) + " " +
                        (szKlass != nullptr ? szKlass : "") + " " +
                        (szFile != nullptr ? szFile : ""));
        if (pPlugin != nullptr)
            gst_object_unref(pPlugin);
    }
    std::sort(lines.begin(), lines.end());
    std::string providers;
    for (const std::string& line : lines)
        providers += line + "\n";
    return providers;
}

Message ReadyWord()
{
    Message ready = {"ready"};
    try {
        ready.push_back(RegistryProviders());
    } catch (const std::bad_alloc&) {
        // its providers left out
    }
    return ready;
}
