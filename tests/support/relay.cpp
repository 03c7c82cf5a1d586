// A relay of a local socket, in a process of its own: a process a
// connection, copying both ways until either side closes.
// SPDX-License-Identifier: MIT
#include "relay.h"

#include "process.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

bool Address(const std::string& path, sockaddr_un& addr)
{
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// Copies what one side says to the other, both ways, until one closes; the
// server's first answer `cSecondsHeld` late.
[[noreturn]] void Relay(int fdClient, const std::string& target, double cSecondsHeld)
{
    sockaddr_un addr;
    int fdServer = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fdServer < 0 || !Address(target, addr) ||
        connect(fdServer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        _exit(1);
    pollfd fds[2] = {{fdClient, POLLIN, 0}, {fdServer, POLLIN, 0}};
    bool fAnswered = false;
    char buf[65536];
    while (poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].revents == 0)
                continue;
            ssize_t cb = read(fds[i].fd, buf, sizeof(buf));
            if (cb <= 0)
                _exit(0);
            if (i == 1 && !fAnswered) {
                fAnswered = true;
                struct timespec ts = {time_t(cSecondsHeld),
                                      long((cSecondsHeld - time_t(cSecondsHeld)) * 1e9)};
                while (nanosleep(&ts, &ts) != 0) {
                }
            }
            for (ssize_t cbDone = 0; cbDone < cb;) {
                ssize_t cbWritten = write(fds[1 - i].fd, buf + cbDone, size_t(cb - cbDone));
                if (cbWritten <= 0)
                    _exit(0);
                cbDone += cbWritten;
            }
        }
    }
    _exit(0);
}

}  // namespace

SocketRelay::SocketRelay(const std::string& target, double cSecondsHeld)
    : m_cSecondsHeld(cSecondsHeld)
{
    char szDir[] = "/tmp/lsmedia-relay-XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        return;
    m_dir = szDir;
    m_path = m_dir + "/native";
    sockaddr_un addr;
    int fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fdListen < 0 || !Address(m_path, addr) ||
        bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fdListen, 16) != 0) {
        if (fdListen >= 0)
            close(fdListen);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // Its connections' processes end with it: one process group. It
        // holds nothing of the test's but its socket: a descriptor of the
        // test's that it kept open (a worker's, say) would never close.
        setpgid(0, 0);
        if (dup2(fdListen, 3) != 3)
            _exit(1);
        fdListen = 3;
        close_range(4, ~0u, 0);
        signal(SIGCHLD, SIG_IGN);
        while (true) {
            int fd = accept(fdListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            if (fork() == 0) {
                close(fdListen);
                Relay(fd, target, m_cSecondsHeld);
            }
            close(fd);
        }
    }
    close(fdListen);
    if (m_pid > 0)
        setpgid(m_pid, m_pid);
}

SocketRelay::~SocketRelay()
{
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty())
        RunDetached({"rm", "-rf", m_dir});
}
