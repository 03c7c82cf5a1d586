// The controlling terminal while a box is up.
//
// What the signal handlers must put back lives in the variables below, and
// only the code here changes them, each change made with those signals held
// off so that a handler never finds a change half made. The box drawn on
// the terminal (ttydrawing.cpp) is among them: the drawing tells the
// session what it drew and what erases it, holding the signals off to say
// so (the calls take its HeldSignals).
// SPDX-License-Identifier: MIT
#include "ttysession.h"

#include "terminfo.h"
#include "ttyreaders.h"
#include "base/hangup.h"
#include "base/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// The signals whose default action ends the process, those of faults
// included: each puts the terminal back first. Those that are ignored or
// caught already are left alone. The real-time signals are added where the
// handlers are installed.
const int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT,
                              SIGABRT,   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};
// Those raised by a fault in the code itself are never held off (a fault
// while its signal is held ends the process unhandled). Every handler runs
// on a stack of its own, which a stack overflow has not used up.
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Signal numbers run from 1 to SIGRTMAX (64 on Linux): the tables indexed by
// them hold NSIG entries.
const int kMaxSignal = NSIG;

// What the handlers need, changed only with the handled signals held off.
volatile sig_atomic_t g_fRaw = 0;          // the box's settings are applied
volatile sig_atomic_t g_fScreen = 0;       // on the alternate screen
volatile sig_atomic_t g_fHidden = 0;       // the cursor hidden
volatile sig_atomic_t g_fDrawn = 0;        // a box to erase at the saved cursor
volatile sig_atomic_t g_fPrinted = 0;      // a box printed as plain lines
volatile sig_atomic_t g_cContinued = 0;    // SIGCONTs seen
volatile sig_atomic_t g_fOverwritten = 0;  // continued after a stop that left the box up
volatile sig_atomic_t g_fHungUp = 0;       // the terminal has hung up
volatile sig_atomic_t g_cWakes = 0;        // resizes and SIGCONTs seen
int g_fdTty = -1;
int g_fdWake = -1;
bool g_fPipeline = false;  // standard output is a pipe: its reader may hold the terminal
struct termios g_termiosSaved;
struct termios g_termiosBox;  // as the box set them
char g_szErase[128];
char g_szLeave[128];
char g_szShow[64];

// The handlers installed, and what was there before.
struct sigaction g_rgsaOld[kMaxSignal];
bool g_rgfOurs[kMaxSignal];
sigset_t g_setHandled;
stack_t g_stackOld;
bool g_fStackOurs = false;
alignas(16) char g_rgbStack[64 * 1024];

// WriteAll (base/writeall.h) is false when the terminal takes no more (it
// has hung up: EIO).
void WriteString(const char* sz)
{
    WriteAll(g_fdTty, sz, strlen(sz));
}

int SetSettings(int nWhen, const struct termios& settings)
{
    int nResult;
    do {
        nResult = tcsetattr(g_fdTty, nWhen, &settings);
    } while (nResult != 0 && errno == EINTR);
    return nResult;
}

bool Foreground()
{
    return tcgetpgrp(g_fdTty) == getpgrp();
}

// What the box changes to read single keys: no line editing, no echo, no
// flow control (Ctrl-S is a key), a read returning each key. The output
// settings are never touched: another program may be writing to the
// terminal while the box is up.
const tcflag_t kBoxLocalModes = ICANON | ECHO;
const tcflag_t kBoxInputModes = IXON;

// Whether the pager of a pipeline (`lsmedia | less`, the pager started
// after the box) has set the terminal up to read keys itself since the box
// did: standard output is a pipe, and the local modes or how a read returns
// have changed while keys still come one by one, as every such program sets
// them. The settings are that program's now, and none of them is undone
// (the box of a pipeline is plain lines, on no screen of its own). Without
// a pipeline no program can be reading keys beside the box: a change is
// another program's from outside (`stty -echoe` from another shell), and
// only what that program changed stays.
bool TakenByAnother()
{
    struct termios now;
    if (!g_fRaw || !g_fPipeline || tcgetattr(g_fdTty, &now) != 0)
        return false;
    return (now.c_lflag & ICANON) == 0 &&
           (now.c_lflag != g_termiosBox.c_lflag || now.c_cc[VMIN] != g_termiosBox.c_cc[VMIN] ||
            now.c_cc[VTIME] != g_termiosBox.c_cc[VTIME]);
}

// Whether the terminal has hung up (its window closed, the ssh link gone).
bool HungUp()
{
    return TerminalHungUp(g_fdTty);
}

