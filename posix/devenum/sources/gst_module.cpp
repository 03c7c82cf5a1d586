// The GStreamer module's entries (lsmedia-gstreamer.so), found by name by the
// program's loader (gst_loader.cpp) in a worker. Everything else of the
// module stays inside it.
// SPDX-License-Identifier: MIT
#include "gstworker.h"

extern "C" {

__attribute__((visibility("default"))) void lsmedia_serve_probes(int fd, int fTrustRegistry)
{
    ServeProbes(fd, fTrustRegistry != 0);
}

__attribute__((visibility("default"))) void lsmedia_serve_factories(int fd)
{
    ServeFactories(fd);
}

}  // extern "C"
