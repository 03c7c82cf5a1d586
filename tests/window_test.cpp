// The error box as a real window, under a real X server.
// SPDX-License-Identifier: MIT
#include "process.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const char* szTag)
{
    return std::string("/tmp/lsmedia-") + szTag + "-" + std::to_string(getpid());
}

TEST(WindowBox, HoldsTheRunUntilDismissedThenTheNextOneComes)
{
    XServer x;
    ASSERT_TRUE(x.Running());
    std::string out = TempPath("window-out");
    // A terminal is there too: the window comes first.
    PtyProcess box({SHOWBOX, "Unknown Error: 0x 1", "2"}, {x.Env()}, out);
    unsigned long window = x.WaitForWindow("Error!", 15000);
    ASSERT_NE(window, 0ul);
    ASSERT_TRUE(x.Screenshot(SCREENSHOT));
    // It waits: the program writes nothing and stays.
    usleep(300 * 1000);
    EXPECT_TRUE(box.Alive());
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_EQ(box.Screen().find("[ OK ]"), std::string::npos) << "no terminal box as well";

    ASSERT_TRUE(x.Press(window, "Return"));
    unsigned long second = x.WaitForWindow("Error!", 15000);
    ASSERT_NE(second, 0ul);
    EXPECT_EQ(ReadFile(out), "returned 1\n");
    ASSERT_TRUE(x.Press(second, "Escape"));
    ProcessResult result = box.Wait(30);
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(ReadFile(out), "returned 1\nreturned 1\n");
    unlink(out.c_str());
}

// Dismisses every window lsmedia shows; how many there were.
int DismissAll(XServer& x, PtyProcess& run)
{
    int cWindows = 0;
    while (run.Alive()) {
        run.Quiet(0);  // whatever it writes to the terminal, so that it never blocks
        unsigned long window = x.WaitForWindow("Error!", 500);
        if (window == 0)
            continue;
        cWindows++;
        EXPECT_TRUE(x.Press(window, "Return"));
    }
    return cWindows;
}

TEST(WindowBox, OneWindowPerFailureAndTheSameOutputAsWithoutADisplay)
{
    ProcessResult plain = RunDetached({LSMEDIA});
    ASSERT_EQ(plain.nExit, 0);

    // As many boxes as on a terminal.
    PtyProcess onTerminal({LSMEDIA});
    size_t cBoxes = onTerminal.DismissBoxes();

    XServer x;
    ASSERT_TRUE(x.Running());
    std::string out = TempPath("lsmedia-out");
    PtyProcess run({LSMEDIA}, {x.Env()}, out);
    int cWindows = DismissAll(x, run);
    EXPECT_EQ(run.Wait(30).nExit, 0);
    EXPECT_EQ(size_t(cWindows), cBoxes);
    EXPECT_GE(cWindows, 1);
    EXPECT_EQ(ReadFile(out), plain.out);
    unlink(out.c_str());
}

// A socket listening on loopback as the TCP display :N, the first free one
// from `nFirst` up to `nEnd`; sets `nDisplay` (-1 when none was free).
int ListenAsTcpDisplay(int nFirst, int nEnd, int& nDisplay)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    nDisplay = -1;
    for (int n = nFirst; n < nEnd && nDisplay < 0; n++) {
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd, 16) == 0)
            nDisplay = n;
    }
    return fd;
}

