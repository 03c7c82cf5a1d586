// Worker processes: code that lsmedia does not trust (GStreamer's plugins and
// providers, GTK, the sound servers' client libraries) runs in a process of
// its own, forked from the single-threaded main process. It answers over a
// socket in messages (messages.h); the main process waits for each answer
// until a deadline, and a worker that misses it is killed. Whatever the
// worker does (hang, crash, exit, write to any descriptor or the terminal,
// change its locale, start processes, eat memory) stays in the worker:
// - it holds its socket and /dev/null (its standard streams) and no other
//   descriptor, in a session of its own without a controlling terminal;
// - its address space is bounded (kWorkerAddressSpace beyond what it was
//   forked with);
// - only bytes that the worker's own process sent are read as its answers:
//   a process it forked that writes to the socket is not heard;
// - between it and the main process runs its keeper, a process of lsmedia's
//   own code alone, which all of the worker's orphaned descendants come to
//   (PR_SET_CHILD_SUBREAPER). When the worker ends, when the main process
//   stops it and when the main process ends in any way (SIGKILL included),
//   the keeper kills the worker and every process below it, those that
//   left its session included, and ends. A keeper that does not (killed, or
//   stopped, by anything) costs nothing: the main process, the subreaper of
//   last resort, waits for it a bounded time, kills it, and ends what was
//   below it;
// - the main process and the keepers are not dumpable, and the worker runs
//   under a seccomp filter (confinement.h): nothing below it can trace them,
//   reach their memory or descriptors, or send them a signal.
// SPDX-License-Identifier: MIT
#pragma once

#include "messages.h"

#include <sys/types.h>

class Worker {
public:
    // What the worker runs, in its own process, given its end of the socket.
    // When it returns, the worker ends.
    typedef void (*ServeFn)(int fd);
    // The same, handed `pContext` as its owner gave it: the worker's copy of
    // what it points to, as it was when the worker was forked.
    typedef void (*ServeWithFn)(int fd, const void* pContext);

    explicit Worker(ServeFn pfnServe) : m_pfnServe(pfnServe) {}
    Worker(ServeWithFn pfnServe, const void* pContext)
        : m_pfnServeWith(pfnServe), m_pContext(pContext)
    {
    }
    ~Worker() { Stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Forks the worker if it is not running; whether it is.
    bool Start();
    bool Running() const { return m_pid > 0; }
    // Its keeper, while it runs; -1 otherwise.
    pid_t KeeperPid() const { return m_pidKeeper; }
    // Ends the worker and every process below it, and reaps them: its
    // requests end, and one that reads them ends by itself at once; one that
    // does not is killed a moment later, and so is all it left.
    void Stop();
    // Tells the keeper to end everything below it, without waiting: Stop()
    // then waits. So that several workers end side by side.
    void BeginStop();
    // Kills the processes that the worker itself started (a helper it waits
    // for that does not end); whether there was one.
    bool EndChildren();

    // Sends a message; false if it has gone. What it sent before it went is
    // still received, and then Receive says it has ended.
    bool Send(const Message& message);

    typedef ReadResult Result;
    // Waits for the next message until `tDeadline` (MonotonicSeconds). On
    // TimedOut the worker is still running: the caller decides whether to stop
    // it. On Ended the worker has gone (crashed, exited) and is reaped.
    Result Receive(Message& message, double tDeadline);

private:
    ServeFn m_pfnServe = nullptr;
    ServeWithFn m_pfnServeWith = nullptr;  // or this, with m_pContext
    const void* m_pContext = nullptr;
    pid_t m_pid = -1;        // the worker
    pid_t m_pidKeeper = -1;  // its keeper, the main process's child
    int m_fd = -1;
    int m_fdKeeper = -1;          // closed: the keeper ends everything below it
    bool m_fCredentials = false;  // each read says which process sent it
    Incoming m_incoming;          // what was read beyond the messages taken
};

// The descriptor of a sanitizer's reports, kept open in every worker.
void KeepInWorkers(int fd);

// Tests: stops every worker, so that the next request forks a fresh one that
// sees what the test has set up in its own process since.
void StandInStopWorkers();
