// The terminal box through a real pseudo-terminal, as a user meets it.
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>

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
    // Erased (cursor up six lines, clear below) before the program went on.
    size_t iErase = result.out.find("\x1b[6A\x1b[J");
    ASSERT_NE(iErase, std::string::npos) << result.out;
    EXPECT_LT(iErase, result.out.find("returned 1"));
    EXPECT_EQ(result.out.find("\x1b[?25l"), result.out.find("\x1b[?25l\r+- Error!"));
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
    ASSERT_TRUE(box.WaitFor("\x1b[J"));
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

TEST(TerminalBox, WithoutATerminalReturnsAtOnce)
{
    ProcessResult result = RunDetached({SHOWBOX, "Unknown Error: 0x 1", "3"}, {}, 20);
    EXPECT_FALSE(result.fTimedOut);
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(result.out, "returned 0\nreturned 0\nreturned 0\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
