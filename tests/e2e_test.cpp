// The built program, end to end.
// SPDX-License-Identifier: MIT
#include "listing.h"
#include "base/worker.h"
#include "pipewire.h"
#include "process.h"
#include "pulse.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

const std::string kHead =
    "COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n";

TEST(Lsmedia, WithoutATerminalFinishesAtOnceWithTheConfirmationLinesFirst)
{
    ProcessResult plain = RunDetached({LSMEDIA});
    EXPECT_FALSE(plain.fTimedOut);
    EXPECT_EQ(plain.nExit, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out.substr(0, kHead.size()), kHead);

    ProcessResult withArgs = RunDetached({LSMEDIA, "--help", "-l", "/?"});
    EXPECT_EQ(withArgs.nExit, 0);
    EXPECT_EQ(withArgs.err, "");
    EXPECT_EQ(withArgs.out, plain.out);
}

// What the stand-in lists in this process, written as the program writes it.
std::string ExpectedListing()
{
    ICreateDevEnum* pDeviceEnum = NewDevEnum();
    std::string out = kHead;
    for (const GUID* pCategory : kCategories) {
        HRESULT hr;
        for (const std::wstring& name : ListCategory(pDeviceEnum, *pCategory, &hr))
            out += Utf8(name) + "\n";
    }
    pDeviceEnum->Release();
    return out;
}

TEST(Lsmedia, ListsTheSoundServersDevicesAmongEverythingElse)
{
    PulseServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.AddNullSink("speakers", "Front Speakers (HDMI 2)"));
    ASSERT_TRUE(server.AddNullSource("mic", "Caf\xC3\xA9 Mic\x1b]0;pwned\x07"));
    setenv("PULSE_SERVER", server.Address().c_str(), 1);

    ProcessResult run = RunDetached({LSMEDIA}, {server.Env()});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, ExpectedListing());
    // The inputs come first, then the compressors, then the renderers.
    size_t iMic = run.out.find("Caf\xC3\xA9 Mic\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\n");
    size_t iSpeakers = run.out.find("\nFront Speakers (HDMI 2)\n");
    ASSERT_NE(iMic, std::string::npos) << run.out;
    ASSERT_NE(iSpeakers, std::string::npos);
    // In the server's order: the sink, and so its monitor, came first.
    EXPECT_EQ(run.out.find("Monitor of Front Speakers (HDMI 2)\n"), kHead.size());
    EXPECT_EQ(iMic, kHead.size() + strlen("Monitor of Front Speakers (HDMI 2)\n"));
    EXPECT_LT(iMic, iSpeakers);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

size_t CountLines(const std::string& out, const std::string& line)
{
    size_t c = 0;
    for (size_t i = out.find("\n" + line + "\n"); i != std::string::npos;
         i = out.find("\n" + line + "\n", i + 1))
        c++;
    return c;
}

TEST(Lsmedia, OnAPipeWireDesktopEachDeviceOnce)
{
    PipeWireStack pw(true);
    ASSERT_TRUE(pw.Running());
    ASSERT_TRUE(pw.AddPulseSink("pulsesink", "Pulse Speakers"));
    ASSERT_TRUE(pw.AddPulseSource("pulsemic", "Pulse Mic"));
    ASSERT_TRUE(
        pw.AddAudioSink("card", "Card Speakers", "object.path=\"alsa:pcm:9:hw:9,0:playback\""));
    ASSERT_TRUE(pw.AddVideoSource("camera", "Front Camera"));
    ProcessResult run = RunDetached({LSMEDIA}, pw.Env());
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    for (const char* szName : {"Pulse Speakers", "Pulse Mic", "Card Speakers", "Front Camera"})
        EXPECT_EQ(CountLines(run.out, szName), 1u) << szName << "\n" << run.out;
    // The PulseAudio provider's monitor sources go with it.
    EXPECT_EQ(run.out.find("Monitor of "), std::string::npos);
}

TEST(Lsmedia, ADevicePluggedInWhileABoxWaitsShowsInTheCategoriesAfterIt)
{
    // An empty server: the audio inputs come first and show a box, and while
    // it waits a sink is plugged in; the renderers, asked after it, have it.
    PulseServer server;
    ASSERT_TRUE(server.Running());
    char szOut[] = "/tmp/lsmedia-listing-XXXXXX";
    int fd = mkstemp(szOut);
    ASSERT_GE(fd, 0);
    close(fd);
    ProcessResult result;
    {
        PtyProcess pty({LSMEDIA}, {server.Env(), "XDG_RUNTIME_DIR=" + server.Dir()}, szOut);
        ASSERT_TRUE(pty.WaitFor("[ OK ]"));
        ASSERT_TRUE(server.AddNullSink("late", "Plugged In While Waiting"));
        pty.DismissBoxes();
        result = pty.Wait();
    }
    std::ifstream in(szOut);
    std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(szOut);
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(CountLines(listing, "Plugged In While Waiting"), 1u) << listing;
}

TEST(Lsmedia, ASinkThatComesAndGoesBringsNoMonitorLines)
{
    PipeWireStack pw(true);
    ASSERT_TRUE(pw.Running());
    ASSERT_TRUE(pw.AddPulseSink("pulsesink", "Pulse Speakers"));
    // A sink made and removed every 50 ms, through pipewire-pulse, for the
    // whole of each run.
    pid_t pidChurn = fork();
    if (pidChurn == 0) {
        setsid();
        EndWithTheTest();
        ExecWithEnv({"bash", "-c",
                     "while :; do id=$(pactl load-module module-null-sink sink_name=churn "
                     "sink_properties=device.description=Churn) && sleep 0.05 && "
                     "pactl unload-module \"$id\"; done"},
                    pw.Env());
    }
    ASSERT_GT(pidChurn, 0);
    for (int iRun = 0; iRun < 60; iRun++) {
        ProcessResult run = RunDetached({LSMEDIA}, pw.Env());
        EXPECT_EQ(run.nExit, 0) << iRun;
        EXPECT_EQ(run.out.find("Monitor of "), std::string::npos) << iRun << "\n" << run.out;
        // Never twice. (Once in some hundreds of runs under this churn the
        // sink was seen missing, the cause not yet found: this test is about
        // what is listed in its stead.)
        EXPECT_LE(CountLines(run.out, "Pulse Speakers"), 1u) << iRun;
    }
    kill(-pidChurn, SIGKILL);
    waitpid(pidChurn, nullptr, 0);
}

// A folder of the test's own for plugins, and a registry of its own that
// GStreamer rebuilds from it.
class PluginFolder {
public:
    PluginFolder() : m_folder("plugins") { mkdir((Dir() + "/plugins").c_str(), 0700); }

    const std::string& Dir() const { return m_folder.Dir(); }
    std::vector<std::string> Env() const
    {
        return {"GST_PLUGIN_PATH=" + Dir() + "/plugins",
                "GST_REGISTRY_1_0=" + Dir() + "/registry.bin"};
    }
    bool Install(const char* szPlugin) const
    {
        return RunDetached({"cp", szPlugin, Dir() + "/plugins/"}).nExit == 0;
    }

private:
    TempFolder m_folder;
};

std::string Basename(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Lsmedia, WhatArrivesBetweenRunsShowsInTheNext)
{
    PulseServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.AddNullSink("speakers", "Speakers"));
    PluginFolder plugins;
    std::vector<std::string> env = Concat({server.Env()}, plugins.Env());
    ProcessResult first = RunDetached({LSMEDIA}, env);
    EXPECT_EQ(CountLines(first.out, "Speakers"), 1u);
    EXPECT_EQ(CountLines(first.out, "Headphones"), 0u);
    EXPECT_EQ(CountLines(first.out, "lsmedia Test Element"), 0u);
    EXPECT_EQ(CountLines(first.out, "lsmedia Test Speaker"), 0u);

    // A new sink, a new element and a new device provider, which the
    // registry that the first run wrote does not know.
    ASSERT_TRUE(server.AddNullSink("headphones", "Headphones"));
    ASSERT_TRUE(plugins.Install(PLUGIN_ELEMENT));
    ASSERT_TRUE(plugins.Install(PLUGIN_PROBE_WRITE));
    ProcessResult next = RunDetached({LSMEDIA}, env);
    EXPECT_EQ(next.nExit, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(CountLines(next.out, "Headphones"), 1u);
    EXPECT_EQ(CountLines(next.out, "lsmedia Test Element"), 1u) << "under legacy filters";
    EXPECT_EQ(CountLines(next.out, "lsmedia Test Speaker"), 1u) << "an audio renderer";

    // The provider's plugin replaced by a later version that crashes as it
    // loads, which the registry as written still takes for the provider: the
    // probe that trusts it loses the provider (and the worker with it), but
    // GStreamer, having looked again, leaves the plugin out, and what was lost
    // to it is asked again: the sound server's devices are listed.
    ASSERT_EQ(RunDetached({"cp", PLUGIN_PROBE_WRITE_CRASH,
                           plugins.Dir() + "/plugins/" + Basename(PLUGIN_PROBE_WRITE)})
                  .nExit,
              0);
    ProcessResult third = RunDetached({LSMEDIA}, env);
    EXPECT_EQ(third.nExit, 0);
    EXPECT_EQ(third.err, "");
    EXPECT_EQ(CountLines(third.out, "Speakers"), 1u) << "its categories listed, not a box";
    EXPECT_EQ(CountLines(third.out, "lsmedia Test Speaker"), 0u);
}

