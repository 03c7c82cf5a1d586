// GStreamer, for the sources that use it.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Starts GStreamer once per process with its log output silenced; S_OK, or
// LSM_E_GSTREAMER_INIT when it cannot start.
HRESULT EnsureGStreamer();
