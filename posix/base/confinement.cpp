// What the kernel holds a worker to (confinement.h).
// SPDX-License-Identifier: MIT
#include "confinement.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <seccomp.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

// A build with LeakSanitizer checks for leaks as a worker exits (a library
// that calls exit()), stopping the process's threads with ptrace from a
// thread of its own. There the filter leaves ptrace to the kernel's own
// checks, which refuse it for the processes above all the same: they are not
// dumpable, and the worker has no CAP_SYS_PTRACE.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// What makes a call refused; its arguments are read as the kernel reads
// them, as 32-bit numbers (a pid, a command), whatever the upper half of the
// register holds.
enum class Refused {
    Always,        // whatever its arguments
    ProcessAbove,  // its first argument is the number of a process above
    SignalAbove,   // its first argument, read as kill() reads it, reaches one
    Command,       // its second argument is `ulCommand`
    OwnerAbove,    // the second is `ulCommand`, and the third, read as
                   // F_SETOWN reads it, names one as the owner of its signals
};

struct Rule {
    const char* szSyscall;
    Refused refused;
    int nErrno;
    unsigned long ulCommand;
};

// The worker's calls that the filter refuses. Everything else, signals among
// the worker's own processes included (kill(0, ...), a helper it started,
// the group of one), is left to the kernel's own checks.
const Rule kRules[] = {
    // Tracing, another process's memory, another process's descriptors.
    {"ptrace", Refused::Always, EPERM, 0},
    {"process_vm_readv", Refused::Always, EPERM, 0},
    {"process_vm_writev", Refused::Always, EPERM, 0},
    {"pidfd_getfd", Refused::Always, EPERM, 0},
    // Signals, by number: kill() also to a group (-pgid) and to every
    // process at once (-1).
    {"kill", Refused::SignalAbove, EPERM, 0},
    {"tkill", Refused::ProcessAbove, EPERM, 0},
    {"tgkill", Refused::ProcessAbove, EPERM, 0},
    {"rt_sigqueueinfo", Refused::ProcessAbove, EPERM, 0},
    {"rt_tgsigqueueinfo", Refused::ProcessAbove, EPERM, 0},
    // A pidfd of a process above is not handed out. A pidfd says nothing of
    // its process to the filter, and a directory of /proc serves as one too,
    // so signals by pidfd are refused whatever the target, as a kernel
    // before them answers: a library then falls back to kill(), which is
    // judged by its target.
    {"pidfd_open", Refused::ProcessAbove, EPERM, 0},
    {"pidfd_send_signal", Refused::Always, ENOSYS, 0},
    // A CPU-time limit set on a process above would end it by a signal.
    {"prlimit64", Refused::ProcessAbove, EPERM, 0},
    // SIGIO and SIGURG of a descriptor go to its owner. F_SETOWN_EX names
    // the owner in memory that the filter cannot read, so it is refused, as
    // are the ioctls that set the owner the same way.
    {"fcntl", Refused::OwnerAbove, EPERM, F_SETOWN},
    {"fcntl64", Refused::OwnerAbove, EPERM, F_SETOWN},
    {"fcntl", Refused::Command, EPERM, F_SETOWN_EX},
    {"fcntl64", Refused::Command, EPERM, F_SETOWN_EX},
    {"ioctl", Refused::Command, EPERM, FIOSETOWN},
    {"ioctl", Refused::Command, EPERM, SIOCSPGRP},
    // A terminal signals its foreground group, which may be the main
    // process's: a key pushed into its input (Ctrl-C), a new size
    // (SIGWINCH), a hangup, a signal asked of a pseudo-terminal's master, or
    // a worker that takes the terminal as its own and ends (SIGHUP).
    {"ioctl", Refused::Command, EPERM, TIOCSTI},
    {"ioctl", Refused::Command, EPERM, TIOCSWINSZ},
    {"ioctl", Refused::Command, EPERM, TIOCVHANGUP},
    {"ioctl", Refused::Command, EPERM, TIOCSIG},
    {"ioctl", Refused::Command, EPERM, TIOCSCTTY},
};

// The ABIs that the kernel runs beside the machine's own: each gets the same
// rules, so that none is a way round them.
const uint32_t kOtherArchitectures[] = {SCMP_ARCH_X86, SCMP_ARCH_X32};

const uint64_t kLow32 = 0xffffffffu;

