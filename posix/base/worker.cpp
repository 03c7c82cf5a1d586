// Worker processes and their keepers (worker.h).
// SPDX-License-Identifier: MIT
#include "worker.h"

#include "confinement.h"
#include "hangup.h"
#include "nowhere.h"
#include "procstat.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

// How much address space a worker may take beyond what it was forked with
// (where a sanitizer's reservations are already counted): GStreamer with its
// device providers loaded, or GTK, maps a few hundred MiB. A library that runs
// away (GStreamer reading a registry on /dev/zero to its end) has its
// allocations fail there, instead of taking the machine's memory. Each
// thread's heap reserves 64 MiB of address space, and each one that a thread
// starts costs the run's memory its first pages, so a worker keeps to two
// heaps (kWorkerHeaps), however many threads it runs: its threads (the
// providers' probes, the loading of their libraries) are few and brief.
const size_t kWorkerAddressSpace = size_t(2) << 30;
const int kWorkerHeaps = 2;

// How long a worker that is stopped has to end by itself, once its socket
// has closed, before its keeper kills it.
const double kWorkerGraceSeconds = 0.1;

// How long the main process waits for a keeper to have ended everything
// below it, beyond the worker's moment: a keeper takes milliseconds. One that
// has not ended by then (stopped by a signal) is killed, and the main
// process ends what was below it (EndWhatCameUp).
const double kKeeperSeconds = 3.0;
// How long the main process spends ending what came up to it.
const double kCameUpSeconds = 10.0;

// The workers alive, so that tests can stop them all and the main process
// ends them all as it leaves.
std::vector<Worker*>& LiveWorkers()
{
    static std::vector<Worker*>* s_pWorkers = new std::vector<Worker*>;
    return *s_pWorkers;
}
std::vector<int>& KeptDescriptors()
{
    static std::vector<int>* s_pKept = new std::vector<int>;
    return *s_pKept;
}

// The processes whose parent is `pid`, from /proc; false without it.
bool ChildrenOf(pid_t pid, std::vector<pid_t>& children)
{
    children.clear();
    std::vector<pid_t> pids;
    if (!ListProcesses(pids))
        return false;
    for (pid_t pidListed : pids) {
        ProcessStat stat;
        if (ReadProcessStat(std::to_string(pidListed).c_str(), stat) && stat.pidParent == pid)
            children.push_back(pidListed);
    }
    return true;
}

// Closes every descriptor but those of `keep` (sorted) and the standard
// streams.
void CloseAllBut(std::vector<int> keep)
{
    keep.push_back(INT_MAX);
    std::sort(keep.begin(), keep.end());
    int fdFrom = STDERR_FILENO + 1;
    bool fClosed = true;
    for (int fdKept : keep) {
        if (fdKept < fdFrom)
            continue;
        if (fdKept > fdFrom &&
            syscall(SYS_close_range, unsigned(fdFrom), unsigned(fdKept - 1), 0u) != 0)
            fClosed = false;
        if (fdKept == INT_MAX)
            break;
        fdFrom = fdKept + 1;
    }
    if (fClosed)
        return;
    // A kernel without close_range: the descriptors that are open.
    std::vector<int> open;
    if (!ListOpenDescriptors(open)) {
        for (int fd = 0; fd < 65536; fd++)
            open.push_back(fd);
    }
    for (int fd : open) {
        if (fd > STDERR_FILENO && !std::binary_search(keep.begin(), keep.end(), fd))
            close(fd);
    }
}

// The worker's address space, bounded (kWorkerAddressSpace). Where its size
// cannot be read, the limit stays as it was.
void BoundAddressSpace()
{
    FILE* pStatm = fopen("/proc/self/statm", "re");
    if (pStatm == nullptr)
        return;
    unsigned long cPages = 0;
    bool fRead = fscanf(pStatm, "%lu", &cPages) == 1;
    fclose(pStatm);
    if (!fRead)
        return;
    rlim_t cbLimit = rlim_t(cPages) * rlim_t(sysconf(_SC_PAGESIZE)) + kWorkerAddressSpace;
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) == 0 && (rl.rlim_cur == RLIM_INFINITY || cbLimit < rl.rlim_cur)) {
        rl.rlim_cur = cbLimit;
        setrlimit(RLIMIT_AS, &rl);
    }
    mallopt(M_ARENA_MAX, kWorkerHeaps);
}

