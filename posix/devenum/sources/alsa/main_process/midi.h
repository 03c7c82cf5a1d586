// The MIDI renderers' source as the main process has it (kAlsaMidiSource,
// source.h): the sequencer's ports, listed by a worker of their own.
// SPDX-License-Identifier: MIT
#pragma once

#include "base/worker.h"

// How long the sequencer worker has to answer once the main process waits
// for it: libasound, its configuration and whatever that loads.
const double kSequencerAnswerSeconds = 5.0;

// Tests: the device whose presence says that there is a sequencer, in place
// of /dev/snd/seq; null goes back to it.
void StandInSetSequencerDevice(const char* szPath);
