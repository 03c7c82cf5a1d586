// The keeper's own promises (base/worker.h), against workers of the test's
// own: what outlives the worker's group is ended with it, whatever its name;
// a worker holds its socket and /dev/null alone; a worker ends with its
// keeper. None of them waits on the clock: a bound below is there only so
// that a test that fails says so instead of hanging.
// SPDX-License-Identifier: MIT
#include "base/worker.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// Whether the process `pid` has ended: /proc no longer has it, or has it as
// a zombie (its parent has not reaped it yet). Read here, not by the code
// under test: the name between the parentheses may hold anything.
bool Gone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    size_t iParen = stat.rfind(')');
    if (iParen == std::string::npos || iParen + 2 >= stat.size())
        return true;
    char chState = stat[iParen + 2];
    return chState == 'Z' || chState == 'X';
}

// What the helper of the next worker is called (null: as the worker is), and
// the file it makes if it ends by itself, a minute after it starts.
const char* g_szHelperName = nullptr;
std::string g_endedByItself;

// A worker that starts a helper in a session of its own, which sleeps 60 s
// and then notes that it ended by itself; the worker says the helper's
// number once the helper is in place, and serves until it is stopped.
void ServeWithHelper(int fd)
{
    int rgfd[2];
    if (pipe(rgfd) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (g_szHelperName != nullptr)
            prctl(PR_SET_NAME, g_szHelperName);
        close(rgfd[0]);
        if (write(rgfd[1], "!", 1) != 1)
            _exit(1);
        close(rgfd[1]);
        sleep(60);
        close(open(g_endedByItself.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        _exit(0);
    }
    close(rgfd[1]);
    char b;
    if (pid < 0 || read(rgfd[0], &b, 1) != 1)
        return;
    WriteMessage(fd, {std::to_string(pid)});
    Message request;
    while (ReadMessage(fd, request)) {
    }
}

struct HelperCase {
    const char* szId;
    const char* szName;  // the helper's process name, or null
};

void PrintTo(const HelperCase& c, std::ostream* pOut)
{
    *pOut << c.szId;
}

class HelperOfAWorker : public ::testing::TestWithParam<HelperCase> {};

// A helper that left the worker's session and group (setsid) is ended when
// the worker is stopped, and does not hold the run: once Stop() returns, it
// is gone, killed, not ended by itself. One whose name holds ") " (a name
// is anything a process sets) has its parent read right from /proc, after
// the name's last parenthesis, and is ended the same way.
TEST_P(HelperOfAWorker, IsEndedWithTheWorker)
{
    char szDir[] = "/tmp/lsmedia-keeper-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    g_endedByItself = std::string(szDir) + "/ended-by-itself";
    g_szHelperName = GetParam().szName;
    pid_t pidHelper = -1;
    {
        Worker worker(ServeWithHelper);
        ASSERT_TRUE(worker.Start());
        Message message;
        ASSERT_EQ(worker.Receive(message, kNoDeadline), Worker::Result::Received);
        ASSERT_EQ(message.size(), 1u);
        pidHelper = static_cast<pid_t>(atoi(message[0].c_str()));
        ASSERT_GT(pidHelper, 0);
        if (GetParam().szName != nullptr) {
            std::ifstream comm("/proc/" + std::to_string(pidHelper) + "/comm");
            std::string name;
            std::getline(comm, name);
            ASSERT_EQ(name, GetParam().szName);
        }
        EXPECT_FALSE(Gone(pidHelper));
        worker.Stop();
        EXPECT_TRUE(Gone(pidHelper)) << "the helper outlived the worker's keeper";
    }
    struct stat st;
    EXPECT_NE(stat(g_endedByItself.c_str(), &st), 0) << "the helper ended by itself";
    if (!Gone(pidHelper))
        kill(pidHelper, SIGKILL);
    unlink(g_endedByItself.c_str());
    rmdir(szDir);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperOfAWorker,
                         ::testing::Values(HelperCase{"ASetsidHelper", nullptr},
                                           HelperCase{"ANameHoldingAParenthesis", "x) S 1 1 1"}),
                         [](const ::testing::TestParamInfo<HelperCase>& info) {
                             return std::string(info.param.szId);
                         });

// A worker that says each of its descriptors and what it is, as /proc reads
// it ("3=socket:[1234]"), then serves until it is stopped.
void ServeDescriptors(int fd)
{
    Message message;
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr)
        return;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9' ||
            atoi(pEntry->d_name) == dirfd(pDir))
            continue;
        char szTarget[256];
        std::string path = std::string("/proc/self/fd/") + pEntry->d_name;
        ssize_t cch = readlink(path.c_str(), szTarget, sizeof(szTarget) - 1);
        szTarget[cch > 0 ? cch : 0] = '\0';
        message.push_back(std::string(pEntry->d_name) + "=" + szTarget);
    }
    closedir(pDir);
    WriteMessage(fd, message);
    while (ReadMessage(fd, message)) {
    }
}

