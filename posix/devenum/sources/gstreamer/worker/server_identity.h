// Which sound server a client of PulseAudio or of PipeWire reaches, as the
// client library itself finds it (its environment, client.conf, the X11
// root window's property, a remote relative to the runtime folder): each
// server says its cookie, a random number it draws as it starts.
// pipewire-pulse answers with the cookie of the PipeWire it serves, so the
// same cookie on both sides is the same server, wherever its address leads
// (a TCP port, a relay). Only a worker asks: the libraries are loaded here.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>

// What the question came to.
enum class ServerAnswer {
    Answered,  // the cookie is the server's
    NoServer,  // none answers where the library looks, or the library is missing
    Late,      // the server has not answered by the deadline
    Failed,    // the question could not be asked: a descriptor, a thread or
               // memory that could not be had
};

// The cookie of the server that a PulseAudio client connects to now, by
// `tDeadline` (MonotonicSeconds()).
ServerAnswer PulseServerCookie(uint32_t& cookie, double tDeadline);

// The same for a PipeWire client, through libpipewire.
ServerAnswer PipeWireCookie(uint32_t& cookie, double tDeadline);
