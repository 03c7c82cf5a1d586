// GStreamer in a worker (gstworker.h): started once per process, and what
// its two workers share.
// SPDX-License-Identifier: MIT
#pragma once

#include "base/worker.h"

#include <windows.h>

#include <gst/gst.h>

#include <memory>
#include <string>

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

// A worker's word that GStreamer is up: {"ready", RegistryProviders()}, or
// {"ready"} alone when there is no memory for them (the device worker's
// registry then goes unchecked).
Message ReadyWord();

// A list of plugin features (factories) from the registry, each with a
// reference, given back with the list.
struct PluginFeatureListFree {
    void operator()(GList* p) const { gst_plugin_feature_list_free(p); }
};
typedef std::unique_ptr<GList, PluginFeatureListFree> FeatureList;