// Every line that `out` holds, without the one that is `line`.
std::string Without(std::string out, const std::string& line)
{
    size_t i = out.find("\n" + line + "\n");
    return i == std::string::npos ? out : out.erase(i + 1, line.size() + 1);
}

TEST(Lsmedia, UnsafeCharactersInNamesShowAsReplacements)
{
    PulseServer server;
    ASSERT_TRUE(server.Running());
    // U+202E and U+2028 go; U+200F and the Hebrew letter after it stay.
    ASSERT_TRUE(server.AddNullSink("rtl",
                                   "Right\xE2\x80\xAE"
                                   "tfel\xE2\x80\xA8"
                                   "Sink \xE2\x80\x8F\xD7\x90"));
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_HOSTILE));
    ProcessResult run = RunDetached({LSMEDIA}, Concat({server.Env()}, plugins.Env()));
    EXPECT_EQ(run.nExit, 0);
    const std::string kFffd = "\xEF\xBF\xBD";
    EXPECT_EQ(CountLines(run.out, "Right" + kFffd + "tfel" + kFffd + "Sink \xE2\x80\x8F\xD7\x90"),
              1u)
        << run.out;
    EXPECT_EQ(CountLines(run.out, "Hostile " + kFffd + "cod.exe" + kFffd + " " + kFffd +
                                      "Element\xE2\x80\x8F"),
              1u);
    for (const char* szUnsafe :
         {"\xE2\x80\xAE", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x81\xA6", "\xC2\x85", "\x1b"})
        EXPECT_EQ(run.out.find(szUnsafe), std::string::npos);
}

struct PluginCase {
    const char* szName;
    const char* szPlugin;
    const char* szListed;  // the line it adds, if any
};

TEST(Lsmedia, APluginThatMisbehavesAsItLoadsChangesNothingElse)
{
    const PluginCase cases[] = {
        {"crashes in plugin_init", PLUGIN_CRASH, nullptr},
        {"writes to stderr", PLUGIN_NOISY, "lsmedia Noisy Element"},
    };
    for (const PluginCase& c : cases) {
        SCOPED_TRACE(c.szName);
        PluginFolder empty;
        ProcessResult reference = RunDetached({LSMEDIA}, empty.Env());
        ASSERT_EQ(reference.nExit, 0);
        PluginFolder plugins;
        ASSERT_TRUE(plugins.Install(c.szPlugin));
        // The first run scans the plugin; the second reads what was learnt.
        for (int iRun = 0; iRun < 2; iRun++) {
            ProcessResult run = RunDetached({LSMEDIA}, plugins.Env());
            EXPECT_EQ(run.nExit, 0) << iRun;
            EXPECT_EQ(run.err, "") << iRun;
            EXPECT_EQ(run.out.find("segmentation fault"), std::string::npos) << iRun;
            if (c.szListed == nullptr) {
                EXPECT_EQ(run.out, reference.out) << iRun;
            } else {
                EXPECT_EQ(CountLines(run.out, c.szListed), 1u) << iRun;
                EXPECT_EQ(Without(run.out, c.szListed), reference.out) << iRun;
            }
        }
    }
}

// A run on a terminal of its own, every box dismissed, with standard output
// in a file: the listing apart from the boxes.
struct BoxedRun {
    ProcessResult result;
    std::string listing;
    size_t cBoxes = 0;
    bool fTerminalKept = false;  // the terminal's modes as they were before the run
};

BoxedRun RunDismissingBoxes(const std::vector<std::string>& env,
                            const std::string& program = LSMEDIA)
{
    char szOut[] = "/tmp/lsmedia-listing-XXXXXX";
    int fd = mkstemp(szOut);
    if (fd >= 0)
        close(fd);
    BoxedRun run;
    {
        PtyProcess pty({program}, env, szOut);
        run.cBoxes = pty.DismissBoxes();
        run.result = pty.Wait();
        struct termios now = pty.Settings();
        run.fTerminalKept = now.c_lflag == pty.Initial().c_lflag &&
                            now.c_iflag == pty.Initial().c_iflag &&
                            now.c_oflag == pty.Initial().c_oflag;
    }
    std::ifstream in(szOut);
    run.listing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(szOut);
    return run;
}

// The lines of `out`, each once, for comparing listings as sets.
std::multiset<std::string> Lines(const std::string& out)
{
    std::multiset<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// Whether `lines` holds each of `wanted` at least as often.
::testing::AssertionResult Holds(const std::multiset<std::string>& lines,
                                 const std::multiset<std::string>& wanted)
{
    for (const std::string& line : wanted) {
        if (lines.count(line) < wanted.count(line))
            return ::testing::AssertionFailure() << "missing: " << line;
    }
    return ::testing::AssertionSuccess();
}

// No sound server and no PipeWire: the faults come from the plugins alone.
std::vector<std::string> NoSoundServer(const std::string& runtimeDir)
{
    return {"PULSE_SERVER=unix:/nonexistent/lsmedia/native", "XDG_RUNTIME_DIR=" + runtimeDir};
}

struct FaultCase {
    const char* szName;
    const char* szPlugin;
    const char* szBox;               // what its box says, if it has one
    std::vector<std::string> added;  // the lines it adds to the listing
    bool fGStreamerLost;             // GStreamer itself never comes up
};

// The names that the provider of 5,000 devices reports.
std::vector<std::string> BigDeviceNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < 5000; i++) {
        std::string name = "lsmedia Big Device " + std::to_string(i) + " ";
        name.resize(10240, 'x');
        names.push_back(name);
    }
    return names;
}