// A soft limit below the hard one costs the worker nothing: it takes the
// hard one, as a service does, for the descriptors and the processes its
// libraries open and start. Where that fails (a debugger's own limit), the
// limit stays as it was, as before.
void RaiseSoftLimits()
{
    for (int resource : {RLIMIT_NOFILE, RLIMIT_NPROC}) {
        struct rlimit rl;
        if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(resource, &rl);
        }
    }
}

// Kills every process below the keeper until none is left: the worker's
// group first, then, once the worker is reaped, each child with the group it
// leads; whatever they leave behind comes to the keeper (its subreaper) and
// goes the same way. A keeper with no child has nothing below it, so /proc is
// searched only when something outlived the worker's group.
void EndEverythingBelow(pid_t pidWorker)
{
    kill(-pidWorker, SIGKILL);
    kill(pidWorker, SIGKILL);
    // Its children are the keeper's once it is reaped.
    while (waitpid(pidWorker, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::vector<pid_t> children;
    while (true) {
        bool fReaped = false;
        pid_t pid;
        while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0 || (pid < 0 && errno == EINTR))
            fReaped = fReaped || pid > 0;
        if (pid < 0)
            return;  // nothing is left
        if (!ChildrenOf(getpid(), children))
            return;  // without /proc only the worker's group can be found
        for (pid_t pidChild : children) {
            kill(-pidChild, SIGKILL);
            kill(pidChild, SIGKILL);
        }
        if (!fReaped) {
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);  // an orphan on its way to the keeper
        }
    }
}

volatile sig_atomic_t g_fKeeperTold = 0;

void OnKeeperSignal(int sig)
{
    if (sig != SIGCHLD)
        g_fKeeperTold = 1;
}

