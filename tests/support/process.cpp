// Running programs for the tests: detached, into a slow pipe, or on a
// pseudo-terminal.
// SPDX-License-Identifier: MIT
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

namespace {

// Every process, by number: its parent and its name.
struct ProcessEntry {
    pid_t pidParent;
    std::string comm;
};
// Reads /proc/<pid>/stat for each numbered folder. A process that ends between the listing and the
// read gives no usable text, fails the parse below and is left out, as are zombies. The map is
// empty when /proc cannot be opened.
std::map<pid_t, ProcessEntry> Processes()
{
    std::map<pid_t, ProcessEntry> processes;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return processes;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t iOpen = stat.find('(');
        // The name may itself hold spaces and parentheses, so the last ')' ends it: "42 (a) b) S
        // 7" gives the name "a) b", the state S and the parent 7.
        size_t iClose = stat.rfind(')');
        char chState = 0;
        int nParent = 0;
        if (iOpen == std::string::npos || iClose == std::string::npos ||
            sscanf(stat.c_str() + iClose + 1, " %c %d", &chState, &nParent) != 2 || chState == 'Z')
            continue;
        processes[atoi(pEntry->d_name)] =
            ProcessEntry{nParent, stat.substr(iOpen + 1, iClose - iOpen - 1)};
    }
    closedir(pDir);
    return processes;
}

// The processes below the test's own, with their names.
std::map<pid_t, std::string> Descendants()
{
    std::map<pid_t, ProcessEntry> processes = Processes();
    std::map<pid_t, std::string> below;
    for (const auto& entry : processes) {
        // Climbs from parent to parent until it meets the test, the top, or a parent that is not
        // in the snapshot. With the test as 100, a shell 200 below it and a sleep 300 below that,
        // 300 climbs over 200 to 100 and is listed. The test itself is not, since its climb starts
        // at its own parent.
        for (pid_t pid = entry.second.pidParent; pid > 1;) {
            if (pid == getpid()) {
                below[entry.first] = entry.second.comm;
                break;
            }
            auto it = processes.find(pid);
            if (it == processes.end())
                break;
            pid = it->second.pidParent;
        }
    }
    return below;
}

// The monotonic clock keeps a deadline right when the system's time is set meanwhile.
long long NowMillis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sets one field and leaves the other at its default: exit status 0 gives nExit 0 and nSignal 0,
// death by SIGKILL gives nExit -1 and nSignal 9.
void Decode(int status, ProcessResult& result)
{
    if (WIFEXITED(status))
        result.nExit = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.nSignal = WTERMSIG(status);
}

}  // namespace

