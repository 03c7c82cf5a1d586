// Connecting to a local (Unix) socket.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A stream socket connected to `path` (a leading '@' names an abstract
// socket), close-on-exec; -1 when it cannot be reached.
int ConnectUnixSocket(const std::string& path);
