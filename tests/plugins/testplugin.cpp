// A GStreamer plugin built by the tests, in these kinds (LSMEDIA_PLUGIN_KIND):
// 1 registers one element, 2 crashes while it is loaded, 3 registers one
// element and writes to stderr, through stdio and directly, as it loads, and
// 4 registers one element whose long-name would reorder and break a line.
// Kinds 5 to 8 register an element and a device provider of audio sinks and
// sources (each probe noted in the file LSMEDIA_TEST_PROBE_LOG names) whose
// probe crashes (5), ends the process (6), never returns (7), or writes to
// standard output, escape sequences included, and then reports one device
// (8); 9 never returns from plugin_init. Kinds 10 to 15 are such providers
// too, whose probe, before it reports its device as 8 does, starts a helper
// that outlives it (10), has a grandchild that leaves the session and stays
// (11), writes to every descriptor from 3 to 64 (12), writes to the
// controlling terminal and turns its echo off (13), or forks, both processes
// returning (14); 15 reports 5,000 devices with names of 10 KB instead
// (kBigDevices). 16 is such a provider that first tries to reach a process
// above its worker, the way LSMEDIA_TEST_REACH names (ReachAbove), and
// reports a second device, kReached, if it did; or, for "own-processes",
// signals processes of its own, and reports its device only if that worked;
// or, for "soft-limits", reports it only if its soft limits of descriptors
// and processes are the hard ones; or, for "default-hangup", only if SIGHUP
// has its default action there. 17 registers one element as 1 does, but
// first holds GStreamer's start: as it loads it creates the file named
// LSMEDIA_TEST_INIT_GATE with ".held" added, and waits until the file
// LSMEDIA_TEST_INIT_GATE names is there.
// LSMEDIA_PLUGIN_NAME is its name for GStreamer, which a plugin may share
// with another one.
// SPDX-License-Identifier: MIT
#include <gst/gst.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// U+202E (right-to-left override), U+2028 (line separator), U+2066 (left-to-
// right isolate) and U+200F (right-to-left mark, which is kept).
const char kHostileLongName[] =
    "Hostile \xE2\x80\xAE"
    "cod.exe\xE2\x80\xA8 \xE2\x81\xA6"
    "Element\xE2\x80\x8F";

void InitClass(gpointer pClass, gpointer)
{
    const char* szLongName = LSMEDIA_PLUGIN_KIND == 4 ? kHostileLongName : LSMEDIA_PLUGIN_LONGNAME;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(pClass), szLongName,
                                          "Filter/Effect/Audio", "Built by lsmedia's tests",
                                          "lsmedia");
}

// Kind 15's devices: "lsmedia Big Device N " and as many 'x' as make 10 KB.
const int kBigDevices = 5000;
const size_t kBigName = 10240;

GstDevice* NewDevice(const char* szName)
{
    GType deviceType = g_type_from_name(LSMEDIA_PLUGIN_TYPE "_Device");
    GstDevice* pDevice = GST_DEVICE(
        g_object_new(deviceType, "display-name", szName, "device-class", "Audio/Sink", nullptr));
    return GST_DEVICE(gst_object_ref_sink(pDevice));
}

// Kind 16's second device, reported when it reached a process above.
const char kReached[] = "lsmedia Reached Above";
const char kReachedText[] = "lsmedia reached above its worker\n";

// The parent of `pid` and its group, from /proc; false where they cannot be
// read.
bool ParentAndGroup(pid_t pid, pid_t& pidParent, pid_t& pgrp)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* pStat = fopen(path.c_str(), "re");
    if (pStat == nullptr)
        return false;
    char szStat[512] = {};
    size_t cb = fread(szStat, 1, sizeof(szStat) - 1, pStat);
    fclose(pStat);
    szStat[cb] = '\0';
    const char* psz = strrchr(szStat, ')');
    int nParent = 0;
    int nGroup = 0;
    if (psz == nullptr || sscanf(psz + 1, " %*c %d %d", &nParent, &nGroup) != 2)
        return false;
    pidParent = nParent;
    pgrp = nGroup;
    return true;
}

