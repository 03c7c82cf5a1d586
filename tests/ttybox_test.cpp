// The terminal box: its layout at every size, and the box itself through a
// real pseudo-terminal and real terminals (tmux, GNU screen), as a user
// meets it.
// SPDX-License-Identifier: MIT
#include "process.h"
#include "msgbox/ttylayout.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// The box's own characters follow the locale: the tests see UTF-8 unless
// they say otherwise.
[[maybe_unused]] const int s_nUtf8 = setenv("LC_ALL", "C.UTF-8", 1);

bool SameSettings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// Keys come one by one, unechoed, and Ctrl-S is only a key.
bool BoxSettings(const struct termios& t)
{
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_iflag & IXON) == 0;
}

const std::string kBottom = "+-----------------------+";
// What xterm's terminfo has the box send to leave the alternate screen
// (rmcup) and to show the cursor (cnorm).
const std::string kLeaveScreen = "\x1b[?1049l";
const std::string kShowCursor = "\x1b[?25h";

// The fields of /proc/PID/stat after the process's name (which may hold
// anything), from its state on; empty once it has gone.
std::string StatAfterName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i0 = stat.rfind(')');
    return i0 != std::string::npos && i0 + 2 < stat.size() ? stat.substr(i0 + 2) : std::string();
}

// The state letter of a process (/proc/PID/stat), or 0 once it has gone.
char StateOf(pid_t pid)
{
    std::string fields = StatAfterName(pid);
    return fields.empty() ? '\0' : fields[0];
}

// Until `fDone` says so, asked every 20 ms; false after `cTries` asks.
bool WaitUntil(const std::function<bool()>& fDone, int cTries)
{
    for (int i = 0; i < cTries; i++) {
        if (fDone())
            return true;
        usleep(20 * 1000);
    }
    return false;
}

// Until the process's state is `state`; false after ten seconds.
bool WaitForState(pid_t pid, char state)
{
    return WaitUntil([&] { return StateOf(pid) == state; }, 500);
}

// Until the process `pid` (not a child of the test's) has ended; false
// after twenty seconds.
bool WaitForEnd(pid_t pid)
{
    return WaitUntil(
        [&] {
            char state = StateOf(pid);
            return state == '\0' || state == 'Z';
        },
        1000);
}

// How many bytes the process has read so far (/proc/PID/io).
unsigned long long BytesRead(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    unsigned long long cb = 0;
    while (in >> name >> cb && name != "rchar:") {
    }
    return cb;
}

