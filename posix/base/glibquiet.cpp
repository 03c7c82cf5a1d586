// GLib's default log handler and structured writer, replaced by silent ones.
// GLib is not linked: the process that calls this has loaded it already (with
// GStreamer or GTK), and its two functions are looked up there.
// SPDX-License-Identifier: MIT
#include "glibquiet.h"
#include "dynload.h"

#include <glib.h>

#include <mutex>

namespace {

void DropGLibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

GLogWriterOutput DropStructuredMessage(GLogLevelFlags, const GLogField*, gsize, gpointer)
{
    return G_LOG_WRITER_HANDLED;
}

// GLib's log functions, in the GLib that is loaded already (never one loaded
// for this: not loaded, nothing of it can speak).
struct GLibLog : RunTimeLibrary {
    GLibLog() : RunTimeLibrary("libglib-2.0.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD) {}
    RUN_TIME_FUNCTION(pfnSetDefaultHandler, g_log_set_default_handler);
    RUN_TIME_FUNCTION(pfnSetWriter, g_log_set_writer_func);
};

}  // namespace

void QuietGLib()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GLibLog glib;
        if (!glib.BindAll())
            return;
        glib.pfnSetDefaultHandler(DropGLibMessage, nullptr);
        // GLib allows the writer to be set once per process.
        glib.pfnSetWriter(DropStructuredMessage, nullptr, nullptr);
        // The handle stays open: GLib stays loaded as long as its loader.
    });
}
