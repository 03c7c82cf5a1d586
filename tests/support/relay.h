// A process of the test's own that relays every connection to a local
// socket from another socket of its own, as a container's or a sandbox's
// proxy does: its clients' peer is the relay, not the server.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

class SocketRelay {
public:
    // Relays `target` from a socket in a temporary folder; on each
    // connection, the server's first answer is held back `cSecondsHeld`
    // (a server that is slow to greet its clients).
    explicit SocketRelay(const std::string& target, double cSecondsHeld = 0);
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    bool Running() const { return m_pid > 0; }
    // Where it listens.
    const std::string& Path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
    double m_cSecondsHeld;
    pid_t m_pid = -1;
};
