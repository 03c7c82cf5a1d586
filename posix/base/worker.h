// Worker processes: code that lsmedia does not trust (GStreamer's plugins and
// providers, GTK, the sound servers' client libraries) runs in a process of
// its own, forked from the single-threaded main process, with /dev/null for
// its standard streams. It answers over a socket in messages; the main process
// waits for each answer until a deadline, and a worker that misses it is
// killed. Whatever the worker does (hang, crash, exit, write to fd 1 or 2,
// change its locale) stays in the worker.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A message: a list of fields, each any bytes.
typedef std::vector<std::string> Message;

// The worker's side: blocking reads and writes of whole messages on the
// worker's descriptor. False once the main process has gone (or on a failure).
bool ReadMessage(int fd, Message& message);
bool WriteMessage(int fd, const Message& message);

// The monotonic clock, in seconds.
double MonotonicSeconds();

class Worker {
public:
    // What the worker runs, in its own process, given its end of the socket.
    // When it returns, the worker ends.
    typedef void (*ServeFn)(int fd);

    explicit Worker(ServeFn pfnServe) : m_pfnServe(pfnServe) {}
    ~Worker() { Stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Forks the worker if it is not running; whether it is.
    bool Start();
    bool Running() const { return m_pid > 0; }
    // Kills the worker and everything in its process group, and reaps it.
    void Stop();

    // Sends a message; false (and the worker stopped) if it has gone.
    bool Send(const Message& message);

    enum class Result { Received, TimedOut, Ended };
    // Waits for the next message until `tDeadline` (MonotonicSeconds). On
    // TimedOut the worker is still running: the caller decides whether to stop
    // it. On Ended the worker has gone (crashed, exited) and is reaped.
    Result Receive(Message& message, double tDeadline);

private:
    ServeFn m_pfnServe;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_pending;  // bytes read beyond the last whole message
};

// Tests: stops every worker, so that the next request forks a fresh one that
// sees what the test has set up in its own process since.
void StandInStopWorkers();
