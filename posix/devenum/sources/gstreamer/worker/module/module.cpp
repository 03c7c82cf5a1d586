// The GStreamer module's entry (lsmedia-gstreamer.so), found by name by the
// program's loader (worker/loader.cpp) in the worker. Everything else of the
// module stays inside it.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/worker/module/entry.h"

extern "C" {

__attribute__((visibility("default"))) void lsmedia_serve_gstreamer(int fd,
                                                                    const ProviderTable* pProviders)
{
    ServeGStreamer(fd, *pProviders);
}

}  // extern "C"
