// GStreamer, for the sources that use it.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <gst/gst.h>

#include <memory>
#include <string>

// How long a GStreamer worker has to come up, and then to answer. GStreamer
// may first have to scan new plugins (in its scanner, which waits for a
// plugin that never finishes loading); once it is up, a provider or a
// listing has 5 s. A sound server that accepts connections and never answers
// holds its provider far longer (libpulse gives up after 30 s).
const double kGStreamerStartSeconds = 20.0;
const double kGStreamerAnswerSeconds = 5.0;

// Starts GStreamer once per process with its log output silenced; S_OK, or
// LSM_E_GSTREAMER_INIT when it cannot start.
HRESULT EnsureGStreamer();

// For a worker, before GStreamer starts and before any thread: GStreamer is
// to take its registry as last written, without looking at every plugin
// for a change, unless the user says otherwise (GST_REGISTRY_UPDATE). Then
// RegistryProviders() is compared with CheckedRegistryProviders().
void TrustRegistryAsWritten();

// The device providers that the registry holds, a line each ("feature rank
// classes file"), sorted: the same in two workers that read the same plugins.
std::string RegistryProviders();

// The main process: the device providers of the registry as the factory
// worker has it, GStreamer having looked at every plugin there; false when
// that worker was not started or did not come up.
bool CheckedRegistryProviders(std::string& providers);

// A list of plugin features (factories) from the registry, each with a
// reference, given back with the list.
struct PluginFeatureListFree {
    void operator()(GList* p) const { gst_plugin_feature_list_free(p); }
};
typedef std::unique_ptr<GList, PluginFeatureListFree> FeatureList;