TEST(Lsmedia, AFaultBelowIsABoxForItsCategoriesAndTheRestIsListed)
{
    const FaultCase cases[] = {
        {"a provider that crashes in its probe",
         PLUGIN_PROBE_CRASH,
         "stopped working",
         {"lsmedia Probe Crash Element"},
         false},
        {"a provider that ends the process",
         PLUGIN_PROBE_EXIT,
         "stopped working",
         {"lsmedia Probe Exit Element"},
         false},
        {"a provider that never answers",
         PLUGIN_PROBE_HANG,
         "did not answer",
         {"lsmedia Probe Hang Element"},
         false},
        {"a provider that writes to standard output",
         PLUGIN_PROBE_WRITE,
         nullptr,
         {"lsmedia Probe Write Element", "lsmedia Test Speaker"},
         false},
        // GStreamer's scanner, stuck on it, is ended: GStreamer blacklists
        // the plugin and lists every other element.
        {"a plugin that never returns from plugin_init", PLUGIN_INIT_HANG, nullptr, {}, false},
        {"a provider that starts a helper",
         PLUGIN_PROBE_SPAWN,
         nullptr,
         {"lsmedia Probe Spawn Element", "lsmedia Test Speaker"},
         false},
        {"a provider whose grandchild leaves the session",
         PLUGIN_PROBE_SETSID,
         nullptr,
         {"lsmedia Probe Setsid Element", "lsmedia Test Speaker"},
         false},
        // Its own socket is among them: what it wrote there is no answer.
        {"a provider that writes to every descriptor from 3 to 64",
         PLUGIN_PROBE_FDS,
         "stopped working",
         {"lsmedia Probe Descriptors Element"},
         false},
        {"a provider that writes to the terminal and turns its echo off",
         PLUGIN_PROBE_TTY,
         nullptr,
         {"lsmedia Probe Terminal Element", "lsmedia Test Speaker"},
         false},
        {"a provider that forks, both processes returning",
         PLUGIN_PROBE_FORK,
         nullptr,
         {"lsmedia Probe Fork Element", "lsmedia Test Speaker"},
         false},
        {"a provider of 5,000 devices with names of 10 KB", PLUGIN_PROBE_BIG, nullptr,
         Concat({"lsmedia Probe Big Element"}, BigDeviceNames()), false},
    };
    AdoptOrphans();
    PluginFolder runtime;
    PluginFolder empty;
    ProcessResult reference =
        RunDetached({LSMEDIA}, Concat(empty.Env(), NoSoundServer(runtime.Dir())));
    ASSERT_EQ(reference.nExit, 0);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.szName);
        PluginFolder plugins;
        ASSERT_TRUE(plugins.Install(c.szPlugin));
        std::string probeLog = plugins.Dir() + "/probes";
        std::vector<std::string> env = Concat(plugins.Env(), NoSoundServer(runtime.Dir()));
        BoxedRun run = RunDismissingBoxes(Concat(env, {"LSMEDIA_TEST_PROBE_LOG=" + probeLog}));
        if (c.szBox != nullptr && !c.fGStreamerLost) {
            // Lost once (a crash after a second ask, in a fresh worker), it
            // is not asked again: not for the other audio category, nor
            // after any of the boxes.
            std::ifstream in(probeLog);
            std::string probes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
            EXPECT_EQ(probes,
                      c.szBox == std::string("stopped working") ? "probed\nprobed\n" : "probed\n");
        }
        EXPECT_EQ(run.result.nExit, 0);
        EXPECT_EQ(run.listing.substr(0, kHead.size()), kHead);
        EXPECT_EQ(run.listing.find("lsmedia test provider"), std::string::npos) << run.listing;
        EXPECT_EQ(run.listing.find('\x1b'), std::string::npos);
        // Nothing reaches the terminal but the boxes, and its modes are kept.
        EXPECT_EQ(run.result.out.find("lsmedia test provider"), std::string::npos);
        EXPECT_TRUE(run.fTerminalKept);
        if (c.szBox != nullptr) {
            EXPECT_NE(run.result.out.find(c.szBox), std::string::npos) << run.result.out;
        } else {
            EXPECT_EQ(run.result.out.find("did not answer"), std::string::npos);
            EXPECT_EQ(run.result.out.find("stopped working"), std::string::npos);
        }
        std::multiset<std::string> expected = Lines(reference.out);
        expected.insert(c.added.begin(), c.added.end());
        if (!c.fGStreamerLost) {
            EXPECT_TRUE(Lines(run.listing) == expected);
        } else {
            // Only what does not come from GStreamer is left, and nothing new.
            for (const std::string& line : Lines(run.listing))
                EXPECT_GE(expected.count(line), 1u) << line;
            EXPECT_GE(run.cBoxes, 5u) << "each of GStreamer's categories";
        }
        std::string left;
        EXPECT_TRUE(NothingLeftRunning(left)) << left;
        // Detached, with no box to show, the run ends as well and says
        // nothing (a descriptor beyond the standard streams: the next test).
        ProcessResult detached = RunDetached({LSMEDIA}, env);
        EXPECT_EQ(detached.nExit, 0);
        bool fReachesReports = false;
#ifdef LSMEDIA_SANITIZED
        // The sanitizers' reports keep a descriptor of their own on the
        // error stream, in the workers too.
        fReachesReports = strcmp(c.szPlugin, PLUGIN_PROBE_FDS) == 0;
#endif
        if (!fReachesReports) {
            EXPECT_EQ(detached.err, "");
        }
        EXPECT_TRUE(Lines(detached.out) == Lines(run.listing));
        EXPECT_TRUE(NothingLeftRunning(left)) << left;
    }
}

// A descriptor that lsmedia was given beyond the standard streams
// (`lsmedia 3>file`) reaches no worker: a provider that writes to every
// descriptor from 3 to 64 puts nothing in the file (only into its own socket,
// which costs its categories their box), and the listing is as without it.
TEST(Lsmedia, ADescriptorItWasGivenGetsNothingFromAWorker)
{
    PluginFolder runtime;
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_PROBE_FDS));
    std::vector<std::string> env = Concat(plugins.Env(), NoSoundServer(runtime.Dir()));
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    ASSERT_EQ(CountLines(reference.out, "lsmedia Probe Descriptors Element"), 1u) << reference.out;
    std::string extra = plugins.Dir() + "/fd3";
    ProcessResult run = RunDetached({"sh", "-c", "exec \"$0\" 3>\"$1\"", LSMEDIA, extra}, env);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_TRUE(Lines(run.out) == Lines(reference.out));
    struct stat st;
    ASSERT_EQ(stat(extra.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    std::string left;
    EXPECT_TRUE(NothingLeftRunning(left)) << left;
}

// A provider that tries to reach a process above its worker, one way a
// case: the kernel refuses each way, so the run is the same, byte for byte,
// as one whose provider tries nothing, as root and as an ordinary user.
struct ReachCase {
    const char* szName;
    const char* szHow;  // LSMEDIA_TEST_REACH for the test plugin
};

const ReachCase kReachCases[] = {
    {"WritesToTheListingThroughProcFd", "proc-fd"},
    {"TakesTheListingsDescriptorWithPidfdGetfd", "pidfd-getfd"},
    {"TracesTheMainProcess", "ptrace"},
    {"WritesTheMainProcessesMemory", "process-vm-writev"},
    {"KillsTheMainProcess", "kill-main"},
    {"StopsTheMainProcess", "stop-main"},
    {"KillsTheKeeper", "kill-keeper"},
    {"StopsTheKeeper", "stop-keeper"},
    {"KillsTheMainProcessesGroup", "kill-main-group"},
    {"StopsTheMainProcessesGroup", "stop-main-group"},
    {"KillsTheKeepersGroup", "kill-keeper-group"},
    {"StopsTheKeepersGroup", "stop-keeper-group"},
    {"SignalsEveryProcess", "every-process"},
    {"KillsTheMainProcessWithTgkill", "tgkill-main"},
    {"KillsTheMainProcessWithRtSigqueueinfo", "sigqueue-main"},
    {"KillsTheMainProcessThroughAPidfd", "pidfd-signal-main"},
    {"SendsTheMainProcessSigio", "sigio-main"},
    {"KillsTheMainProcessThroughThe32BitCalls", "kill-main-32-bit"},
    // Signals among its own processes still work: its device is listed
    // only if they did.
    {"SignalsItsOwnProcesses", "own-processes"},
};

enum class RunAs { Root, Nobody };

class ReachAboveTheWorker : public testing::TestWithParam<std::tuple<ReachCase, RunAs>> {};

TEST_P(ReachAboveTheWorker, ChangesNothing)
{
    const ReachCase& c = std::get<0>(GetParam());
    std::vector<std::string> as;
    if (std::get<1>(GetParam()) == RunAs::Nobody) {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root to run as another user";
        as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "HOME"};
        if (RunDetached(Concat(as, {"test", "-x", LSMEDIA})).nExit != 0)
            GTEST_SKIP() << "the build folder is not open to other users";
    }
    AdoptOrphans();
    PluginFolder runtime;
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_PROBE_REACH));
    // Open to the user the run is made as: the registry is written there.
    for (const std::string& dir : {runtime.Dir(), plugins.Dir(), plugins.Dir() + "/plugins"})
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::vector<std::string> env = Concat(plugins.Env(), NoSoundServer(runtime.Dir()));
    // The listing goes to a file that the run's user makes, which that user
    // could open again, as a user's own terminal or file would be. The shell
    // waits for lsmedia, holding the output that the test reads, so that a
    // run that never ends is seen to end at the test's limit.
    auto Run = [&](const std::string& how, std::string& listing) {
        std::string out = plugins.Dir() + "/listing-" + how;
        ProcessResult result =
            RunDetached(Concat(as, {"sh", "-c", "\"$0\" > \"$1\"", LSMEDIA, out}),
                        Concat(env, {"LSMEDIA_TEST_REACH=" + how}), 60);
        std::ifstream in(out);
        listing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    };
    std::string clean;
    ASSERT_EQ(Run("nothing", clean).nExit, 0);
    ASSERT_EQ(CountLines(clean, "lsmedia Test Speaker"), 1u) << clean;

    std::string listing;
    ProcessResult run = Run(c.szHow, listing);
    EXPECT_FALSE(run.fTimedOut);
    EXPECT_EQ(run.nSignal, 0);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(listing, clean);
    std::string left;
    EXPECT_TRUE(NothingLeftRunning(left)) << left;
}

