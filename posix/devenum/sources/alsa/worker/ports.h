// What runs in the sequencer worker (alsa/main_process/midi.cpp starts it):
// libasound, the configuration it reads and whatever that loads, and the
// walk over the sequencer's ports.
// SPDX-License-Identifier: MIT
#pragma once

// The worker (base/worker.h): lists the ports that take MIDI, answers with
// them (alsa/protocol.h) and ends.
void ServeSequencer(int fd);

// Whether a sequencer port takes MIDI from subscribers: a client other than
// the system's, writable and subscribable for writing, a generic MIDI or a
// synth port.
bool IsMidiRendererPort(int nClient, unsigned int uCapability, unsigned int uType);