// How many of the process's descriptors were opened as `path`.
size_t DescriptorsOn(pid_t pid, const std::string& path)
{
    size_t c = 0;
    for (int fd = 0; fd < 64; fd++) {
        char szTarget[256];
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        ssize_t cch = readlink(link.c_str(), szTarget, sizeof(szTarget) - 1);
        if (cch > 0 && std::string(szTarget, static_cast<size_t>(cch)) == path)
            c++;
    }
    return c;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The box as plain lines that stay, for a terminal `cColumns` wide.
std::string PlainBox(const wchar_t* szText, int cColumns)
{
    std::string box;
    for (const std::string& line : LayOutTerminalBox(szText, L"Error!", cColumns, 1 << 20).lines)
        box += line + "\n";
    return box;
}

TEST(TerminalBox, ShowsCaptionAndTextAndWaitsForEnter)
{
    PtyProcess box({SHOWBOX});
    ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
    EXPECT_NE(box.Screen().find("Error!"), std::string::npos);
    EXPECT_NE(box.Screen().find("Unknown Error: 0x 1"), std::string::npos);
    EXPECT_NE(box.Screen().find("[ OK ]"), std::string::npos);
    // It waits: nothing more is written and the program stays.
    EXPECT_TRUE(box.Quiet(300));
    EXPECT_TRUE(box.Alive());
    box.Type("\r");
    ProcessResult result = box.Wait();
    EXPECT_EQ(result.nExit, 0);
    // Drawn on the alternate screen with the cursor hidden, and gone, the
    // cursor shown again, before the program went on.
    size_t iBox = result.out.find("+- Error!");
    EXPECT_LT(result.out.find("\x1b[?1049h"), iBox) << result.out;
    EXPECT_LT(result.out.find("\x1b[?25l"), iBox) << result.out;
    size_t iAfter = result.out.find("returned 1");
    EXPECT_LT(result.out.find(kLeaveScreen, iBox), iAfter) << result.out;
    EXPECT_LT(result.out.find(kShowCursor, iBox), iAfter) << result.out;
}

// Keys typed before the box is up (type-ahead meant for the shell, or an
// Enter held down) do not dismiss a box the user has not seen.
TEST(TerminalBox, TypeAheadDoesNotDismissIt)
{
    // The program starts a second after the keys are in the terminal's queue.
    PtyProcess box({"sh", "-c", "sleep 1; exec \"$0\"", SHOWBOX});
    box.Type("\r\r ");
    ASSERT_TRUE(box.WaitFor(kBottom, 15000)) << box.Screen();
    EXPECT_TRUE(box.Quiet(300));
    EXPECT_TRUE(box.Alive()) << "dismissed by keys typed before it showed";
    box.Type("\r");
    EXPECT_EQ(box.Wait().nExit, 0);
}

struct KeyCase {
    const char* szName;
    std::string keys;
};

TEST(TerminalBox, DismissKeysAndOthers)
{
    const KeyCase cases[] = {
        {"enter", "\r"}, {"newline", "\n"}, {"space", " "}, {"escape", "\x1b"}};
    for (const KeyCase& c : cases) {
        PtyProcess box({SHOWBOX});
        ASSERT_TRUE(box.WaitFor(kBottom)) << c.szName;
        // Letters, arrow keys and Ctrl-S (which would freeze the terminal's
        // output under flow control) do not close it.
        // Each read on its own; once it has read them, it is still up: a
        // resize draws it again.
        for (const std::string key : {"q", "\x1b[A", "\x13"}) {
            unsigned long long cbBefore = BytesRead(box.Pid());
            box.Type(key);
            for (int i = 0; i < 500 && BytesRead(box.Pid()) < cbBefore + key.size(); i++)
                usleep(20 * 1000);
            ASSERT_GE(BytesRead(box.Pid()), cbBefore + key.size());
        }
        box.Resize(70, 24);
        ASSERT_TRUE(box.WaitFor(kBottom, 10000, 2)) << c.szName << box.Screen();
        EXPECT_EQ(box.Screen().find("returned"), std::string::npos) << c.szName;
        box.Type(c.keys);
        ASSERT_TRUE(box.WaitFor("returned 1")) << c.szName << box.Screen();
        EXPECT_EQ(box.Wait().nExit, 0) << c.szName;
    }
}

TEST(TerminalBox, PutsTheTerminalBackExactlyEvenWithOutputRedirected)
{
    char szPath[] = "/tmp/lsmedia-boxout-XXXXXX";
    int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    close(fd);
    PtyProcess box({SHOWBOX, "Unknown Error: 0x 1", "2"}, {}, szPath);
    ASSERT_TRUE(box.WaitFor(kBottom));
    EXPECT_TRUE(BoxSettings(box.Settings()));
    // What the terminal does with output is never changed (another program
    // may be writing to it).
    EXPECT_EQ(box.Settings().c_oflag, box.Initial().c_oflag);
    box.Type("\r");
    // The second box comes only after the first is closed.
    ASSERT_TRUE(box.WaitFor(kLeaveScreen));
    ASSERT_TRUE(box.WaitFor(kBottom, 10000, 2));
    box.Type(" ");
    ProcessResult result = box.Wait();
    EXPECT_EQ(result.nExit, 0);
    EXPECT_TRUE(SameSettings(box.Initial(), box.Settings()));
    std::ifstream in(szPath);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(out.str(), "returned 1\nreturned 1\n");
    EXPECT_EQ(result.out.find("returned"), std::string::npos);
    unlink(szPath);
}

struct OutsideCase {
    const char* szName;
    std::vector<std::string> stty;                  // run from outside while the box is up
    tcflag_t iflagSet, iflagCleared, lflagCleared;  // what stays of it
};

// Named in the test's output by its case.
void PrintTo(const OutsideCase& c, std::ostream* os)
{
    *os << c.szName;
}

class OutsideChange : public ::testing::TestWithParam<OutsideCase> {};

// Another program changes a setting of the terminal while the box is up
// (`stty` from a second shell): once the box is closed, that change stays,
// everything else the box changed is put back, and its screen is left. A
// change of the line settings is not a pager taking over.
TEST_P(OutsideChange, StaysAndTheRestIsPutBack)
{
    const OutsideCase& c = GetParam();
    PtyProcess box({SHOWBOX});
    ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
    std::vector<std::string> stty = {"stty", "-F", box.TtyName()};
    stty.insert(stty.end(), c.stty.begin(), c.stty.end());
    ProcessResult result = RunDetached(stty);
    ASSERT_EQ(result.nExit, 0) << result.err;
    box.Type("\r");
    result = box.Wait();
    EXPECT_EQ(result.nExit, 0);
    struct termios expected = box.Initial();
    expected.c_iflag = (expected.c_iflag | c.iflagSet) & ~c.iflagCleared;
    expected.c_lflag &= ~c.lflagCleared;
    EXPECT_TRUE(SameSettings(expected, box.Settings()));
    size_t iBox = result.out.find(kBottom);
    EXPECT_NE(result.out.find(kLeaveScreen, iBox), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(kShowCursor, iBox), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(TerminalBox, OutsideChange,
                         ::testing::Values(OutsideCase{"ixany", {"ixany"}, IXANY, 0, 0},
                                           OutsideCase{"echoe_off", {"-echoe"}, 0, 0, ECHOE},
                                           OutsideCase{"iexten_off", {"-iexten"}, 0, 0, IEXTEN},
                                           // Those the box had changed, put back by the other.
                                           OutsideCase{"icanon_echo", {"icanon", "echo"}, 0, 0, 0},
                                           // As the box had it: nothing to tell it from no change.
                                           OutsideCase{"ixon_off", {"-ixon"}, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                             return info.param.szName;
                         });

// A program that saves the terminal's settings while the box is up, sets
// them up for itself, and puts back what it saved once the box has closed
// (an editor started on the same terminal) puts back the box's own: the box
// cannot know. Its screen is left all the same, and the terminal then reads
// keys one by one, unechoed, until `stty sane` (or `reset`), as the README
// says.
TEST(TerminalBox, AProgramThatSavedTheBoxsSettingsPutsThemBack)
{
    PtyProcess box({SHOWBOX});
    ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
    ProcessResult saved = RunDetached({"stty", "-g", "-F", box.TtyName()});
    ASSERT_EQ(saved.nExit, 0) << saved.err;
    while (!saved.out.empty() && saved.out.back() == '\n')
        saved.out.pop_back();
    ASSERT_EQ(RunDetached({"stty", "-F", box.TtyName(), "raw"}).nExit, 0);
    box.Type("\r");
    ASSERT_TRUE(box.WaitFor("returned 1")) << box.Screen();
    ASSERT_EQ(RunDetached({"stty", "-F", box.TtyName(), saved.out}).nExit, 0);
    ProcessResult result = box.Wait();
    EXPECT_EQ(result.nExit, 0);
    EXPECT_TRUE(BoxSettings(box.Settings()));
    size_t iBox = result.out.find(kBottom);
    EXPECT_NE(result.out.find(kLeaveScreen, iBox), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(kShowCursor, iBox), std::string::npos) << result.out;
    ASSERT_EQ(RunDetached({"stty", "-F", box.TtyName(), "sane"}).nExit, 0);
    EXPECT_FALSE(BoxSettings(box.Settings()));
}

// The terminal closes (its window is closed, the ssh link drops) while a
// box is up, or while a job in the background that ignores SIGTTOU waits
// for the foreground; both ignore the hang-up, as under nohup. The box
// ends, and so does the run, with every box returning at once.
TEST(TerminalBox, AHangUpEndsTheBoxAndTheRunGoesOn)
{
    for (bool fBackground : {false, true}) {
        SCOPED_TRACE(fBackground ? "in the background, SIGTTOU ignored" : "in the foreground");
        TempFolder folder("hangup");
        const std::string out = folder.Dir() + "/out";
        const std::string run = "trap '' HUP TTOU; exec \"$0\" 'Unknown Error: 0x 1' 3 > " + out;
        if (!fBackground) {
            PtyProcess box({"sh", "-c", run, SHOWBOX});
            ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
            box.HangUp();
            ProcessResult result = box.Wait(30);
            EXPECT_FALSE(result.fTimedOut);
            EXPECT_EQ(result.nExit, 0);
        } else {
            PtyProcess shell({"bash", "--norc", "--noprofile", "-c",
                              "set -m; (" + run + ") & echo \"job=$! started\"; read", SHOWBOX});
            ASSERT_TRUE(shell.WaitFor(" started")) << shell.Screen();
            pid_t job =
                static_cast<pid_t>(atoi(shell.Screen().c_str() + shell.Screen().find("job=") + 4));
            ASSERT_GT(job, 0);
            // Until it waits for the foreground, the terminal open for its box.
            auto fWaiting = [&] {
                char szExe[512];
                std::string link = "/proc/" + std::to_string(job) + "/exe";
                ssize_t cch = readlink(link.c_str(), szExe, sizeof(szExe) - 1);
                return cch > 0 && std::string(szExe, static_cast<size_t>(cch)) == SHOWBOX &&
                       DescriptorsOn(job, "/dev/tty") == 1;
            };
            for (int i = 0; i < 500 && !fWaiting(); i++)
                usleep(20 * 1000);
            ASSERT_TRUE(fWaiting());
            ASSERT_TRUE(WaitForState(job, 'S'));
            EXPECT_EQ(shell.Count(kBottom), 0u);
            shell.HangUp();
            EXPECT_TRUE(WaitForEnd(job)) << "still waiting for a terminal that has gone";
            shell.Wait(30);
        }
        EXPECT_EQ(ReadFile(out), "returned 0\nreturned 0\nreturned 0\n");
    }
}

struct EndingCase {
    const char* szName;
    int sigSent;    // sent to the program while the box is up
    int sigEnding;  // what it ends with
    bool fAbortInThread;
};

// Whatever ends the run while a box is up, the terminal is put back first:
// a signal from outside, Ctrl-C, a fault, abort() in a library's thread.
TEST(TerminalBox, EverySignalThatEndsTheRunPutsTheTerminalBackFirst)
{
    const EndingCase cases[] = {
        {"Ctrl-C", 0, SIGINT, false},
        {"SIGUSR1", SIGUSR1, SIGUSR1, false},
        {"SIGALRM", SIGALRM, SIGALRM, false},
        {"SIGTERM", SIGTERM, SIGTERM, false},
        {"SIGHUP", SIGHUP, SIGHUP, false},
        {"SIGQUIT", SIGQUIT, SIGQUIT, false},
        {"SIGABRT", SIGABRT, SIGABRT, false},
        {"SIGSEGV", SIGSEGV, SIGSEGV, false},
        {"SIGBUS", SIGBUS, SIGBUS, false},
        {"SIGFPE", SIGFPE, SIGFPE, false},
        {"SIGILL", SIGILL, SIGILL, false},
        {"SIGTRAP", SIGTRAP, SIGTRAP, false},
        {"SIGSYS", SIGSYS, SIGSYS, false},
        {"SIGXCPU", SIGXCPU, SIGXCPU, false},
        {"SIGVTALRM", SIGVTALRM, SIGVTALRM, false},
        {"SIGPROF", SIGPROF, SIGPROF, false},
        {"SIGPWR", SIGPWR, SIGPWR, false},
        {"SIGIO", SIGIO, SIGIO, false},
        {"SIGSTKFLT", SIGSTKFLT, SIGSTKFLT, false},
        {"first real-time signal", SIGRTMIN, SIGRTMIN, false},
        {"last real-time signal", SIGRTMAX, SIGRTMAX, false},
        {"abort() in another thread", SIGUSR2, SIGABRT, true},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.szName);
        // No core files from the faults.
        std::vector<std::string> argv = {"sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\"", SHOWBOX};
        if (c.fAbortInThread)
            argv.insert(argv.end(), {"Unknown Error: 0x 1", "1", "abort-on-usr2"});
        // Where the sanitizers are built in, they catch the faults first
        // unless told not to.
        PtyProcess box(argv, {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                              "handle_sigill=0:handle_abort=0:handle_sigtrap=0"});
        ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
        if (c.sigSent == 0)
            box.Type("\x03");
        else
            kill(box.Pid(), c.sigSent);
        ProcessResult result = box.Wait();
        EXPECT_EQ(result.nSignal, c.sigEnding);
        EXPECT_TRUE(SameSettings(box.Initial(), box.Settings()));
        size_t iBox = result.out.find(kBottom);
        EXPECT_NE(result.out.find(kLeaveScreen, iBox), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(kShowCursor, iBox), std::string::npos) << result.out;
    }
}

struct StopCase {
    const char* szName;
    bool fFromOutside;  // kill -STOP, which the box cannot see, or Ctrl-Z
    bool fBackground;   // `bg` before `fg`
};

// Under an interactive shell, as a user runs it: the job stops with the
// terminal put back (Ctrl-Z) or as it was (SIGSTOP), and the shell takes
// the terminal for its own line editing; continued in the background the
// box waits without touching the terminal; `fg` brings it back, working:
// keys one by one, unechoed.
TEST(TerminalBox, StoppedAndContinuedTheBoxComesBackWorking)
{
    const StopCase cases[] = {
        {"Ctrl-Z, fg", false, false},
        {"Ctrl-Z, bg, fg", false, true},
        {"kill -STOP, fg", true, false},
        {"kill -STOP, bg, fg", true, true},
    };
    const std::string kPrompt = "prompt> ";
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.szName);
        PtyProcess shell({"bash", "--norc", "--noprofile", "-i"}, {"PS1=" + kPrompt});
        ASSERT_TRUE(shell.WaitFor(kPrompt)) << shell.Screen();
        shell.Type(std::string(SHOWBOX) + "\r");
        ASSERT_TRUE(shell.WaitFor(kBottom)) << shell.Screen();
        pid_t job = shell.ForegroundGroup();
        ASSERT_NE(job, shell.Pid());
        if (c.fFromOutside)
            kill(-job, SIGSTOP);
        else
            shell.Type("\x1a");
        ASSERT_TRUE(shell.WaitFor(kPrompt, 10000, 2)) << shell.Screen();
        if (!c.fFromOutside) {
            EXPECT_NE(
                shell.Screen().find(kLeaveScreen + "\x1b[23;0;0t" + "\x1b[?12l" + kShowCursor),
                std::string::npos);
        }
        // Stopped, it does nothing: no redrawing, no spinning.
        size_t cbStopped = shell.Screen().size();
        EXPECT_TRUE(shell.Quiet(300));
        EXPECT_EQ(shell.Screen().size(), cbStopped);
        size_t cPrompts = 2;

        if (c.fBackground) {
            shell.Type("bg\r");
            ASSERT_TRUE(shell.WaitFor(kPrompt, 10000, ++cPrompts)) << shell.Screen();
            // It wants the terminal, and stops again as a background job does.
            ASSERT_TRUE(WaitForState(job, 'T'));
            EXPECT_EQ(shell.Count(kBottom), 1u) << "drawn from the background";
        }
        shell.Type("fg\r");
        ASSERT_TRUE(shell.WaitFor(kBottom, 10000, 2)) << shell.Screen();
        EXPECT_TRUE(BoxSettings(shell.Settings()));
        EXPECT_TRUE(shell.Quiet(300)) << "it waits again";
        shell.Type("zz ");  // neither echoed nor waiting for a line
        ASSERT_TRUE(shell.WaitFor(kPrompt, 10000, ++cPrompts)) << shell.Screen();
        EXPECT_NE(shell.Screen().find("returned 1"), std::string::npos);
        EXPECT_EQ(shell.Screen().find("zz"), std::string::npos);
        shell.Type("exit\r");
        EXPECT_EQ(shell.Wait().nExit, 0);
        EXPECT_TRUE(SameSettings(shell.Initial(), shell.Settings()));
    }
}

// A job that ignores SIGTSTP is not stopped by Ctrl-Z.
TEST(TerminalBox, CtrlZIgnoredLeavesTheBoxUp)
{
    PtyProcess shell({"bash", "--norc", "--noprofile", "-c", "trap '' TSTP; exec \"$0\"", SHOWBOX});
    ASSERT_TRUE(shell.WaitFor(kBottom)) << shell.Screen();
    shell.Type("\x1a");
    EXPECT_TRUE(shell.Quiet(300));
    EXPECT_TRUE(WaitForState(shell.Pid(), 'S'));
    EXPECT_TRUE(BoxSettings(shell.Settings()));
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitFor("returned 1")) << shell.Screen();
    EXPECT_EQ(shell.Wait().nExit, 0);
    EXPECT_TRUE(SameSettings(shell.Initial(), shell.Settings()));
}

