// A GStreamer plugin built by the tests, in four kinds (LSMEDIA_PLUGIN_KIND):
// 1 registers one element, 2 crashes while it is loaded, 3 registers one
// element and writes to stderr, through stdio and directly, as it loads, and
// 4 registers one element whose long-name would reorder and break a line.
// SPDX-License-Identifier: MIT
#include <gst/gst.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// U+202E (right-to-left override), U+2028 (line separator), U+2066 (left-to-
// right isolate) and U+200F (right-to-left mark, which is kept).
const char kHostileLongName[] =
    "Hostile \xE2\x80\xAE"
    "cod.exe\xE2\x80\xA8 \xE2\x81\xA6"
    "Element\xE2\x80\x8F";

void InitClass(gpointer pClass, gpointer)
{
    const char* szLongName = LSMEDIA_PLUGIN_KIND == 4 ? kHostileLongName : LSMEDIA_PLUGIN_LONGNAME;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(pClass), szLongName,
                                          "Filter/Effect/Audio", "Built by lsmedia's tests",
                                          "lsmedia");
}

gboolean InitPlugin(GstPlugin* pPlugin)
{
    if (LSMEDIA_PLUGIN_KIND == 2)
        raise(SIGSEGV);
    if (LSMEDIA_PLUGIN_KIND == 3) {
        fprintf(stderr, "lsmedia test plugin: a word on stderr\n");
        const char szDirect[] = "lsmedia test plugin: written to fd 2\n";
        if (write(2, szDirect, strlen(szDirect)) < 0)
            return FALSE;
    }
    GTypeInfo info = {};
    info.class_size = sizeof(GstElementClass);
    info.class_init = InitClass;
    info.instance_size = sizeof(GstElement);
    GType type =
        g_type_register_static(GST_TYPE_ELEMENT, LSMEDIA_PLUGIN_TYPE, &info, GTypeFlags(0));
    return gst_element_register(pPlugin, LSMEDIA_PLUGIN_FEATURE, GST_RANK_NONE, type);
}

}  // namespace

#define PACKAGE "lsmedia-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, LSMEDIA_PLUGIN_NAME,
                  "A plugin of lsmedia's tests", InitPlugin, "1.0", "MIT", "lsmedia", "lsmedia")
