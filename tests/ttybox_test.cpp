// The terminal box: its layout at every size, and the box itself through a
// real pseudo-terminal and a real terminal (tmux), as a user meets it.
// SPDX-License-Identifier: MIT
#include "process.h"
#include "msgbox/ttybox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

bool SameSettings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

const std::string kBottom = "+-----------------------+";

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
    size_t iEnter = result.out.find("\x1b[?1049h\x1b[?25l");
    ASSERT_NE(iEnter, std::string::npos) << result.out;
    EXPECT_LT(iEnter, result.out.find("+- Error!"));
    size_t iLeave = result.out.find("\x1b[?1049l\x1b[?25h");
    ASSERT_NE(iLeave, std::string::npos) << result.out;
    EXPECT_LT(iLeave, result.out.find("returned 1"));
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
        // Letters and arrow keys do not close it.
        box.Type("q");
        box.Type("\x1b[A");
        EXPECT_TRUE(box.Quiet(200) || box.Screen().find("returned") == std::string::npos);
        EXPECT_TRUE(box.Alive()) << c.szName;
        box.Type(c.keys);
        ASSERT_TRUE(box.WaitFor("returned 1")) << c.szName;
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
    struct termios initial = box.Settings();
    ASSERT_TRUE(box.WaitFor(kBottom));
    struct termios during = box.Settings();
    EXPECT_FALSE(SameSettings(initial, during));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    box.Type("\r");
    // The second box comes only after the first is closed.
    ASSERT_TRUE(box.WaitFor("\x1b[?1049l"));
    ASSERT_TRUE(box.WaitFor(kBottom, 10000, 2));
    box.Type(" ");
    ProcessResult result = box.Wait();
    EXPECT_EQ(result.nExit, 0);
    EXPECT_TRUE(SameSettings(initial, box.Settings()));
    std::ifstream in(szPath);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(out.str(), "returned 1\nreturned 1\n");
    EXPECT_EQ(result.out.find("returned"), std::string::npos);
    unlink(szPath);
}

TEST(TerminalBox, CtrlCRestoresTheTerminalThenEndsAsTheSignalSays)
{
    PtyProcess box({SHOWBOX});
    struct termios initial = box.Settings();
    ASSERT_TRUE(box.WaitFor(kBottom));
    box.Type("\x03");
    ProcessResult result = box.Wait();
    EXPECT_EQ(result.nSignal, SIGINT);
    EXPECT_TRUE(SameSettings(initial, box.Settings()));
    EXPECT_NE(result.out.find("\x1b[?25h"), std::string::npos);
}

TEST(TerminalBox, EverySignalThatEndsTheRunPutsTheTerminalBackFirst)
{
    for (int sig : {SIGUSR1, SIGALRM, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        PtyProcess box({SHOWBOX});
        struct termios initial = box.Settings();
        ASSERT_TRUE(box.WaitFor(kBottom));
        kill(box.Pid(), sig);
        ProcessResult result = box.Wait();
        EXPECT_EQ(result.nSignal, sig);
        EXPECT_TRUE(SameSettings(initial, box.Settings()));
        EXPECT_NE(result.out.find("\x1b[?1049l\x1b[?25h"), std::string::npos);
    }
}

// Under a shell with job control, as a user runs it: Ctrl-Z stops the job
// with the terminal put back, and `fg` brings the box back, still working.
TEST(TerminalBox, CtrlZStopsTheJobAndFgBringsTheBoxBack)
{
    PtyProcess shell({"bash", "--norc", "--noprofile", "-c",
                      "set -m; \"$0\"; echo \"stopped-now\"; read; fg; echo \"shell-done\"",
                      SHOWBOX});
    struct termios initial = shell.Settings();
    ASSERT_TRUE(shell.WaitFor(kBottom));
    shell.Type("\x1a");
    ASSERT_TRUE(shell.WaitFor("stopped-now")) << shell.Screen();
    EXPECT_NE(shell.Screen().find("\x1b[?1049l\x1b[?25h"), std::string::npos);
    EXPECT_TRUE(SameSettings(initial, shell.Settings()));
    // Stopped, it does nothing: no redrawing, no spinning.
    size_t cbStopped = shell.Screen().size();
    EXPECT_TRUE(shell.Quiet(300));
    EXPECT_EQ(shell.Screen().size(), cbStopped);

    shell.Type("\r");  // the shell's `read`, then `fg`
    ASSERT_TRUE(shell.WaitFor(kBottom, 10000, 2)) << shell.Screen();
    EXPECT_FALSE(SameSettings(initial, shell.Settings()));
    EXPECT_TRUE(shell.Quiet(300)) << "it waits again";
    shell.Type("\r");
    ASSERT_TRUE(shell.WaitFor("shell-done"));
    EXPECT_NE(shell.Screen().find("returned 1"), std::string::npos);
    EXPECT_EQ(shell.Wait().nExit, 0);
    EXPECT_TRUE(SameSettings(initial, shell.Settings()));
}

// A real terminal of a given size (tmux), with a screen to look at.
class Tmux {
public:
    Tmux(int cColumns, int cRows, const std::string& command)
        : m_socket("lsmedia-test-" + std::to_string(getpid()) + "-" + std::to_string(s_cSessions++))
    {
        m_fStarted = Run({"new-session", "-d", "-x", std::to_string(cColumns), "-y",
                          std::to_string(cRows), command});
    }
    ~Tmux() { Run({"kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool Started() const { return m_fStarted; }
    std::string Screen() { return Tool({"capture-pane", "-p", "-t", "0"}).out; }
    bool Keys(const std::string& keys) { return Run({"send-keys", "-t", "0", keys}); }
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
        args.insert(args.begin(), {"tmux", "-L", m_socket, "-f", "/dev/null"});
        return RunDetached(args, {"TERM=xterm-256color"}, 20);
    }
    bool Run(const std::vector<std::string>& args) { return Tool(args).nExit == 0; }

    static int s_cSessions;
    std::string m_socket;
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

std::string BoxCommand()
{
    return std::string("printf 'before the box\\n'; ") + SHOWBOX + " '" + kLongText +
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
        {1, 1, "\xE2\x80\xA6"}, {2, 2, "OK"},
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
    std::vector<std::string> box = LayoutTerminalBox(L"Unknown Error: 0x 1", L"Error!", 80, 24);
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
        std::vector<std::string> box = LayoutTerminalBox(text.c_str(), L"Error!", cColumns, 24);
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
                LayoutTerminalBox(text.c_str(), L"Error!", cColumns, cRows);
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
    std::vector<std::string> cut = LayoutTerminalBox(text.c_str(), L"Error!", 40, 5);
    EXPECT_EQ(cut.size(), 5u);
    EXPECT_NE(cut[2].find("\xE2\x80\xA6"), std::string::npos) << cut[2];
}

}  // namespace
