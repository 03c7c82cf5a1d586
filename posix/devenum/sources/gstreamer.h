// GStreamer, for the sources that use it.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <gst/gst.h>

#include <memory>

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

// A list of plugin features (factories) from the registry, each with a
// reference, given back with the list.
struct PluginFeatureListFree {
    void operator()(GList* p) const { gst_plugin_feature_list_free(p); }
};
typedef std::unique_ptr<GList, PluginFeatureListFree> FeatureList;