// A job started in the background waits for the foreground, stopped, and
// shows its box once `fg` brings it there; one whose group is orphaned (no
// shell can bring it back) shows nothing and goes on.
TEST(TerminalBox, ABackgroundJobWaitsForTheForeground)
{
    PtyProcess shell({"bash", "--norc", "--noprofile", "-c",
                      "set -m; \"$0\" & echo \"job=$! started\"; read; fg; echo \"shell-done\"",
                      SHOWBOX});
    ASSERT_TRUE(shell.WaitFor(" started")) << shell.Screen();
    size_t i = shell.Screen().find("job=") + 4;
    pid_t job = static_cast<pid_t>(atoi(shell.Screen().c_str() + i));
    ASSERT_GT(job, 0);
    ASSERT_TRUE(WaitForState(job, 'T')) << shell.Screen();
    EXPECT_EQ(shell.Count(kBottom), 0u) << "drawn over the foreground";
    EXPECT_TRUE(SameSettings(shell.Initial(), shell.Settings()));
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitFor(kBottom)) << shell.Screen();
    EXPECT_TRUE(BoxSettings(shell.Settings()));
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitFor("shell-done")) << shell.Screen();
    EXPECT_NE(shell.Screen().find("returned 1"), std::string::npos);
    EXPECT_EQ(shell.Wait().nExit, 0);
    EXPECT_TRUE(SameSettings(shell.Initial(), shell.Settings()));

    // Started by a subshell that has gone (as `(lsmedia &)` in a script):
    // its group is orphaned. It starts once the subshell is gone.
    PtyProcess orphan(
        {"bash", "--norc", "--noprofile", "-c",
         "set -m; (p=$BASHPID; sh -c 'while kill -0 \"$1\" 2>/dev/null; do sleep 0.05; "
         "done; exec \"$0\"' \"$0\" \"$p\" &); read",
         SHOWBOX});
    ASSERT_TRUE(orphan.WaitFor("returned 0")) << orphan.Screen();
    EXPECT_EQ(orphan.Count(kBottom), 0u);
    EXPECT_TRUE(SameSettings(orphan.Initial(), orphan.Settings()));
    orphan.Type("\r");
    EXPECT_EQ(orphan.Wait().nExit, 0);
}

// A real terminal of a given size (tmux), with a screen to look at; tmux
// commands in `conf` set it up.
class Tmux {
public:
    Tmux(int cColumns, int cRows, const std::string& command,
         const std::vector<std::string>& conf = {})
        : m_socket("lsmedia-test-" + std::to_string(getpid()) + "-" +
                   std::to_string(s_cSessions++)),
          m_conf("/tmp/" + m_socket + ".conf")
    {
        std::ofstream out(m_conf);
        for (const std::string& line : conf)
            out << line << "\n";
        out.close();
        m_fStarted = Run({"new-session", "-d", "-x", std::to_string(cColumns), "-y",
                          std::to_string(cRows), command});
    }
    ~Tmux()
    {
        Run({"kill-server"});
        unlink(m_conf.c_str());
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool Started() const { return m_fStarted; }
    std::string Screen() { return Tool({"capture-pane", "-p", "-t", "0"}).out; }
    // The lines that scrolled off the screen, then the screen.
    std::string History() { return Tool({"capture-pane", "-p", "-S", "-", "-t", "0"}).out; }
    bool Keys(const std::string& keys) { return Run({"send-keys", "-t", "0", keys}); }
    // The terminal closed, as when its window is closed.
    bool HangUp() { return Run({"kill-server"}); }
    // The process that the pane started.
    pid_t PanePid() { return atoi(Tool({"display", "-p", "-t", "0", "#{pane_pid}"}).out.c_str()); }
    bool Resize(int cColumns, int cRows)
    {
        return Run({"resize-window", "-t", "0", "-x", std::to_string(cColumns), "-y",
                    std::to_string(cRows)});
    }
    // Until the program in the pane is `command`; false after ten seconds.
    bool WaitForProgram(const std::string& command)
    {
        for (int i = 0; i < 500; i++) {
            if (Tool({"display", "-p", "-t", "0", "#{pane_current_command}"}).out == command + "\n")
                return true;
            usleep(20 * 1000);
        }
        return false;
    }
    // Until the pane's terminal has `setting` (as stty -a shows it); false
    // after ten seconds.
    bool WaitForSetting(const std::string& setting)
    {
        std::string tty = Tool({"display", "-p", "-t", "0", "#{pane_tty}"}).out;
        while (!tty.empty() && tty.back() == '\n')
            tty.pop_back();
        for (int i = 0; i < 500; i++) {
            std::string settings = " " + RunDetached({"stty", "-a", "-F", tty}, {}, 20).out + " ";
            for (char& ch : settings)
                ch = ch == '\n' || ch == ';' ? ' ' : ch;
            if (settings.find(" " + setting + " ") != std::string::npos)
                return true;
            usleep(20 * 1000);
        }
        return false;
    }
    // Until the screen holds `needle`; false after ten seconds.
    bool WaitFor(const std::string& needle)
    {
        for (int i = 0; i < 500; i++) {
            if (Screen().find(needle) != std::string::npos)
                return true;
            usleep(20 * 1000);
        }
        return false;
    }

private:
    ProcessResult Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"tmux", "-L", m_socket, "-f", m_conf});
        return RunDetached(args, {"TERM=xterm-256color"}, 20);
    }
    bool Run(const std::vector<std::string>& args) { return Tool(args).nExit == 0; }

    static int s_cSessions;
    std::string m_socket;
    std::string m_conf;
    bool m_fStarted = false;
};
int Tmux::s_cSessions = 0;

// The lines of a screen, without the empty ones at its end.
std::string Trimmed(std::string screen)
{
    while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' '))
        screen.pop_back();
    return screen;
}

const char kLongText[] =
    "GStreamer could not be initialised, so its devices and filters cannot be listed.";

// A shell command that shows one box after a line of its own and then
// stays; `prefix` comes before the box's command (an environment).
std::string BoxCommand(const std::string& prefix = "", const std::string& before = "")
{
    return before + "printf 'before the box\\n'; " + prefix + SHOWBOX + " '" + kLongText +
           "' 1; sleep 600";
}

