// The worker's side of the provider table (providers.h): what its rows'
// checks (worker/machine.h) say for a probe, and the threads that make them,
// and load the providers' libraries, while GStreamer starts.
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/sources/gstreamer/providers.h"

#include <vector>

// Loads, on a thread of its own, the libraries of every provider that may be
// probed now (that can have devices and that no other row would hide), and
// asks, on another, the servers of the rows that repeat another provider.
// Only a worker calls it, before GStreamer starts there; a library that is
// missing is left out.
void PreloadProviderLibraries(const ProviderTable& providers);

// What the rows' checks say about the machine, for one probe. The first probe
// in a worker takes what the preloading threads saw as the worker started
// (they look once, while GStreamer starts, for both); later ones look afresh.
class RowChecks {
public:
    explicit RowChecks(const ProviderTable& providers);
    bool CanHaveDevices(const ProviderRow& row) const;
    SameServer ServerOf(const ProviderRow& row) const;
    // What the preloading thread has heard of the row's server, if it has
    // heard it by now, without waiting.
    bool ServerKnown(const ProviderRow& row, SameServer& server) const;

private:
    ProviderTable m_providers;
    bool m_fEarly = false;        // this probe has what the worker's thread saw
    std::vector<bool> m_canHave;  // by row, as the worker started; or empty
};
