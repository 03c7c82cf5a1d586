// The error box as a real window, under a real X server.
#include "process.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <fstream>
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

TEST(WindowBox, AnUnreachableDisplayFallsBackToTheTerminalThenToNothing)
{
    const std::string kNoDisplay = "DISPLAY=:4093";
    PtyProcess box({SHOWBOX}, {kNoDisplay});
    ASSERT_TRUE(box.WaitFor("[ OK ]"));
    box.Type("\r");
    EXPECT_TRUE(box.WaitFor("returned 1"));
    EXPECT_EQ(box.Wait().nExit, 0);

    ProcessResult detached = RunDetached({SHOWBOX}, {kNoDisplay}, 20);
    EXPECT_FALSE(detached.fTimedOut);
    EXPECT_EQ(detached.out, "returned 0\n");
    EXPECT_EQ(detached.err, "");
}

}  // namespace