// The keeper (see worker.h): starts the worker, tells the main process its
// number over `fdControl`, and ends everything below it once the worker has
// ended, the main process has closed `fdControl` (or ended), or it is asked
// to end by a signal. Never returns.
[[noreturn]] void RunKeeper(int fdSocket, int fdControl, Worker::ServeFn pfnServe,
                            Worker::ServeWithFn pfnServeWith, const void* pContext,
                            ProcessesAbove above)
{
    // Out of the terminal's reach: its Ctrl-C and hangup end lsmedia, and
    // the keeper ends what is below. Either step failing, the keeper ends at
    // once, before it starts the worker: the main process reads no worker's
    // number, and the worker's categories get their box. (setsid() fails
    // only for a process that leads a group, which a fresh child does not;
    // PR_SET_CHILD_SUBREAPER only before Linux 3.4.)
    if (setsid() < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        _exit(0);
    // Its own number, and the group it now leads, are above its worker.
    above.processes.push_back(getpid());
    above.groups.push_back(getpid());
    std::vector<int> keep = KeptDescriptors();
    keep.push_back(fdSocket);
    keep.push_back(fdControl);
    CloseAllBut(keep);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        PutDevNullOn(fd);  // or closed: better than the listing

    const int rgsig[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : rgsig)
        sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &old);
    struct sigaction rgsaOld[sizeof(rgsig) / sizeof(rgsig[0])];
    for (size_t i = 0; i < sizeof(rgsig) / sizeof(rgsig[0]); i++) {
        struct sigaction sa = {};
        sa.sa_handler = OnKeeperSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(rgsig[i], &sa, &rgsaOld[i]);
    }
    pid_t pidKeeper = getpid();
    pid_t pidWorker = fork();
    if (pidWorker == 0) {
        // The worker: ended with its keeper, in a session of its own, so
        // that it has no controlling terminal.
        // Each step checked: a worker that is not ended with its keeper, or
        // shares its session, or runs unconfined where it could be confined,
        // does not run (its categories get their box).
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pidKeeper)
            _exit(0);
        for (size_t i = 0; i < sizeof(rgsig) / sizeof(rgsig[0]); i++)
            sigaction(rgsig[i], &rgsaOld[i], nullptr);
        // The main process's own SIGHUP handler (hangup.h) asks after a
        // terminal that the worker does not have: its libraries get SIGHUP
        // at its default action, as the run itself was given it.
        struct sigaction saHangUp;
        if (sigaction(SIGHUP, nullptr, &saHangUp) == 0 && IsOutlivingHandler(saHangUp))
            signal(SIGHUP, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (setsid() < 0)
            _exit(0);
        close(fdControl);
        if (!ConfineWorker(above))
            _exit(0);
        RaiseSoftLimits();
        BoundAddressSpace();
        // A file-size limit makes writes fail instead of ending the worker.
        signal(SIGXFSZ, SIG_IGN);
        if (pfnServeWith != nullptr)
            pfnServeWith(fdSocket, pContext);
        else
            pfnServe(fdSocket);
        _exit(0);
    }
    close(fdSocket);
    if (pidWorker < 0 ||
        send(fdControl, &pidWorker, sizeof(pidWorker), MSG_NOSIGNAL) != sizeof(pidWorker)) {
        if (pidWorker > 0)
            EndEverythingBelow(pidWorker);
        _exit(0);
    }
    sigset_t waiting = old;
    for (int sig : rgsig)
        sigdelset(&waiting, sig);
    // Orphans that end on their own are reaped as they end; the worker's end
    // ends the rest. The worker is left unreaped until then, so that its
    // number, which names its group, is nobody else's.
    auto WorkerEnded = [pidWorker] {
        while (true) {
            siginfo_t info = {};
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
                return false;
            if (info.si_pid == pidWorker)
                return true;
            waitpid(info.si_pid, nullptr, 0);
        }
    };
    bool fWorkerEnded = false;
    while (!g_fKeeperTold && !fWorkerEnded) {
        struct pollfd pfd = {fdControl, POLLIN, 0};
        if (ppoll(&pfd, 1, nullptr, &waiting) > 0)
            break;  // closed: the main process stops the worker, or has ended
        fWorkerEnded = WorkerEnded();
    }
    // The worker's socket has closed as well: one that reads its requests
    // ends by itself at once (and a tool that watches it, a profiler, has
    // its report). It is given a moment for that before it is killed.
    double tGrace = MonotonicSeconds() + kWorkerGraceSeconds;
    while (!g_fKeeperTold && !fWorkerEnded && !(fWorkerEnded = WorkerEnded())) {
        double tLeft = tGrace - MonotonicSeconds();
        if (tLeft <= 0)
            break;
        struct timespec ts = {0, static_cast<long>(tLeft * 1e9)};
        ppoll(nullptr, 0, &ts, &waiting);  // until a child ends, or the moment is over
    }
    EndEverythingBelow(pidWorker);
    _exit(0);
}

// The main process ends every worker as it leaves, and waits until each
// keeper has ended what was below it: nothing outlives the run.
pid_t g_pidMain = -1;
void StopWorkersAtExit()
{
    // Not in a worker whose library calls exit(): its copy of the list names
    // the workers of the main process.
    if (getpid() == g_pidMain)
        StandInStopWorkers();
}

// In the main process, once, as it starts its first worker, before which
// nothing that it does not trust has run:
// - not dumpable: no process of the same user (a worker, or anything it
//   started) can trace it, read or write its memory or take its descriptors
//   (/proc/<pid>/fd, pidfd_getfd), and neither can one run as root without
//   CAP_SYS_PTRACE, which the workers drop. The keepers are forked from it and
//   inherit this, and so do the workers, until they exec another program. A
//   run without a worker keeps its core dumps.
// - the subreaper of last resort: what was below a keeper that was killed
//   before it ended it comes here, and is ended (EndWhatCameUp).
// Neither fails on a kernel since 3.4; where one does, the run goes on with
// what the keepers and the workers' filter hold.
void BecomeUntouchable()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