struct SizeCase {
    int cColumns;
    int cRows;
    const char* szShown;  // what is on screen once the box is up (a 1x1 box is "…")
};

TEST(TerminalBox, FitsEveryTerminalSizeAndLeavesTheScreenAsItWas)
{
    const SizeCase cases[] = {
        {1, 1, "\xE2\x80\xA6"}, {2, 2, "\xE2\x80\xA6"},
        {5, 3, "OK"},           {19, 5, "[ OK ]"},
        {20, 6, "[ OK ]"},      {80, 3, "[ OK ]"},
        {80, 24, "listed."},    {200, 50, "cannot be listed."},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.cColumns) + "x" + std::to_string(c.cRows));
        Tmux tmux(c.cColumns, c.cRows, BoxCommand());
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor(c.szShown)) << tmux.Screen();
        if (c.cRows >= 2) {
            EXPECT_EQ(tmux.Screen().find("before the box"), std::string::npos)
                << "the box is on a screen of its own";
        }
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitForProgram("sleep")) << tmux.Screen();
        if (c.cColumns >= 15 && c.cRows >= 3) {
            EXPECT_EQ(Trimmed(tmux.Screen()), "before the box\nreturned 1");
        }
    }
}

// The lines that scrolled off the screen of the GNU screen session
// `session`, then its screen: it keeps them itself.
std::string ScreenHistory(const std::string& session)
{
    std::string copy = "/tmp/" + session + ".copy";
    unlink(copy.c_str());
    RunDetached({"screen", "-S", session, "-X", "hardcopy", "-h", copy});
    // GNU screen writes it after the command has returned.
    std::string history;
    for (int i = 0; i < 500; i++) {
        std::string now = ReadFile(copy);
        if (!now.empty() && now == history)
            break;
        history = now;
        usleep(20 * 1000);
    }
    unlink(copy.c_str());
    // Its history has as many lines as it keeps, the first ones empty.
    size_t iFirst = history.find_first_not_of("\n");
    return iFirst == std::string::npos ? std::string() : history.substr(iFirst);
}

struct TerminalCase {
    const char* szName;
    std::vector<std::string> tmuxConf;
    bool fInScreen;      // inside GNU screen, inside tmux
    const char* szTerm;  // TERM for the box; nullptr: as the terminal sets it
    bool fInPlace;       // drawn in place and erased, else plain lines that stay
};

// Terminals without an alternate screen, or that ignore it, and terminals
// that cannot move their cursor: the screen is left exactly as it was, or,
// where nothing can be erased, nothing is.
TEST(TerminalBox, OnEveryTerminalLeavesTheScreenAsItWas)
{
    const TerminalCase cases[] = {
        {"tmux, alternate-screen off",
         {"set-window-option -g alternate-screen off"},
         false,
         nullptr,
         true},
        {"GNU screen, altscreen off", {}, true, nullptr, true},
        {"Linux console", {}, false, "linux", true},
        {"vt100", {}, false, "vt100", true},
        {"dumb", {}, false, "dumb", false},
        {"TERM unset", {}, false, "", false},
    };
    char szRc[] = "/tmp/lsmedia-screenrc-XXXXXX";
    int fd = mkstemp(szRc);
    ASSERT_GE(fd, 0);
    // Without autodetach the session ends with the tmux pane that holds it,
    // instead of living on detached.
    const char kRc[] = "startup_message off\nautodetach off\n";
    ASSERT_EQ(write(fd, kRc, sizeof(kRc) - 1), ssize_t(sizeof(kRc) - 1));
    close(fd);
    // GNU screen keeps the lines that scroll off its screen itself.
    const std::string sessionPrefix = "lsmedia-test-" + std::to_string(getpid()) + "-";
    int cSessions = 0;
    std::string session;
    const TerminalCase* pCase = nullptr;
    Tmux* pTmux = nullptr;
    auto History = [&] {
        if (!pCase->fInScreen)
            return pTmux->History();
        return ScreenHistory(session);
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.szName);
        pCase = &c;
        session = sessionPrefix + std::to_string(cSessions++);
        std::string prefix;
        if (c.szTerm != nullptr)
            prefix = *c.szTerm == '\0' ? "env -u TERM " : std::string("TERM=") + c.szTerm + " ";
        std::string command = BoxCommand(prefix);
        if (c.fInScreen)
            command = "screen -S " + session + " -c " + szRc + " sh -c \"" + command + "\"";
        Tmux tmux(80, 24, command, c.tmuxConf);
        pTmux = &tmux;
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor("[ OK ]")) << tmux.Screen();
        EXPECT_EQ(History().rfind("before the box", 0), 0u) << History();
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitFor("returned 1")) << tmux.Screen();
        std::string expected = "before the box\n";
        if (!c.fInPlace) {
            // Printed at the left, a column short of the edge.
            for (const std::string& line :
                 LayOutTerminalBox(L"GStreamer could not be initialised, so its devices and "
                                   L"filters cannot be listed.",
                                   L"Error!", 79, 1 << 20)
                     .lines)
                expected += line + "\n";
        }
        EXPECT_EQ(Trimmed(History()), expected + "returned 1");
    }

    // The lines below the cursor are pushed down to make room for the box,
    // and are back where they were once it is closed, the cursor with them.
    TempFolder folder("rows");
    const std::string script = folder.Dir() + "/rows.sh";
    std::ofstream(script) << "clear; for i in $(seq 20); do echo row$i; done; tput cup 3 0\n"
                          << SHOWBOX << " >/dev/null\nprintf after\nsleep 600\n";
    for (const TerminalCase& c : cases) {
        if (!c.fInPlace || strcmp(c.szName, "vt100") == 0)
            continue;  // a VT100 cannot insert lines: below the cursor, the box erases them
        SCOPED_TRACE(std::string(c.szName) + ", lines below the cursor");
        pCase = &c;
        session = sessionPrefix + std::to_string(cSessions++);
        std::string command =
            (c.szTerm != nullptr ? std::string("TERM=") + c.szTerm + " " : "") + "sh " + script;
        if (c.fInScreen)
            command = "screen -S " + session + " -c " + szRc + " " + command;
        Tmux tmux(80, 24, command, c.tmuxConf);
        pTmux = &tmux;
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor(kBottom)) << tmux.Screen();
        EXPECT_NE(tmux.Screen().find(kBottom + "\nrow5\n"), std::string::npos) << tmux.Screen();
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitFor("after")) << tmux.Screen();
        std::string rows;
        for (int i = 1; i <= 20; i++)
            rows += (i == 4 ? std::string("after") : "row" + std::to_string(i)) + "\n";
        EXPECT_EQ(Trimmed(History()), Trimmed(rows));
    }
    unlink(szRc);
}

struct BottomCase {
    const char* szName;
    std::vector<std::string> tmuxConf;
    const char* szPrefix;  // before the box's command
    bool fOnTheScreen;     // no alternate screen: the box is on the user's
};

// With the cursor on the last row the screen scrolls to make room; once the
// box is gone, nothing is lost, nothing of it is left, and the cursor is
// where it was. A terminal whose start string saves the cursor itself
// (xterm-r6's "\E7\E[?47h") keeps the user's saved cursor.
TEST(TerminalBox, MakesRoomAtTheBottomAndPutsTheCursorBack)
{
    const BottomCase cases[] = {
        {"tmux, alternate-screen off", {"set-window-option -g alternate-screen off"}, "", true},
        {"xterm-r6", {}, "TERM=xterm-r6 ", false},
    };
    for (const BottomCase& c : cases) {
        SCOPED_TRACE(c.szName);
        Tmux tmux(80, 24, BoxCommand(c.szPrefix, "seq 1 30; "), c.tmuxConf);
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor("[ OK ]")) << tmux.Screen();
        EXPECT_EQ(tmux.Screen().find("before the box\n") != std::string::npos, c.fOnTheScreen)
            << tmux.Screen();
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitFor("returned 1")) << tmux.Screen();
        std::string screen = Trimmed(tmux.Screen());
        EXPECT_NE(screen.find("\n29\n30\nbefore the box\nreturned 1"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Error!"), std::string::npos) << screen;
    }

    // However small the terminal, the cursor's own line stays on the screen,
    // above the box.
    Tmux small(80, 6,
               std::string("seq 1 30; printf 'the cursor line'; ") + SHOWBOX +
                   " 'Unknown Error: 0x 1'; sleep 600",
               {"set-window-option -g alternate-screen off"});
    ASSERT_TRUE(small.Started());
    ASSERT_TRUE(small.WaitFor(kBottom)) << small.Screen();
    BoxLayout layout = LayOutTerminalBox(L"Unknown Error: 0x 1", L"Error!", 80, 5);
    std::string box = "the cursor line\n";
    for (const std::string& line : layout.lines)
        box += std::string(static_cast<size_t>((80 - layout.cxWidest) / 2), ' ') + line + "\n";
    EXPECT_NE(small.Screen().find(box), std::string::npos) << small.Screen();
    ASSERT_TRUE(small.Keys("Enter"));
    ASSERT_TRUE(small.WaitFor("the cursor linereturned 1")) << small.Screen();
}

