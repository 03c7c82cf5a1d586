// A PulseAudio server of the test's own, on a private socket in a temporary
// folder: no daemon of the user's is touched.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the server answers; false if it could not be started.
    bool Running() const { return m_fRunning; }
    // The value for PULSE_SERVER.
    std::string Address() const { return "unix:" + m_dir + "/native"; }
    std::string Env() const { return "PULSE_SERVER=" + Address(); }
    // Its folder, which serves its clients as their runtime folder too.
    const std::string& Dir() const { return m_dir; }

    bool AddNullSink(const std::string& name, const std::string& description);
    bool AddNullSource(const std::string& name, const std::string& description);
    // A source over `master` that says it is a sound card's (device.api=alsa).
    bool AddCardSource(const std::string& name, const std::string& description,
                       const std::string& master);
    // Lets every user on the machine reach it.
    bool OpenToEveryone() const;
    // Ends the server at once, as a crash would.
    void Kill();
    // Stops the server (SIGSTOP): it keeps its socket and answers nothing.
    // It goes on when it ends.
    void Freeze();

private:
    bool Pactl(const std::string& module, const std::string& args);

    std::string m_dir;
    pid_t m_pid = -1;
    bool m_fRunning = false;
};
