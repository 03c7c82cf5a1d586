// A PulseAudio server of the test's own, on a private socket.
// SPDX-License-Identifier: MIT
#include "pulse.h"

#include "process.h"

#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

// Returns when a client has had an answer or the tries have run out; in the latter case Running()
// is false, yet the destructor still ends the process.
PulseServer::PulseServer()
{
    char szDir[] = "/tmp/lsmedia-pulse-XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        return;
    m_dir = szDir;
    // The unnamed stream closes at the end of this statement, so the script is complete before the
    // server is forked.
    std::ofstream(m_dir + "/server.pa")
        << "load-module module-native-protocol-unix socket=" << m_dir
        << "/native auth-anonymous=1\n";

    m_pid = fork();
    if (m_pid == 0) {
        setsid();
        EndWithTheTest();
        for (const char* szVar : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                  "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            setenv(szVar, m_dir.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::string script = m_dir + "/server.pa";
        RedirectToLog(m_dir + "/server.log");
        // The server stays in the foreground, so m_pid is its own number. It must allow module
        // loading, because Pactl adds devices later.
        execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
               "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-module-loading=no",
               "--log-target=stderr", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ready once a client can talk to it.
    for (int i = 0; i < 100 && !m_fRunning; i++) {
        // Up to 100 tries with 100 ms between them: about 10 seconds, plus the time pactl takes.
        ProcessResult info = RunDetached({"pactl", "info"}, {Env()}, 10);
        m_fRunning = info.nExit == 0;
        if (!m_fRunning)
            usleep(100 * 1000);
    }
}

PulseServer::~PulseServer()
{
    if (m_pid > 0) {
        // A frozen server would leave SIGTERM pending and the wait below would not end, so it is
        // woken first.
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty())
        RunDetached({"rm", "-rf", m_dir});
}

bool PulseServer::OpenToEveryone() const
{
    // mkdtemp makes the folder with mode 0700, which keeps other users from the socket inside.
    return chmod(m_dir.c_str(), 0755) == 0;
}

void PulseServer::Freeze()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void PulseServer::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        // Later signals and waits then skip a number that may be reused.
        m_pid = -1;
    }
    m_fRunning = false;
}

bool PulseServer::Pactl(const std::string& module, const std::string& args)
{
    return RunDetached({"pactl", "load-module", module, args}, {Env()}, 20).nExit == 0;
}

bool PulseServer::AddNullSink(const std::string& name, const std::string& description)
{
    // The quotes keep a description with spaces in one piece: "My Sink" becomes
    // sink_properties="device.description='My Sink'". No shell is involved; the description itself
    // must hold no quotes.
    return Pactl(
        "module-null-sink",
        "sink_name=" + name + " sink_properties=\"device.description='" + description + "'\"");
}

bool PulseServer::AddNullSource(const std::string& name, const std::string& description)
{
    return Pactl("module-null-source",
                 "source_name=" + name + " description='" + description + "'");
}

bool PulseServer::AddCardSource(const std::string& name, const std::string& description,
                                const std::string& master)
{
    return Pactl("module-remap-source", "master=" + master + " source_name=" + name +
                                            " source_properties=\"device.api=alsa "
                                            "device.description='" +
                                            description + "'\"");
}
