// The GStreamer worker with its code linked in, for tests: what the
// program's loader reaches in the module, called directly.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/main_process/gstworker.h"

void RunGStreamerWorker(int fd)
{
    ServeGStreamer(fd);
}
