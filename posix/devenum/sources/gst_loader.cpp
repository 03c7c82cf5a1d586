// The program's GStreamer workers: each loads the GStreamer module once it is
// forked and runs the module's entry. The module is next to the program in a
// build folder, or where the program's installation keeps it
// (LSMEDIA_MODULE_DIR, relative to the program's folder).
// SPDX-License-Identifier: MIT
#include "gstworker.h"
#include "base/dynload.h"
#include "base/worker.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <string>

namespace {

const char kModuleName[] = LSMEDIA_MODULE_FILE;

// The program's own file, links resolved: as the kernel has it, or, without
// /proc (a chroot, a container), from the path it was started by.
std::string ProgramPath()
{
    char szProgram[PATH_MAX];
    ssize_t cch = readlink("/proc/self/exe", szProgram, sizeof(szProgram) - 1);
    if (cch > 0)
        return std::string(szProgram, static_cast<size_t>(cch));
    const char* szStarted = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (szStarted != nullptr && realpath(szStarted, szProgram) != nullptr)
        return szProgram;
    return std::string();
}

// The module, or null when it is missing or cannot be loaded (GStreamer's
// libraries missing or broken). `fMissing` says that it is in neither place
// (a binary copied alone).
void* LoadModule(bool& fMissing)
{
    fMissing = false;
    std::string folder = ProgramPath();
    if (folder.empty())
        return nullptr;
    folder.erase(folder.rfind('/') + 1);
    std::string path = folder + kModuleName;
    if (access(path.c_str(), F_OK) != 0) {
        path = folder + LSMEDIA_MODULE_DIR + "/" + kModuleName;
        fMissing = access(path.c_str(), F_OK) != 0;
    }
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Sets `pfn` to the module's entry `szName`, or says to the main process
// why it cannot ({"failed", "module"} for a module that is not there).
template <class Fn>
bool BindEntry(int fd, const char* szName, Fn& pfn)
{
    bool fMissing = false;
    void* pModule = LoadModule(fMissing);
    if (pModule != nullptr && BindSymbol(pModule, szName, pfn))
        return true;
    WriteMessage(fd, fMissing ? Message{"failed", "module"} : Message{"failed"});
    return false;
}

}  // namespace

void RunDeviceWorker(int fd, bool fTrustRegistry)
{
    void (*pfnServe)(int, int) = nullptr;
    if (!BindEntry(fd, "lsmedia_serve_probes", pfnServe))
        return;
    pfnServe(fd, fTrustRegistry ? 1 : 0);
}

void RunFactoryWorker(int fd)
{
    void (*pfnServe)(int) = nullptr;
    if (!BindEntry(fd, "lsmedia_serve_factories", pfnServe))
        return;
    pfnServe(fd);
}