// A socket that takes connections and never answers, as a display whose
// server hangs: on TCP for X11 (DISPLAY=127.0.0.1:N), or as a Unix socket
// for Wayland.
class SilentDisplay {
public:
    SilentDisplay()
    {
        m_fdTcp = ListenAsTcpDisplay(50, 100, m_nDisplay);
        char szDir[] = "/tmp/lsmedia-wayland-XXXXXX";
        if (mkdtemp(szDir) == nullptr)
            return;
        m_dir = szDir;
        m_fdUnix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/wayland-hang", m_dir.c_str());
        if (bind(m_fdUnix, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_fdUnix, 16) != 0)
            m_dir.clear();
    }
    ~SilentDisplay()
    {
        close(m_fdTcp);
        close(m_fdUnix);
        if (!m_dir.empty())
            RunDetached({"rm", "-rf", m_dir});
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    std::vector<std::string> X11() const
    {
        return {"DISPLAY=127.0.0.1:" + std::to_string(m_nDisplay)};
    }
    std::vector<std::string> Wayland() const
    {
        return {"XDG_RUNTIME_DIR=" + m_dir, "WAYLAND_DISPLAY=wayland-hang"};
    }
    bool Ready() const { return m_nDisplay >= 0 && !m_dir.empty(); }

private:
    int m_fdTcp = -1;
    int m_fdUnix = -1;
    int m_nDisplay = -1;
    std::string m_dir;
};

struct DisplayCase {
    const char* szName;
    std::vector<std::string> env;
};

// zenity is on the PATH, as on every GNOME desktop: nothing may take it for a
// box, or let it write to the terminal.
TEST(WindowBox, AnUnreachableDisplayFallsBackToTheTerminalThenToNothing)
{
    SilentDisplay silent;
    ASSERT_TRUE(silent.Ready());
    XServer refusing(true);
    ASSERT_TRUE(refusing.Running());
    const DisplayCase cases[] = {
        {"a display nobody serves", {"DISPLAY=:4093"}},
        {"a Wayland display that is not there", {"WAYLAND_DISPLAY=garbage"}},
        {"an X server that wants authorization", {refusing.Env(), "XAUTHORITY=/nonexistent"}},
        {"an X display that never answers", silent.X11()},
        {"a Wayland display that never answers", silent.Wayland()},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.szName);
        PtyProcess box({SHOWBOX}, c.env);
        ASSERT_TRUE(box.WaitFor("[ OK ]", 15000)) << box.Screen();
        box.Type("\r");
        EXPECT_TRUE(box.WaitFor("returned 1"));
        EXPECT_EQ(box.Wait().nExit, 0);
        for (const char* szNoise : {"Gtk", "zenity", "cannot open display", "Authorization"})
            EXPECT_EQ(box.Screen().find(szNoise), std::string::npos) << box.Screen();

        ProcessResult detached = RunDetached({SHOWBOX}, c.env, 30);
        EXPECT_FALSE(detached.fTimedOut);
        EXPECT_EQ(detached.out, "returned 0\n");
        EXPECT_EQ(detached.err, "");
    }
}

// Dismisses whatever box lsmedia shows next, a window while the server is
// there, else on the terminal, until it ends; how many were windows.
size_t DismissEverything(XServer& x, PtyProcess& run)
{
    size_t cWindows = 0;
    size_t cOnTerminal = 0;
    while (run.Alive()) {
        run.Quiet(20);
        if (run.Count("[ OK ]") > cOnTerminal) {
            cOnTerminal++;
            run.Type("\r");
            // Gone from the screen before the next one is looked for.
            while (run.Alive() && run.Count("\x1b[?1049l") < cOnTerminal)
                run.Quiet(20);
            continue;
        }
        if (x.Running()) {
            unsigned long window = x.WaitForWindow("Error!", 200);
            if (window != 0) {
                cWindows++;
                EXPECT_TRUE(x.Press(window, "Return"));
            }
        } else {
            run.Quiet(50);
        }
    }
    return cWindows;
}

// lsmedia killed (kill -9) while a dialog is up: the dialog goes from the
// screen, and nothing of the run is left, its window's worker included.
TEST(WindowBox, KilledWhileADialogIsUpLeavesNothing)
{
    AdoptOrphans();
    XServer x;
    ASSERT_TRUE(x.Running());
    PtyProcess run({LSMEDIA}, {x.Env()});
    unsigned long window = x.WaitForWindow("Error!", 15000);
    ASSERT_NE(window, 0ul);
    kill(run.Pid(), SIGKILL);
    EXPECT_EQ(run.Wait().nSignal, SIGKILL);
    // The keepers end what is below them, and then themselves.
    for (int i = 0; i < 3000 && (x.Exists(window) || DescendantsNamed("lsmedia") > 0); i++) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        usleep(10000);
    }
    EXPECT_FALSE(x.Exists(window));
    EXPECT_EQ(DescendantsNamed("lsmedia"), 0u);
}

