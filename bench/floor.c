/* The floor of lsmedia's GStreamer work: the same work done the ordinary way,
 * in one process, with GStreamer linked. It starts GStreamer, probes the
 * device providers of Audio/Source, Audio/Sink and Video/Source once, each
 * on a thread of its own while the element factories are listed for the
 * four filter categories of lsmedia's table (posix/devenum/sources/table.cpp),
 * and prints every name, category after category, as lsmedia does. It
 * leaves out the providers that lsmedia leaves out
 * (posix/devenum/sources/gstreamer/providers.cpp): PipeWire's without a
 * PipeWire socket, PulseAudio's where PipeWire serves it (here: wherever
 * a PipeWire socket is, without asking either server), ALSA's, which one of
 * the two hides, and V4L2's without a video node. No worker, no keeper, no
 * checks of what the libraries answer: what is left is GStreamer's own
 * time. Built and run by bench/startup.sh.
 * SPDX-License-Identifier: MIT */
#include <gst/gst.h>

#include <glob.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const kDeviceClasses[] = {"Audio/Source", "Audio/Sink", "Video/Source"};
enum { kDeviceClassCount = 3 };

/* The filter categories, in the order lsmedia lists them. */
static const char* const kFilters[] = {
    "Encoder/Audio",
    "",
    "Encoder/Video|Image",
    "Decoder/Video/Hardware:video/mpeg, mpegversion=(int)2",
};
enum { kFilterCount = 4 };