// Reaps the keeper `pid` (a child of this process) by `tDeadline`
// (MonotonicSeconds); one still running then is killed and reaped. Whether
// it ended by itself, having ended everything below it.
bool ReapKeeper(pid_t pid, double tDeadline)
{
    int fdPid = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    pid_t pidReaped;
    while ((pidReaped = waitpid(pid, &status, WNOHANG)) == 0) {
        double tLeft = tDeadline - MonotonicSeconds();
        if (tLeft <= 0) {
            // Unreaped, the number is still this keeper's.
            kill(pid, SIGKILL);
            while ((pidReaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            break;
        }
        if (fdPid >= 0) {
            struct pollfd pfd = {fdPid, POLLIN, 0};
            poll(&pfd, 1, static_cast<int>(std::min(tLeft, 1.0) * 1000) + 1);
        } else {
            struct timespec ts = {0, 10000000};  // before pidfds: looked at anew
            nanosleep(&ts, nullptr);
        }
    }
    if (fdPid >= 0)
        close(fdPid);
    return pidReaped == pid && WIFEXITED(status);
}

// Ends every child of the main process that is no live worker's keeper,
// with the group it leads, until none is left: what was below a keeper that
// did not end it, as the keeper would have (EndEverythingBelow). Each is an
// unreaped child, so its number is its own. Bounded by kCameUpSeconds (a
// process that the kernel holds does not end at once).
void EndWhatCameUp()
{
    double tDeadline = MonotonicSeconds() + kCameUpSeconds;
    std::vector<pid_t> children;
    while (ChildrenOf(getpid(), children) && MonotonicSeconds() < tDeadline) {
        bool fLeft = false;
        bool fReaped = false;
        for (pid_t pid : children) {
            bool fKeeper = false;
            for (const Worker* pWorker : LiveWorkers())
                fKeeper = fKeeper || pWorker->KeeperPid() == pid;
            if (fKeeper)
                continue;
            fLeft = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            fReaped = waitpid(pid, nullptr, WNOHANG) == pid || fReaped;
        }
        if (!fLeft)
            return;
        if (!fReaped) {
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);  // dying, or an orphan on its way here
        }
    }
}

}  // namespace

void KeepInWorkers(int fd)
{
    KeptDescriptors().push_back(fd);
}

bool Worker::Start()
{
    if (Running())
        return true;
    // Room for this one first: nothing may fail once it runs.
    LiveWorkers().reserve(LiveWorkers().size() + 1);
    if (g_pidMain != getpid()) {
        g_pidMain = getpid();
        atexit(StopWorkersAtExit);
        BecomeUntouchable();
    }
    ProcessesAbove above;
    above.processes.push_back(getpid());
    above.groups.push_back(getpgrp());
    for (const Worker* pWorker : LiveWorkers()) {
        above.processes.push_back(pWorker->m_pidKeeper);
        above.groups.push_back(pWorker->m_pidKeeper);
    }
    int rgfd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, rgfd) != 0)
        return false;
    int rgfdControl[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, rgfdControl) != 0) {
        close(rgfd[0]);
        close(rgfd[1]);
        return false;
    }
    // Each read then says which process sent what it read.
    int nOn = 1;
    bool fCredentials = setsockopt(rgfd[0], SOL_SOCKET, SO_PASSCRED, &nOn, sizeof(nOn)) == 0;
    pid_t pidKeeper = fork();
    if (pidKeeper == 0)
        RunKeeper(rgfd[1], rgfdControl[1], m_pfnServe, m_pfnServeWith, m_pContext, above);
    close(rgfd[1]);
    close(rgfdControl[1]);
    pid_t pidWorker = -1;
    ssize_t cb = -1;
    if (pidKeeper > 0) {
        // A keeper says its worker's number at once; one that does not
        // within its time (stopped) is given up.
        double tDeadline = MonotonicSeconds() + kKeeperSeconds;
        while (true) {
            double tLeft = tDeadline - MonotonicSeconds();
            struct pollfd pfd = {rgfdControl[0], POLLIN, 0};
            if (tLeft <= 0 || poll(&pfd, 1, static_cast<int>(tLeft * 1000) + 1) == 0)
                break;
            cb = read(rgfdControl[0], &pidWorker, sizeof(pidWorker));
            if (!(cb < 0 && (errno == EINTR || errno == EAGAIN)))
                break;
        }
    }
    if (cb != sizeof(pidWorker) || pidWorker <= 0) {
        close(rgfd[0]);
        close(rgfdControl[0]);
        if (pidKeeper > 0 && !ReapKeeper(pidKeeper, MonotonicSeconds() + kKeeperSeconds))
            EndWhatCameUp();
        return false;
    }
    m_pid = pidWorker;
    m_pidKeeper = pidKeeper;
    m_fd = rgfd[0];
    m_fdKeeper = rgfdControl[0];
    m_fCredentials = fCredentials;
    m_incoming.Clear();
    LiveWorkers().push_back(this);
    return true;
}

