// The MIDI port selection of the ALSA sequencer's source.
// SPDX-License-Identifier: MIT
#pragma once

// Whether a sequencer port takes MIDI from subscribers: a client other than
// the system's, writable and subscribable for writing, a generic MIDI or a
// synth port.
bool IsMidiRendererPort(int nClient, unsigned int uCapability, unsigned int uType);

// Tests: the device whose presence says that there is a sequencer, in place
// of /dev/snd/seq; null goes back to it.
void StandInSetSequencerDevice(const char* szPath);
