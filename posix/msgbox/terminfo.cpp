// What the terminal can do, from terminfo (ncurses' libtinfo).
// SPDX-License-Identifier: MIT
#include "terminfo.h"

#include <stdlib.h>

#include <curses.h>
#include <term.h>

namespace {

// A capability's string without its padding ("$<5>", "$<2*/>"): padding is
// for terminals on slow serial lines, and the box sends its strings whole.
std::string WithoutPadding(const char* sz)
{
    std::string s;
    if (sz == nullptr || sz == reinterpret_cast<const char*>(-1))
        return s;
    for (const char* pch = sz; *pch != '\0'; pch++) {
        if (pch[0] == '$' && pch[1] == '<') {
            const char* pchEnd = pch + 2;
            while (*pchEnd != '\0' && *pchEnd != '>')
                pchEnd++;
            if (*pchEnd == '>') {
                pch = pchEnd;
                continue;
            }
        }
        s += *pch;
    }
    return s;
}

std::string StringCapability(const char* szName)
{
    return WithoutPadding(tigetstr(const_cast<char*>(szName)));
}

}  // namespace

std::string TerminalCapabilities::Up(int cLines) const
{
    if (cLines <= 0)
        return std::string();
    if (!upN.empty()) {
        const char* sz = tiparm(upN.c_str(), cLines);
        if (sz != nullptr)
            return WithoutPadding(sz);
    }
    std::string s;
    for (int i = 0; i < cLines; i++)
        s += up1;
    return s;
}

TerminalCapabilities ReadCapabilities(const char* szTerm, int fd)
{
    TerminalCapabilities caps;
    if (szTerm == nullptr && getenv("TERM") == nullptr)
        return caps;
    int nError = 0;
    TERMINAL* pOld = cur_term;
    // With somewhere to put its error, setupterm writes nothing.
    if (setupterm(szTerm, fd, &nError) != OK)
        return caps;
    caps.enterScreen = StringCapability("smcup");
    caps.leaveScreen = StringCapability("rmcup");
    caps.hideCursor = StringCapability("civis");
    caps.showCursor = StringCapability("cnorm");
    caps.saveCursor = StringCapability("sc");
    caps.restoreCursor = StringCapability("rc");
    caps.clearBelow = StringCapability("ed");
    caps.up1 = StringCapability("cuu1");
    caps.upN = StringCapability("cuu");
    del_curterm(cur_term);
    set_curterm(pOld);
    // What puts the terminal back is kept for the signal handlers in small
    // buffers of their own: a string longer than those is not used.
    const size_t kcchMost = 40;
    // A screen that is not left the way it was entered is not used.
    if (caps.enterScreen.empty() || caps.leaveScreen.empty() ||
        caps.leaveScreen.size() > kcchMost) {
        caps.enterScreen.clear();
        caps.leaveScreen.clear();
    }
    if (caps.hideCursor.empty() || caps.showCursor.empty() || caps.showCursor.size() > kcchMost) {
        caps.hideCursor.clear();
        caps.showCursor.clear();
    }
    caps.fInPlace = !caps.saveCursor.empty() && !caps.restoreCursor.empty() &&
                    !caps.clearBelow.empty() && (!caps.up1.empty() || !caps.upN.empty()) &&
                    caps.restoreCursor.size() + caps.clearBelow.size() <= kcchMost;
    if (!caps.fInPlace) {
        // Nothing but plain lines for it.
        caps = TerminalCapabilities();
    }
    return caps;
}

const TerminalCapabilities& CapabilitiesOfTerminal(int fd)
{
    static const TerminalCapabilities s_caps = ReadCapabilities(nullptr, fd);
    return s_caps;
}
