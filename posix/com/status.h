// The stand-in's own failure statuses, beside the platform's (windows.h).
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Facility ITF, codes 0xA000 up.
// GStreamer could not be started: its devices and filters cannot be listed.
#define LSM_E_GSTREAMER_INIT ((HRESULT)0x8004A001)
// A device source could not list its category.
#define LSM_E_SOURCE_FAILED ((HRESULT)0x8004A002)
// A row of the category table asks its source for something it does not
// understand; nothing is listed rather than more than was asked.
#define LSM_E_BAD_FILTER ((HRESULT)0x8004A003)
// A device source did not answer in time (a sound server that is stopped, a
// plugin that hangs): it is not waited for again in the run.
#define LSM_E_SOURCE_TIMEOUT ((HRESULT)0x8004A004)
// A device source stopped working while it was asked (a plugin or provider
// that crashed or ended its process).
#define LSM_E_SOURCE_CRASHED ((HRESULT)0x8004A005)
// lsmedia's own GStreamer module is not where the program looks for it (a
// binary copied alone): GStreamer's devices and filters cannot be listed.
#define LSM_E_GSTREAMER_MODULE ((HRESULT)0x8004A006)
