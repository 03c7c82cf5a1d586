// Worker processes and the messages they exchange with the main process.
// SPDX-License-Identifier: MIT
#include "worker.h"
#include "nowhere.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A message on the wire: the count of fields, then each field's length and
// bytes, all counts as 32-bit numbers in the machine's order (both ends are
// the same program).
const size_t kMaxField = 64u << 20;

void AppendCount(std::string& out, size_t n)
{
    uint32_t u = static_cast<uint32_t>(n);
    out.append(reinterpret_cast<const char*>(&u), sizeof(u));
}

// Whether `bytes` begins with a whole message; if so sets it and `cb`.
// A malformed one ends the exchange (`fBad`).
bool ParseMessage(const std::string& bytes, Message& message, size_t& cb, bool& fBad)
{
    fBad = false;
    size_t i = 0;
    // The next count, if it has arrived; one beyond the limit is malformed.
    auto Count = [&](uint32_t& u) {
        if (bytes.size() - i < sizeof(u))
            return false;
        memcpy(&u, bytes.data() + i, sizeof(u));
        i += sizeof(u);
        fBad = u > kMaxField;
        return !fBad;
    };
    uint32_t cFields;
    if (!Count(cFields))
        return false;
    Message parsed;
    for (uint32_t k = 0; k < cFields; k++) {
        uint32_t cbField;
        if (!Count(cbField))
            return false;
        if (bytes.size() - i < cbField)
            return false;
        parsed.emplace_back(bytes, i, cbField);
        i += cbField;
    }
    message = std::move(parsed);
    cb = i;
    return true;
}

// The workers alive, so that a new one closes the others' sockets (or a dead
// worker would not be seen to end) and tests can stop them all.
std::vector<Worker*>& LiveWorkers()
{
    static std::vector<Worker*>* s_pWorkers = new std::vector<Worker*>;
    return *s_pWorkers;
}
std::vector<int>& WorkerSockets()
{
    static std::vector<int>* s_pSockets = new std::vector<int>;
    return *s_pSockets;
}

// The standard streams of a worker: nothing it reads or writes there reaches
// the user.
void DetachStandardStreams()
{
    for (int fd = 0; fd <= 2; fd++)
        PutNowhereOn(fd);  // or closed: better than the listing
}

}  // namespace

double MonotonicSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool WriteMessage(int fd, const Message& message)
{
    std::string bytes;
    AppendCount(bytes, message.size());
    for (const std::string& field : message) {
        AppendCount(bytes, field.size());
        bytes += field;
    }
    size_t iDone = 0;
    while (iDone < bytes.size()) {
        ssize_t cb = send(fd, bytes.data() + iDone, bytes.size() - iDone, MSG_NOSIGNAL);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return false;
        iDone += static_cast<size_t>(cb);
    }
    return true;
}

bool ReadMessage(int fd, Message& message)
{
    // The main process may send several requests at once: what was read
    // beyond one message waits for the next call. A worker reads one
    // descriptor (and a process forked from it reads its own).
    static std::string* s_pBytes = new std::string;
    static int s_fd = -1;
    static pid_t s_pid = -1;
    std::string& bytes = *s_pBytes;
    if (fd != s_fd || getpid() != s_pid) {
        bytes.clear();
        s_fd = fd;
        s_pid = getpid();
    }
    while (true) {
        size_t cb = 0;
        bool fBad = false;
        if (ParseMessage(bytes, message, cb, fBad)) {
            bytes.erase(0, cb);
            return true;
        }
        if (fBad)
            return false;
        char buffer[4096];
        bytes.reserve(bytes.size() + sizeof(buffer));  // what is read is never lost
        ssize_t cbRead = read(fd, buffer, sizeof(buffer));
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead <= 0)
            return false;
        bytes.append(buffer, static_cast<size_t>(cbRead));
    }
}

bool Worker::Start()
{
    if (Running())
        return true;
    // Room for this one first: nothing may fail once it runs.
    WorkerSockets().reserve(WorkerSockets().size() + 1);
    LiveWorkers().reserve(LiveWorkers().size() + 1);
    int rgfd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, rgfd) != 0)
        return false;
    pid_t pidParent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(rgfd[0]);
        close(rgfd[1]);
        return false;
    }
    if (pid == 0) {
        // The worker: ended with the main process, in a process group of its
        // own so that whatever it starts ends with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != pidParent)
            _exit(0);
        setpgid(0, 0);
        close(rgfd[0]);
        for (int fd : WorkerSockets())
            close(fd);
        DetachStandardStreams();
        // A file-size limit makes writes fail instead of ending the worker.
        signal(SIGXFSZ, SIG_IGN);
        m_pfnServe(rgfd[1]);
        _exit(0);
    }
    close(rgfd[1]);
    m_pid = pid;
    m_fd = rgfd[0];
    m_pending.clear();
    WorkerSockets().push_back(m_fd);
    LiveWorkers().push_back(this);
    return true;
}

void Worker::Stop()
{
    if (!Running())
        return;
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(m_fd);
    std::vector<int>& sockets = WorkerSockets();
    sockets.erase(std::remove(sockets.begin(), sockets.end(), m_fd), sockets.end());
    std::vector<Worker*>& workers = LiveWorkers();
    workers.erase(std::remove(workers.begin(), workers.end(), this), workers.end());
    m_pid = -1;
    m_fd = -1;
    m_pending.clear();
}

bool Worker::Send(const Message& message)
{
    if (!Running())
        return false;
    if (WriteMessage(m_fd, message))
        return true;
    Stop();
    return false;
}

Worker::Result Worker::Receive(Message& message, double tDeadline)
{
    if (!Running())
        return Result::Ended;
    while (true) {
        size_t cb = 0;
        bool fBad = false;
        if (ParseMessage(m_pending, message, cb, fBad)) {
            m_pending.erase(0, cb);
            return Result::Received;
        }
        if (fBad) {
            Stop();
            return Result::Ended;
        }
        double tLeft = tDeadline - MonotonicSeconds();
        if (tLeft <= 0)
            return Result::TimedOut;
        struct pollfd pfd = {m_fd, POLLIN, 0};
        int nReady = poll(&pfd, 1, static_cast<int>(tLeft * 1000) + 1);
        if (nReady < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                continue;
            Stop();
            return Result::Ended;
        }
        if (nReady == 0)
            continue;  // the deadline is looked at again above
        char buffer[65536];
        // Room first: bytes read and then lost to a failed allocation would
        // put every later message out of step.
        m_pending.reserve(m_pending.size() + sizeof(buffer));
        ssize_t cbRead = read(m_fd, buffer, sizeof(buffer));
        if (cbRead < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (cbRead <= 0) {
            Stop();
            return Result::Ended;
        }
        m_pending.append(buffer, static_cast<size_t>(cbRead));
    }
}

void StandInStopWorkers()
{
    std::vector<Worker*> workers = LiveWorkers();
    for (Worker* pWorker : workers)
        pWorker->Stop();
}