// The bits of `mask` that the box changed and nobody has changed since, put
// back as they were saved; the others stay as they are now.
tcflag_t PutBackBits(tcflag_t now, tcflag_t box, tcflag_t saved, tcflag_t mask)
{
    tcflag_t ours = (box ^ saved) & mask & ~(now ^ box);
    return (now & ~ours) | (saved & ours);
}

void PutBackChar(struct termios& now, int i)
{
    if (g_termiosBox.c_cc[i] != g_termiosSaved.c_cc[i] && now.c_cc[i] == g_termiosBox.c_cc[i])
        now.c_cc[i] = g_termiosSaved.c_cc[i];
}

// The settings the box changed put back, one by one: what another program
// changed meanwhile stays as it set it.
void PutBackSettings()
{
    struct termios now;
    if (tcgetattr(g_fdTty, &now) != 0)
        return;
    now.c_lflag =
        PutBackBits(now.c_lflag, g_termiosBox.c_lflag, g_termiosSaved.c_lflag, kBoxLocalModes);
    now.c_iflag =
        PutBackBits(now.c_iflag, g_termiosBox.c_iflag, g_termiosSaved.c_iflag, kBoxInputModes);
    PutBackChar(now, VMIN);
    PutBackChar(now, VTIME);
    SetSettings(TCSADRAIN, now);
}

// The terminal as it was: the box erased, the user's screen back, the
// cursor shown, the settings the box changed restored. Only
// async-signal-safe calls: the handlers use it. A job that is no longer in
// the foreground leaves the terminal to the one that is (its shell has put
// its own settings back), and so does a box whose terminal another program
// has taken meanwhile (a pipeline's pager).
void PutBack()
{
    if (Foreground() && !TakenByAnother()) {
        if (g_fDrawn)
            WriteString(g_szErase);
        if (g_fScreen)
            WriteString(g_szLeave);
        if (g_fHidden)
            WriteString(g_szShow);
        if (g_fRaw)
            PutBackSettings();
    }
    g_fDrawn = 0;
    g_fScreen = 0;
    g_fHidden = 0;
    g_fRaw = 0;
}

void Wake()
{
    g_cWakes = g_cWakes + 1;
    char ch = 'w';
    if (g_fdWake >= 0 && write(g_fdWake, &ch, 1) < 0) {
        // The pipe is full: a wake-up is waiting already.
    }
}

void OnEndingSignal(int sig)
{
    int errnoSaved = errno;
    PutBack();
    RaiseAtItsDefault(sig);
    errno = errnoSaved;
}

// SIGHUP once the terminal has gone (sent by the kernel to the session's
// leader, and passed on by an interactive shell to its jobs) ends the box,
// not the run: nobody is left to see a box, and the listing, to a file or
// a pipe, is still to be written whole. Sent while the terminal is there
// (`kill -HUP`), it ends the run as ever.
void OnHangUp(int sig)
{
    int errnoSaved = errno;
    if (HungUp()) {
        g_fHungUp = 1;
        Wake();
    } else {
        PutBack();
        RaiseAtItsDefault(sig);
    }
    errno = errnoSaved;
}

void Install(int sig, void (*pfn)(int));

// Ctrl-Z: the terminal is put back and the job stops; once it continues,
// the box takes the terminal again and is drawn anew.
void OnStop(int sig)
{
    int errnoSaved = errno;
    PutBack();
    g_fPrinted = 0;
    RaiseAtItsDefault(sig);  // stops here until SIGCONT
    Install(sig, OnStop);
    errno = errnoSaved;
}

void OnContinue(int)
{
    int errnoSaved = errno;
    g_cContinued = g_cContinued + 1;
    // Stopped with the box up (SIGSTOP, which no handler sees), the shell
    // has written its lines over it meanwhile.
    if (g_fDrawn)
        g_fOverwritten = 1;
    Wake();
    errno = errnoSaved;
}

void OnResize(int)
{
    int errnoSaved = errno;
    Wake();
    errno = errnoSaved;
}

void Install(int sig, void (*pfn)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = pfn;
    sa.sa_mask = g_setHandled;
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
}

// Installs `pfn` for `sig` if the signal has its default action there:
// what the process ignores or handles itself stays so. The run's own
// SIGHUP handler (base/hangup.h) keeps to the box's rule, and counts as the
// default.
void InstallOverDefault(int sig, void (*pfn)(int))
{
    if (sig <= 0 || sig >= kMaxSignal || sigaction(sig, nullptr, &g_rgsaOld[sig]) != 0)
        return;
    g_rgfOurs[sig] =
        (g_rgsaOld[sig].sa_handler == SIG_DFL && (g_rgsaOld[sig].sa_flags & SA_SIGINFO) == 0) ||
        (sig == SIGHUP && IsOutlivingHandler(g_rgsaOld[sig]));
    if (g_rgfOurs[sig])
        Install(sig, pfn);
}