// A worker holds /dev/null on its standard streams and its socket to the
// main process, and nothing else: neither what the main process was given
// (a file open without close-on-exec) nor its keeper's control socket.
TEST(Keeper, AWorkerHoldsItsSocketAndDevNullAlone)
{
    int fdGiven = open("/dev/zero", O_RDONLY);  // inherited by any child
    ASSERT_GE(fdGiven, 0);
    Worker worker(ServeDescriptors);
    ASSERT_TRUE(worker.Start());
    Message message;
    ASSERT_EQ(worker.Receive(message, kNoDeadline), Worker::Result::Received);
    worker.Stop();
    close(fdGiven);
    std::map<int, std::string> held;
    for (const std::string& field : message) {
        size_t iEquals = field.find('=');
        ASSERT_NE(iEquals, std::string::npos) << field;
        held[atoi(field.c_str())] = field.substr(iEquals + 1);
    }
    std::string all;
    for (const auto& entry : held)
        all += std::to_string(entry.first) + "=" + entry.second + " ";
    ASSERT_EQ(held.size(), 4u) << all;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        EXPECT_EQ(held[fd], "/dev/null") << all;
    auto iSocket = held.upper_bound(STDERR_FILENO);
    ASSERT_NE(iSocket, held.end()) << all;
    EXPECT_EQ(iSocket->second.rfind("socket:", 0), 0u) << all;
}

// A worker that says its own number and its keeper's, then serves until it
// is stopped.
void ServeNumbers(int fd)
{
    WriteMessage(fd, {std::to_string(getpid()), std::to_string(getppid())});
    Message request;
    while (ReadMessage(fd, request)) {
    }
}

// A keeper that is killed (nothing of it runs to end what is below it) takes
// its worker with it: the worker's socket ends, and the worker is gone.
TEST(Keeper, AWorkerEndsWithItsKeeper)
{
    Worker worker(ServeNumbers);
    ASSERT_TRUE(worker.Start());
    Message message;
    ASSERT_EQ(worker.Receive(message, kNoDeadline), Worker::Result::Received);
    ASSERT_EQ(message.size(), 2u);
    pid_t pidWorker = static_cast<pid_t>(atoi(message[0].c_str()));
    pid_t pidKeeper = static_cast<pid_t>(atoi(message[1].c_str()));
    ASSERT_GT(pidWorker, 0);
    ASSERT_GT(pidKeeper, 0);
    ASSERT_NE(pidKeeper, getpid());
    ASSERT_EQ(kill(pidKeeper, SIGKILL), 0);
    // The bound is for a worker that does not end: the test then fails
    // instead of waiting for it.
    EXPECT_EQ(worker.Receive(message, MonotonicSeconds() + 60), Worker::Result::Ended);
    EXPECT_TRUE(Gone(pidWorker));
    if (!Gone(pidWorker))
        kill(pidWorker, SIGKILL);
}

}  // namespace