// The program gets no display unless the test gives it one: a desktop that
// runs the tests sees no windows of theirs.
void ExecWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    // Taken out before `env` is applied, so that an entry there can still put a display back.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const std::string& entry : env) {
        // Entries apply in order, so a later one for the same name wins. putenv keeps the pointer
        // it is given, hence the copy, which has to last until the exec.
        if (entry.find('=') == std::string::npos)
            unsetenv(entry.c_str());
        else
            putenv(strdup(entry.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when the exec failed; 127 is also the shell's status for a command not found. _exit
    // keeps the forked copy of the test from running its exit handlers and flushing its buffers a
    // second time.
    _exit(127);
}

// Polls both pipes together, so that the program cannot block on one full pipe while the test
// waits on the other. Reading ends when both have closed, which takes every process holding their
// write ends, background children included. If the pipes cannot be made, the default result comes
// back, with nExit -1.
ProcessResult RunDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          int cSecondsLimit)
{
    ProcessResult result;
    int fdOut[2], fdErr[2];
    if (pipe2(fdOut, O_CLOEXEC) != 0 || pipe2(fdErr, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        // The new session also makes the child the leader of a group with its own number, which is
        // what kill(-pid) below relies on to reach its helpers too.
        setsid();
        EndWithTheTest();
        int fdNull = open("/dev/null", O_RDONLY);
        dup2(fdNull, 0);
        dup2(fdOut[1], 1);
        dup2(fdErr[1], 2);
        ExecWithEnv(argv, env);
    }
    // While the test held these write ends itself, its reads would never come to an end of file.
    close(fdOut[1]);
    close(fdErr[1]);
    long long tEnd = NowMillis() + cSecondsLimit * 1000LL;
    struct pollfd pfds[2] = {{fdOut[0], POLLIN, 0}, {fdErr[0], POLLIN, 0}};
    std::string* rgOut[2] = {&result.out, &result.err};
    int cOpen = 2;
    while (cOpen > 0) {
        long long tLeft = tEnd - NowMillis();
        if (tLeft <= 0) {
            result.fTimedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(pfds, 2, static_cast<int>(tLeft)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            // poll passes over an entry whose descriptor is -1. A closed pipe may report POLLHUP
            // without POLLIN, so any event leads to the read, which then returns 0 and closes the
            // entry.
            if (pfds[i].fd < 0 || pfds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(pfds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                rgOut[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(pfds[i].fd);
                pfds[i].fd = -1;
                cOpen--;
            }
        }
    }
    for (auto& pfd : pfds) {
        if (pfd.fd >= 0)
            close(pfd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Decode(status, result);
    return result;
}

// The kernel clears this setting on fork and keeps it over an ordinary exec, so each child calls
// it for itself before its exec. The signal comes when the thread that forked ends, so that thread
// has to last as long as the child is needed.
void EndWithTheTest()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void RedirectToLog(const std::string& logPath)
{
    int fdNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fdLog = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fdNull >= 0)
        dup2(fdNull, 0);
    // Output and errors share one open file and so one offset: neither overwrites the other. The
    // copies that dup2 makes lack O_CLOEXEC and stay open over the exec.
    if (fdLog >= 0) {
        dup2(fdLog, 1);
        dup2(fdLog, 2);
    }
}

ProcessResult RunIntoSlowPipe(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, int cbPipe, size_t cbRead,
                              int cMillisPause)
{
    ProcessResult result;
    int fdOut[2];
    if (pipe2(fdOut, O_CLOEXEC) != 0)
        return result;
    // The kernel rounds the size up to whole pages: with pages of 4096 bytes, a request for 1000
    // gives 4096.
    fcntl(fdOut[1], F_SETPIPE_SZ, cbPipe);
    // The flag belongs to the open pipe end, which fork and dup2 share, so the program finds its
    // standard output non-blocking and gets EAGAIN when it is full. The read end keeps blocking,
    // as the loop below needs.
    fcntl(fdOut[1], F_SETFL, fcntl(fdOut[1], F_GETFL) | O_NONBLOCK);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        EndWithTheTest();
        int fdNull = open("/dev/null", O_RDWR);
        dup2(fdNull, 0);
        dup2(fdOut[1], 1);
        dup2(fdNull, 2);
        ExecWithEnv(argv, env);
    }
    close(fdOut[1]);
    std::vector<char> buf(cbRead);
    // The pause before each read lets the pipe fill: 1024 bytes every 10 ms drain at most about
    // 100 KB a second. `cbRead` must be above 0, since a read of no bytes returns 0 and ends the
    // loop.
    while (true) {
        usleep(static_cast<useconds_t>(cMillisPause) * 1000);
        ssize_t n = read(fdOut[0], buf.data(), buf.size());
        if (n <= 0)
            break;
        result.out.append(buf.data(), static_cast<size_t>(n));
    }
    close(fdOut[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Decode(status, result);
    return result;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& stdoutPath)
{
    // The settings a new terminal has, taken before the program can change
    // them, and given to its terminal.
    memset(&m_initial, 0, sizeof(m_initial));
    int fdMaster, fdSlave;
    if (openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(fdSlave, &m_initial);
        close(fdSlave);
        close(fdMaster);
    }
    struct winsize ws = {24, 80, 0, 0};
    // forkpty gives the child a session of its own with this as its controlling terminal, so no
    // setsid() is needed, and m_pid is its group's number as well.
    m_pid = forkpty(&m_fdMaster, nullptr, &m_initial, &ws);
    if (m_pid == 0) {
        EndWithTheTest();
        if (!stdoutPath.empty()) {
            int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            close(fd);
        }
        std::vector<std::string> withTerm = {"TERM=xterm-256color"};
        // The caller's entries come after the default, so "TERM=dumb" replaces it and a bare
        // "TERM" removes it.
        withTerm.insert(withTerm.end(), env.begin(), env.end());
        ExecWithEnv(argv, withTerm);
    }
}

PtyProcess::~PtyProcess()
{
    // Once reaped, the number may belong to another process and must not be signalled.
    if (m_pid > 0 && !m_fReaped) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    if (m_fdMaster >= 0)
        close(m_fdMaster);
}

// False means that nothing came in time, that the terminal has closed or that the read failed;
// callers cannot tell which. After HangUp the descriptor is -1, which poll ignores, so the call
// just lasts its time.
bool PtyProcess::ReadSome(int cMillis)
{
    struct pollfd pfd = {m_fdMaster, POLLIN, 0};
    if (poll(&pfd, 1, cMillis) <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(m_fdMaster, buf, sizeof(buf));
    if (n <= 0)
        return false;
    m_screen.append(buf, static_cast<size_t>(n));
    return true;
}

// Counts overlapping matches too, as the search moves on by one character: "aa" is found twice in
// "aaa".
size_t PtyProcess::Count(const std::string& needle) const
{
    size_t c = 0;
    for (size_t i = m_screen.find(needle); i != std::string::npos; i = m_screen.find(needle, i + 1))
        c++;
    return c;
}

// Looks at what was read earlier before it reads more, so text already seen counts at once. To
// wait for a second appearance, ask for `cTimes` 2.
bool PtyProcess::WaitFor(const std::string& needle, int cMillisLimit, size_t cTimes)
{
    long long tEnd = NowMillis() + cMillisLimit;
    while (Count(needle) < cTimes) {
        long long tLeft = tEnd - NowMillis();
        if (tLeft <= 0)
            return false;
        ReadSome(static_cast<int>(std::min<long long>(tLeft, 100)));
    }
    return true;
}

// True when nothing arrived. It reads for the whole time even after the first output, and what
// came is kept in m_screen.
bool PtyProcess::Quiet(int cMillis)
{
    long long tEnd = NowMillis() + cMillis;
    bool fAny = false;
    for (long long tLeft; (tLeft = tEnd - NowMillis()) > 0;)
        fAny |= ReadSome(static_cast<int>(tLeft));
    return !fAny;
}

// The keys pass through the terminal as if typed: in its usual mode "\x03" becomes an interrupt,
// and input is echoed into what the test reads.
void PtyProcess::Type(const std::string& keys)
{
    if (write(m_fdMaster, keys.data(), keys.size()) < 0)
        return;
}

// Counts over all that was read since the start, so it relies on each box drawing "[ OK ]" once
// and leaving the alternate screen once. For a single box, the first count of 1 exceeds 0, Enter
// is sent, one leaving sequence is awaited, and the program's end then returns 1.
size_t PtyProcess::DismissBoxes(const std::function<void(size_t)>& onBox)
{
    size_t cBoxes = 0;
    while (true) {
        // The next box, or the end of the run.
        while (Alive() && Count("[ OK ]") <= cBoxes)
            ReadSome(20);
        if (Count("[ OK ]") <= cBoxes)
            return cBoxes;
        cBoxes++;
        if (onBox)
            onBox(cBoxes);
        Type("\r");
        // Gone from the screen before the next one is looked for.
        while (Alive() && Count("\x1b[?1049l") < cBoxes)
            ReadSome(20);
    }
}

// Reaps the program when it finds it ended. The status can be had just once, so it is kept in
// m_status for Wait.
bool PtyProcess::Alive()
{
    if (m_fReaped)
        return false;
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_fReaped = true;
    return !m_fReaped;
}

ProcessResult PtyProcess::Wait(int cSecondsLimit)
{
    ProcessResult result;
    long long tEnd = NowMillis() + cSecondsLimit * 1000LL;
    while (Alive()) {
        if (NowMillis() > tEnd) {
            result.fTimedOut = true;
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_fReaped = true;
            break;
        }
        // Reading goes on while waiting, as a program whose terminal buffer is full would block
        // and not end.
        ReadSome(50);
    }
    // Takes what was written just before the end and is still in the terminal's buffer.
    while (ReadSome(0)) {
    }
    Decode(m_status, result);
    // All the terminal's text since the start, not just that read here; `err` stays empty, as
    // errors go to the same terminal.
    result.out = m_screen;
    return result;
}

pid_t PtyProcess::ForegroundGroup() const
{
    return tcgetpgrp(m_fdMaster);
}

std::string PtyProcess::TtyName() const
{
    const char* sz = ptsname(m_fdMaster);
    return sz != nullptr ? sz : "";
}

void PtyProcess::Resize(int cColumns, int cRows)
{
    // The structure has rows first, the parameters columns first: Resize(100, 30) sets 30 rows and
    // 100 columns. The kernel tells the foreground group of a change with SIGWINCH.
    struct winsize ws = {static_cast<unsigned short>(cRows), static_cast<unsigned short>(cColumns),
                         0, 0};
    ioctl(m_fdMaster, TIOCSWINSZ, &ws);
}

void PtyProcess::HangUp()
{
    if (m_fdMaster >= 0)
        close(m_fdMaster);
    // Keeps the destructor from closing a number that may by then be another descriptor's.
    m_fdMaster = -1;
}

struct termios PtyProcess::Settings() const
{
    struct termios t;
    memset(&t, 0, sizeof(t));
    tcgetattr(m_fdMaster, &t);
    return t;
}

// Call it before anything is left behind: orphans made earlier have already gone to another
// parent.
void AdoptOrphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool NothingLeftRunning(std::string& left, int cSecondsLimit)
{
    long long tEnd = NowMillis() + cSecondsLimit * 1000LL;
    left.clear();
    while (true) {
        // Reaps any child of the test, whoever started it, so call this once the objects that wait
        // for their own programs are done with them.
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0 || (pid < 0 && errno == EINTR))
            continue;
        if (pid < 0)
            return true;  // no child, and so nothing below
        if (NowMillis() > tEnd)
            break;
        usleep(10000);
    }
    for (const auto& entry : Descendants()) {
        left += std::to_string(entry.first) + " " + entry.second + "\n";
        // A process that leads no group is not reached by the first call, so it is also killed by
        // its own number.
        kill(-entry.first, SIGKILL);
        kill(entry.first, SIGKILL);
    }
    // Orphans become the test's children as their parents die, so this goes on until there is no
    // child left to wait for.
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    return false;
}

size_t DescendantsNamed(const std::string& comm)
{
    size_t c = 0;
    // The kernel keeps 15 characters of a name, so "pulseaudio-server" is looked for as
    // "pulseaudio-serv".
    for (const auto& entry : Descendants())
        c += entry.second == comm.substr(0, 15) ? 1 : 0;
    return c;
}

TempFolder::TempFolder(const std::string& tag)
{
    std::string pattern = "/tmp/lsmedia-" + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer. If it
    // fails, Dir() is empty and the destructor removes nothing.
    std::vector<char> szDir(pattern.begin(), pattern.end());
    szDir.push_back('\0');
    if (mkdtemp(szDir.data()) != nullptr)
        m_dir = szDir.data();
}

TempFolder::~TempFolder()
{
    if (!m_dir.empty())
        RunDetached({"rm", "-rf", m_dir});
}