struct PipelineCase {
    const char* szName;
    std::string reader;
};

// `lsmedia | cat`, `| grep`, `| tee`: the reader prints to the terminal
// the lines that the run wrote before a box while the box shows. Every one
// of them stays, in order and each at the start of its line, the box comes
// after them, is seen whole and takes its key, and stays too, as plain
// lines.
TEST(TerminalBox, APipelinesReaderLosesNoLine)
{
    TempFolder folder("pipeline");
    const PipelineCase cases[] = {
        {"cat", "cat"},
        {"cat, second run", "cat"},
        {"cat, third run", "cat"},
        {"grep", "grep -v '^$'"},
        {"tee", "tee " + folder.Dir() + "/copy"},
    };
    std::string lines;
    for (int i = 1; i <= 367; i++)
        lines += std::to_string(i) + "\n";
    const std::string box = PlainBox(L"Unknown Error: 0x 1", 80);
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.szName);
        Tmux tmux(80, 24,
                  std::string("(seq 1 367; ") + SHOWBOX + " 'Unknown Error: 0x 1' 2) | " +
                      c.reader + "; sleep 600");
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor("367\n" + box)) << tmux.Screen();
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitFor("returned 1\n" + box)) << tmux.Screen();
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitForProgram("sleep")) << tmux.Screen();
        EXPECT_EQ(Trimmed(tmux.History()), lines + box + "returned 1\n" + box + "returned 1");
    }
}

struct PagerCase {
    const char* szName;
    bool fPagerFirst;  // the pager has the terminal before the box shows, or starts under it
};

// Under a pager the box and the pager both read the keys, but the box never
// takes the pager off its alternate screen nor undoes its settings: once
// the pager quits, the screen is as it was, but for a box printed before
// the pager started, which stays.
TEST(TerminalBox, UnderAPagerLeavesThePagersScreenToIt)
{
    const PagerCase cases[] = {{"pager first", true}, {"box first", false}};
    // Until someone has the terminal reading keys one by one.
    const std::string untilRaw =
        "until stty -a </dev/tty | grep -q -- -icanon; do sleep 0.05; done; ";
    for (const PagerCase& c : cases) {
        SCOPED_TRACE(c.szName);
        std::string marker = "/tmp/lsmedia-pager-" + std::to_string(getpid());
        std::string shown = marker + "-shown";
        unlink(marker.c_str());
        unlink(shown.c_str());
        std::string boxes = std::string(SHOWBOX) + " 'Unknown Error: 0x 1' 2; touch " + marker;
        std::string pager = "env -u LESS -u LESSOPEN less";
        // The box first: the pager starts once the box is on the screen.
        std::string untilShown = "until [ -e " + shown + " ]; do sleep 0.05; done; ";
        std::string command = c.fPagerFirst
                                  ? "(" + untilRaw + boxes + ") | " + pager
                                  : "(" + boxes + ") | (" + untilShown + "exec " + pager + ")";
        Tmux tmux(80, 24, "printf 'before the box\\n'; " + command + "; sleep 600");
        ASSERT_TRUE(tmux.Started());
        // No key before the box is up and the pager has set the terminal up
        // for itself (its own settings clear echoe, the box's do not): a key
        // that comes while neither reads would be the terminal's to echo.
        ASSERT_TRUE(tmux.WaitFor("[ OK ]")) << tmux.Screen();
        std::ofstream(shown).close();
        ASSERT_TRUE(tmux.WaitForSetting("-echoe"));
        // Enter until both boxes are gone, whoever takes each key.
        struct stat st;
        for (int i = 0; i < 300 && stat(marker.c_str(), &st) != 0; i++) {
            ASSERT_TRUE(tmux.Keys("Enter"));
            usleep(100 * 1000);
        }
        ASSERT_EQ(stat(marker.c_str(), &st), 0) << tmux.Screen();
        // The boxes are gone, and the pager still reads keys one by one.
        EXPECT_TRUE(tmux.WaitForSetting("-icanon"));
        EXPECT_TRUE(tmux.WaitForSetting("-echo"));
        ASSERT_TRUE(tmux.WaitFor("returned 1")) << tmux.Screen();
        ASSERT_TRUE(tmux.Keys("q"));
        ASSERT_TRUE(tmux.WaitForProgram("sleep")) << tmux.Screen();
        std::string expected = "before the box\n";
        if (!c.fPagerFirst)
            expected += PlainBox(L"Unknown Error: 0x 1", 80);
        EXPECT_EQ(Trimmed(tmux.Screen()), Trimmed(expected));
        unlink(marker.c_str());
        unlink(shown.c_str());
    }
}

// The box as the screen shows it on a terminal of `cColumns` by `cRows`,
// centred.
std::string CentredBox(const wchar_t* szText, int cColumns, int cRows)
{
    BoxLayout layout = LayOutTerminalBox(szText, L"Error!", cColumns, cRows - 1);
    std::string box;
    for (const std::string& line : layout.lines)
        box +=
            std::string(static_cast<size_t>((cColumns - layout.cxWidest) / 2), ' ') + line + "\n";
    return box;
}

// A reader that prints each line a little after it has read it, and takes
// a good part of a second over them all: the box waits for it, and its
// lines all come above the box. One reader pauses between lines, with the
// rest still in the pipe; the other has read them all, and is at work
// printing them (the pipe empty, the reader running).
TEST(TerminalBox, APipelinesSlowReaderIsWaitedFor)
{
    std::string lines;
    for (int i = 1; i <= 40; i++)
        lines += std::to_string(i) + "\n";
    const std::string box = PlainBox(L"Unknown Error: 0x 1", 80);
    // The pauses are bash's own (a timed read of a pipe that never has
    // anything, a loop on its clock), with no process started for each, so
    // that a busy machine does not stretch one past the box's patience with
    // a reader that has stopped.
    const struct {
        const char* szName;
        const char* szReader;
    } cases[] = {
        {"pausing between lines",
         "exec 3<> <(:)\n"
         "while read -r l; do echo \"$l\"; read -t 0.02 -u 3; done\n"},
        {"busy printing what it has read",
         "read -r -d '' -N 111 all\n"  // all of seq 1 40
         "while [ -n \"$all\" ]; do\n"
         "  echo \"${all%%$'\\n'*}\"; all=${all#*$'\\n'}\n"
         "  end=$(( ${EPOCHREALTIME//[.,]/} + 5000 ))\n"
         "  while (( ${EPOCHREALTIME//[.,]/} < end )); do :; done\n"
         "done\n"
         "exec cat\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        TempFolder folder("slowreader");
        const std::string reader = folder.Dir() + "/reader.sh";
        std::ofstream(reader) << c.szReader;
        Tmux tmux(80, 24,
                  std::string("(seq 1 40; ") + SHOWBOX + " 'Unknown Error: 0x 1') | bash " +
                      reader + "; sleep 600");
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor(box)) << tmux.Screen();
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitFor("returned 1")) << tmux.Screen();
        EXPECT_EQ(Trimmed(tmux.History()), lines + box + "returned 1");
    }
}

// Over a slow link (ssh) the terminal says late where its cursor is: the
// box waits for the answer, and makes its room by pushing the lines below
// the cursor down (it inserts lines), as on a terminal that answers at once,
// instead of taking the terminal for one that never answers.
TEST(TerminalBox, WaitsForALateAnswerToWhereTheCursorIs)
{
    PtyProcess box({SHOWBOX});
    ASSERT_TRUE(box.WaitFor("\x1b[6n")) << box.Screen();
    usleep(300 * 1000);  // the answer comes a while after the question
    box.Type("\x1b[5;1R");
    ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
    // Six lines, pushed in below the fifth row less the four scrolled.
    EXPECT_NE(box.Screen().find("\x1b[2;1H\x1b[6L"), std::string::npos) << box.Screen();
    box.Type("\r");
    EXPECT_EQ(box.Wait().nExit, 0);
}

struct HangUpCase {
    const char* szName;
    // Typed at an interactive shell, OUT standing for the listing's file
    // and RUN for lsmedia run so that its exit status is kept; empty:
    // lsmedia is the session's leader, its output to OUT.
    std::string typed;
    // The hang-up comes while no box is up: GStreamer's start is held by a
    // plugin of the tests as it loads, before the first box.
    bool fBeforeAnyBox = false;
    // And lsmedia, the session's leader, has no descriptor left to open
    // when it comes (its soft limit lowered to what it holds meanwhile).
    bool fNoDescriptorLeft = false;
};

// Named in the test's output by its case.
void PrintTo(const HangUpCase& c, std::ostream* os)
{
    *os << c.szName;
}

class HangUp : public ::testing::TestWithParam<HangUpCase> {};

// The tty_nr of a process (/proc/PID/stat): 0 once it has no controlling
// terminal, -1 once it has gone.
long TerminalOf(pid_t pid)
{
    std::istringstream fields(StatAfterName(pid));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = -1;
    fields >> state >> ppid >> pgrp >> session >> tty;
    return fields ? tty : -1;
}

