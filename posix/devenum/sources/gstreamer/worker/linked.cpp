// The GStreamer worker with its code linked in, for tests: what the
// program's loader reaches in the module, called directly.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/loader.h"
#include "devenum/sources/gstreamer/worker/module/entry.h"

void RunGStreamerWorker(int fd, const ProviderTable& providers)
{
    ServeGStreamer(fd, providers);
}
