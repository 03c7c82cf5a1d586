// What the rows of the provider table (providers.cpp) look at on the
// machine: the sound cards, the video nodes, the sound servers' sockets, and
// which server PulseAudio's clients reach. Only the worker runs them (its
// probe, and the threads that look as it starts, module/rowchecks.cpp), but
// the table that both processes read names them: they are the program's
// code, not the module's.
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/main_process/gstworker.h"

// Whether there is a sound card, a video node, a socket that a PipeWire
// client finds.
bool SoundCards();
bool VideoNodes();
bool PipeWireSocket();

// How long the libraries have to say which server they reach: as long as a
// provider has to answer, since the question is asked side by side with the
// probe (a server that is slow to greet a client, such as pipewire-pulse
// mirroring a thousand nodes, is as slow for its provider). A server that
// is stopped says nothing, and its provider then costs the one wait.
const double kServerAnswerSeconds = kGStreamerAnswerSeconds;

// Whether PulseAudio's clients are served by the PipeWire that PipeWire's
// clients reach (pipewire-pulse on it, by whatever address), by another
// server (PulseAudio itself, another PipeWire) or by none, as the two
// libraries say (worker/server_identity.h); Late or Failed when one of them
// could not say.
SameServer PulseServedByOurPipeWire();
