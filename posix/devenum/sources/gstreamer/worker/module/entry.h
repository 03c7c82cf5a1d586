// The GStreamer module's entries (lsmedia-gstreamer.so), what the worker
// runs once it has loaded the module (worker/loader.h).
// SPDX-License-Identifier: MIT
#pragma once

// The worker's loop (serve.cpp): starts GStreamer and answers the main
// process's requests until it has gone.
void ServeGStreamer(int fd);

// The module's one exported function (module.cpp), by which the program's
// loader finds it; the loop itself.
extern "C" void lsmedia_serve_gstreamer(int fd);