// The argument's low 32 bits are `n` (a pid or a command is an int, whatever
// the register holds above it). What SCMP_CMP() makes, without the compound
// literal that C++ does not have.
scmp_arg_cmp Is(unsigned nArg, long n)
{
    scmp_arg_cmp cmp = {};
    cmp.arg = nArg;
    cmp.op = SCMP_CMP_MASKED_EQ;
    cmp.datum_a = kLow32;
    cmp.datum_b = uint64_t(uint32_t(n));
    return cmp;
}

// The arguments that reach a process above, read as kill() reads them.
std::vector<long> SignalTargets(const ProcessesAbove& above)
{
    std::vector<long> targets = {-1};
    for (pid_t pid : above.processes) {
        targets.push_back(pid);
        targets.push_back(-long(pid));
    }
    for (pid_t pgrp : above.groups)
        targets.push_back(-long(pgrp));
    return targets;
}

bool AddRule(scmp_filter_ctx ctx, const Rule& rule, const ProcessesAbove& above)
{
    int nSyscall = seccomp_syscall_resolve_name(rule.szSyscall);
    if (nSyscall == __NR_SCMP_ERROR)
        return true;  // a call this libseccomp does not know, nor its kernel
    uint32_t action = SCMP_ACT_ERRNO(uint16_t(rule.nErrno));
    auto Add = [&](unsigned cArgs, scmp_arg_cmp a, scmp_arg_cmp b) {
        return seccomp_rule_add(ctx, action, nSyscall, cArgs, a, b) == 0;
    };
    const scmp_arg_cmp none = {};
    switch (rule.refused) {
        case Refused::Always:
            return seccomp_rule_add(ctx, action, nSyscall, 0) == 0;
        case Refused::ProcessAbove:
            for (pid_t pid : above.processes) {
                if (!Add(1, Is(0, pid), none))
                    return false;
            }
            return true;
        case Refused::SignalAbove:
            for (long n : SignalTargets(above)) {
                if (!Add(1, Is(0, n), none))
                    return false;
            }
            return true;
        case Refused::Command:
            return Add(1, Is(1, long(rule.ulCommand)), none);
        case Refused::OwnerAbove:
            for (long n : SignalTargets(above)) {
                if (!Add(2, Is(1, long(rule.ulCommand)), Is(2, n)))
                    return false;
            }
            return true;
    }
    return false;
}

// The filter, loaded (ptrace among what it refuses unless `fRefusePtrace`
// is false); false where libseccomp cannot build it or the kernel does not
// take it.
bool LoadFilter(const ProcessesAbove& above, bool fRefusePtrace)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr)
        return false;
    bool fBuilt = true;
    for (uint32_t arch : kOtherArchitectures) {
        int nAdded = seccomp_arch_add(ctx, arch);
        // Not one that this machine runs (or already the native one).
        if (nAdded != 0 && nAdded != -EEXIST && nAdded != -EDOM && nAdded != -EINVAL)
            fBuilt = false;
    }
    // A call of an ABI the filter does not know is refused, not killed.
    if (seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) != 0)
        fBuilt = false;
    for (const Rule& rule : kRules) {
        if (fRefusePtrace || strcmp(rule.szSyscall, "ptrace") != 0)
            fBuilt = fBuilt && AddRule(ctx, rule, above);
    }
    bool fLoaded = fBuilt && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return fLoaded;
}

bool DropPtraceCapability()
{
    // From the bounding set, so that nothing the worker runs gets it back;
    // that needs CAP_SETPCAP, which only root has: without it, no new
    // privileges keep what a program it runs gets to what it has.
    prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t bit = CAP_TO_MASK(CAP_SYS_PTRACE);
    __user_cap_data_struct& word = data[CAP_TO_INDEX(CAP_SYS_PTRACE)];
    if (((word.effective | word.permitted | word.inheritable) & bit) == 0)
        return true;  // never had it (any user but root)
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;  // and so the ambient set
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool ConfineWorker(const ProcessesAbove& above)
{
    // Whether the kernel takes seccomp filters, asked with no filter at all:
    // one that does says EFAULT; one built without them (or older than 3.5,
    // which has no new privileges either) says EINVAL, and the worker then
    // runs as before (see the README). Anything else is taken for a kernel
    // that has them: a step that fails there is a worker that does not run,
    // never one that runs unconfined.
    const bool fFilters =
        !(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr, 0, 0) != 0 && errno == EINVAL);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 && fFilters)
        return false;
    if (!DropPtraceCapability())
        return false;
    return !fFilters || LoadFilter(above, __lsan_do_recoverable_leak_check == nullptr);
}