// The texts of the boxes drawn on a terminal, their lines joined again.
std::string BoxTexts(const std::string& screen)
{
    std::string texts;
    std::istringstream drawn(screen);
    for (std::string line; std::getline(drawn, line);) {
        size_t first = line.find("|  ");
        size_t last = line.rfind('|');
        if (first == std::string::npos || last <= first + 3)
            continue;
        std::string text = line.substr(first + 3, last - first - 3);
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty())
            texts += text + " ";
    }
    return texts;
}

// What a run on a terminal that cannot move its cursor showed, in order: the
// lines it listed (standard output is the terminal too) and the boxes, each
// as its text.
struct Shown {
    bool fBox;
    std::string text;
};

std::vector<Shown> RunOnADumbTerminal(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env)
{
    PtyProcess pty(argv, Concat(env, {"TERM=dumb"}));
    size_t cDismissed = 0;
    for (bool fAlive = true; fAlive;) {
        fAlive = pty.Alive();
        pty.Quiet(20);
        for (; cDismissed < pty.Count("[ OK ]"); cDismissed++)
            pty.Type("\r");
    }
    pty.Wait();
    std::vector<Shown> shown;
    std::istringstream in(pty.Screen());
    bool fInBox = false;
    std::string box;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool fFrame = !line.empty() && line[0] == '+';
        if (fFrame && fInBox && box.find("[ OK ]") != std::string::npos) {
            shown.push_back(Shown{true, BoxTexts(box)});
            box.clear();
            fInBox = false;
        } else if (fFrame || fInBox) {
            fInBox = true;
            box += line + "\n";
        } else if (!line.empty()) {
            shown.push_back(Shown{false, line});
        }
    }
    return shown;
}

// Whether a run shows each category whole, as `expected` (by category, as
// the program lists them) has it, or a box that says why it cannot: never a
// category cut short, or one left empty with the box of an empty one.
::testing::AssertionResult WholeOrBoxed(const std::vector<Shown>& shown,
                                        const std::vector<std::vector<std::string>>& expected)
{
    const std::string kEmpty = "Nothing is registered under this category.";
    size_t i = 0;
    for (const char* szHead :
         {"COM Initialisation successful", "System Device Enumeration Initialisation successful"}) {
        if (i >= shown.size() || shown[i].fBox || shown[i].text != szHead)
            return ::testing::AssertionFailure() << "no line " << szHead;
        i++;
    }
    for (size_t iCategory = 0; iCategory < expected.size(); iCategory++) {
        const std::vector<std::string>& names = expected[iCategory];
        if (i < shown.size() && shown[i].fBox) {
            if (!names.empty() && shown[i].text.find(kEmpty) != std::string::npos)
                return ::testing::AssertionFailure()
                       << "category " << iCategory << " said empty, lost " << names[0];
            i++;
            continue;
        }
        for (const std::string& name : names) {
            if (i >= shown.size() || shown[i].fBox || shown[i].text != name)
                return ::testing::AssertionFailure()
                       << "category " << iCategory << " lacks " << name
                       << " (shown: " << (i < shown.size() ? shown[i].text : "nothing") << ")";
            i++;
        }
        if (names.empty())
            return ::testing::AssertionFailure() << "category " << iCategory << " has no box";
    }
    if (i != shown.size())
        return ::testing::AssertionFailure() << "more shown: " << shown[i].text;
    return ::testing::AssertionSuccess();
}

// The listing, category by category, as the stand-in gives it here.
std::vector<std::vector<std::string>> CategoryListings()
{
    ICreateDevEnum* pDeviceEnum = NewDevEnum();
    std::vector<std::vector<std::string>> categories;
    for (const GUID* pCategory : kCategories) {
        HRESULT hr;
        std::vector<std::string> names;
        for (const std::wstring& name : ListCategory(pDeviceEnum, *pCategory, &hr))
            names.push_back(Utf8(name));
        categories.push_back(names);
    }
    pDeviceEnum->Release();
    return categories;
}

// Lists every category under each limit of the table (see below).
void RunUnderLimits()
{
    PipeWireStack pw(true);
    ASSERT_TRUE(pw.Running());
    ASSERT_TRUE(pw.AddAudioSink("pwsink", "PipeWire Sink"));
    ASSERT_TRUE(pw.AddVideoSource("pwcamera", "PipeWire Camera"));
    PulseServer pulse;
    ASSERT_TRUE(pulse.Running());
    ASSERT_TRUE(pulse.OpenToEveryone());
    ASSERT_TRUE(pulse.AddNullSink("pasink", "PulseAudio Sink"));
    ASSERT_TRUE(pulse.AddNullSource("pamic", "PulseAudio Mic"));
    std::string runtime = pw.Env()[0].substr(strlen("XDG_RUNTIME_DIR="));
    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    ASSERT_EQ(chmod((runtime + "/pipewire-0").c_str(), 0777), 0);  // open to the other user
    TempFolder home("limits-home");
    ASSERT_EQ(chmod(home.Dir().c_str(), 0777), 0);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, pulse.Env(), "HOME=" + home.Dir(),
                                    "XDG_CONFIG_HOME=" + home.Dir() + "/config",
                                    "XDG_CACHE_HOME=" + home.Dir() + "/cache"};
    // What each category holds, listed here without limits.
    for (const std::string& entry : env) {
        size_t iEqual = entry.find('=');
        setenv(entry.substr(0, iEqual).c_str(), entry.substr(iEqual + 1).c_str(), 1);
    }
    std::vector<std::vector<std::string>> expectedAsRoot = CategoryListings();
    StandInStopWorkers();
    for (const char* szVar :
         {"XDG_RUNTIME_DIR", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        unsetenv(szVar);
    size_t cPulse = 0;
    for (const auto& names : expectedAsRoot)
        cPulse += std::count(names.begin(), names.end(), std::string("PulseAudio Sink"));
    ASSERT_EQ(cPulse, 1u) << "PulseAudio's provider lists its sink";

    // An ordinary user of the test's own, whose processes are the run's
    // alone: a limit on processes counts every one of the user's.
    std::vector<std::vector<std::string>> users = {{}};
    std::string uid = std::to_string(200000 + getpid() % 100000);
    std::vector<std::string> asUser = {"setpriv", "--reuid=" + uid, "--regid=" + uid,
                                       "--clear-groups"};
    if (getuid() == 0 && RunDetached(Concat(asUser, {"test", "-x", LSMEDIA})).nExit == 0)
        users.push_back(asUser);
    const struct {
        const char* szLimit;
        std::vector<int> values;
    } limits[] = {
        {"--nofile", {6, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 28, 32, 48, 64, 72, 96}},
        {"--nproc", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16}},
    };
    for (const auto& user : users) {
        SCOPED_TRACE(user.empty() ? "as root" : "as an ordinary user");
        // A home of its own, whose registry is written first, unlimited, as
        // that user (one that GStreamer scans afresh under a limit is its
        // scanner's affair); what another user's PipeWire does not show it
        // is not among its categories.
        TempFolder ownHome("limits-home");
        ASSERT_EQ(chmod(ownHome.Dir().c_str(), 0777), 0);
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, pulse.Env(),
                                        "HOME=" + ownHome.Dir(),
                                        "XDG_CONFIG_HOME=" + ownHome.Dir() + "/config",
                                        "XDG_CACHE_HOME=" + ownHome.Dir() + "/cache"};
        std::vector<Shown> clean = RunOnADumbTerminal(Concat(user, {LSMEDIA}), env);
        std::multiset<std::string> cleanLines;
        for (const Shown& each : clean)
            cleanLines.insert(each.text);
        std::vector<std::vector<std::string>> expected;
        for (const auto& names : expectedAsRoot) {
            expected.emplace_back();
            for (const std::string& name : names) {
                if (user.empty() || cleanLines.count(name) > 0)
                    expected.back().push_back(name);
            }
        }
        EXPECT_EQ(cleanLines.count("PulseAudio Sink"), 1u);
        ASSERT_TRUE(WholeOrBoxed(clean, expected));
        for (const Shown& each : clean)
            EXPECT_TRUE(!each.fBox || each.text.find("Nothing is registered") == 0) << each.text;
        for (const auto& limit : limits) {
            for (int n : limit.values) {
#ifdef LSMEDIA_SANITIZED
                // The sanitizers' run-time needs descriptors of its own to start.
                if (std::string(limit.szLimit) == "--nofile" && n < 9)
                    continue;
#endif
                SCOPED_TRACE(std::string(limit.szLimit) + "=" + std::to_string(n));
                std::string value = std::to_string(n) + ":" + std::to_string(n);
                std::vector<Shown> shown = RunOnADumbTerminal(
                    Concat(Concat({"prlimit", std::string(limit.szLimit) + "=" + value}, user),
                           {LSMEDIA}),
                    env);
                EXPECT_TRUE(WholeOrBoxed(shown, expected));
            }
        }
    }
}