static int AnyPath(const char* szPattern)
{
    glob_t found;
    int fAny = glob(szPattern, GLOB_NOSORT, NULL, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return fAny;
}

static int PipeWireSocket(void)
{
    const char* rgszVars[] = {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"};
    if (getenv("PIPEWIRE_REMOTE") != NULL)
        return 1;
    for (int i = 0; i < 2; i++) {
        const char* szDir = getenv(rgszVars[i]);
        if (szDir != NULL && *szDir != '\0') {
            gchar* szPath = g_build_filename(szDir, "pipewire-0", NULL);
            int fThere = access(szPath, F_OK) == 0;
            g_free(szPath);
            if (fThere)
                return 1;
        }
    }
    return access("/run/pipewire/pipewire-0", F_OK) == 0;
}

/* Whether every word of `szWanted` (between '/', alternatives between '|')
 * is a whole word of `szKlass`, white space around a word no part of it. */
static int WordIn(gchar** rgszWords, const char* szAlternatives)
{
    gchar** rgszAlt = g_strsplit(szAlternatives, "|", -1);
    int fFound = 0;
    for (gchar** pszAlt = rgszAlt; !fFound && *pszAlt != NULL; pszAlt++) {
        for (gchar** pszWord = rgszWords; !fFound && *pszWord != NULL; pszWord++)
            fFound = strcmp(g_strstrip(*pszWord), g_strstrip(*pszAlt)) == 0;
    }
    g_strfreev(rgszAlt);
    return fFound;
}

static int ClassesHold(const char* szKlass, const char* szWanted)
{
    if (*szWanted == '\0')
        return 1;
    gchar** rgszWords = g_strsplit(szKlass != NULL ? szKlass : "", "/", -1);
    gchar** rgszWanted = g_strsplit(szWanted, "/", -1);
    int fAll = 1;
    for (gchar** psz = rgszWanted; fAll && *psz != NULL; psz++)
        fAll = WordIn(rgszWords, *psz);
    g_strfreev(rgszWanted);
    g_strfreev(rgszWords);
    return fAll;
}

/* One provider's probe: the devices it reports, kept for the printing. */
typedef struct {
    GstDeviceProviderFactory* pFactory;
    pthread_t thread;
    GList* pDevices;
} Probe;

static void* ProbeOne(void* pv)
{
    Probe* pProbe = pv;
    GstDeviceProvider* pProvider = gst_device_provider_factory_get(pProbe->pFactory);
    if (pProvider != NULL) {
        pProbe->pDevices = gst_device_provider_get_devices(pProvider);
        gst_object_unref(pProvider);
    }
    return NULL;
}

static int LeftOut(const char* szName, int fPipeWire, int fVideoNodes)
{
    if (strcmp(szName, "pipewiredeviceprovider") == 0)
        return !fPipeWire;
    if (strcmp(szName, "pulsedeviceprovider") == 0)
        return fPipeWire;
    if (strcmp(szName, "alsadeviceprovider") == 0)
        return 1;
    if (strcmp(szName, "v4l2deviceprovider") == 0 || strcmp(szName, "uvch264deviceprovider") == 0)
        return !fVideoNodes;
    return 0;
}

static gint ByRankThenName(gconstpointer a, gconstpointer b)
{
    GstPluginFeature* pA = GST_PLUGIN_FEATURE(a);
    GstPluginFeature* pB = GST_PLUGIN_FEATURE(b);
    guint uRankA = gst_plugin_feature_get_rank(pA), uRankB = gst_plugin_feature_get_rank(pB);
    if (uRankA != uRankB)
        return uRankA > uRankB ? -1 : 1;
    const gchar* szA = gst_element_factory_get_longname(GST_ELEMENT_FACTORY(pA));
    const gchar* szB = gst_element_factory_get_longname(GST_ELEMENT_FACTORY(pB));
    int n = strcmp(szA != NULL ? szA : "", szB != NULL ? szB : "");
    return n != 0 ? n : strcmp(gst_plugin_feature_get_name(pA), gst_plugin_feature_get_name(pB));
}

static void PrintDevices(Probe* rgProbes, int cProbes, const char* szClass)
{
    for (int i = 0; i < cProbes; i++) {
        for (GList* p = rgProbes[i].pDevices; p != NULL; p = p->next) {
            gchar* szDeviceClass = gst_device_get_device_class(GST_DEVICE(p->data));
            if (ClassesHold(szDeviceClass, szClass)) {
                gchar* szName = gst_device_get_display_name(GST_DEVICE(p->data));
                if (szName != NULL && *szName != '\0')
                    printf("%s\n", szName);
                g_free(szName);
            }
            g_free(szDeviceClass);
        }
    }
}

static void PrintFactories(GList* pFactories, const char* szFilter)
{
    const char* szColon = strchr(szFilter, ':');
    gchar* szClasses =
        szColon != NULL ? g_strndup(szFilter, szColon - szFilter) : g_strdup(szFilter);
    GstCaps* pCaps = szColon != NULL ? gst_caps_from_string(szColon + 1) : NULL;
    for (GList* p = pFactories; p != NULL; p = p->next) {
        GstElementFactory* pFactory = GST_ELEMENT_FACTORY(p->data);
        const gchar* szKlass =
            gst_element_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
        if (!ClassesHold(szKlass, szClasses))
            continue;
        if (pCaps != NULL && !gst_element_factory_can_sink_any_caps(pFactory, pCaps))
            continue;
        const gchar* szLongName = gst_element_factory_get_longname(pFactory);
        if (szLongName != NULL)
            printf("%s\n", szLongName);
    }
    if (pCaps != NULL)
        gst_caps_unref(pCaps);
    g_free(szClasses);
}

int main(int argc, char* argv[])
{
    gst_init(&argc, &argv);
    int fPipeWire = PipeWireSocket(), fVideoNodes = AnyPath("/dev/video*");

    /* The providers first, each on its thread, then the factories here. */
    GList* pProviders = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
    Probe rgProbes[64];
    int cProbes = 0;
    for (GList* p = pProviders; p != NULL && cProbes < 64; p = p->next) {
        GstDeviceProviderFactory* pFactory = GST_DEVICE_PROVIDER_FACTORY(p->data);
        const gchar* szKlass =
            gst_device_provider_factory_get_metadata(pFactory, GST_ELEMENT_METADATA_KLASS);
        int fServes = 0;
        for (int i = 0; i < kDeviceClassCount; i++)
            fServes = fServes || (szKlass != NULL && ClassesHold(szKlass, kDeviceClasses[i]));
        if (!fServes || LeftOut(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(pFactory)),
                                fPipeWire, fVideoNodes))
            continue;
        Probe* pProbe = &rgProbes[cProbes];
        pProbe->pFactory = pFactory;
        pProbe->pDevices = NULL;
        if (pthread_create(&pProbe->thread, NULL, ProbeOne, pProbe) == 0)
            cProbes++;
    }

    GList* pFactories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    pFactories = g_list_sort(pFactories, ByRankThenName);

    for (int i = 0; i < cProbes; i++)
        pthread_join(rgProbes[i].thread, NULL);

    /* lsmedia's order: audio inputs, audio compressors, renderers, legacy
     * filters, video inputs, video compressors, DVD decoders. */
    PrintDevices(rgProbes, cProbes, kDeviceClasses[0]);
    PrintFactories(pFactories, kFilters[0]);
    PrintDevices(rgProbes, cProbes, kDeviceClasses[1]);
    PrintFactories(pFactories, kFilters[1]);
    PrintDevices(rgProbes, cProbes, kDeviceClasses[2]);
    PrintFactories(pFactories, kFilters[2]);
    PrintFactories(pFactories, kFilters[3]);

    for (int i = 0; i < cProbes; i++)
        g_list_free_full(rgProbes[i].pDevices, gst_object_unref);
    gst_plugin_feature_list_free(pFactories);
    gst_plugin_feature_list_free(pProviders);
    return 0;
}