struct LossCase {
    const char* szName;
    std::function<void(XServer&, unsigned long)> lose;  // given the first window
};

TEST(WindowBox, LosingTheDisplayNeverEndsTheRun)
{
    ProcessResult plain = RunDetached({LSMEDIA});
    ASSERT_EQ(plain.nExit, 0);
    const LossCase cases[] = {
        {"the X server ends while a dialog is up", [](XServer& x, unsigned long) { x.Kill(); }},
        {"the X server ends between two boxes",
         [](XServer& x, unsigned long window) {
             EXPECT_TRUE(x.Press(window, "Return"));
             x.Kill();
         }},
        {"the dialog's client is killed off",
         [](XServer& x, unsigned long window) { EXPECT_TRUE(x.KillClient(window)); }},
        {"another client destroys the dialog's window",
         [](XServer& x, unsigned long window) { EXPECT_TRUE(x.DestroyWindow(window)); }},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.szName);
        XServer x;
        ASSERT_TRUE(x.Running());
        std::string out = TempPath("lost-display-out");
        PtyProcess run({LSMEDIA}, {x.Env()}, out);
        unsigned long window = x.WaitForWindow("Error!", 15000);
        ASSERT_NE(window, 0ul);
        c.lose(x, window);
        // The window is given up for the rest of the run: every later box
        // is on the terminal.
        EXPECT_EQ(DismissEverything(x, run), 0u);
        ProcessResult result = run.Wait(60);
        EXPECT_EQ(result.nExit, 0);
        EXPECT_EQ(ReadFile(out), plain.out);
        unlink(out.c_str());
    }
}

TEST(WindowBox, ADestroyedDialogLeavesNoInvalidAccess)
{
#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "valgrind does not run sanitized binaries";
#endif
    XServer x;
    ASSERT_TRUE(x.Running());
    std::string err = TempPath("valgrind-err");
    PtyProcess run({"valgrind", "--log-file=" + err, "--suppressions=" VALGRIND_SUPP,
                    "--suppressions=" GLIB_VALGRIND_SUPP, SHOWBOX, "Unknown Error: 0x 1", "2"},
                   {x.Env()});
    unsigned long window = x.WaitForWindow("Error!", 120000);
    ASSERT_NE(window, 0ul);
    EXPECT_TRUE(x.DestroyWindow(window));
    // The window is given up: that box and the next are on the terminal.
    DismissEverything(x, run);
    EXPECT_EQ(run.Wait(120).nExit, 0);
    EXPECT_EQ(run.Count("returned 1"), 2u) << run.Screen();
    std::string log = ReadFile(err);
    EXPECT_EQ(log.find("Invalid "), std::string::npos) << log;
    unlink(err.c_str());
}

// A TCP display in front of a real X server that delays everything it
// passes, each way, as a slow link (ssh -X over a long route) does, and the
// server's first answer on each connection by `cMillisFirst` more, as a
// server that is busy or being woken up does.
class SlowLink {
public:
    SlowLink(const std::string& serverSocket, int cMillisEachWay, int cMillisFirst = 0)
        : m_serverSocket(serverSocket), m_cMillis(cMillisEachWay), m_cMillisFirst(cMillisFirst)
    {
        m_fdListen = ListenAsTcpDisplay(100, 150, m_nDisplay);
        std::thread([this] { Accept(); }).detach();
    }
    ~SlowLink() { shutdown(m_fdListen, SHUT_RDWR); }
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;

