// A PipeWire stack of the test's own: its daemons started, waited for and
// stopped, and devices made on it.
// SPDX-License-Identifier: MIT
#include "pipewire.h"

#include "process.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

namespace {

// Runs a private set of PipeWire daemons in a temporary folder and drives them with pw-cli and
// pactl. The constructor writes the configuration, then starts the daemons one by one, waiting for
// each before going on, and sets m_fRunning last, so an early return leaves it false. Env() points
// daemons and clients at the same folder, which is how they find each other's sockets. The Add
// methods only compose properties or module arguments; CreateNode and Pactl run the commands. The
// destructor stops whatever was started and then deletes the folder.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool WaitForPath(const std::string& path)
{
    // 500 tries with 10 ms pauses: gives up after about 5 seconds.
    for (int i = 0; i < 500; i++) {
        if (Exists(path))
            return true;
        usleep(10 * 1000);
    }
    return false;
}

}  // namespace

PipeWireStack::PipeWireStack(bool fPulse) : m_fPulse(fPulse)
{
    char szDir[] = "/tmp/lsmedia-pipewire-XXXXXX";
    // On failure m_dir stays empty, which tells the destructor that there is no folder to remove.
    if (mkdtemp(szDir) == nullptr)
        return;
    m_dir = szDir;
    // Headless: no device reservation, portal or logind over D-Bus.
    mkdir((m_dir + "/config").c_str(), 0700);
    // mkdir makes one level at a time, so parents come first; ofstream would not create missing
    // folders.
    mkdir((m_dir + "/config/wireplumber").c_str(), 0700);
    mkdir((m_dir + "/config/wireplumber/main.lua.d").c_str(), 0700);
    mkdir((m_dir + "/config/wireplumber/bluetooth.lua.d").c_str(), 0700);
    std::ofstream(m_dir + "/config/wireplumber/main.lua.d/60-headless.lua")
        << "alsa_monitor.properties[\"alsa.reserve\"] = false\n"
           "default_access.properties[\"enable-flatpak-portal\"] = false\n";
    std::ofstream(m_dir + "/config/wireplumber/bluetooth.lua.d/60-headless.lua")
        << "bluez_monitor.properties[\"with-logind\"] = false\n";

    // The socket appears in m_dir because Env() makes that the runtime folder. It must exist
    // before wireplumber tries to connect.
    if (Start({"pipewire"}, "pipewire.log") < 0 || !WaitForPath(m_dir + "/pipewire-0"))
        return;
    // There is no socket file to wait for here, so readiness is read from PipeWire's object list:
    // the "default" metadata has to show up.
    if (Start({"wireplumber"}, "wireplumber.log") < 0 ||
        !WaitUntil({"pw-cli", "ls", "Metadata"}, "metadata.name = \"default\""))
        return;
    if (m_fPulse && (Start({"pipewire-pulse"}, "pipewire-pulse.log") < 0 ||
                     !WaitForPath(m_dir + "/pulse/native")))
        return;
    m_fRunning = true;
}

PipeWireStack::~PipeWireStack()
{
    // Last started goes first, so the clients of pipewire end before pipewire itself.
    for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it) {
        // A daemon stopped by Freeze would leave SIGTERM pending, and waitpid would then block;
        // continuing it first lets it end.
        kill(*it, SIGCONT);
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    if (!m_dir.empty())
        RunDetached({"rm", "-rf", m_dir});
}

bool PipeWireStack::Freeze(const std::string& daemon)
{
    // Start appends to both vectors together, so one index names a daemon and its pid.
    for (size_t i = 0; i < m_daemons.size() && i < m_pids.size(); i++) {
        if (m_daemons[i] == daemon)
            return kill(m_pids[i], SIGSTOP) == 0;
    }
    return false;
}

std::vector<std::string> PipeWireStack::Env() const
{
    // Without pipewire-pulse, a PulseAudio client finds no server at all.
    return {"XDG_RUNTIME_DIR=" + m_dir, "PULSE_SERVER=unix:" + m_dir + "/pulse/native",
            "XDG_CONFIG_HOME=" + m_dir + "/config", "HOME=" + m_dir};
}

void PipeWireStack::Use() const
{
    for (const std::string& entry : Env()) {
        // Splits at the first '=', so later ones stay in the value: "HOME=/tmp/x" gives iEqual 4,
        // name "HOME" and value "/tmp/x".
        size_t iEqual = entry.find('=');
        setenv(entry.substr(0, iEqual).c_str(), entry.substr(iEqual + 1).c_str(), 1);
    }
}

pid_t PipeWireStack::Start(const std::vector<std::string>& argv, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        // A session of its own keeps the terminal's signals, such as Ctrl-C, from reaching the
        // daemon directly.
        setsid();
        EndWithTheTest();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        RedirectToLog(m_dir + "/" + log);
        ExecWithEnv(argv, Env());
    }
    // A failed fork returns -1 and must not be recorded: kill(-1, ...) in the destructor would
    // signal every process the user may signal. A failed exec in the child isn't seen here; the
    // caller's wait for readiness runs out instead.
    if (pid > 0) {
        m_pids.push_back(pid);
        m_daemons.push_back(argv[0]);
    }
    return pid;
}

