// A PipeWire stack of the test's own (pipewire, wireplumber and, if asked,
// pipewire-pulse) on a private runtime folder: no daemon of the user's is
// touched, and no D-Bus is needed.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PipeWireStack {
public:
    explicit PipeWireStack(bool fPulse);
    ~PipeWireStack();
    PipeWireStack(const PipeWireStack&) = delete;
    PipeWireStack& operator=(const PipeWireStack&) = delete;

    // Whether every daemon asked for is up and answering.
    bool Running() const { return m_fRunning; }
    // What a client needs to find this stack (and no other sound server).
    std::vector<std::string> Env() const;
    // Puts Env() into this process's environment.
    void Use() const;

    // Through pipewire-pulse, as a PulseAudio client adds them.
    bool AddPulseSink(const std::string& name, const std::string& description);
    bool AddPulseSource(const std::string& name, const std::string& description);
    // Nodes made by PipeWire itself; `extraProps` are more of the node's
    // properties, as pw-cli takes them ("object.path=...").
    bool AddAudioSink(const std::string& name, const std::string& description,
                      const std::string& extraProps = "");
    bool AddVideoSource(const std::string& name, const std::string& description);
    // A sink without a description, as a program may make one.
    bool AddBareAudioSink(const std::string& name);
    // One node for both directions (media.class Audio/Duplex).
    bool AddDuplex(const std::string& name, const std::string& description);
    // Where its pipewire-pulse listens, for PULSE_SERVER.
    std::string PulseAddress() const { return "unix:" + m_dir + "/pulse/native"; }
    // Makes pipewire-pulse listen on TCP too, on a free port of 127.0.0.1;
    // its address for PULSE_SERVER ("tcp:127.0.0.1:PORT"), or empty.
    std::string ListenOnTcp();
    // The descriptions of its pipewire-pulse's sinks, in the order pactl
    // lists them.
    std::vector<std::string> PulseSinkDescriptions();

    // Stops one of its daemons ("pipewire", "wireplumber", "pipewire-pulse")
    // as a debugger or a bad suspend does: it keeps its sockets and answers
    // nothing. It goes on when the stack ends.
    bool Freeze(const std::string& daemon);

private:
    pid_t Start(const std::vector<std::string>& argv, const std::string& log);
    bool WaitUntil(const std::vector<std::string>& argv, const std::string& needle);
    bool CreateNode(const std::string& name, const std::string& props);
    bool Pactl(const std::vector<std::string>& args);

    std::string m_dir;
    bool m_fPulse;
    std::vector<pid_t> m_pids;           // in the order started
    std::vector<std::string> m_daemons;  // their names, in the same order
    bool m_fRunning = false;
};

// The descriptions of a PulseAudio server's sinks or sources (`what`:
// "sinks", "sources"), in the order pactl lists them, for a client with `env`.
std::vector<std::string> PactlDescriptions(const std::vector<std::string>& env,
                                           const std::string& what);
