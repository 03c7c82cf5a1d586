// GStreamer, started once per process (a worker's) for the sources that use
// it. GLib's messages go nowhere: it writes debug and info messages to
// standard output, which in a worker is /dev/null too.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/module/gstreamer.h"
#include "base/glibquiet.h"
#include "base/resourcewatch.h"
#include "com/status.h"

#include <gst/gst.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <mutex>

namespace {

// GStreamer's plugin scanner, a process of its own that inherits the
// worker's limits, takes a plugin it could not load for want of a descriptor
// for a broken one, and the registry then keeps it out of every later run,
// whatever the limits then. With fewer descriptors than this to start with
// (a hard limit the worker could not raise), GStreamer is not started at all:
// its categories get their box, and the registry stays as it was.
const rlim_t kGStreamerDescriptors = 64;

bool EnoughDescriptors()
{
    struct rlimit rl;
    return getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
           rl.rlim_cur >= kGStreamerDescriptors;
}

}  // namespace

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
        // The function itself, not the header's macro of the same name,
        // which compares a function pointer with void * (clang's -Wpedantic
        // says so wherever it is used): given NULL, as the macro gives it for
        // gst_debug_log_default, it removes the default log function.
        if (szLogFile == nullptr || *szLogFile == '\0')
            (gst_debug_remove_log_function)(nullptr);
        // New or changed plugins are scanned in GStreamer's own scanner
        // process (gst-plugin-scanner), so that one that crashes as it loads
        // is blacklisted there instead of ending the run; its output goes to
        // the error stream, which is /dev/null. Without the scanner GStreamer
        // loads them here: no crash trap then, whose message would go to
        // standard output, into the listing.
        gst_segtrap_set_enabled(FALSE);
        if (!EnoughDescriptors())
            return;
        // A registry that could not be read whole, or plugins that could not
        // be loaded, for want of descriptors or memory: a GStreamer that
        // starts without them is one that did not start.
        unsigned cFailedBefore = ResourceFailuresOfThisThread();
        GError* pError = nullptr;
        if (gst_init_check(nullptr, nullptr, &pError) &&
            ResourceFailuresOfThisThread() == cFailedBefore)
            s_hr = S_OK;
        g_clear_error(&pError);
    });
    return s_hr;
}

bool Replies::Write(const Message& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteMessage(m_fd, message);
}
