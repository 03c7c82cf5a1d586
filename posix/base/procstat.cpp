// What /proc says (procstat.h).
// SPDX-License-Identifier: MIT
#include "procstat.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// The entries of the folder `szDir` of /proc that are named by a number.
template <class Number>
bool NumberedEntries(const char* szDir, std::vector<Number>& numbers)
{
    numbers.clear();
    DIR* pDir = opendir(szDir);
    if (pDir == nullptr)
        return false;
    while (struct dirent* pEntry = readdir(pDir)) {
        const char* szName = pEntry->d_name;
        if (*szName == '\0' || strspn(szName, "0123456789") != strlen(szName))
            continue;  // ".", "..", "self", "sys": no process, no descriptor
        numbers.push_back(static_cast<Number>(atoi(szName)));
    }
    closedir(pDir);
    return true;
}

}  // namespace

bool ListProcesses(std::vector<pid_t>& pids)
{
    return NumberedEntries("/proc", pids);
}

bool ListOpenDescriptors(std::vector<int>& fds)
{
    return NumberedEntries("/proc/self/fd", fds);
}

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