bool PipeWireStack::WaitUntil(const std::vector<std::string>& argv, const std::string& needle)
{
    // Runs the command afresh each time, up to 250 times with 20 ms pauses, so the limit is 5
    // seconds plus the time the commands take.
    for (int i = 0; i < 250; i++) {
        if (RunDetached(argv, Env(), 10).out.find(needle) != std::string::npos)
            return true;
        usleep(20 * 1000);
    }
    return false;
}

bool PipeWireStack::Pactl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunDetached(argv, Env(), 20).nExit == 0;
}

bool PipeWireStack::AddPulseSink(const std::string& name, const std::string& description)
{
    // The inner single quotes keep a description with spaces in one piece: My Sink becomes
    // sink_properties="device.description='My Sink'".
    return Pactl({"load-module", "module-null-sink", "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""});
}

bool PipeWireStack::AddPulseSource(const std::string& name, const std::string& description)
{
    // pipewire-pulse has no module-null-source: a null sink made a source.
    return Pactl({"load-module", "module-null-sink", "media.class=Audio/Source/Virtual",
                  "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""});
}

bool PipeWireStack::CreateNode(const std::string& name, const std::string& props)
{
    // object.linger keeps the node alive after pw-cli, the client that made it, disconnects. The
    // wait below includes the closing quote, so node "a" isn't taken for found when only "ab"
    // exists.
    if (RunDetached({"pw-cli", "create-node", "adapter",
                     "{ " + props + " node.name=" + name + " object.linger=true }"},
                    Env(), 20)
            .nExit != 0)
        return false;
    // pw-cli returns once the node is asked for: wait until it is there.
    return WaitUntil({"pw-cli", "ls", "Node"}, "node.name = \"" + name + "\"");
}

bool PipeWireStack::AddAudioSink(const std::string& name, const std::string& description,
                                 const std::string& extraProps)
{
    return CreateNode(name,
                      "factory.name=support.null-audio-sink media.class=Audio/Sink "
                      "node.description=\"" +
                          description + "\" " + extraProps);
}

bool PipeWireStack::AddDuplex(const std::string& name, const std::string& description)
{
    return CreateNode(name,
                      "factory.name=support.null-audio-sink media.class=Audio/Duplex "
                      "node.description=\"" +
                          description + "\"");
}

bool PipeWireStack::AddVideoSource(const std::string& name, const std::string& description)
{
    return CreateNode(name,
                      "factory.name=videotestsrc library.name=videotestsrc/libspa-videotestsrc "
                      "media.class=Video/Source node.description=\"" +
                          description + "\"");
}

bool PipeWireStack::AddBareAudioSink(const std::string& name)
{
    // With no node.description given, only node.name from CreateNode identifies the sink.
    return CreateNode(name, "factory.name=support.null-audio-sink media.class=Audio/Sink");
}

std::string PipeWireStack::ListenOnTcp()
{
    // A port that nobody has now: the kernel's choice for a socket of ours.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof(addr);
    // sin_port is still 0 from the initializer, which asks bind for a free port; getsockname then
    // reads back the one chosen.
    bool fPort = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &cb) == 0;
    // Closed before the module is loaded, since pipewire-pulse has to bind the same port itself.
    if (fd >= 0)
        close(fd);
    if (!fPort)
        return std::string();
    // The port is in network byte order, so it is converted before being printed as a number.
    std::string port = std::to_string(ntohs(addr.sin_port));
    // Lets a client connect over TCP without presenting the server's cookie.
    if (!Pactl({"load-module", "module-native-protocol-tcp", "port=" + port, "listen=127.0.0.1",
                "auth-anonymous=true"}))
        return std::string();
    return "tcp:127.0.0.1:" + port;
}

std::vector<std::string> PipeWireStack::PulseSinkDescriptions()
{
    return PactlDescriptions(Env(), "sinks");
}

std::vector<std::string> PactlDescriptions(const std::vector<std::string>& env,
                                           const std::string& what)
{
    // If pactl prints nothing, the loop finds no lines and the result is an empty list.
    std::istringstream out(RunDetached({"pactl", "list", what}, env, 20).out);
    std::vector<std::string> descriptions;
    std::string line;
    const std::string key = "Description: ";
    while (std::getline(out, line)) {
        // The key may follow indentation. For a tab and then "Description: Foo", i is 1 and the
        // key is 13 long, so the text from index 14, "Foo", is kept.
        size_t i = line.find(key);
        if (i != std::string::npos)
            descriptions.push_back(line.substr(i + key.size()));
    }
    return descriptions;
}