    std::string Env() const { return "DISPLAY=127.0.0.1:" + std::to_string(m_nDisplay); }

private:
    void Accept()
    {
        while (true) {
            int fdClient = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fdClient < 0)
                return;
            int fdServer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", m_serverSocket.c_str());
            if (connect(fdServer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                close(fdClient);
                close(fdServer);
                continue;
            }
            int cMillis = m_cMillis;
            int cMillisFirst = m_cMillisFirst;
            std::thread([=] { Pump(fdClient, fdServer, cMillis, 0); }).detach();
            std::thread([=] { Pump(fdServer, fdClient, cMillis, cMillisFirst); }).detach();
        }
    }

    static void Pump(int fdFrom, int fdTo, int cMillis, int cMillisFirst)
    {
        char buffer[65536];
        while (true) {
            ssize_t cb = read(fdFrom, buffer, sizeof(buffer));
            if (cb <= 0)
                break;
            usleep(static_cast<useconds_t>(cMillis + cMillisFirst) * 1000);
            cMillisFirst = 0;
            if (send(fdTo, buffer, static_cast<size_t>(cb), MSG_NOSIGNAL) != cb)
                break;
        }
        shutdown(fdTo, SHUT_WR);
    }

    std::string m_serverSocket;
    int m_cMillis;
    int m_cMillisFirst;
    int m_fdListen = -1;
    int m_nDisplay = -1;
};

struct SlowCase {
    const char* szName;
    int cMillisEachWay;
    int cMillisFirst;
};

TEST(WindowBox, ASlowDisplayStillGetsTheWindow)
{
    const SlowCase cases[] = {
        {"100 ms a round trip", 50, 0},
        {"the first answer after 2.5 s", 0, 2500},
    };
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(c.szName);
        XServer x;
        ASSERT_TRUE(x.Running());
        SlowLink link(x.SocketPath(), c.cMillisEachWay, c.cMillisFirst);
        PtyProcess box({SHOWBOX, "Unknown Error: 0x 1"}, {link.Env()});
        unsigned long window = x.WaitForWindow("Error!", 120000);
        ASSERT_NE(window, 0ul) << box.Screen();
        EXPECT_EQ(box.Screen().find("[ OK ]"), std::string::npos) << "no terminal box instead";
        ASSERT_TRUE(x.Press(window, "Return"));
        EXPECT_TRUE(box.WaitFor("returned 1", 60000));
        EXPECT_EQ(box.Wait().nExit, 0);
    }
}

// Without a session bus, a box starts none: nothing that it started is left
// running after the run.
TEST(WindowBox, NoSessionBusIsStartedForAWindow)
{
    if (RunDetached({"sh", "-c", "command -v dbus-launch"}).nExit != 0)
        GTEST_SKIP() << "dbus-x11 is not installed: nothing could be started";
    XServer x;
    ASSERT_TRUE(x.Running());
    char szHome[] = "/tmp/lsmedia-home-XXXXXX";
    ASSERT_NE(mkdtemp(szHome), nullptr);
    std::vector<std::string> env = {x.Env(), std::string("HOME=") + szHome,
                                    std::string("XDG_RUNTIME_DIR=") + szHome};
    PtyProcess box({SHOWBOX, "Unknown Error: 0x 1"}, env);
    unsigned long window = x.WaitForWindow("Error!", 15000);
    ASSERT_NE(window, 0ul);
    ASSERT_TRUE(x.Press(window, "Return"));
    EXPECT_EQ(box.Wait().nExit, 0);
    ProcessResult left = RunDetached({"pgrep", "-f", "dbus-daemon|dbus-launch|at-spi"});
    EXPECT_EQ(left.out.find(szHome), std::string::npos);
    // What a box started would have this display in its environment.
    ProcessResult started = RunDetached(
        {"sh", "-c", "grep -lz \"^$0\\$\" /proc/[0-9]*/environ 2>/dev/null | wc -l", x.Env()});
    EXPECT_EQ(started.out, "0\n");
    RunDetached({"rm", "-rf", szHome});
}

}  // namespace
