// The built program, end to end.
#include "process.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(withArgs.out.substr(0, kHead.size()), kHead);
}

TEST(Lsmedia, OnATerminalEachBoxHoldsTheRunUntilDismissed)
{
    PtyProcess run({LSMEDIA});
    ASSERT_TRUE(run.WaitFor(kHead.substr(0, 29)));
    size_t cBoxes = 0;
    while (cBoxes < 20) {
        // The next box, or the end of the run.
        while (run.Alive() && run.Count("[ OK ]") <= cBoxes)
            run.Quiet(20);
        if (run.Count("[ OK ]") <= cBoxes)
            break;
        cBoxes++;
        EXPECT_TRUE(run.Quiet(150)) << "box " << cBoxes << " did not wait";
        EXPECT_TRUE(run.Alive());
        run.Type("\r");
        while (run.Alive() && run.Count("\x1b[J") < cBoxes)
            run.Quiet(20);
    }
    ProcessResult result = run.Wait();
    EXPECT_EQ(result.nExit, 0);
    EXPECT_GE(cBoxes, 1u);
    EXPECT_LE(cBoxes, 10u);
}

}  // namespace