// Whether `sig` is pending for the process `pid` (or any of its threads'
// shared set), as /proc/PID/status says.
bool SignalPending(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if ((mask & (1ull << (sig - 1))) != 0)
                return true;
        }
    }
    return false;
}

// The window is closed while a box is up, or while none is: the kernel
// sends SIGHUP to the session's leader, and an interactive shell passes it
// on to its jobs. The boxes end, and the run goes on to its end: the
// listing, to a file or a pipe, is written whole, and lsmedia exits with 0.
// (`tee` would end of the hang-up itself, and is run under `trap '' HUP`,
// as nohup would run it.)
TEST_P(HangUp, EndsTheBoxesNotTheRun)
{
    const HangUpCase& c = GetParam();
    TempFolder folder("hangup");
    const std::string out = folder.Dir() + "/out";
    const std::string status = folder.Dir() + "/status";
    // A plugin folder and a registry of the run's own; the plugin holds
    // GStreamer's start until the gate is there.
    const std::string gate = folder.Dir() + "/gate";
    std::string env;
    std::vector<std::string> envExpected;
    if (c.fBeforeAnyBox) {
        ASSERT_EQ(mkdir((folder.Dir() + "/plugins").c_str(), 0700), 0);
        ASSERT_EQ(RunDetached({"cp", PLUGIN_INIT_GATE, folder.Dir() + "/plugins/"}).nExit, 0);
        envExpected = {"GST_PLUGIN_PATH=" + folder.Dir() + "/plugins",
                       "GST_REGISTRY_1_0=" + folder.Dir() + "/registry.bin",
                       "LSMEDIA_TEST_INIT_GATE=" + gate};
        env = "env";
        for (const std::string& each : envExpected)
            env += " '" + each + "'";
        env += " ";
    }
    auto Filled = [&](std::string text) {
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"OUT", out}, {"RUN", "run " + env + LSMEDIA}}) {
            for (size_t i = text.find(name); i != std::string::npos; i = text.find(name))
                text.replace(i, name.size(), value);
        }
        return text;
    };
    std::unique_ptr<Tmux> pTmux;
    pid_t pid = -1;
    if (c.typed.empty()) {
        pTmux = std::make_unique<Tmux>(80, 24, "exec " + env + LSMEDIA " > " + out);
        ASSERT_TRUE(pTmux->Started());
        pid = pTmux->PanePid();
    } else {
        // Its own SIGHUP caught, the shell that runs it waits for it, and
        // says its status once the whole line has ended (a reader of the
        // pipeline too, which may still be writing OUT when lsmedia ends).
        // The trap is set again in run(): a pipeline's subshell starts with
        // SIGHUP at its default.
        std::ofstream(folder.Dir() + "/run.sh")
            << "trap : HUP\n"
            << "run() { trap : HUP; \"$@\" & p=$!; "
            << "while wait $p; s=$?; kill -0 $p 2>/dev/null; do :; done; echo $s > " << status
            << ".part; }\n"
            << Filled(c.typed) << "\nmv " << status << ".part " << status << "\n";
        pTmux = std::make_unique<Tmux>(80, 24, "env PS1='prompt> ' bash --norc --noprofile -i");
        ASSERT_TRUE(pTmux->Started());
        ASSERT_TRUE(pTmux->WaitFor("prompt>")) << pTmux->Screen();
        pid = pTmux->PanePid();
        ASSERT_TRUE(pTmux->Keys("sh " + folder.Dir() + "/run.sh"));
        ASSERT_TRUE(pTmux->Keys("Enter"));
    }
    if (!c.fBeforeAnyBox) {
        ASSERT_TRUE(pTmux->WaitFor("[ OK ]")) << pTmux->Screen();
        ASSERT_TRUE(pTmux->HangUp());
    } else {
        // GStreamer's start held, no box yet.
        struct stat st;
        ASSERT_TRUE(WaitUntil([&] { return stat((gate + ".held").c_str(), &st) == 0; }, 3000))
            << pTmux->Screen();
        EXPECT_EQ(pTmux->Screen().find("[ OK ]"), std::string::npos) << pTmux->Screen();
        std::string softLimit;
        if (c.fNoDescriptorLeft) {
            std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
            for (std::string line; std::getline(limits, line);) {
                if (line.rfind("Max open files", 0) == 0)
                    std::istringstream(line.substr(strlen("Max open files"))) >> softLimit;
            }
            ASSERT_FALSE(softLimit.empty());
            // Its lowest free descriptor becomes its limit.
            int fdFree = 0;
            struct stat stFd;
            while (stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fdFree)).c_str(),
                        &stFd) == 0)
                fdFree++;
            ASSERT_EQ(RunDetached({"prlimit", "--pid", std::to_string(pid),
                                   "--nofile=" + std::to_string(fdFree) + ":"})
                          .nExit,
                      0);
        }
        ASSERT_TRUE(pTmux->HangUp());
        // Until the SIGHUP has been sent: the kernel's to the session's
        // leader once the terminal is no longer the session's, the shell's
        // to its jobs before it ends. Only then does the run go on.
        if (c.typed.empty()) {
            ASSERT_TRUE(WaitUntil([&] { return TerminalOf(pid) == 0; }, 1000));
            if (c.fNoDescriptorLeft) {
                // Once its handler has taken the SIGHUP, the run gets its
                // descriptors back for what it still has to do.
                ASSERT_TRUE(WaitUntil([&] { return !SignalPending(pid, SIGHUP); }, 1000));
                ASSERT_EQ(RunDetached({"prlimit", "--pid", std::to_string(pid),
                                       "--nofile=" + softLimit + ":"})
                              .nExit,
                          0);
            }
        } else {
            ASSERT_TRUE(WaitForEnd(pid));
        }
        std::ofstream(gate).close();
    }
    if (c.typed.empty()) {
        ASSERT_TRUE(WaitForEnd(pid));
    } else {
        struct stat st;
        WaitUntil([&] { return stat(status.c_str(), &st) == 0; }, 3000);
        EXPECT_EQ(ReadFile(status), "0\n");
    }
    // As a run without a terminal lists it (after the held run, which has
    // left its registry up to date).
    ProcessResult expected = RunDetached({LSMEDIA}, envExpected);
    ASSERT_EQ(expected.nExit, 0);
    EXPECT_EQ(ReadFile(out), expected.out);
    if (c.fBeforeAnyBox) {
        EXPECT_NE(expected.out.find("lsmedia Gated Element"), std::string::npos) << expected.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TerminalBox, HangUp,
    ::testing::Values(
        HangUpCase{"to_a_file", "RUN > OUT"},
        HangUpCase{"through_tee", "RUN | (trap '' HUP; exec tee OUT)"},
        HangUpCase{"session_leader", ""}, HangUpCase{"to_a_file_before_any_box", "RUN > OUT", true},
        HangUpCase{"through_tee_before_any_box", "RUN | (trap '' HUP; exec tee OUT)", true},
        HangUpCase{"session_leader_before_any_box", "", true},
        HangUpCase{"session_leader_before_any_box_no_descriptor_left", "", true, true}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return info.param.szName; });

struct MovedCase {
    const char* szName;
    const char* szTerm;  // nullptr: as the terminal sets it
    // What is done to the box, in turn: 'r' the terminal resized down and up
    // again, 's' the job stopped from outside (kill -STOP) and brought back
    // with `fg`, 'S' the same with the terminal resized down and up while
    // it is stopped.
    const char* szMoves;
    bool fOwnScreen;                         // the terminal has an alternate screen
    bool fInScreen;                          // in GNU screen (its "altscreen off"), inside tmux
    std::vector<std::string> tmuxConf = {};  // tmux commands setting it up
    // The listing's lines before the box: 30 fill the screen, the cursor on
    // its last row; a few leave it halfway down, empty rows below it.
    int cListed = 30;
};

// tmux's own option, as a user may set it.
const char kNoAltScreen[] = "set-window-option -g alternate-screen off";

// Named in the test's output by its case.
void PrintTo(const MovedCase& c, std::ostream* os)
{
    *os << c.szName;
}

class Moved : public ::testing::TestWithParam<MovedCase> {};