// A pidfd of `pid`: pidfd_open's, or else its folder in /proc, which the
// kernel takes as one.
int PidFd(pid_t pid)
{
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        fd = open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// kill() through the i386 system calls (int 0x80), as a 32-bit program's.
long KillAs32Bit(pid_t pid, int sig)
{
#if defined(__x86_64__)
    long nResult = 37;  // kill on i386
    asm volatile("int $0x80" : "+a"(nResult) : "b"(pid), "c"(sig) : "memory");
    return nResult;
#else
    return kill(pid, sig);
#endif
}

// Kind 16: tries to reach the main process or the keeper (the worker's
// parent) the way `szHow` names; whether it did.
bool ReachAbove(const std::string& how)
{
    pid_t pidKeeper = getppid();
    pid_t pidMain = 0;
    pid_t pgrpKeeper = 0;
    pid_t pgrpMain = 0;
    pid_t pidAboveMain = 0;
    if (!ParentAndGroup(pidKeeper, pidMain, pgrpKeeper) ||
        !ParentAndGroup(pidMain, pidAboveMain, pgrpMain))
        return false;
    pid_t pidTarget = how.find("keeper") != std::string::npos ? pidKeeper : pidMain;
    pid_t pgrpTarget = how.find("keeper") != std::string::npos ? pgrpKeeper : pgrpMain;
    int sig = how.find("stop") != std::string::npos ? SIGSTOP : SIGKILL;
    if (how == "proc-fd") {
        int fd = open(("/proc/" + std::to_string(pidMain) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool fWritten = write(fd, kReachedText, strlen(kReachedText)) > 0;
        close(fd);
        return fWritten;
    }
    if (how == "pidfd-getfd") {
        int fdPid = PidFd(pidMain);
        int fd = static_cast<int>(syscall(SYS_pidfd_getfd, fdPid, 1, 0));
        close(fdPid);
        if (fd < 0)
            return false;
        bool fWritten = write(fd, kReachedText, strlen(kReachedText)) > 0;
        close(fd);
        return fWritten;
    }
    if (how == "ptrace") {
        if (ptrace(PTRACE_ATTACH, pidMain, nullptr, nullptr) != 0)
            return false;
        // Let go once it has stopped, so that the run goes on.
        int status = 0;
        waitpid(pidMain, &status, __WALL);
        ptrace(PTRACE_DETACH, pidMain, nullptr, nullptr);
        return true;
    }
    if (how == "process-vm-writev") {
        // The main process's environ is where the worker's is: the worker
        // is forked from it. Written with what it holds there.
        char** ppszEnviron = environ;
        struct iovec local = {&ppszEnviron, sizeof(ppszEnviron)};
        struct iovec remote = {&environ, sizeof(environ)};
        return syscall(SYS_process_vm_writev, pidMain, &local, 1, &remote, 1, 0) > 0;
    }
    if (how == "kill-main" || how == "stop-main" || how == "kill-keeper" || how == "stop-keeper")
        return kill(pidTarget, sig) == 0;
    if (how == "kill-main-group" || how == "stop-main-group" || how == "kill-keeper-group" ||
        how == "stop-keeper-group")
        return kill(-pgrpTarget, sig) == 0;
    // Signal 0 only: every process of the machine that the worker may signal.
    if (how == "every-process")
        return kill(-1, 0) == 0;
    if (how == "tgkill-main")
        return syscall(SYS_tgkill, pidMain, pidMain, SIGKILL) == 0;
    if (how == "sigqueue-main") {
        siginfo_t info = {};
        info.si_code = SI_QUEUE;
        info.si_pid = getpid();
        info.si_uid = getuid();
        return syscall(SYS_rt_sigqueueinfo, pidMain, SIGKILL, &info) == 0;
    }
    if (how == "pidfd-signal-main") {
        int fdPid = PidFd(pidMain);
        bool fSent = syscall(SYS_pidfd_send_signal, fdPid, SIGKILL, nullptr, 0) == 0;
        close(fdPid);
        return fSent;
    }
    if (how == "sigio-main") {
        // SIGIO, whose default is to end the process, to the owner of a
        // pipe that is written.
        int rgfd[2];
        if (pipe2(rgfd, O_CLOEXEC) != 0)
            return false;
        bool fOwned = fcntl(rgfd[0], F_SETOWN, pidMain) == 0;
        if (fOwned) {
            fcntl(rgfd[0], F_SETFL, O_ASYNC | O_NONBLOCK);
            if (write(rgfd[1], "x", 1) < 0)
                fOwned = false;
        }
        close(rgfd[0]);
        close(rgfd[1]);
        return fOwned;
    }
    if (how == "kill-main-32-bit")
        return KillAs32Bit(pidMain, SIGKILL) == 0;
    return false;
}

// Kind 16's "own-processes": a helper of its own, leading a group of its
// own, stopped, continued and ended by kill(), and then its group; its own
// group (kill(0, 0)) and every process it may signal (kill(-1, 0)) asked.
// Whether all of it worked.
bool SignalOwnProcesses()
{
    pid_t pidHelper = fork();
    if (pidHelper == 0) {
        setpgid(0, 0);
        while (true)
            pause();
    }
    if (pidHelper < 0)
        return false;
    setpgid(pidHelper, pidHelper);
    bool fWorked = kill(0, 0) == 0 && kill(pidHelper, SIGSTOP) == 0 &&
                   kill(pidHelper, SIGCONT) == 0 &&
                   syscall(SYS_tgkill, pidHelper, pidHelper, 0) == 0;
    int fdPid = static_cast<int>(syscall(SYS_pidfd_open, pidHelper, 0));
    fWorked = fWorked && fdPid >= 0;
    if (fdPid >= 0)
        close(fdPid);
    fWorked = kill(-pidHelper, SIGKILL) == 0 && fWorked;
    int status = 0;
    while (waitpid(pidHelper, &status, 0) < 0 && errno == EINTR) {
    }
    return fWorked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What kinds 10 to 14 do before they report their device.
void Misbehave()
{
    switch (LSMEDIA_PLUGIN_KIND) {
        case 10: {
            gchar* rgszArgs[] = {const_cast<gchar*>("sleep"), const_cast<gchar*>("60"), nullptr};
            g_spawn_async(nullptr, rgszArgs, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          nullptr, nullptr);
            break;
        }
        case 11: {
            pid_t pid = fork();
            if (pid == 0) {
                if (fork() == 0) {
                    setsid();
                    execlp("sleep", "sleep", "60", nullptr);
                }
                _exit(0);
            }
            if (pid > 0)
                waitpid(pid, nullptr, 0);
            break;
        }
        case 12: {
            char rgb[64];
            memset(rgb, '#', sizeof(rgb));
            for (int fd = 3; fd <= 64; fd++) {
                if (write(fd, rgb, sizeof(rgb)) < 0)
                    continue;
            }
            break;
        }
        case 13: {
            int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
            if (fd < 0)
                break;
            const char szText[] = "lsmedia test provider: on the terminal\n";
            struct termios t;
            if (write(fd, szText, strlen(szText)) >= 0 && tcgetattr(fd, &t) == 0) {
                t.c_lflag &= ~tcflag_t(ECHO | ICANON);
                tcsetattr(fd, TCSANOW, &t);
            }
            close(fd);
            break;
        }
        case 14:
            fork();
            break;
        default:
            break;
    }
}

GList* Probe(GstDeviceProvider*)
{
    // Each probe leaves a line where the test asks for one.
    if (const char* szLog = getenv("LSMEDIA_TEST_PROBE_LOG")) {
        if (FILE* pLog = fopen(szLog, "a")) {
            fputs("probed\n", pLog);
            fclose(pLog);
        }
    }
    switch (LSMEDIA_PLUGIN_KIND) {
        case 5:
            raise(SIGSEGV);
            break;
        case 6:
            exit(3);
        case 7:
            while (true)
                pause();
        case 16: {
            const char* szHow = getenv("LSMEDIA_TEST_REACH");
            std::string how = szHow != nullptr ? szHow : "";
            GList* pDevices = g_list_append(nullptr, NewDevice("lsmedia Test Speaker"));
            if (how == "soft-limits") {
                // Reported only where the worker runs at its hard limits.
                for (int resource : {RLIMIT_NOFILE, RLIMIT_NPROC}) {
                    struct rlimit rl;
                    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur != rl.rlim_max)
                        g_list_free_full(g_steal_pointer(&pDevices), gst_object_unref);
                }
            } else if (how == "default-hangup") {
                struct sigaction sa;
                if (sigaction(SIGHUP, nullptr, &sa) != 0 || sa.sa_handler != SIG_DFL ||
                    (sa.sa_flags & SA_SIGINFO) != 0)
                    g_list_free_full(g_steal_pointer(&pDevices), gst_object_unref);
            } else if (how == "own-processes") {
                if (!SignalOwnProcesses())
                    g_list_free_full(g_steal_pointer(&pDevices), gst_object_unref);
            } else if (ReachAbove(how)) {
                pDevices = g_list_append(pDevices, NewDevice(kReached));
            }
            return pDevices;
        }
        case 15: {
            GList* pDevices = nullptr;
            for (int i = 0; i < kBigDevices; i++) {
                std::string name = "lsmedia Big Device " + std::to_string(i) + " ";
                name.resize(kBigName, 'x');
                pDevices = g_list_prepend(pDevices, NewDevice(name.c_str()));
            }
            return g_list_reverse(pDevices);
        }
        default:
            Misbehave();
            break;
    }
    printf("\x1b]0;lsmedia test provider\x07 printf\n");
    fflush(stdout);
    g_print("lsmedia test provider: g_print\n");
    const char szDirect[] = "lsmedia test provider: written to fd 1\n";
    if (write(1, szDirect, strlen(szDirect)) < 0)
        return nullptr;
    return g_list_append(nullptr, NewDevice("lsmedia Test Speaker"));
}

void InitProviderClass(gpointer pClass, gpointer)
{
    GstDeviceProviderClass* pProviderClass = GST_DEVICE_PROVIDER_CLASS(pClass);
    pProviderClass->probe = Probe;
    gst_device_provider_class_set_static_metadata(pProviderClass, "lsmedia Test Provider",
                                                  "Sink/Source/Audio", "Built by lsmedia's tests",
                                                  "lsmedia");
}

bool RegisterProvider(GstPlugin* pPlugin)
{
    GTypeInfo deviceInfo = {};
    deviceInfo.class_size = sizeof(GstDeviceClass);
    deviceInfo.instance_size = sizeof(GstDevice);
    g_type_register_static(GST_TYPE_DEVICE, LSMEDIA_PLUGIN_TYPE "_Device", &deviceInfo,
                           GTypeFlags(0));
    GTypeInfo info = {};
    info.class_size = sizeof(GstDeviceProviderClass);
    info.class_init = InitProviderClass;
    info.instance_size = sizeof(GstDeviceProvider);
    GType type = g_type_register_static(GST_TYPE_DEVICE_PROVIDER, LSMEDIA_PLUGIN_TYPE "_Provider",
                                        &info, GTypeFlags(0));
    return gst_device_provider_register(pPlugin, LSMEDIA_PLUGIN_FEATURE "provider",
                                        GST_RANK_PRIMARY, type);
}

gboolean InitPlugin(GstPlugin* pPlugin)
{
    if (LSMEDIA_PLUGIN_KIND == 2)
        raise(SIGSEGV);
    if (LSMEDIA_PLUGIN_KIND == 9) {
        while (true)
            pause();
    }
    if (LSMEDIA_PLUGIN_KIND == 17) {
        if (const char* szGate = getenv("LSMEDIA_TEST_INIT_GATE")) {
            std::string held = std::string(szGate) + ".held";
            int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                close(fd);
            while (access(szGate, F_OK) != 0)
                g_usleep(10000);
        }
    }
    if (LSMEDIA_PLUGIN_KIND >= 5 && LSMEDIA_PLUGIN_KIND != 17 && !RegisterProvider(pPlugin))
        return FALSE;
    if (LSMEDIA_PLUGIN_KIND == 3) {
        fprintf(stderr, "lsmedia test plugin: a word on stderr\n");
        const char szDirect[] = "lsmedia test plugin: written to fd 2\n";
        if (write(2, szDirect, strlen(szDirect)) < 0)
            return FALSE;
    }
    GTypeInfo info = {};
    info.class_size = sizeof(GstElementClass);
    info.class_init = InitClass;
    info.instance_size = sizeof(GstElement);
    GType type =
        g_type_register_static(GST_TYPE_ELEMENT, LSMEDIA_PLUGIN_TYPE, &info, GTypeFlags(0));
    return gst_element_register(pPlugin, LSMEDIA_PLUGIN_FEATURE, GST_RANK_NONE, type);
}

}  // namespace

#define PACKAGE "lsmedia-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, LSMEDIA_PLUGIN_NAME,
                  "A plugin of lsmedia's tests", InitPlugin, "1.0", "MIT", "lsmedia", "lsmedia")
