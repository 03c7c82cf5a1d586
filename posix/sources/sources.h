// The device sources behind the category table, one per file, and what they
// share.
// SPDX-License-Identifier: MIT
#pragma once

#include "standin.h"

// GStreamer's device providers; the filter is a device class ("Audio/Sink").
extern const DeviceSourceOps kGstDeviceSource;
// GStreamer's element factories; the filter is "CLASSES[:CAPS]", as
// "Encoder/Audio" or "Decoder/Video/Hardware:video/mpeg, mpegversion=(int)2",
// and an empty one lists every element.
extern const DeviceSourceOps kGstFactorySource;
// The ALSA sequencer's MIDI ports that take events from subscribers.
extern const DeviceSourceOps kAlsaMidiSource;

// Starts GStreamer once per process with its log output silenced; S_OK, or
// LSM_E_GSTREAMER_INIT when it cannot start.
HRESULT EnsureGStreamer();

// Whether a sequencer port takes MIDI from subscribers: a client other than
// the system's, writable and subscribable for writing, a generic MIDI or a
// synth port.
bool IsMidiRendererPort(int nClient, unsigned int uCapability, unsigned int uType);
