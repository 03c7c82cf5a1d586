// GLib's default log handler and structured writer, replaced by silent ones.
// SPDX-License-Identifier: MIT
#include "glibquiet.h"

#include <glib.h>

#include <mutex>

namespace {

void DropGLibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

GLogWriterOutput DropStructuredMessage(GLogLevelFlags, const GLogField*, gsize, gpointer)
{
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void QuietGLib()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        g_log_set_default_handler(DropGLibMessage, nullptr);
        // GLib allows the writer to be set once per process.
        g_log_set_writer_func(DropStructuredMessage, nullptr, nullptr);
    });
}
