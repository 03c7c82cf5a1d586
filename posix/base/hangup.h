// The controlling terminal's hang-up (its window closed, the ssh link gone):
// how it is told, and what a SIGHUP does to the run. Nobody is left to see
// a box once the terminal has gone, and the listing, to a file or a pipe, is
// still to be written whole: the SIGHUP that the kernel then sends to the
// session's leader, and that an interactive shell passes on to its jobs,
// ends the boxes, not the run. Sent while the terminal is still there
// (`kill -HUP`), it ends the run as ever. The terminal box has a handler of
// its own while it is up (msgbox/ttysession.cpp) that keeps to the same rule.
// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

// Whether the terminal open on `fd` has hung up. Async-signal-safe.
bool TerminalHungUp(int fd);

// Whether the process's controlling terminal has gone: the hang-up has
// taken it from the session, or it is still open and hung up. A process
// that had none to start with is not asked. Async-signal-safe.
bool ControllingTerminalGone();

// In the main process, as the run starts: from then on a SIGHUP ends the
// run only while the controlling terminal is there. A process without one,
// or one that ignores or handles SIGHUP itself (nohup), is left as it is.
void OutliveTheTerminal();

// Whether `sa` is the handler that OutliveTheTerminal installed: the box's
// own goes over it as over the default, and puts it back.
bool IsOutlivingHandler(const struct sigaction& sa);

// Ends or stops the process as `sig` does by default, from a handler of
// `sig` (where it is blocked). Async-signal-safe.
void RaiseAtItsDefault(int sig);
