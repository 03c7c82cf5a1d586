// What /proc says: the processes there are, the descriptors this process
// has open, and of a process its state, its parent and its group. The one
// walk of /proc for all who ask it.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <vector>

// The processes there are now, by the numbers /proc lists; false without
// /proc.
bool ListProcesses(std::vector<pid_t>& pids);

// The descriptors this process has open now (/proc/self/fd, the one it reads
// them through among them); false without /proc.
bool ListOpenDescriptors(std::vector<int>& fds);

struct ProcessStat {
    char chState;  // R, S, D, T, t, Z, X...
    pid_t pidParent;
    pid_t pgrp;
};

// Reads /proc/`szPid`/stat (the name as /proc lists it); false where it
// cannot be read (the process gone, or no /proc).
bool ReadProcessStat(const char* szPid, ProcessStat& stat);