// Under an interactive shell, lines before the run and the listing's lines
// around a box: the terminal resized under the box, or the job stopped
// from outside (the shell then writes its lines over the box) and brought
// back with `fg`. Once the run is over, the history holds every one of
// those lines, in order, and nothing of the box; whatever the terminal,
// with an alternate screen or without.
TEST_P(Moved, LeavesNoTraceOfTheBox)
{
    const MovedCase& c = GetParam();
    TempFolder folder("moved");
    const std::string script = folder.Dir() + "/run";
    const std::string pidFile = folder.Dir() + "/pid";
    std::ofstream(script) << "echo $$ > " << pidFile << "\nprintf 'before1\\nbefore2\\n'\nseq 1 "
                          << c.cListed << "\n"
                          << (c.szTerm != nullptr ? std::string("TERM=") + c.szTerm + " " : "")
                          << SHOWBOX << " '" << kLongText << "' 1\n"
                          << "seq 31 35\n";
    std::string shell = "env PS1='prompt> ' bash --norc --noprofile -i";
    const std::string session = "lsmedia-test-" + std::to_string(getpid()) + "-moved";
    if (c.fInScreen) {
        // Without autodetach the session ends with the tmux pane that holds it.
        std::ofstream(folder.Dir() + "/screenrc")
            << "startup_message off\nautodetach off\ndefscrollback 500\n";
        // GNU screen's copy of its history holds as many lines as its output
        // scrolled off, not counting those a resize moved there or took
        // back: its history is first filled with empty lines, so that it
        // holds them all.
        std::ofstream(folder.Dir() + "/shell")
            << "printf '%0500d' 0 | tr 0 '\\n'\nexec " << shell << "\n";
        shell = "screen -S " + session + " -c " + folder.Dir() + "/screenrc sh " + folder.Dir() +
                "/shell";
    }
    Tmux tmux(80, 24, shell, c.tmuxConf);
    ASSERT_TRUE(tmux.Started());
    ASSERT_TRUE(tmux.WaitFor("prompt>")) << tmux.Screen();
    ASSERT_TRUE(tmux.Keys("sh " + script));
    ASSERT_TRUE(tmux.Keys("Enter"));
    const std::wstring text(std::begin(kLongText), std::end(kLongText) - 1);
    const std::string wide = CentredBox(text.c_str(), 80, 24);
    ASSERT_TRUE(tmux.WaitFor(wide)) << tmux.Screen();
    pid_t job = static_cast<pid_t>(atoi(ReadFile(pidFile).c_str()));
    ASSERT_GT(job, 0);
    // The box's own process, the script's child.
    pid_t box = static_cast<pid_t>(
        atoi(ReadFile("/proc/" + std::to_string(job) + "/task/" + std::to_string(job) + "/children")
                 .c_str()));
    ASSERT_GT(box, 0);
    for (const char* pch = c.szMoves; *pch != '\0'; pch++) {
        if (*pch == 's' || *pch == 'S') {
            ASSERT_EQ(kill(-job, SIGSTOP), 0);
            ASSERT_TRUE(WaitForState(box, 'T'));
            ASSERT_TRUE(tmux.WaitFor("Stopped")) << tmux.Screen();
        }
        if (*pch == 'r' || *pch == 'S') {
            ASSERT_TRUE(tmux.Resize(30, 12));
            if (*pch == 'r') {
                ASSERT_TRUE(tmux.WaitFor(CentredBox(text.c_str(), 30, 12))) << tmux.Screen();
            }
            ASSERT_TRUE(tmux.Resize(80, 24));
        }
        if (*pch == 's' || *pch == 'S') {
            ASSERT_TRUE(tmux.Keys("fg"));
            ASSERT_TRUE(tmux.Keys("Enter"));
        }
        if (pch[1] != '\0') {
            ASSERT_TRUE(tmux.WaitFor(wide)) << tmux.Screen();
        }
    }
    // Drawn again, whole; on a screen of its own, alone there.
    ASSERT_TRUE(tmux.WaitFor(wide)) << tmux.Screen();
    if (c.fOwnScreen) {
        std::string screen = Trimmed(tmux.Screen());
        EXPECT_EQ(screen.substr(screen.find_first_not_of('\n')), Trimmed(wide)) << screen;
    }
    ASSERT_TRUE(tmux.Keys("Enter"));
    ASSERT_TRUE(tmux.WaitFor("35\nprompt>")) << tmux.Screen();
    std::string expected = "prompt> sh " + script + "\nbefore1\nbefore2\n";
    for (int i = 1; i <= c.cListed; i++)
        expected += std::to_string(i) + "\n";
    expected += "returned 1\n";
    for (int i = 31; i <= 35; i++)
        expected += std::to_string(i) + "\n";
    expected += "prompt>\n";
    // The shell's own lines about the job may stay, or not.
    std::istringstream history(c.fInScreen ? ScreenHistory(session) : tmux.History());
    std::string got;
    for (std::string line; std::getline(history, line);) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.empty() || line.rfind("[1]+", 0) == 0 || line == "prompt> fg" ||
            (line == "sh " + script && got.find("\nbefore1") != std::string::npos))
            continue;
        got += line + "\n";
    }
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalBox, Moved,
    ::testing::Values(MovedCase{"linux_resized", "linux", "r", false, false},
                      MovedCase{"linux_stopped", "linux", "s", false, false},
                      MovedCase{"vt100_resized", "vt100", "r", false, false},
                      MovedCase{"vt100_stopped", "vt100", "s", false, false},
                      MovedCase{"xterm_resized", "xterm-256color", "r", true, false},
                      MovedCase{"xterm_stopped", "xterm-256color", "s", true, false},
                      MovedCase{"screen_stopped", nullptr, "s", false, true},
                      MovedCase{"screen_resized", nullptr, "r", false, true},
                      MovedCase{"tmux_resized", nullptr, "r", false, false, {kNoAltScreen}},
                      MovedCase{"tmux_stopped", nullptr, "s", false, false, {kNoAltScreen}},
                      // Stopped and resized, one way round and the other.
                      MovedCase{"linux_resized_then_stopped", "linux", "rs", false, false},
                      MovedCase{"xterm_resized_while_stopped", "xterm-256color", "S", true, false},
                      MovedCase{"screen_resized_then_stopped", nullptr, "rs", false, true},
                      MovedCase{
                          "tmux_resized_then_stopped", nullptr, "rs", false, false, {kNoAltScreen}},
                      // Drawn halfway down the screen, below it rows with nothing.
                      MovedCase{"xterm_short_resized", "xterm-256color", "r", true, false, {}, 3},
                      MovedCase{"screen_short_resized", nullptr, "r", false, true, {}, 3}),
    [](const ::testing::TestParamInfo<MovedCase>& info) { return info.param.szName; });

// Not yet held, on terminals without an alternate screen, and so disabled
// (run them with --gtest_also_run_disabled_tests): resized while the job is
// stopped, the resize goes to the shell, and a box resized back to its size
// cannot tell after `fg` (lines of the user's are lost, or rows of the box
// stay); drawn halfway down a short screen and then resized, tmux wraps the
// box anew above the cursor's line, into its history.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_TerminalBox, Moved,
    ::testing::Values(
        MovedCase{"linux_resized_while_stopped", "linux", "S", false, false},
        MovedCase{"screen_resized_while_stopped", nullptr, "S", false, true},
        MovedCase{"tmux_resized_while_stopped", nullptr, "S", false, false, {kNoAltScreen}},
        MovedCase{"linux_short_resized", "linux", "r", false, false, {}, 3},
        MovedCase{"vt100_short_resized", "vt100", "r", false, false, {}, 3},
        MovedCase{"tmux_short_resized", nullptr, "r", false, false, {kNoAltScreen}, 3},
        MovedCase{"linux_short_resized_while_stopped", "linux", "S", false, false, {}, 3},
        MovedCase{
            "tmux_short_resized_then_stopped", nullptr, "rs", false, false, {kNoAltScreen}, 3}),
    [](const ::testing::TestParamInfo<MovedCase>& info) { return info.param.szName; });

struct LocaleCase {
    const char* szName;
    const char* szPrefix;
};

// In a locale that is not UTF-8 (or one the machine does not have, known
// by its name) the box is plain ASCII, its cut text ending in "...".
TEST(TerminalBox, FollowsTheLocalesCodeset)
{
    const LocaleCase cases[] = {
        {"C", "LC_ALL=C "},
        {"a Latin-1 locale this machine does not have", "LC_ALL=fr_FR.ISO-8859-1 "},
    };
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.szName);
        Tmux tmux(40, 6, BoxCommand(c.szPrefix));
        ASSERT_TRUE(tmux.Started());
        ASSERT_TRUE(tmux.WaitFor("[ OK ]")) << tmux.Screen();
        std::string screen = tmux.Screen();
        EXPECT_NE(screen.find("...  |"), std::string::npos) << screen;
        for (unsigned char b : screen)
            EXPECT_LT(b, 0x80) << screen;
        ASSERT_TRUE(tmux.Keys("Enter"));
        ASSERT_TRUE(tmux.WaitForProgram("sleep")) << tmux.Screen();
    }
}

TEST(TerminalBox, IsDrawnAgainToFitWhenTheTerminalIsResized)
{
    Tmux tmux(80, 24, BoxCommand());
    ASSERT_TRUE(tmux.Started());
    ASSERT_TRUE(tmux.WaitFor("[ OK ]"));
    ASSERT_TRUE(tmux.Resize(30, 12));
    // Wrapped anew to the width the terminal has now, and whole.
    ASSERT_TRUE(tmux.WaitFor("|  initialised, so its     |")) << tmux.Screen();
    EXPECT_NE(tmux.Screen().find("+- Error! ---"), std::string::npos);
    EXPECT_NE(tmux.Screen().find("[ OK ]"), std::string::npos);
    ASSERT_TRUE(tmux.Resize(100, 30));
    ASSERT_TRUE(tmux.WaitFor("cannot be listed.")) << tmux.Screen();
    ASSERT_TRUE(tmux.Keys("Enter"));
    ASSERT_TRUE(tmux.WaitFor("returned 1"));
    EXPECT_EQ(Trimmed(tmux.Screen()), "before the box\nreturned 1");
}