void InstallAlways(int sig, void (*pfn)(int))
{
    sigaction(sig, nullptr, &g_rgsaOld[sig]);
    g_rgfOurs[sig] = true;
    Install(sig, pfn);
}

template <size_t N>
void CopyString(char (&sz)[N], const std::string& s)
{
    size_t cch = std::min(s.size(), N - 1);
    memcpy(sz, s.data(), cch);
    sz[cch] = '\0';
}

}  // namespace

HeldSignals::HeldSignals(const TerminalSession&)
{
    sigprocmask(SIG_BLOCK, &g_setHandled, &m_setOld);
}

HeldSignals::~HeldSignals()
{
    sigprocmask(SIG_SETMASK, &m_setOld, nullptr);
}

TerminalSession::TerminalSession()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;  // no controlling terminal: nobody to show a box to
    static const TerminalCapabilities s_plain;
    m_pCaps = &s_plain;
    g_fPipeline = AReaderMayShareTheTerminal();
    if (g_fPipeline) {
        LetTheReaderCatchUp();
    } else {
        if (!CapabilitiesRead()) {
            // Reading them opens files, and a run with few descriptors
            // left may have no more than the terminal's own.
            close(fd);
            CapabilitiesOfTerminal();
            fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return;
        }
        m_pCaps = &CapabilitiesOfTerminal();
    }
    // Without a descriptor to spare, the box does without its wake-up pipe
    // and looks for a resize or a continue now and then instead.
    if (pipe2(m_rgfdWake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_rgfdWake[0] = m_rgfdWake[1] = -1;
    m_fdTty = fd;
    g_fdTty = fd;
    g_fdWake = m_rgfdWake[1];
    m_cWakes = g_cWakes;
    g_fRaw = g_fScreen = g_fHidden = g_fDrawn = g_fPrinted = g_fOverwritten = g_fHungUp = 0;
    CopyString(g_szLeave, m_pCaps->leaveScreen);
    CopyString(g_szShow, m_pCaps->showCursor);
    g_szErase[0] = '\0';

    // Every handler holds off every other, so that one putting the
    // terminal back is never interrupted by another doing the same.
    sigemptyset(&g_setHandled);
    std::vector<int> ending(std::begin(kEndingSignals), std::end(kEndingSignals));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        ending.push_back(sig);
    for (int sig : ending)
        sigaddset(&g_setHandled, sig);
    for (int sig : {SIGTSTP, SIGCONT, SIGWINCH})
        sigaddset(&g_setHandled, sig);
    for (int sig : kFaultSignals)
        sigdelset(&g_setHandled, sig);  // a fault held off ends the process at once

    stack_t stack;
    stack.ss_sp = g_rgbStack;
    stack.ss_size = sizeof(g_rgbStack);
    stack.ss_flags = 0;
    g_fStackOurs = sigaltstack(&stack, &g_stackOld) == 0;

    memset(g_rgfOurs, 0, sizeof(g_rgfOurs));
    for (int sig : ending)
        InstallOverDefault(sig, sig == SIGHUP ? OnHangUp : OnEndingSignal);
    InstallOverDefault(SIGTSTP, OnStop);  // ignored, Ctrl-Z does nothing
    InstallAlways(SIGCONT, OnContinue);
    InstallAlways(SIGWINCH, OnResize);
}

TerminalSession::~TerminalSession()
{
    if (m_fdTty < 0)
        return;
    {
        HeldSignals held(*this);
        PutBack();
        // Once the terminal has gone, the SIGHUP still to come (an
        // interactive shell passes it on when it gets to it) is ignored for
        // the rest of the run, which goes on without boxes; the run's own
        // handler, where it was there, does that itself.
        const bool fGone = g_fHungUp || HungUp();
        for (int sig = 1; sig < kMaxSignal; sig++) {
            if (g_rgfOurs[sig] && sig == SIGHUP && fGone && g_rgsaOld[sig].sa_handler == SIG_DFL)
                signal(SIGHUP, SIG_IGN);
            else if (g_rgfOurs[sig])
                sigaction(sig, &g_rgsaOld[sig], nullptr);
        }
        if (g_fStackOurs)
            sigaltstack(&g_stackOld, nullptr);
        g_fdTty = -1;
        g_fdWake = -1;
    }
    if (m_rgfdWake[0] >= 0) {
        close(m_rgfdWake[0]);
        close(m_rgfdWake[1]);
    }
    close(m_fdTty);
}

bool TerminalSession::Drain()
{
    char rgb[16];
    while (m_rgfdWake[0] >= 0 && read(m_rgfdWake[0], rgb, sizeof(rgb)) > 0) {
    }
    sig_atomic_t cWakes = g_cWakes;
    bool fWoken = cWakes != m_cWakes;
    m_cWakes = cWakes;
    return fWoken;
}

TerminalSession::Turn TerminalSession::WaitForForeground()
{
    Turn turn = Turn::Already;
    while (!Foreground()) {
        if (tcgetpgrp(m_fdTty) < 0)
            return Turn::Never;  // hung up: the terminal is not this session's any more
        turn = Turn::Back;
        struct sigaction sa;
        sigset_t setBlocked;
        sigaction(SIGTTOU, nullptr, &sa);
        sigprocmask(SIG_BLOCK, nullptr, &setBlocked);
        if (sa.sa_handler == SIG_DFL && !sigismember(&setBlocked, SIGTTOU)) {
            // Stopped, as the kernel stops the job, until it continues.
            sig_atomic_t cContinued = g_cContinued;
            kill(0, SIGTTOU);
            if (g_cContinued == cContinued)
                return Turn::Never;  // not stopped: an orphaned group, which nobody brings back
        } else {
            // The job lets itself be stopped by nothing: it waits, looking
            // again now and then.
            struct pollfd pfd = {m_rgfdWake[0], POLLIN, 0};
            poll(&pfd, 1, 500);
        }
        Drain();
    }
    return turn;
}

bool TerminalSession::SetUpForTheBox()
{
    HeldSignals held(*this);
    int nWhen = TCSANOW;
    if (TakenByAnother()) {
        // Another program set the terminal up for itself while the box was
        // up: the screen and the settings are its own now, and the box goes
        // on in them.
        g_fRaw = g_fScreen = g_fDrawn = 0;
    } else if (!g_fRaw) {
        // The first time, keys typed before the box showed are dropped.
        nWhen = TCSAFLUSH;
    }
    if (!g_fRaw) {
        // The settings as they are now, to put back afterwards.
        if (tcgetattr(m_fdTty, &g_termiosSaved) != 0)
            return false;
    }
    // Again after a stop, the settings the shell put in their place are
    // replaced.
    struct termios raw = g_termiosSaved;
    raw.c_lflag &= ~kBoxLocalModes;
    raw.c_iflag &= ~kBoxInputModes;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Held off, a handler would find the settings changed but not noted.
    g_termiosBox = raw;
    g_fRaw = 1;
    if (SetSettings(nWhen, raw) != 0) {
        g_fRaw = 0;
        return false;
    }
    // As the terminal has them, which is what another program's change is
    // told from.
    if (tcgetattr(m_fdTty, &g_termiosBox) != 0 || (g_termiosBox.c_lflag & (ICANON | ECHO)) != 0)
        return false;
    // Another program that reads keys one by one (a pager reading the
    // listing) has the terminal, and maybe the alternate screen: the box
    // is drawn where that program's cursor is, switching no screen.
    bool fShared = (g_termiosSaved.c_lflag & ICANON) == 0;
    if (!g_fScreen && !fShared && !m_pCaps->enterScreen.empty()) {
        g_fScreen = 1;
        if (!WriteAll(m_fdTty, m_pCaps->enterScreen.data(), m_pCaps->enterScreen.size()))
            return false;
    }
    if (!m_pCaps->hideCursor.empty()) {
        g_fHidden = 1;
        if (!WriteAll(m_fdTty, m_pCaps->hideCursor.data(), m_pCaps->hideCursor.size()))
            return false;
    }
    return true;
}

bool TerminalSession::OnAScreenOfItsOwn() const
{
    return g_fScreen != 0;
}

bool TerminalSession::BoxDrawn() const
{
    return g_fDrawn != 0;
}

bool TerminalSession::BoxOverwritten() const
{
    return g_fOverwritten != 0;
}

bool TerminalSession::BoxPrinted() const
{
    return g_fPrinted != 0;
}

const char* TerminalSession::Erasure() const
{
    return g_szErase;
}

void TerminalSession::NoteBoxDrawn(const HeldSignals&, const std::string& erase)
{
    CopyString(g_szErase, erase);
    g_fDrawn = 1;
    g_fOverwritten = 0;
}

void TerminalSession::NoteBoxErased(const HeldSignals&)
{
    g_fDrawn = 0;
    g_fOverwritten = 0;
}

void TerminalSession::NoteBoxPrinted(const HeldSignals&)
{
    g_fPrinted = 1;
}