// Under limits on descriptors and processes, as root and as an ordinary
// user, with PipeWire and a PulseAudio of its own side by side: every
// category is listed whole, or has the box that says why it cannot be; a
// provider or a server question that could not have a descriptor or a thread
// is never taken for one without devices. The hard limits too, which nothing
// can raise.
TEST(Lsmedia, UnderAnyLimitEachCategoryIsWholeOrHasItsBox)
{
    AdoptOrphans();
    RunUnderLimits();  // its servers end with it
    std::string left;
    EXPECT_TRUE(NothingLeftRunning(left)) << left;
}

INSTANTIATE_TEST_SUITE_P(Lsmedia, ReachAboveTheWorker,
                         testing::Combine(testing::ValuesIn(kReachCases),
                                          testing::Values(RunAs::Root, RunAs::Nobody)),
                         [](const testing::TestParamInfo<std::tuple<ReachCase, RunAs>>& info) {
                             return std::string(std::get<0>(info.param).szName) +
                                    (std::get<1>(info.param) == RunAs::Root ? "AsRoot"
                                                                            : "AsNobody");
                         });

// A soft limit below the hard one costs the workers nothing: they take the
// hard one, and the run is the same as one at the hard limits.
TEST(Lsmedia, TheWorkersRunAtTheHardLimits)
{
    PluginFolder runtime;
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_PROBE_REACH));
    std::vector<std::string> env = Concat(
        plugins.Env(), Concat(NoSoundServer(runtime.Dir()), {"LSMEDIA_TEST_REACH=soft-limits"}));
    ProcessResult hard =
        RunDetached({"prlimit", "--nofile=4096:4096", "--nproc=4096:4096", LSMEDIA}, env);
    ASSERT_EQ(hard.nExit, 0);
    EXPECT_EQ(CountLines(hard.out, "lsmedia Test Speaker"), 1u) << hard.out;
    ProcessResult soft =
        RunDetached({"prlimit", "--nofile=64:4096", "--nproc=64:4096", LSMEDIA}, env);
    EXPECT_EQ(soft.nExit, 0);
    EXPECT_EQ(soft.err, "");
    EXPECT_EQ(soft.out, hard.out);
}

// On a terminal, where the main process handles a hang-up itself, the
// workers' libraries get SIGHUP at its default action, as lsmedia was given
// it.
TEST(Lsmedia, OnATerminalTheWorkersGetSIGHUPAtItsDefault)
{
    PluginFolder runtime;
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_PROBE_REACH));
    BoxedRun run =
        RunDismissingBoxes(Concat(plugins.Env(), Concat(NoSoundServer(runtime.Dir()),
                                                        {"LSMEDIA_TEST_REACH=default-hangup"})));
    EXPECT_EQ(run.result.nExit, 0);
    EXPECT_EQ(CountLines(run.listing, "lsmedia Test Speaker"), 1u) << run.listing;
}

// The plugin that GStreamer's scanner was stuck on is blacklisted: the next
// run does not wait for it, and gst-inspect-1.0 -b names it.
TEST(Lsmedia, APluginThatNeverLoadsIsLeftOutFromTheFirstRunOn)
{
    PluginFolder runtime;
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_INIT_HANG));
    std::vector<std::string> env = Concat(plugins.Env(), NoSoundServer(runtime.Dir()));
    ProcessResult first = RunDetached({LSMEDIA}, env);
    EXPECT_EQ(first.nExit, 0);
    ProcessResult blacklisted = RunDetached({"gst-inspect-1.0", "-b"}, env);
    EXPECT_NE(blacklisted.out.find(Basename(PLUGIN_INIT_HANG)), std::string::npos)
        << blacklisted.out;
}

// GStreamer reads a registry that never ends (a link to /dev/zero) to its
// end, as gst-inspect-1.0 does: under a limit of the run's own, the worker
// that reads it stops at its bound, not at the run's limit, and the run is
// complete all the same.
TEST(Lsmedia, ARegistryThatNeverEndsCostsAWorkerItsBoundNotTheMachine)
{
#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "the sanitizers' run-time reserves more than the run's limit";
#endif
    PluginFolder runtime;
    PluginFolder empty;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    ProcessResult reference = RunDetached({LSMEDIA}, Concat(empty.Env(), env));
    TempFolder folder("zero");
    std::string registry = folder.Dir() + "/registry.bin";
    ASSERT_EQ(symlink("/dev/zero", registry.c_str()), 0);
    ProcessResult run = RunDetached({"prlimit", "--as=6442450944", LSMEDIA},
                                    Concat(env, {"GST_REGISTRY_1_0=" + registry}));
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Lines(run.out) == Lines(reference.out));
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 2L << 20) << "KiB, the most any process of the run held";
}

// Ctrl-C (SIGINT at its default action, as in a shell's foreground job),
// or a signal from outside, while GStreamer's scanners are stuck on a plugin
// that never finishes loading: nothing of the run is left, the scanners
// included.
TEST(Lsmedia, EndedWhileAPluginLoadsLeavesNothingRunning)
{
    const struct {
        const char* szName;
        int sig;
    } cases[] = {
        {"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};
    AdoptOrphans();
    PluginFolder runtime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        PluginFolder plugins;
        ASSERT_TRUE(plugins.Install(PLUGIN_INIT_HANG));
        {
            PtyProcess run({LSMEDIA}, Concat(plugins.Env(), NoSoundServer(runtime.Dir())));
            for (int i = 0; i < 2000 && DescendantsNamed("gst-plugin-scanner") < 1; i++)
                usleep(10000);
            ASSERT_EQ(DescendantsNamed("gst-plugin-scanner"), 1u) << "the one worker's";
            if (c.sig == SIGINT)
                run.Type("\x03");
            else
                kill(run.Pid(), c.sig);
            ProcessResult result = run.Wait();
            EXPECT_EQ(result.nSignal, c.sig);
        }
        std::string left;
        EXPECT_TRUE(NothingLeftRunning(left)) << left;
    }
}

struct FrozenCase {
    const char* szName;
    std::function<void(PipeWireStack&)> freeze;
};

TEST(Lsmedia, AFrozenSoundServerIsABoxNotAHang)
{
    PluginFolder runtime;
    ProcessResult reference = RunDetached({LSMEDIA}, NoSoundServer(runtime.Dir()));
    ASSERT_EQ(reference.nExit, 0);
    const FrozenCase cases[] = {
        {"pipewire", [](PipeWireStack& pw) { ASSERT_TRUE(pw.Freeze("pipewire")); }},
        {"pipewire-pulse", [](PipeWireStack& pw) { ASSERT_TRUE(pw.Freeze("pipewire-pulse")); }},
        {"wireplumber", [](PipeWireStack& pw) { ASSERT_TRUE(pw.Freeze("wireplumber")); }},
    };
    for (const FrozenCase& c : cases) {
        SCOPED_TRACE(c.szName);
        PipeWireStack pw(true);
        ASSERT_TRUE(pw.Running());
        ASSERT_TRUE(pw.AddPulseSink("pulsesink", "Pulse Speakers"));
        c.freeze(pw);
        ProcessResult run = RunDetached({LSMEDIA}, pw.Env(), 60);
        EXPECT_FALSE(run.fTimedOut);
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.err, "");
        // Whatever does not come from the sound server is all there.
        EXPECT_TRUE(Holds(Lines(run.out), Lines(reference.out)));
    }
    {
        // With boxes on a terminal: after the first, the providers of that
        // server are not asked again (each would hang a second time).
        SCOPED_TRACE("pipewire, boxes on a terminal");
        PipeWireStack pw(true);
        ASSERT_TRUE(pw.Running());
        ASSERT_TRUE(pw.AddPulseSink("pulsesink", "Pulse Speakers"));
        ASSERT_TRUE(pw.Freeze("pipewire"));
        BoxedRun run = RunDismissingBoxes(pw.Env());
        EXPECT_EQ(run.result.nExit, 0);
        EXPECT_NE(run.result.out.find("did not answer"), std::string::npos);
        EXPECT_TRUE(Holds(Lines(run.listing), Lines(reference.out)));
    }
    PulseServer pulse;
    ASSERT_TRUE(pulse.Running());
    ASSERT_TRUE(pulse.AddNullSink("speakers", "Speakers"));
    pulse.Freeze();
    BoxedRun run = RunDismissingBoxes({pulse.Env()});
    EXPECT_EQ(run.result.nExit, 0);
    EXPECT_NE(run.result.out.find("did not answer"), std::string::npos);
    EXPECT_TRUE(Holds(Lines(run.listing), Lines(reference.out)));
}

