// What the terminal can do, from terminfo (ncurses' libtinfo, loaded when a
// box first shows on a terminal: a run without one does not pay for it).
// SPDX-License-Identifier: MIT
#include "terminfo.h"
#include "base/dynload.h"

#include <stdlib.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace {

// The part of libtinfo that the box calls, bound at the first box on a
// terminal and kept.
struct Tinfo : RunTimeLibrary {
    Tinfo() : RunTimeLibrary("libtinfo.so.6") {}
    RUN_TIME_FUNCTION(pfnSetupterm, setupterm);
    RUN_TIME_FUNCTION(pfnTigetstr, tigetstr);
    RUN_TIME_FUNCTION(pfnTiparm, tiparm);
    RUN_TIME_FUNCTION(pfnSetCurterm, set_curterm);
    RUN_TIME_FUNCTION(pfnDelCurterm, del_curterm);
};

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

std::string StringCapability(const Tinfo& tinfo, const char* szName)
{
    return WithoutPadding(tinfo.pfnTigetstr(const_cast<char*>(szName)));
}

// The capabilities of the terminal that TERM names; none (plain lines) for
// no TERM, a terminal that terminfo does not know, or no libtinfo.
TerminalCapabilities ReadCapabilities()
{
    TerminalCapabilities caps;
    const Tinfo* pTinfo = BindOnce<Tinfo>();
    if (getenv("TERM") == nullptr || pTinfo == nullptr)
        return caps;
    const Tinfo& t = *pTinfo;
    int nError = 0;
    TERMINAL* pOld = t.pfnSetCurterm(nullptr);
    // With somewhere to put its error, setupterm writes nothing. The
    // strings do not depend on the descriptor it is given.
    if (t.pfnSetupterm(nullptr, STDERR_FILENO, &nError) != OK) {
        t.pfnSetCurterm(pOld);
        return caps;
    }
    caps.enterScreen = StringCapability(t, "smcup");
    caps.leaveScreen = StringCapability(t, "rmcup");
    caps.hideCursor = StringCapability(t, "civis");
    caps.showCursor = StringCapability(t, "cnorm");
    caps.saveCursor = StringCapability(t, "sc");
    caps.restoreCursor = StringCapability(t, "rc");
    caps.clearBelow = StringCapability(t, "ed");
    caps.home = StringCapability(t, "home");
    caps.up1 = StringCapability(t, "cuu1");
    caps.upN = StringCapability(t, "cuu");
    if (StringCapability(t, "u6") == "\x1b[%i%d;%dR")
        caps.askCursor = StringCapability(t, "u7");
    caps.cup = StringCapability(t, "cup");
    caps.insertN = StringCapability(t, "il");
    caps.deleteN = StringCapability(t, "dl");
    caps.fInserts = !caps.askCursor.empty() && !caps.cup.empty() && !caps.insertN.empty() &&
                    !caps.deleteN.empty();
    t.pfnDelCurterm(t.pfnSetCurterm(pOld));
    // What puts the terminal back is kept for the signal handlers in small
    // buffers of their own: a string longer than those is not used.
    const size_t kcchMost = 40;
    // A screen that is not left the way it was entered is not used.
    if (caps.enterScreen.empty() || caps.leaveScreen.empty() ||
        caps.leaveScreen.size() > kcchMost) {
        caps.enterScreen.clear();
        caps.leaveScreen.clear();
    }
    caps.fScreenSavesCursor = !caps.enterScreen.empty() && !caps.saveCursor.empty() &&
                              caps.enterScreen.find(caps.saveCursor) != std::string::npos;
    if (caps.fScreenSavesCursor &&
        (caps.home.empty() || caps.home.size() + caps.clearBelow.size() > kcchMost)) {
        caps.enterScreen.clear();
        caps.leaveScreen.clear();
        caps.fScreenSavesCursor = false;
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

bool g_fCapabilitiesRead = false;

}  // namespace

const TerminalCapabilities& CapabilitiesOfTerminal()
{
    static const TerminalCapabilities s_caps = ReadCapabilities();
    g_fCapabilitiesRead = true;
    return s_caps;
}

bool CapabilitiesRead()
{
    return g_fCapabilitiesRead;
}

namespace {

std::string Parameters(const std::string& cap, int n1, int n2 = 0)
{
    const Tinfo* pTinfo = BindOnce<Tinfo>();
    const char* sz = pTinfo != nullptr ? pTinfo->pfnTiparm(cap.c_str(), n1, n2) : nullptr;
    return sz != nullptr ? WithoutPadding(sz) : std::string();
}

}  // namespace

std::string TerminalCapabilities::At(int row, int col) const
{
    return Parameters(cup, row, col);
}

std::string TerminalCapabilities::Insert(int cLines) const
{
    return cLines > 0 ? Parameters(insertN, cLines) : std::string();
}

std::string TerminalCapabilities::Delete(int cLines) const
{
    return cLines > 0 ? Parameters(deleteN, cLines) : std::string();
}

std::string TerminalCapabilities::Up(int cLines) const
{
    if (cLines <= 0)
        return std::string();
    const Tinfo* pTinfo = BindOnce<Tinfo>();
    if (!upN.empty() && pTinfo != nullptr) {
        const char* sz = pTinfo->pfnTiparm(upN.c_str(), cLines);
        if (sz != nullptr)
            return WithoutPadding(sz);
    }
    std::string s;
    for (int i = 0; i < cLines; i++)
        s += up1;
    return s;
}
