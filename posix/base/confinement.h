// What the kernel holds a worker to, so that nothing below lsmedia reaches
// above its worker: the processes of lsmedia's own code above it (the main
// process and the keepers) cannot be traced, read, written, robbed of a
// descriptor or sent a signal by the worker or anything it starts.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <vector>

// The processes above a worker, as it is started: the main process and the
// keepers then running (its own among them), and their process groups.
struct ProcessesAbove {
    std::vector<pid_t> processes;
    std::vector<pid_t> groups;
};

// In a freshly forked worker, before it runs anything that lsmedia does not
// trust; inherited by all it starts:
// - no new privileges (a set-user-ID program it runs gains nothing);
// - CAP_SYS_PTRACE gone from every set (a worker run as root would
//   otherwise still open /proc/<pid>/fd/N of a process that is not
//   dumpable);
// - a seccomp filter (ConfinementRules in confinement.cpp) that refuses
//   tracing, another process's memory and descriptors, and every way to send
//   a signal to `above`, for the machine's own system calls and for those of
//   the other ABIs the kernel runs for it (i386, x32).
// A kernel without seccomp leaves the filter out and the rest holds. False
// where a step could not be taken on a kernel that has seccomp (the
// capability not dropped, the filter not loaded): the worker must not run.
bool ConfineWorker(const ProcessesAbove& above);