void Worker::BeginStop()
{
    if (!Running() || m_fdKeeper < 0)
        return;
    // The worker's requests end, and the keeper is told. Only the keeper,
    // which reaps the worker, may kill its group: here the number could be
    // another's by now.
    shutdown(m_fd, SHUT_RDWR);
    close(m_fdKeeper);
    m_fdKeeper = -1;
}

void Worker::Stop()
{
    if (!Running())
        return;
    BeginStop();
    pid_t pidKeeper = m_pidKeeper;
    close(m_fd);
    std::vector<Worker*>& workers = LiveWorkers();
    workers.erase(std::remove(workers.begin(), workers.end(), this), workers.end());
    // A keeper that did not end everything below it (killed, or stopped)
    // leaves it to the main process, its subreaper: this keeper is no
    // longer among the live ones that EndWhatCameUp leaves alone.
    if (!ReapKeeper(pidKeeper, MonotonicSeconds() + kWorkerGraceSeconds + kKeeperSeconds))
        EndWhatCameUp();
    m_pid = -1;
    m_pidKeeper = -1;
    m_fd = -1;
    m_fdKeeper = -1;
    m_incoming.Clear();
}

bool Worker::EndChildren()
{
    if (!Running())
        return false;
    // The worker reaps its own children, so a number read from /proc could
    // be another's by now. A pidfd holds one process: taken first, the
    // process it names is looked at again, and signalled only if it is still
    // the worker's. (Without pidfds, before Linux 5.3, none is killed: a
    // stuck scanner then costs GStreamer's start its box.)
    std::vector<pid_t> children;
    ChildrenOf(m_pid, children);
    bool fEnded = false;
    for (pid_t pid : children) {
        int fdPid = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fdPid < 0)
            continue;
        ProcessStat stat;
        std::string name = std::to_string(pid);
        if (ReadProcessStat(name.c_str(), stat) && stat.pidParent == m_pid &&
            syscall(SYS_pidfd_send_signal, fdPid, SIGKILL, nullptr, 0) == 0)
            fEnded = true;
        close(fdPid);
    }
    return fEnded;
}

bool Worker::Send(const Message& message)
{
    if (!Running())
        return false;
    // A worker that has gone is not stopped here: what it sent before it
    // went is still to be read, whichever came first, its exit or this send.
    return WriteMessage(m_fd, message);
}

Worker::Result Worker::Receive(Message& message, double tDeadline)
{
    if (!Running())
        return Result::Ended;
    // Only the worker's own process is heard: one it forked, answering too,
    // is not.
    Result result =
        ReadWhole(m_fd, m_incoming, tDeadline, m_fCredentials ? m_pid : kAnySender, message);
    if (result == Result::Ended)
        Stop();
    return result;
}

void StandInStopWorkers()
{
    std::vector<Worker*> workers = LiveWorkers();
    // Every keeper told first, so that they end what is below them side by
    // side.
    for (Worker* pWorker : workers)
        pWorker->BeginStop();
    for (Worker* pWorker : workers)
        pWorker->Stop();
}
