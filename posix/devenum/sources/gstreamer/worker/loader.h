// What the GStreamer worker runs, once it is forked (base/worker.h): the
// program's own code, which loads the module, next to the program in a
// build folder or where it is installed, and calls its entry
// (worker/module/entry.h). One that cannot be loaded (GStreamer missing or
// broken) says {failed}, as when GStreamer does not start, and one that is
// not there at all {failed, module}. Tests link the module's code itself
// instead (worker/linked.cpp).
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/sources/gstreamer/providers.h"

// Its probes read `providers`, the run's table.
void RunGStreamerWorker(int fd, const ProviderTable& providers);
