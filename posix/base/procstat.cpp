// What /proc says of a process (procstat.h).
// SPDX-License-Identifier: MIT
#include "procstat.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

bool ReadProcessStat(const char* szPid, ProcessStat& stat)
{
    std::string path = std::string("/proc/") + szPid + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char szStat[512];
    ssize_t cb = read(fd, szStat, sizeof(szStat) - 1);
    close(fd);
    if (cb <= 0)
        return false;
    szStat[cb] = '\0';
    // pid (comm) state ppid pgrp ...: the name may hold anything, the last
    // ')' ends it.
    const char* pszName = strrchr(szStat, ')');
    int nParent = 0;
    int nGroup = 0;
    if (pszName == nullptr ||
        sscanf(pszName + 1, " %c %d %d", &stat.chState, &nParent, &nGroup) != 3)
        return false;
    stat.pidParent = static_cast<pid_t>(nParent);
    stat.pgrp = static_cast<pid_t>(nGroup);
    return true;
}
