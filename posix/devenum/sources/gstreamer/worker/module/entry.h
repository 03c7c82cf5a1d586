// The GStreamer module's entries (lsmedia-gstreamer.so), what the worker
// runs once it has loaded the module (worker/loader.h).
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/sources/gstreamer/providers.h"

// The worker's loop (serve.cpp): starts GStreamer and answers the main
// process's requests until it has gone, its probes reading `providers`.
void ServeGStreamer(int fd, const ProviderTable& providers);

// The module's one exported function (module.cpp), by which the program's
// loader finds it; the loop itself. `pProviders` is the run's table, in the
// worker's copy of the main process's memory: its rows' checks are the
// program's code (worker/machine.h).
extern "C" void lsmedia_serve_gstreamer(int fd, const ProviderTable* pProviders);