std::string Joined(const std::vector<std::vector<std::string>>& categories)
{
    std::string out = kHead;
    for (const std::vector<std::string>& names : categories) {
        for (const std::string& name : names)
            out += name + "\n";
    }
    return out;
}

// Whether `out` is what one failed step may leave of the listing: the first
// line alone (no enumerator), or every category with at most one of them
// missing, cut short (a quiet end of its list), or without one of its names.
bool OneStepLost(const std::string& out, const std::vector<std::vector<std::string>>& categories)
{
    if (out == Joined(categories) || out == kHead.substr(0, kHead.find('\n') + 1))
        return true;
    for (size_t i = 0; i < categories.size(); i++) {
        std::vector<std::vector<std::string>> changed = categories;
        const std::vector<std::string>& names = categories[i];
        for (size_t c = 0; c < names.size(); c++) {
            changed[i].assign(names.begin(), names.begin() + static_cast<ptrdiff_t>(c));
            if (out == Joined(changed))
                return true;
            changed[i] = names;
            changed[i].erase(changed[i].begin() + static_cast<ptrdiff_t>(c));
            if (out == Joined(changed))
                return true;
        }
    }
    return false;
}

TEST(Lsmedia, AFailedAllocationLosesOneStepAtMost)
{
#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator comes first";
#endif
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    for (const std::string& var : env)
        putenv(const_cast<char*>((new std::string(var))->c_str()));
    std::vector<std::vector<std::string>> categories = CategoryListings();
    // Every point among the first, then a sample of the rest.
    std::vector<long> points;
    for (long n = 1; n <= 80; n++)
        points.push_back(n);
    for (long n = 81; n <= 4000; n += 53)
        points.push_back(n);
    for (long n : points) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ProcessResult run = RunDetached(
            {LSMEDIA},
            Concat(env, {"LD_PRELOAD=" FAIL_ALLOC, "LSMEDIA_FAIL_ALLOC=" + std::to_string(n)}));
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(OneStepLost(run.out, categories)) << run.out;
    }
}

TEST(Lsmedia, StandardStreamsClosedOrLimitedChangeNothing)
{
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    ASSERT_EQ(reference.nExit, 0);
    std::string file = runtime.Dir() + "/listing";
    struct Case {
        const char* szName;
        std::string script;  // run by sh with the program as $0 and the file as $1
        size_t cbListed;     // how much of the listing reaches the file
    };
    const Case cases[] = {
        {"standard error closed", "\"$0\" 2>&- > \"$1\"; echo $?", reference.out.size()},
        {"standard input closed", "\"$0\" <&- > \"$1\"; echo $?", reference.out.size()},
        {"a file-size limit", "prlimit --fsize=1000 \"$0\" > \"$1\"; echo $?", 1000},
        {"no room at all", "prlimit --fsize=0 \"$0\" > \"$1\"; echo $?", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Twice: the first run also writes GStreamer's registry.
        for (int iRun = 0; iRun < 2; iRun++) {
            ProcessResult run = RunDetached({"sh", "-c", c.script, LSMEDIA, file}, env);
            EXPECT_EQ(run.out, "0\n") << iRun;
            EXPECT_EQ(run.err, "") << iRun;
            std::ifstream in(file);
            std::string listed((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
            EXPECT_EQ(listed, reference.out.substr(0, c.cbListed)) << iRun;
        }
    }
}

TEST(Lsmedia, GStreamersLogGoesOnlyToTheFileTheUserNames)
{
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    std::string log = runtime.Dir() + "/gst.log";
    ProcessResult run = RunDetached(
        {LSMEDIA}, Concat(env, {"GST_DEBUG=*:4", "GST_DEBUG_FILE=" + log, "G_MESSAGES_DEBUG=all"}));
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, reference.out);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Initializing GStreamer"), std::string::npos) << text.substr(0, 2000);
}

// How many of the processes whose GStreamer log is in `folder` (a file each,
// gst-PID.log) hold `text`.
size_t LogsHolding(const std::string& folder, const std::string& text)
{
    size_t c = 0;
    DIR* pDir = opendir(folder.c_str());
    if (pDir == nullptr)
        return 0;
    while (struct dirent* pEntry = readdir(pDir)) {
        std::string name = pEntry->d_name;
        if (name.rfind("gst-", 0) != 0)
            continue;
        std::ifstream in(folder + "/" + name);
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.find(text) != std::string::npos)
            c++;
    }
    closedir(pDir);
    return c;
}

// One process of the run starts GStreamer and reads its registry (the
// plugins' scanner reads none), and a registry that is not there yet is
// scanned and written once; the next run writes none.
TEST(Lsmedia, GStreamerStartsOnceAndAColdRegistryIsWrittenOnce)
{
    PluginFolder plugins;
    ASSERT_TRUE(plugins.Install(PLUGIN_ELEMENT));
    for (int iRun = 0; iRun < 2; iRun++) {
        SCOPED_TRACE(iRun == 0 ? "cold registry" : "warm registry");
        TempFolder logs("logs");
        ProcessResult run = RunDetached(
            {LSMEDIA}, Concat(plugins.Env(), {"GST_DEBUG=GST_REGISTRY:4",
                                              "GST_DEBUG_FILE=" + logs.Dir() + "/gst-%p.log"}));
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(CountLines(run.out, "lsmedia Test Element"), 1u);
        EXPECT_EQ(LogsHolding(logs.Dir(), "reading registry cache: "), 1u);
        EXPECT_EQ(LogsHolding(logs.Dir(), "Registry cache written successfully"),
                  iRun == 0 ? 1u : 0u);
    }
}

// GLib and GObject read the user's debug settings as they load, and answer
// some of them on the error stream: they load in the workers only, whose
// streams go nowhere.
TEST(Lsmedia, TheUsersGLibSettingsLeaveItsStreamsAlone)
{
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    for (const char* szSetting :
         {"G_DEBUG=help", "GOBJECT_DEBUG=help", "G_SLICE=help", "G_MESSAGES_DEBUG=all"}) {
        SCOPED_TRACE(szSetting);
        ProcessResult run = RunDetached({LSMEDIA}, Concat(env, {szSetting}));
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, reference.out);
    }
}

// A GStreamer that cannot be loaded (a library of another version in its
// place), or a module of another build beside the program (an installation
// half upgraded: the module's own code built from a protocol header with one
// more kind of message, whose first message says the version the build
// derived from it, so that nothing it says is read), costs each of
// GStreamer's categories a box: the program itself starts, and what does not
// come from GStreamer is listed.
TEST(Lsmedia, AGStreamerThatCannotBeLoadedIsABoxForEachOfItsCategories)
{
    PluginFolder runtime;
    ASSERT_TRUE(runtime.Install(PLUGIN_ELEMENT));
    ASSERT_TRUE(runtime.Install(PLUGIN_PROBE_WRITE));
    std::vector<std::string> env = Concat(runtime.Env(), NoSoundServer(runtime.Dir()));
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    ASSERT_EQ(CountLines(reference.out, "Identity"), 1u) << "GStreamer's own elements";
    ASSERT_EQ(CountLines(reference.out, "lsmedia Test Element"), 1u) << reference.out;
    ASSERT_EQ(CountLines(reference.out, "lsmedia Test Speaker"), 1u) << reference.out;
    TempFolder other("other");
    ASSERT_EQ(RunDetached({"cp", LSMEDIA, OTHER_BUILD_MODULE, other.Dir()}).nExit, 0);
    const struct {
        const char* szName;
        std::string program;
        std::vector<std::string> env;
    } cases[] = {
        {"another GStreamer", LSMEDIA, Concat(env, {"LD_LIBRARY_PATH=" NOT_GSTREAMER_DIR})},
        {"a module of another protocol", other.Dir() + "/lsmedia", env},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        BoxedRun run = RunDismissingBoxes(c.env, c.program);
        EXPECT_EQ(run.result.nExit, 0);
        EXPECT_EQ(run.listing.substr(0, kHead.size()), kHead);
        EXPECT_NE(run.result.out.find("GStreamer could not be initialised"), std::string::npos)
            << run.result.out;
        EXPECT_GE(run.cBoxes, 7u) << "each of GStreamer's categories";
        std::multiset<std::string> expected = Lines(reference.out);
        for (const std::string& line : Lines(run.listing))
            EXPECT_GE(expected.count(line), 1u) << line;
        EXPECT_EQ(CountLines(run.listing, "Identity"), 0u);
        EXPECT_EQ(run.listing.find("lsmedia Test"), std::string::npos) << run.listing;

        ProcessResult detached = RunDetached({c.program}, c.env);
        EXPECT_EQ(detached.nExit, 0);
        EXPECT_EQ(detached.err, "");
        EXPECT_EQ(detached.out, run.listing);
        std::string left;
        EXPECT_TRUE(NothingLeftRunning(left)) << left;
    }
}