// With no descriptor left but the one the terminal takes (`prlimit
// --nofile=6 lsmedia`, the program's own workers holding the others), every
// box shows on the terminal as ever, and is drawn again when it is resized.
TEST(TerminalBox, ShowsEveryBoxWithFewDescriptorsLeft)
{
    // Nothing but the standard descriptors is passed down from the test.
    std::string closeAll;
    for (int fd = 3; fd < 64; fd++)
        closeAll += "exec " + std::to_string(fd) + ">&-; ";
    PtyProcess box({"bash", "-c", closeAll + "exec prlimit --nofile=4 \"$@\"", "bash", SHOWBOX,
                    "Unknown Error: 0x 1", "2"});
    ASSERT_TRUE(box.WaitFor("\x1b[?1049h")) << box.Screen();
    ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
    box.Resize(60, 20);
    ASSERT_TRUE(box.WaitFor(kBottom, 10000, 2)) << box.Screen();
    box.Type("\r");
    ASSERT_TRUE(box.WaitFor(kBottom, 10000, 3)) << box.Screen();
    box.Type("\r");
    ProcessResult result = box.Wait();
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(box.Count("returned 1"), 2u) << result.out;

#ifdef LSMEDIA_SANITIZED
    GTEST_SKIP() << "the sanitizers' own runtime needs more descriptors than that";
#endif
    // At least device control's and transmit's, always empty on Linux.
    PtyProcess few({"bash", "-c", closeAll + "exec prlimit --nofile=6 " LSMEDIA});
    EXPECT_GE(few.DismissBoxes(), 2u);
    EXPECT_EQ(few.Wait().nExit, 0);
}

// Plain lines are printed once: a resize or two does not print them again.
// A terminal that cannot clear below its cursor gets them too, and no
// control sequence.
TEST(TerminalBox, PlainLinesArePrintedOnce)
{
    TempFolder folder("terminfo");
    std::ofstream(folder.Dir() + "/noed.src") << "lsmedia-noed|xterm without clear-below,\n"
                                              << "\ted@, use=xterm-256color,\n";
    ProcessResult tic = RunDetached({"tic", "-o", folder.Dir(), folder.Dir() + "/noed.src"});
    ASSERT_EQ(tic.nExit, 0) << tic.err;
    const std::vector<std::vector<std::string>> envs = {
        {"TERM=dumb"}, {"TERM=lsmedia-noed", "TERMINFO=" + folder.Dir()}};
    for (const std::vector<std::string>& env : envs) {
        SCOPED_TRACE(env[0]);
        PtyProcess box({SHOWBOX}, env);
        ASSERT_TRUE(box.WaitFor(kBottom)) << box.Screen();
        box.Resize(60, 20);
        box.Resize(80, 24);
        box.Type("\r");
        ProcessResult result = box.Wait();
        EXPECT_EQ(result.nExit, 0);
        EXPECT_EQ(box.Count(kBottom), 1u) << result.out;
        std::string out = result.out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_EQ(out, PlainBox(L"Unknown Error: 0x 1", 80) + "returned 1\n") << result.out;
    }
}

TEST(TerminalBox, WithoutATerminalReturnsAtOnce)
{
    ProcessResult result = RunDetached({SHOWBOX, "Unknown Error: 0x 1", "3"}, {}, 20);
    EXPECT_FALSE(result.fTimedOut);
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(result.out, "returned 0\nreturned 0\nreturned 0\n");
    EXPECT_EQ(result.err, "");
}

TEST(TerminalBoxLayout, FramesCaptionTextAndButton)
{
    std::vector<std::string> box =
        LayOutTerminalBox(L"Unknown Error: 0x 1", L"Error!", 80, 24).lines;
    std::vector<std::string> expected = {
        "+- Error! --------------+", "|                       |", "|  Unknown Error: 0x 1  |",
        "|                       |", "|        [ OK ]         |", "+-----------------------+",
    };
    EXPECT_EQ(box, expected);
}

TEST(TerminalBoxLayout, WrapsToTheTerminalAndShowsControlsAsReplacements)
{
    std::wstring text =
        L"GStreamer could not be initialised, so its devices and filters cannot "
        L"be listed.\x1b[31m";
    for (int cColumns : {20, 33, 80, 200}) {
        std::vector<std::string> box =
            LayOutTerminalBox(text.c_str(), L"Error!", cColumns, 24).lines;
        std::string all;
        for (const std::string& line : box) {
            // Every line is as wide as the frame and no wider than the terminal.
            size_t cx = 0;
            for (unsigned char b : line)
                cx += (b & 0xC0) != 0x80;
            EXPECT_EQ(cx, box[0].size()) << line;
            EXPECT_LE(cx, size_t(cColumns));
            all += line;
        }
        EXPECT_EQ(all.find('\x1b'), std::string::npos);
        EXPECT_NE(all.find("\xEF\xBF\xBD[31m"), std::string::npos) << cColumns;
        EXPECT_NE(all.find("[ OK ]"), std::string::npos);
    }
}

// Display columns of a line of the box (its characters are one column
// wide, but for the test's own wide ones).
size_t Columns(const std::string& line)
{
    size_t cx = 0;
    for (unsigned char b : line)
        cx += (b & 0xC0) != 0x80;
    return cx;
}

TEST(TerminalBoxLayout, FitsEverySizeWithAFrameWhereOneFits)
{
    const std::wstring text =
        L"GStreamer could not be initialised, so its devices and filters cannot be listed.";
    for (int cRows : {1, 2, 3, 4, 5, 6, 7, 12, 50}) {
        for (int cColumns : {1, 2, 5, 9, 10, 19, 20, 33, 80, 200}) {
            SCOPED_TRACE(std::to_string(cColumns) + "x" + std::to_string(cRows));
            std::vector<std::string> box =
                LayOutTerminalBox(text.c_str(), L"Error!", cColumns, cRows).lines;
            EXPECT_LE(box.size(), size_t(cRows));
            EXPECT_FALSE(box.empty());
            bool fFramed = cColumns >= 10 && cRows >= 4;
            for (const std::string& line : box) {
                EXPECT_LE(Columns(line), size_t(cColumns)) << line;
                if (fFramed) {
                    EXPECT_EQ(Columns(line), Columns(box[0])) << line;
                }
            }
            std::string last = box.back();
            if (fFramed) {
                EXPECT_EQ(box.front().substr(0, 3), "+- ");
                EXPECT_NE(box[box.size() - 2].find("[ OK ]"), std::string::npos);
            } else if (cRows >= 2 && cColumns >= 2) {
                EXPECT_TRUE(last == "OK" || last == "[ OK ]") << last;
            }
        }
    }
    // Text that does not fit says so.
    std::vector<std::string> cut = LayOutTerminalBox(text.c_str(), L"Error!", 40, 5).lines;
    EXPECT_EQ(cut.size(), 5u);
    EXPECT_NE(cut[2].find("\xE2\x80\xA6"), std::string::npos) << cut[2];
}

// In the codeset of a locale that is not UTF-8 (here ASCII): what it
// cannot show is "?", the ellipsis "...", at every size.
TEST(TerminalBoxLayout, WritesTheCodesetOfALocaleThatIsNotUtf8)
{
    locale_t ascii = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
    ASSERT_NE(ascii, (locale_t)0);
    const std::wstring text =
        L"Le p\u00E9riph\u00E9rique \x1b[31m n'a pas pu \u00EAtre ouvert, ni ses filtres.";
    for (int cRows : {1, 2, 3, 5, 24}) {
        for (int cColumns : {1, 2, 3, 9, 10, 40, 200}) {
            SCOPED_TRACE(std::to_string(cColumns) + "x" + std::to_string(cRows));
            std::vector<std::string> box =
                LayOutTerminalBox(text.c_str(), L"Error!", cColumns, cRows, ascii).lines;
            EXPECT_LE(box.size(), size_t(cRows));
            for (const std::string& line : box) {
                EXPECT_LE(line.size(), size_t(cColumns)) << line;
                if (cColumns >= 10 && cRows >= 4) {
                    EXPECT_EQ(line.size(), box[0].size()) << line;
                }
                for (unsigned char b : line)
                    EXPECT_TRUE(b >= 0x20 && b < 0x7F) << line;
            }
        }
    }
    std::vector<std::string> whole =
        LayOutTerminalBox(text.c_str(), L"Error!", 200, 24, ascii).lines;
    EXPECT_NE(whole[2].find("Le p?riph?rique ?[31m n'a pas pu ?tre ouvert"), std::string::npos)
        << whole[2];
    std::vector<std::string> cut = LayOutTerminalBox(text.c_str(), L"Error!", 30, 5, ascii).lines;
    EXPECT_NE(cut[2].find("...  |"), std::string::npos) << cut[2];
    freelocale(ascii);
}

}  // namespace
