// Element factories from GStreamer's registry, by rank (highest first), then
// by long-name.
#include "sources.h"

#include <gst/gst.h>

#include <string.h>

namespace {

// A negative result puts a first: ranks 256 and 128 give -1. The ranks are compared, not
// subtracted, because they are unsigned and a difference could wrap.
gint CompareRankThenLongName(gconstpointer a, gconstpointer b)
{
    GstPluginFeature* pA = GST_PLUGIN_FEATURE(const_cast<gpointer>(a));
    GstPluginFeature* pB = GST_PLUGIN_FEATURE(const_cast<gpointer>(b));
    guint uRankA = gst_plugin_feature_get_rank(pA);
    guint uRankB = gst_plugin_feature_get_rank(pB);
    if (uRankA != uRankB)
        return uRankA > uRankB ? -1 : 1;
    // strcmp must not get null, so a missing long-name sorts as an empty one.
    const gchar* szA = gst_element_factory_get_longname(GST_ELEMENT_FACTORY(pA));
    const gchar* szB = gst_element_factory_get_longname(GST_ELEMENT_FACTORY(pB));
    int n = strcmp(szA ? szA : "", szB ? szB : "");
    if (n != 0)
        return n;
    // Factories can share both rank and long-name; the feature name then settles the order, so
    // that it does not depend on the registry's.
    return strcmp(gst_plugin_feature_get_name(pA), gst_plugin_feature_get_name(pB));
}

// Whether the factory's class ("Codec/Decoder/Video/Hardware") names
// `szWord` as one of its parts.
bool KlassHas(GstElementFactory* pFactory, const char* szWord)
{
    const gchar* szKlass = gst_element_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
    if (szKlass == nullptr)
        return false;
    // Splitting makes the match one of whole parts: "Codec/Decoder/Video" has no part "Hardware",
    // and a longer word that merely contains it would not count either.
    gchar** rgszParts = g_strsplit(szKlass, "/", -1);
    bool fHas = g_strv_contains(rgszParts, szWord);
    g_strfreev(rgszParts);
    return fHas;
}

// Turns szKind into a factory type plus two optional tests, then appends the long-names of the
// factories that pass, in sorted order.
HRESULT ListFactories(const char* szKind, std::vector<std::string>& names)
{
    HRESULT hr = EnsureGStreamer();
    if (FAILED(hr))
        return hr;

    GstElementFactoryListType type;
    GstCaps* pSinkCaps = nullptr;
    bool fHardware = false;
    if (strcmp(szKind, "audio-encoders") == 0) {
        type = GST_ELEMENT_FACTORY_TYPE_AUDIO_ENCODER;
    } else if (strcmp(szKind, "video-encoders") == 0) {
        type = GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER;
    } else if (strcmp(szKind, "mpeg2-hardware-decoders") == 0) {
        // The element types of a list type are alternatives: "Hardware" is
        // checked on its own below.
        type = GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO;
        fHardware = true;
        // Owned here and released after the loop; it stays null for the other kinds, which turns
        // the caps test off.
        pSinkCaps = gst_caps_from_string("video/mpeg, mpegversion=(int)2");
    } else {
        // Any other kind, the empty string included, lists every element.
        type = GST_ELEMENT_FACTORY_TYPE_ANY;
    }

    // GST_RANK_NONE is the lowest minimum, so factories that are never picked automatically are
    // listed too.
    GList* pFactories = gst_element_factory_list_get_elements(type, GST_RANK_NONE);
    // Sorting relinks the list, so the returned head must replace the old one.
    pFactories = g_list_sort(pFactories, CompareRankThenLongName);
    for (GList* p = pFactories; p != nullptr; p = p->next) {
        GstElementFactory* pFactory = GST_ELEMENT_FACTORY(p->data);
        if (fHardware && !KlassHas(pFactory, "Hardware"))
            continue;
        if (pSinkCaps != nullptr && !gst_element_factory_can_sink_any_caps(pFactory, pSinkCaps))
            continue;
        const gchar* szLongName = gst_element_factory_get_longname(pFactory);
        if (szLongName != nullptr)
            names.push_back(szLongName);
    }
    // Frees the list and its references to the factories; the names were already copied into
    // strings.
    gst_plugin_feature_list_free(pFactories);
    if (pSinkCaps != nullptr)
        gst_caps_unref(pSinkCaps);
    return S_OK;
}

}  // namespace

const DeviceSourceOps kGstFactorySource = {"gstreamer-factories", ListFactories};
