// Xvfb on a free display, and a watch on the windows that appear on it.
// SPDX-License-Identifier: MIT
#include "xserver.h"

#include "process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

long long NowMillis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Xlib's default handler ends the process on an error. A window can vanish between its event and a
// request about it, so errors are passed over here and the calls report failure by their results.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Gives the form passed to xdotool: 4194305 becomes "0x400001".
std::string Hex(unsigned long window)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "0x%lx", window);
    return sz;
}

}  // namespace

XServer::XServer(bool fRequireAuthorization) : m_fRefusing(fRequireAuthorization)
{
    if (m_fRefusing) {
        char szFile[] = "/tmp/lsmedia-xauth-XXXXXX";
        int fd = mkstemp(szFile);
        if (fd < 0)
            return;
        // Just the name is needed, as xauth opens the file itself.
        close(fd);
        m_authFile = szFile;
        if (RunDetached({"xauth", "-f", m_authFile, "add", ":0", "MIT-MAGIC-COOKIE-1",
                         "0123456789abcdef0123456789abcdef"})
                .nExit != 0)
            return;
    }
    // A display number of the test's own, far above those that desktops,
    // ssh's forwarding (10 up) and xvfb-run (99) take, and apart for each
    // test process; the next one if another server holds it.
    int nFirst = 5000 + static_cast<int>(getpid() % 1000) * 4;
    std::string number;
    for (int nDisplay = nFirst; nDisplay < nFirst + 40 && number.empty(); nDisplay++)
        number = StartXvfb(nDisplay);
    if (number.empty())
        return;
    m_name = ":" + number;
    if (m_fRefusing)
        return;  // nobody gets in, the test's own watcher included
    XSetErrorHandler(IgnoreXError);
    m_pDisplay = XOpenDisplay(m_name.c_str());
    // Has the root window report when windows directly below it are mapped or destroyed, which
    // WaitForWindow reads.
    if (m_pDisplay != nullptr)
        XSelectInput(m_pDisplay, DefaultRootWindow(m_pDisplay), SubstructureNotifyMask);
}

// Starts Xvfb on display `nDisplay`; the number it reports once it listens,
// or empty (and nothing left running) when it cannot have that display.
std::string XServer::StartXvfb(int nDisplay)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    std::string display = ":" + std::to_string(nDisplay);
    m_pid = fork();
    if (m_pid == 0) {
        setsid();
        EndWithTheTest();
        close(fds[0]);
        // Done before /dev/null is opened, which could otherwise be given number 3 and be replaced
        // by the pipe.
        dup2(fds[1], 3);
        int fdNull = open("/dev/null", O_RDWR);
        dup2(fdNull, 0);
        dup2(fdNull, 1);
        dup2(fdNull, 2);
        if (!m_authFile.empty())
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0",
                   "1024x768x24", "-nolisten", "tcp", "-auth", m_authFile.c_str(),
                   static_cast<char*>(nullptr));
        execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the test's copy closed, an Xvfb that exits without reporting brings an end of file
    // instead of the full 15 seconds' wait.
    close(fds[1]);
    std::string number;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    char ch;
    // Xvfb writes its number and a newline once it is ready: "6380\n" gives "6380".
    while (poll(&pfd, 1, 15000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    // Ended and reaped here, so that the constructor can try the next number without leaving a
    // process behind.
    if (number.empty() && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return number;
}

XServer::~XServer()
{
    // Closed while the server still runs: Xlib ends the whole process when it finds its connection
    // broken.
    if (m_pDisplay != nullptr)
        XCloseDisplay(m_pDisplay);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_authFile.empty())
        unlink(m_authFile.c_str());
}

// Windows are named at any time around their mapping: a mapped window is
// watched until its name shows, or until it is gone.
unsigned long XServer::WaitForWindow(const std::string& caption, int cMillisLimit)
{
    long long tEnd = NowMillis() + cMillisLimit;
    while (true) {
        while (XPending(m_pDisplay) > 0) {
            XEvent event;
            XNextEvent(m_pDisplay, &event);
            // Takes the reports made through the root window, so the list holds top-level windows.
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(m_pDisplay)) {
                m_mapped.push_back(event.xmap.window);
                // A name set later then arrives as an event and wakes the poll below.
                XSelectInput(m_pDisplay, event.xmap.window, PropertyChangeMask);
            } else if (event.type == DestroyNotify) {
                m_mapped.erase(
                    std::remove(m_mapped.begin(), m_mapped.end(), event.xdestroywindow.window),
                    m_mapped.end());
            }
        }
        for (auto it = m_mapped.begin(); it != m_mapped.end(); ++it) {
            if (NameOf(*it) == caption) {
                unsigned long window = *it;
                // A window that was returned is not found again, so a second wait for the same
                // caption finds the next one. The others stay listed for later calls.
                m_mapped.erase(it);
                return window;
            }
        }
        long long tLeft = tEnd - NowMillis();
        // No window has the number 0, so it can stand for none found.
        if (tLeft <= 0)
            return 0;
        struct pollfd pfd = {ConnectionNumber(m_pDisplay), POLLIN, 0};
        // Waits 20 ms at most, so names are read again that often even if no event comes.
        poll(&pfd, 1, static_cast<int>(tLeft < 20 ? tLeft : 20));
    }
}

// Prefers _NET_WM_NAME and falls back to the older WM_NAME. The bytes are copied before Xlib's
// buffer is freed; a window that has no name, or is gone, gives an empty string.
std::string XServer::NameOf(unsigned long window)
{
    std::string name;
    XTextProperty text;
    Atom atom = XInternAtom(m_pDisplay, "_NET_WM_NAME", False);
    if (XGetTextProperty(m_pDisplay, window, &text, atom) && text.value != nullptr) {
        name.assign(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
    } else if (XGetWMName(m_pDisplay, window, &text) && text.value != nullptr) {
        name.assign(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return name;
}

// For a window that is gone the server answers with an error, which IgnoreXError swallows, and the
// call returns 0.
bool XServer::Exists(unsigned long window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_pDisplay, window, &attributes) != 0;
}

bool XServer::Press(unsigned long window, const std::string& key)
{
    // The key goes to whichever window has the focus, so the focus is moved first and --sync waits
    // until it has.
    return RunDetached({"xdotool", "windowfocus", "--sync", Hex(window), "key", key}, {Env()}, 20)
               .nExit == 0;
}

void XServer::Kill()
{
    if (m_pDisplay != nullptr)
        XCloseDisplay(m_pDisplay);
    // The destructor then skips the display. WaitForWindow, Exists and the other calls that use it
    // must not follow a Kill.
    m_pDisplay = nullptr;
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool XServer::KillClient(unsigned long window)
{
    // Cuts off the whole client that owns the window, unlike DestroyWindow, which leaves it
    // connected. Requests are queued, so XSync sends this one and waits until the server has
    // handled it.
    XKillClient(m_pDisplay, window);
    return XSync(m_pDisplay, False) != 0;
}

bool XServer::DestroyWindow(unsigned long window)
{
    XDestroyWindow(m_pDisplay, window);
    return XSync(m_pDisplay, False) != 0;
}

bool XServer::Screenshot(const std::string& path)
{
    // `import` connects as a client of its own and takes the whole screen, so it needs no display
    // connection from the test.
    return RunDetached({"import", "-display", m_name, "-window", "root", path}, {}, 30).nExit == 0;
}