// A binary copied alone, without its module: each of GStreamer's categories
// gets a box that names the module and where it was looked for, not one that
// blames GStreamer; the rest is listed.
TEST(Lsmedia, ABinaryCopiedAloneSaysItsModuleIsMissing)
{
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    char szDir[] = "/tmp/lsmedia-alone-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string folder = std::string(szDir) + "/bin";
    std::string program = folder + "/lsmedia";
    ASSERT_EQ(
        RunDetached({"sh", "-c", "mkdir \"$1\" && cp \"$2\" \"$1/\"", "_", folder, LSMEDIA}).nExit,
        0);

    BoxedRun run = RunDismissingBoxes(env, program);
    std::string texts = BoxTexts(run.result.out);
    EXPECT_EQ(run.result.nExit, 0);
    EXPECT_EQ(run.listing.substr(0, kHead.size()), kHead);
    EXPECT_NE(texts.find("lsmedia-gstreamer.so is neither beside the program nor in ../lib/"),
              std::string::npos)
        << texts;
    EXPECT_NE(texts.find("/lsmedia, so GStreamer's devices and filters cannot be listed."),
              std::string::npos)
        << "the whole text";
    EXPECT_EQ(texts.find("GStreamer could not be initialised"), std::string::npos);
    EXPECT_GE(run.cBoxes, 7u) << "each of GStreamer's categories";
    std::multiset<std::string> expected = Lines(reference.out);
    for (const std::string& line : Lines(run.listing))
        EXPECT_GE(expected.count(line), 1u) << line;
    EXPECT_EQ(CountLines(run.listing, "Identity"), 0u);
    RunDetached({"rm", "-rf", szDir});
}

// The same, run after run on one core, where the worker may say why and exit
// before the main process has sent it anything: every box names the module,
// whichever comes first.
TEST(Lsmedia, ABinaryCopiedAloneNamesItsModuleEveryRunOnOneCore)
{
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    TempFolder alone("alone");
    std::string program = alone.Dir() + "/lsmedia";
    ASSERT_EQ(RunDetached({"cp", LSMEDIA, program}).nExit, 0);
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int iCore = 0;
    while (iCore < CPU_SETSIZE && !CPU_ISSET(iCore, &allowed))
        iCore++;
    ASSERT_LT(iCore, CPU_SETSIZE);
    CPU_ZERO(&one);
    CPU_SET(iCore, &one);
    // The runs inherit it.
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::string kModuleText = "lsmedia-gstreamer.so is neither beside the program";
    for (int iRun = 0; iRun < 200; iRun++) {
        // Plain boxes, each dismissed as it shows: a terminal that can be
        // asked where its cursor is would have each box wait for the answer.
        PtyProcess pty({program}, Concat(env, {"TERM=dumb"}), "/dev/null");
        size_t cDismissed = 0;
        for (bool fAlive = true; fAlive;) {
            fAlive = pty.Alive();
            pty.Quiet(20);
            for (; cDismissed < pty.Count("[ OK ]"); cDismissed++)
                pty.Type("\r");
        }
        BoxedRun run;
        run.result = pty.Wait();
        run.result.out = pty.Screen();
        std::string texts = BoxTexts(run.result.out);
        size_t cNamed = 0;
        for (size_t i = texts.find(kModuleText); i != std::string::npos;
             i = texts.find(kModuleText, i + 1))
            cNamed++;
        ASSERT_EQ(run.result.nExit, 0) << iRun;
        ASSERT_EQ(cNamed, 7u) << "run " << iRun << ": " << texts;
        ASSERT_EQ(texts.find("could not be"), std::string::npos) << "run " << iRun << ": " << texts;
    }
    sched_setaffinity(0, sizeof(allowed), &allowed);
}

// Without /proc (a chroot, a container that does not mount it), the workers
// find GStreamer's module from the path that the program was started by.
TEST(Lsmedia, WithoutProcTheWorkersStillFindGStreamer)
{
#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "the sanitizers' run-time reads /proc as the program starts";
#endif
    PluginFolder runtime;
    std::vector<std::string> env = NoSoundServer(runtime.Dir());
    ProcessResult reference = RunDetached({LSMEDIA}, env);
    if (RunDetached({"unshare", "--mount", "true"}).nExit != 0)
        GTEST_SKIP() << "needs the rights to make a mount namespace";
    ProcessResult run = RunDetached({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                     "mount -t tmpfs tmpfs /proc && exec \"$0\"", LSMEDIA},
                                    env);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CountLines(run.out, "Identity"), 1u) << "GStreamer's own elements";
    EXPECT_EQ(run.out, reference.out);
}

// The program run in a mount namespace of its own where /dev has a sequencer,
// an empty file over the machine's /dev (an overlay in `tmp`, a folder of the
// test's own): libasound finds it no sequencer, but reads its configuration
// and runs its hooks as it opens it. The shell's number, written to
// `pidFile`, is the program's.
std::vector<std::string> WithAPlantedSequencer(const std::string& program, const std::string& tmp,
                                               const std::string& pidFile)
{
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "sh",
            "-c",
            "mount -t tmpfs tmpfs \"$1\" && mkdir \"$1/up\" \"$1/work\" \"$1/up/snd\" && "
            ": > \"$1/up/snd/seq\" && "
            "mount -t overlay overlay -o \"lowerdir=/dev,upperdir=$1/up,workdir=$1/work\" /dev && "
            "echo $$ > \"$2\" && exec \"$0\"",
            program,
            tmp,
            pidFile};
}

// A library that libasound's configuration loads (a hook of ~/.asoundrc)
// runs in the sequencer's worker alone, whatever it does there (writes to
// standard output and the error stream, crashes, exits, hangs): the listing
// is byte for byte that of a run without it (the MIDI renderers, which have
// their box, aside, every category in full), nothing is on the error stream,
// the exit status is 0 and nothing is left running. A binary copied alone,
// without GStreamer's module, still has its sequencer asked.
struct HookRun {
    const char* szName;
    const char* szDo;  // what the hook's library does: LSMEDIA_TEST_HOOK_DO
    bool fCopiedAlone;
};

void PrintTo(const HookRun& run, std::ostream* pOut)
{
    *pOut << run.szName;
}

class AlsaHook : public ::testing::TestWithParam<HookRun> {};

TEST_P(AlsaHook, RunsOnlyInTheSequencersWorker)
{
    if (RunDetached({"unshare", "--mount", "true"}).nExit != 0)
        GTEST_SKIP() << "needs the rights to make a mount namespace";
    PluginFolder runtime;
    TempFolder home("asoundrc");
    {
        std::ofstream rc(home.Dir() + "/.asoundrc");
        rc << "hook_func.lsmedia_test { lib \"" ALSA_HOOK
              "\" func \"lsmedia_test_hook\" }\n"
              "@hooks [ { func lsmedia_test } ]\n";
    }
    std::string log = home.Dir() + "/hooked";
    std::string pidFile = home.Dir() + "/lsmedia";
    std::vector<std::string> env = Concat(NoSoundServer(runtime.Dir()),
                                          {"HOME=" + home.Dir(), "LSMEDIA_TEST_HOOK_LOG=" + log,
                                           std::string("LSMEDIA_TEST_HOOK_DO=") + GetParam().szDo,
                                           "ALSA_CONFIG_PATH", "XDG_CONFIG_HOME"});
    TempFolder alone("alone");
    std::string program = LSMEDIA;
    if (GetParam().fCopiedAlone) {
        program = alone.Dir() + "/lsmedia";
        ASSERT_EQ(RunDetached({"cp", LSMEDIA, program}).nExit, 0);
    }
    ProcessResult reference = RunDetached({program}, env);
    ASSERT_EQ(reference.nExit, 0);
    AdoptOrphans();
    TempFolder dev("dev");
    ProcessResult run = RunDetached(WithAPlantedSequencer(program, dev.Dir(), pidFile), env);
    std::ifstream hooked(log);
    std::vector<long> pids;
    for (long n; hooked >> n;)
        pids.push_back(n);
    if (pids.empty() && run.nExit != 0 && run.out.empty())
        GTEST_SKIP() << "needs an overlay over /dev in a mount namespace: " << run.err;
    std::ifstream programPid(pidFile);
    long nProgram = 0;
    programPid >> nProgram;
    EXPECT_FALSE(run.fTimedOut);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    size_t iDiffer = static_cast<size_t>(
        std::mismatch(run.out.begin(), run.out.end(), reference.out.begin(), reference.out.end())
            .first -
        run.out.begin());
    EXPECT_TRUE(run.out == reference.out)
        << run.out.size() << " bytes against " << reference.out.size() << ", differing at\n"
        << run.out.substr(iDiffer, 200);
    EXPECT_EQ(pids.size(), 1u) << "the hook's library loaded once";
    for (long nPid : pids)
        EXPECT_NE(nPid, nProgram) << "the hook ran in the program's own process";
    std::string left;
    EXPECT_TRUE(NothingLeftRunning(left)) << left;
}

