// The program's GStreamer worker: it loads the GStreamer module once it is
// forked and runs the module's entry. The module is next to the program in a
// build folder, or where the program's installation keeps it
// (LSMEDIA_MODULE_DIR, relative to the program's folder).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/protocol.h"
#include "devenum/sources/gstreamer/worker/loader.h"
#include "devenum/sources/gstreamer/worker/module/entry.h"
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

// Where the module is, or nothing when the program's own file is unknown.
// `fMissing` says that it is in neither place (a binary copied alone).
std::string ModulePath(bool& fMissing)
{
    fMissing = false;
    std::string folder = ProgramPath();
    if (folder.empty())
        return folder;
    folder.erase(folder.rfind('/') + 1);
    std::string path = folder + kModuleName;
    if (access(path.c_str(), F_OK) != 0) {
        path = folder + LSMEDIA_MODULE_DIR + "/" + kModuleName;
        fMissing = access(path.c_str(), F_OK) != 0;
    }
    return path;
}

// The module's entry; not bound when the module cannot be loaded
// (GStreamer's libraries missing or broken). Its own references are bound as
// it loads (it is linked so, and one it cannot bind fails here); GStreamer's
// own are bound as they are used, as in a program linked to it.
struct Module : RunTimeLibrary {
    explicit Module(const std::string& path) : RunTimeLibrary(path.c_str(), RTLD_LAZY | RTLD_LOCAL)
    {
    }
    RUN_TIME_FUNCTION(pfnServe, lsmedia_serve_gstreamer);
};

}  // namespace

void RunGStreamerWorker(int fd, const ProviderTable& providers)
{
    bool fMissing = false;
    Module module(ModulePath(fMissing));
    if (!module.BindAll()) {
        WriteMessage(fd, EncodeFailed(fMissing));
        return;
    }
    module.pfnServe(fd, &providers);
}
