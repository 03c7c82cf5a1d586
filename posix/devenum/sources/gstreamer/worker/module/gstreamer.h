// The GStreamer worker's own side (the main process's is
// main_process/gstworker.h): GStreamer, started once in the worker, and the
// jobs it serves.
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/sources/gstreamer/protocol.h"
#include "base/worker.h"

#include <windows.h>

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>

// Starts GStreamer once per process with its log output silenced; S_OK, or
// LSM_E_GSTREAMER_INIT when it cannot start.
HRESULT EnsureGStreamer();

// The worker's messages to the main process (protocol.h), written whole
// whichever thread writes them; false once the main process has gone.
class Replies {
public:
    explicit Replies(int fd) : m_fd(fd) {}
    bool Write(const Message& message);

private:
    int m_fd;
    std::mutex m_mutex;
};

// The worker's two jobs, which ServeGStreamer (serve.cpp) hands out:
// probing the device providers, on threads of its own, for the classes asked
// (probe.cpp), each answer written as it comes, and {end} once all have
// answered; the probe is under way when it returns, and the worker runs one
// at a time.
void StartProbe(const ProbeRequest& probe, const ProviderTable& providers, Replies& replies);
// Listing the element factories that a filter names (listing.cpp).
FactoriesListed ListRegistryFactories(const std::string& filter);

// A list of plugin features (factories) from the registry, each with a
// reference, given back with the list.
struct PluginFeatureListFree {
    void operator()(GList* p) const { gst_plugin_feature_list_free(p); }
};
typedef std::unique_ptr<GList, PluginFeatureListFree> FeatureList;
