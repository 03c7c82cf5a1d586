// What /proc says of a process: its state, its parent and its group.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

struct ProcessStat {
    char chState;  // R, S, D, T, t, Z, X...
    pid_t pidParent;
    pid_t pgrp;
};

// Reads /proc/`szPid`/stat (the name as /proc lists it); false where it
// cannot be read (the process gone, or no /proc).
bool ReadProcessStat(const char* szPid, ProcessStat& stat);
