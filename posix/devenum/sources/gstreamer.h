// GStreamer, for the sources that use it.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <gst/gst.h>

#include <memory>

// Starts GStreamer once per process with its log output silenced; S_OK, or
// LSM_E_GSTREAMER_INIT when it cannot start.
HRESULT EnsureGStreamer();

// A list of plugin features (factories) from the registry, each with a
// reference, given back with the list.
struct PluginFeatureListFree {
    void operator()(GList* p) const { gst_plugin_feature_list_free(p); }
};
typedef std::unique_ptr<GList, PluginFeatureListFree> FeatureList;
