// Running real programs for the tests: detached from any terminal, or on a
// pseudo-terminal of their own.
// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
    int nExit = -1;   // the exit status, or -1 if it did not exit
    int nSignal = 0;  // the signal that ended it, or 0
    bool fTimedOut = false;
    std::string out;
    std::string err;
};

// Runs `argv` in a session of its own with no controlling terminal, stdin
// from /dev/null; `env` entries ("NAME=value") are added to the environment.
ProcessResult RunDetached(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {}, int cSecondsLimit = 120);

// Runs `argv` as RunDetached does, but with standard output a non-blocking
// pipe of `cbPipe` bytes that is read slowly: `cbRead` bytes at a time, with
// a pause of `cMillisPause` before each read. Standard error is not read.
ProcessResult RunIntoSlowPipe(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, int cbPipe, size_t cbRead,
                              int cMillisPause);

// In a child: runs `argv` with `env` ("NAME=value") added to the
// environment ("NAME": taken out), and no display unless `env` names one.
[[noreturn]] void ExecWithEnv(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env);

// In a child, after setsid(): killed when the test's process ends (ctest's
// time for it run out), so that it never outlives the test.
void EndWithTheTest();

// In a child about to run a server: input from /dev/null, its output and
// errors to the file `logPath`.
void RedirectToLog(const std::string& logPath);

// A program on a pseudo-terminal that the test drives as a user would.
class PtyProcess {
public:
    // stdin, stdout and stderr are the terminal, unless `stdoutPath` names a
    // file that stdout is redirected to instead. The terminal is an xterm
    // (TERM=xterm-256color) unless `env` says otherwise.
    PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& stdoutPath = "");
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Reads what the program writes to the terminal until `needle` has
    // appeared `cTimes` in all that was read so far; false after the limit.
    bool WaitFor(const std::string& needle, int cMillisLimit = 10000, size_t cTimes = 1);
    size_t Count(const std::string& needle) const;
    // Reads for a while and returns whether anything arrived.
    bool Quiet(int cMillis);
    void Type(const std::string& keys);
    // Waits for the program to end (reading the terminal meanwhile).
    ProcessResult Wait(int cSecondsLimit = 60);

    // Closes each terminal box that the program shows with Enter, until it
    // ends; `onBox`, if given, is called as each box shows, with its number.
    // Returns how many there were.
    size_t DismissBoxes(const std::function<void(size_t)>& onBox = {});

    bool Alive();
    pid_t Pid() const { return m_pid; }
    // The process group in the terminal's foreground.
    pid_t ForegroundGroup() const;
    const std::string& Screen() const { return m_screen; }
    // The terminal's name (/dev/pts/N), for another program to open it.
    std::string TtyName() const;
    // The terminal resized, as a user resizes its window.
    void Resize(int cColumns, int cRows);
    // The terminal closed, as when its window is closed: the program's side
    // hangs up.
    void HangUp();
    struct termios Settings() const;
    // The settings the terminal had before the program started.
    const struct termios& Initial() const { return m_initial; }

private:
    bool ReadSome(int cMillis);

    struct termios m_initial;
    int m_fdMaster = -1;
    pid_t m_pid = -1;
    std::string m_screen;
    bool m_fReaped = false;
    int m_status = 0;
};

// Makes the test's process the subreaper of what it starts: whatever its
// children leave running comes to it, so that it can tell that none is left.
void AdoptOrphans();

// Waits until no process that the test started is left (what its children
// left behind included, once AdoptOrphans has been called), for
// `cSecondsLimit` at most; those still running then are killed, with their
// groups. Whether none was left; `left` names those that were.
bool NothingLeftRunning(std::string& left, int cSecondsLimit = 30);

// How many processes below the test's own have `comm` as their name (as
// /proc has it, cut at 15 characters).
size_t DescendantsNamed(const std::string& comm);

// A folder of the test's own under /tmp ("/tmp/lsmedia-TAG-XXXXXX"), removed
// with all it holds when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};
