// The message box as the desktop's own dialog: GTK 3's GtkMessageDialog,
// which speaks X11 and Wayland, follows the desktop's theme and scaling and
// is accessible.
//
// GTK runs in a worker process (base/worker.h), forked at the first box: a
// display that goes away ends GDK's process (its I/O error handlers exit),
// not the run, and what GTK changes as it starts (the locale, D-Bus) stays
// there. The worker first asks the display itself for an answer: a display
// that answers, however slowly, gets the window; one that answers nothing
// within 5 s is given up. A worker that ends, before or during a dialog,
// or a dialog whose window another client destroys, gives up the window for
// the rest of the run: the boxes, that one included, fall back as if there
// had been no display.
// SPDX-License-Identifier: MIT
#include "gtkbox.h"

#include <windows.h>

#include "base/dynload.h"
#include "base/glibquiet.h"
#include "base/unixsocket.h"
#include "base/worker.h"
#include "consoleout.h"
#include "msgbox/windowprotocol.h"

#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <new>
#include <string>

namespace {

// How long a display has to answer at all; once it has, how long GTK has to
// start on it (a slow link costs GTK many round trips).
const double kAnswerSeconds = 5.0;
const double kStartSeconds = 60.0;

//
// The worker's side.
//

int ConnectTcp(const std::string& host, int nPort)
{
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* pFound = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(nPort).c_str(), &hints, &pFound) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo* p = pFound; p != nullptr && fd < 0; p = p->ai_next) {
        fd = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (fd >= 0 && connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(pFound);
    return fd;
}

// Sends `request` and waits for any answer until `tDeadline`.
bool Answers(int fd, const void* pRequest, size_t cbRequest, double tDeadline)
{
    if (fd < 0)
        return false;
    bool fAnswered = false;
    if (send(fd, pRequest, cbRequest, MSG_NOSIGNAL) == static_cast<ssize_t>(cbRequest)) {
        while (!fAnswered) {
            double tLeft = tDeadline - MonotonicSeconds();
            if (tLeft <= 0)
                break;
            struct pollfd pfd = {fd, POLLIN, 0};
            int nReady = poll(&pfd, 1, static_cast<int>(tLeft * 1000) + 1);
            if (nReady < 0)
                continue;
            char b;
            fAnswered = nReady > 0 && recv(fd, &b, 1, 0) == 1;
            if (nReady > 0 && !fAnswered)
                break;  // closed without a word
        }
    }
    close(fd);
    return fAnswered;
}

// A Wayland compositor answers wl_display.sync with the callback's "done".
bool WaylandAnswers(double tDeadline)
{
    const char* szDisplay = getenv("WAYLAND_DISPLAY");
    if (szDisplay == nullptr || *szDisplay == '\0')
        return false;
    std::string path = szDisplay;
    if (path[0] != '/') {
        const char* szRuntime = getenv("XDG_RUNTIME_DIR");
        if (szRuntime == nullptr)
            return false;
        path = std::string(szRuntime) + "/" + path;
    }
    // Object 1 (the display), request 0 (sync), 12 bytes, new object 2.
    const uint32_t rgu[3] = {1, (12u << 16) | 0u, 2};
    return Answers(ConnectUnixSocket(path), rgu, sizeof(rgu), tDeadline);
}

// An X server answers the connection setup, with success, failure or a
// request for authentication: any of them is an answer.
bool X11Answers(double tDeadline)
{
    const char* szDisplay = getenv("DISPLAY");
    if (szDisplay == nullptr || *szDisplay == '\0')
        return false;
    std::string display = szDisplay;
    size_t iColon = display.rfind(':');
    if (iColon == std::string::npos)
        return false;
    std::string host = display.substr(0, iColon);
    int nDisplay = atoi(display.c_str() + iColon + 1);
    int fd = -1;
    if (host.empty() || host == "unix") {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(nDisplay);
        fd = ConnectUnixSocket(path);
        if (fd < 0)
            fd = ConnectUnixSocket("@" + path);
    } else if (host[0] == '/') {
        fd = ConnectUnixSocket(display);  // a socket path, as some launchers give
    } else {
        fd = ConnectTcp(host, 6000 + nDisplay);
    }
    // Little-endian, protocol 11.0, no authorization.
    const unsigned char rgb[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return Answers(fd, rgb, sizeof(rgb), tDeadline);
}

// Whether some display that GTK could use answers within the limit.
bool DisplayAnswers()
{
    double tDeadline = MonotonicSeconds() + kAnswerSeconds;
    return WaylandAnswers(tDeadline) || X11Answers(tDeadline);
}

// Without a session bus, GTK's accessibility bridge would have one started
// (dbus-launch, dbus-daemon and the accessibility bus), which would outlive
// the run: it is left out, and GLib is given nothing to start.
void NoSessionBusStarted()
{
    const char* szAddress = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (szAddress != nullptr && *szAddress != '\0')
        return;
    const char* szRuntime = getenv("XDG_RUNTIME_DIR");
    if (szRuntime != nullptr && *szRuntime != '\0' &&
        access((std::string(szRuntime) + "/bus").c_str(), F_OK) == 0)
        return;  // the user's bus, found where GLib looks
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lsmedia/no-session-bus", 1);
}

// The part of GTK that the worker calls, bound once GTK is about to start
// and kept for the worker.
struct Gtk : RunTimeLibrary {
    Gtk() : RunTimeLibrary("libgtk-3.so.0") {}
    RUN_TIME_FUNCTION(pfnInitCheck, gtk_init_check);
    RUN_TIME_FUNCTION(pfnMessageDialogNew, gtk_message_dialog_new);
    RUN_TIME_FUNCTION(pfnWindowSetTitle, gtk_window_set_title);
    RUN_TIME_FUNCTION(pfnWindowSetPosition, gtk_window_set_position);
    RUN_TIME_FUNCTION(pfnWindowSetKeepAbove, gtk_window_set_keep_above);
    RUN_TIME_FUNCTION(pfnDialogSetDefaultResponse, gtk_dialog_set_default_response);
    RUN_TIME_FUNCTION(pfnDialogRun, gtk_dialog_run);
    RUN_TIME_FUNCTION(pfnWidgetDestroy, gtk_widget_destroy);
    RUN_TIME_FUNCTION(pfnImageNewFromIconName, gtk_image_new_from_icon_name);
    RUN_TIME_FUNCTION(pfnWidgetShow, gtk_widget_show);
    // Deprecated since GTK 3.12, which draws no icon for the message type;
    // an image given this way is still shown.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    RUN_TIME_FUNCTION(pfnMessageDialogSetImage, gtk_message_dialog_set_image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    RUN_TIME_FUNCTION(pfnEventsPending, gtk_events_pending);
    RUN_TIME_FUNCTION(pfnMainIteration, gtk_main_iteration);
    RUN_TIME_FUNCTION(pfnObjectRef, g_object_ref);
    RUN_TIME_FUNCTION(pfnObjectUnref, g_object_unref);
};

// False when the dialog's window was destroyed from outside instead of
// being dismissed.
bool RunDialog(const Gtk& gtk, const std::string& text, const std::string& caption)
{
    GtkWidget* pDialog = gtk.pfnMessageDialogNew(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                 GTK_BUTTONS_OK, "%s", text.c_str());
    // Held while it runs: another client may destroy its window, and GTK
    // then destroys the dialog under gtk_dialog_run.
    gtk.pfnObjectRef(pDialog);
    GtkWindow* pWindow = reinterpret_cast<GtkWindow*>(pDialog);
    GtkDialog* pAsDialog = reinterpret_cast<GtkDialog*>(pDialog);
    // GTK 3 draws no icon for the message type by itself: the error icon is
    // the one the box is asked for.
    GtkWidget* pIcon = gtk.pfnImageNewFromIconName("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk.pfnMessageDialogSetImage(reinterpret_cast<GtkMessageDialog*>(pDialog), pIcon);
    gtk.pfnWidgetShow(pIcon);
    gtk.pfnWindowSetTitle(pWindow, caption.c_str());
    gtk.pfnWindowSetPosition(pWindow, GTK_WIN_POS_CENTER);
    gtk.pfnWindowSetKeepAbove(pWindow, TRUE);
    gtk.pfnDialogSetDefaultResponse(pAsDialog, GTK_RESPONSE_OK);
    // OK, Enter, Escape and closing the window all end it; a dialog
    // destroyed under it ends it with no response at all.
    bool fDismissed = gtk.pfnDialogRun(pAsDialog) != GTK_RESPONSE_NONE;
    gtk.pfnWidgetDestroy(pDialog);  // harmless if it is destroyed already
    gtk.pfnObjectUnref(pDialog);
    // Let the window go from the screen before the run goes on.
    while (gtk.pfnEventsPending())
        gtk.pfnMainIteration();
    return fDismissed;
}

// The worker (windowprotocol.h): whether the display answers, then whether
// GTK starts, then a dialog for each request, until the main process has
// gone or another client destroyed a dialog's window.
void ServeWindows(int fd)
{
    if (!DisplayAnswers()) {
        WriteMessage(fd, EncodeDisplay(false));
        return;
    }
    if (!WriteMessage(fd, EncodeDisplay(true)))
        return;
    NoSessionBusStarted();
    const Gtk* pGtk = BindOnce<Gtk>();
    bool fReady = pGtk != nullptr;
    if (fReady) {
        QuietGLib();  // GTK's and GDK's messages too
        fReady = pGtk->pfnInitCheck(nullptr, nullptr) != FALSE;
    }
    if (!WriteMessage(fd, EncodeGtkStarted(fReady)) || !fReady)
        return;
    Message request;
    ShowRequest show;
    while (ReadMessage(fd, request) && DecodeShow(request, show)) {
        bool fDismissed = RunDialog(*pGtk, show.text, show.caption);
        if (!WriteMessage(fd, EncodeShown(fDismissed)) || !fDismissed)
            return;
    }
}

//
// The main process's side.
//

class WindowWorker {
public:
    // Shows one dialog and waits until it is dismissed; false if no window
    // could be shown, or if it went away before it was dismissed.
    bool Show(const std::string& text, const std::string& caption)
    {
        if (m_fGaveUp)
            return false;
        if (!m_worker.Running() && !Start()) {
            GiveUp();
            return false;
        }
        Message answer;
        if (!m_worker.Send(EncodeShow({text, caption})) ||
            m_worker.Receive(answer, kNoDeadline) != Worker::Result::Received ||
            !DecodeClosed(answer)) {
            GiveUp();
            return false;
        }
        return true;
    }

private:
    bool Start()
    {
        if (!m_worker.Start())
            return false;
        Message answer;
        // The worker gives up on a silent display itself; a worker that
        // does not even say so is given up here, a second later.
        if (m_worker.Receive(answer, MonotonicSeconds() + kAnswerSeconds + 1) !=
                Worker::Result::Received ||
            !DecodeDisplayAnswers(answer))
            return false;
        return m_worker.Receive(answer, MonotonicSeconds() + kStartSeconds) ==
                   Worker::Result::Received &&
               DecodeGtkStarted(answer);
    }

    void GiveUp()
    {
        m_worker.Stop();
        m_fGaveUp = true;
    }

    Worker m_worker{ServeWindows};
    bool m_fGaveUp = false;
};

bool DisplayNamed()
{
    const char* szX = getenv("DISPLAY");
    const char* szWayland = getenv("WAYLAND_DISPLAY");
    return (szX != nullptr && *szX != '\0') || (szWayland != nullptr && *szWayland != '\0');
}

}  // namespace

int ShowWindowBox(const wchar_t* szText, const wchar_t* szCaption)
{
    if (!DisplayNamed())
        return -1;
    static WindowWorker* s_pWindows = new WindowWorker;  // its worker outlives the run
    bool fShown = false;
    try {
        fShown =
            s_pWindows->Show(Utf8FromWide(szText, szText != nullptr ? wcslen(szText) : 0),
                             Utf8FromWide(szCaption, szCaption != nullptr ? wcslen(szCaption) : 0));
    } catch (const std::bad_alloc&) {
        fShown = false;
    }
    return fShown ? IDOK : -1;
}
