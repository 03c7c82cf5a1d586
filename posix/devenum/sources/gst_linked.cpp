// The GStreamer workers with their code linked in, for tests: what the
// program's loader reaches in the module, called directly.
// SPDX-License-Identifier: MIT
#include "gstworker.h"

void RunDeviceWorker(int fd, bool fTrustRegistry)
{
    ServeProbes(fd, fTrustRegistry);
}

void RunFactoryWorker(int fd)
{
    ServeFactories(fd);
}
