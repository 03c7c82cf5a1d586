// The message box on the controlling terminal: it fits whatever size the
// terminal has, is drawn again when the terminal is resized or the job
// continues after a stop, and leaves the screen and the terminal as they
// were (ttysession.cpp, ttydrawing.cpp).
// SPDX-License-Identifier: MIT
#include "ttybox.h"

#include <windows.h>

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ttydrawing.h"
#include "ttylayout.h"
#include "ttysession.h"

namespace {

enum class Key { None, Dismiss, Closed };

Key ReadKey(int fd)
{
    char rgb[64];
    ssize_t n = read(fd, rgb, sizeof(rgb));
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? Key::None : Key::Closed;
    if (n == 0)
        return Key::Closed;
    if (rgb[0] == '\x1b') {
        if (n > 1)
            return Key::None;  // an escape sequence: an arrow or function key
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 30) > 0 && read(fd, rgb, sizeof(rgb)) >= 0)
            return Key::None;  // the rest of a sequence
        return Key::Dismiss;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (rgb[i] == '\r' || rgb[i] == '\n' || rgb[i] == ' ')
            return Key::Dismiss;
    }
    return Key::None;
}

// The locale whose codeset the box is written in, when that is not UTF-8
// (null for UTF-8): the user's (LC_ALL, LC_CTYPE, LANG), whatever the
// process has set for itself. One this machine does not have is known by
// its name: UTF-8 if the name says so, else plain ASCII.
locale_t BoxCodeset()
{
    static const locale_t s_codeset = [] {
        locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
        if (loc != (locale_t)0) {
            if (strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") != 0)
                return loc;
            freelocale(loc);
            return (locale_t)0;
        }
        const char* szName = nullptr;
        for (const char* szVariable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            szName = getenv(szVariable);
            if (szName != nullptr && *szName != '\0')
                break;
        }
        if (szName != nullptr &&
            (strcasestr(szName, "utf-8") != nullptr || strcasestr(szName, "utf8") != nullptr))
            return (locale_t)0;
        return newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
    }();
    return s_codeset;
}

void TerminalSize(int fd, int& cColumns, int& cRows)
{
    cColumns = 80;
    cRows = 24;
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_col > 0)
            cColumns = ws.ws_col;
        if (ws.ws_row > 0)
            cRows = ws.ws_row;
    }
}

}  // namespace

int ShowTerminalBox(const wchar_t* szText, const wchar_t* szCaption)
{
    TerminalSession session;
    if (!session.Opened())
        return 0;  // no controlling terminal: nobody to show it to
    BoxDrawing drawing(session);
    bool fDraw = true;
    for (;;) {
        switch (session.WaitForForeground()) {
            case TerminalSession::Turn::Never:
                return 0;
            case TerminalSession::Turn::Back:
                fDraw = true;
                break;
            case TerminalSession::Turn::Already:
                break;
        }
        if (fDraw) {
            fDraw = false;
            if (!session.SetUpForTheBox())
                return 0;
            int cColumns, cRows;
            TerminalSize(session.Fd(), cColumns, cRows);
            BoxLayout layout =
                LayOutTerminalBox(szText, szCaption, cColumns, drawing.Rows(cRows), BoxCodeset());
            if (!drawing.Draw(layout.lines, layout.cxWidest, cColumns, cRows))
                return 0;
        }
        struct pollfd rgpfd[2] = {{session.Fd(), POLLIN, 0}, {session.WakeFd(), POLLIN, 0}};
        if (poll(rgpfd, 2, session.WakeMillis()) < 0 && errno != EINTR)
            return 0;
        if (session.Drain()) {
            fDraw = true;
            continue;  // resized or continued: the foreground first
        }
        if (rgpfd[0].revents != 0) {
            switch (ReadKey(session.Fd())) {
                case Key::Dismiss:
                    return IDOK;
                case Key::Closed:
                    return 0;
                case Key::None:
                    break;
            }
        }
    }
}