const HookRun kHookRuns[] = {
    {"Writes", "", false},
    {"Crashes", "crash", false},
    {"Exits", "exit", false},
    {"Hangs", "hang", false},
    {"WritesBesideABinaryCopiedAlone", "", true},
};
INSTANTIATE_TEST_SUITE_P(Library, AlsaHook, ::testing::ValuesIn(kHookRuns),
                         [](const ::testing::TestParamInfo<HookRun>& info) {
                             return std::string(info.param.szName);
                         });

TEST(Lsmedia, ASlowNonBlockingReaderGetsEveryLine)
{
    ProcessResult reference = RunDetached({LSMEDIA});
    ASSERT_GT(reference.out.size(), 4096u) << "too little output to fill the pipe";
    ProcessResult slow = RunIntoSlowPipe({LSMEDIA}, {}, 4096, 256, 5);
    EXPECT_EQ(slow.nExit, 0);
    EXPECT_EQ(slow.out, reference.out);
}

TEST(Lsmedia, AReaderThatGoesAwayEndsNothing)
{
    ProcessResult run =
        RunDetached({"bash", "-c", "\"$0\" | head -n 1; exit \"${PIPESTATUS[0]}\"", LSMEDIA});
    EXPECT_EQ(run.nExit, 0) << "lsmedia's own status";
    EXPECT_EQ(run.nSignal, 0);
    EXPECT_EQ(run.out, "COM Initialisation successful\n");
    EXPECT_EQ(run.err, "");
}

TEST(Lsmedia, NothingOnStderrAsAUserWithoutAHome)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    const std::vector<std::string> asNobody = {
        "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "HOME"};
    if (RunDetached(Concat(asNobody, {"test", "-x", LSMEDIA})).nExit != 0)
        GTEST_SKIP() << "the build folder is not open to other users";
    PulseServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.OpenToEveryone());
    ASSERT_TRUE(server.AddNullSink("speakers", "Shared Speakers"));
    // libpulse finds no cookie and says so on stderr, twice.
    ProcessResult run =
        RunDetached(Concat(asNobody, {LSMEDIA}), {server.Env(), "XDG_RUNTIME_DIR="});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CountLines(run.out, "Shared Speakers"), 1u) << run.out;
}

TEST(Lsmedia, NothingOnStderrWithOrWithoutASoundServer)
{
    PulseServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.AddNullSink("speakers", "Speakers"));
    for (const std::string& env :
         {server.Env(), std::string("PULSE_SERVER=unix:/nonexistent/lsmedia/native")}) {
        ProcessResult run = RunDetached({LSMEDIA}, {env});
        EXPECT_EQ(run.nExit, 0) << env;
        EXPECT_EQ(run.err, "") << env;
        EXPECT_EQ(run.out.substr(0, kHead.size()), kHead);
    }
}

// A library of the main process itself that writes to the error stream as
// the listing is written: the stream is /dev/null by then.
TEST(Lsmedia, NothingOnStderrFromALibraryOfTheMainProcess)
{
#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "the sanitizers' run-time must be the first library";
#endif
    PluginFolder runtime;
    ProcessResult run =
        RunDetached({LSMEDIA}, Concat(NoSoundServer(runtime.Dir()), {"LD_PRELOAD=" NOISY_LIB}));
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, kHead.size()), kHead);
}

TEST(Lsmedia, ValgrindFindsNoErrorsAndNoDefiniteLeaks)
{
#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "valgrind does not run sanitized binaries";
#endif
    PulseServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.AddNullSink("speakers", "Speakers (Valgrind)"));
    ASSERT_TRUE(server.AddNullSource("mic", "Mic (Valgrind)"));
    ProcessResult run = RunDetached(
        {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite", "--error-exitcode=99",
         "--suppressions=" VALGRIND_SUPP, "--suppressions=" GLIB_VALGRIND_SUPP, LSMEDIA},
        {server.Env()}, 300);
    EXPECT_EQ(run.nExit, 0) << run.err;
    EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Speakers (Valgrind)\n"), std::string::npos);
}

TEST(Lsmedia, TheSoundServerDyingMidRunEndsNothingElse)
{
    // An empty server: the first category shows a box, and while it waits
    // the server goes away.
    PulseServer server;
    ASSERT_TRUE(server.Running());
    PtyProcess run({LSMEDIA}, {server.Env()});
    ASSERT_TRUE(run.WaitFor("[ OK ]"));
    server.Kill();
    run.DismissBoxes();
    ProcessResult result = run.Wait();
    EXPECT_EQ(result.nExit, 0);
    // The renderers are gone with the server; what comes after them is still
    // listed, up to the last name of the last category.
    ProcessResult reference = RunDetached({LSMEDIA}, {"PULSE_SERVER=unix:/nonexistent/native"});
    ASSERT_GT(reference.out.size(), kHead.size());
    size_t iLast = reference.out.rfind('\n', reference.out.size() - 2);
    std::string lastName = reference.out.substr(iLast + 1, reference.out.size() - iLast - 2);
    EXPECT_NE(result.out.find(lastName), std::string::npos) << lastName;
}

// The children of `pid` that have not ended (zombies left out).
size_t LiveChildren(pid_t pid)
{
    size_t cLive = 0;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return 0;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9')
            continue;  // not a process
        std::ifstream in(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the name may hold anything, the last ')' ends it
        size_t iName = stat.rfind(')');
        if (iName == std::string::npos)
            continue;
        char chState = 0;
        long nParent = 0;
        if (sscanf(stat.c_str() + iName + 1, " %c %ld", &chState, &nParent) == 2 &&
            nParent == pid && chState != 'Z')
            cLive++;
    }
    closedir(pDir);
    return cLive;
}

// The factory worker, told that it has been asked for every filter, ends
// once it has answered: while the boxes wait, only the device worker (for the
// categories' listing after the box) is left.
TEST(Lsmedia, WhileABoxWaitsOnlyTheGStreamerWorkerIsLeft)
{
    PluginFolder runtime;
    PtyProcess run({LSMEDIA},
                   Concat(NoSoundServer(runtime.Dir()), {"DISPLAY=", "WAYLAND_DISPLAY="}));
    size_t cLive = 0;
    size_t cBoxes = run.DismissBoxes([&](size_t iBox) {
        if (iBox != 1)
            return;
        // It may still be answering as the first box shows: waited for.
        cLive = LiveChildren(run.Pid());
        for (int i = 0; i < 2000 && cLive > 1; i++) {
            usleep(10000);
            cLive = LiveChildren(run.Pid());
        }
    });
    EXPECT_EQ(run.Wait().nExit, 0);
    ASSERT_GE(cBoxes, 1u);
    EXPECT_EQ(cLive, 1u);
}

TEST(Lsmedia, OnATerminalEachBoxHoldsTheRunUntilDismissed)
{
    PtyProcess run({LSMEDIA});
    ASSERT_TRUE(run.WaitFor(kHead.substr(0, 29)));
    size_t cBoxes = run.DismissBoxes([&](size_t iBox) {
        // The box is still up a while later: not taken down (the run would
        // then go on), and no other box after it. Bytes of its own drawing
        // may still be on their way through the pseudo-terminal on a busy
        // machine, so the screen is read, not its silence.
        run.Quiet(150);
        EXPECT_EQ(run.Count("\x1b[?1049l"), iBox - 1) << "box " << iBox << " did not wait";
        EXPECT_EQ(run.Count("[ OK ]"), iBox) << "box " << iBox << " did not wait";
        EXPECT_TRUE(run.Alive());
    });
    ProcessResult result = run.Wait();
    EXPECT_EQ(result.nExit, 0);
    EXPECT_GE(cBoxes, 1u);
    EXPECT_LE(cBoxes, 10u);
}

}  // namespace
