// What the terminal can do, as terminfo describes the terminal that TERM
// names: the strings the terminal box sends, and nothing it cannot take.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

struct TerminalCapabilities {
    // Whether the box can be drawn in place and erased afterwards: the
    // terminal saves and restores its cursor, moves it up and clears below
    // it. Without (TERM=dumb, TERM unset or unknown, no libtinfo) the box is printed as
    // plain lines and no control sequence is sent at all.
    bool fInPlace = false;
    // Each may be empty: the terminal has no such thing.
    std::string enterScreen;  // the alternate screen (smcup, rmcup)
    std::string leaveScreen;
    std::string hideCursor;  // civis, cnorm
    std::string showCursor;
    std::string saveCursor;  // sc, rc
    std::string restoreCursor;
    std::string clearBelow;  // ed
    std::string home;        // the top left corner (home)
    // The start string saves the cursor itself (xterm-r6's "\E7\E[?47h"):
    // on that screen the box is drawn from the top left corner and saves
    // no cursor of its own, as the terminal has one place to save it in.
    bool fScreenSavesCursor = false;

    // The cursor `cLines` lines up (cuu, or cuu1 that many times).
    std::string Up(int cLines) const;

    // Whether the terminal says where its cursor is when asked (u7, with
    // the answer u6 that VT100s give) and can move it anywhere (cup),
    // insert lines and delete them (il, dl): the box then makes its room
    // by pushing the lines below the cursor down, and takes it out again.
    bool fInserts = false;
    std::string askCursor;  // u7
    std::string cup;        // with its parameters still to put in
    std::string insertN;    // il
    std::string deleteN;    // dl
    // The cursor at `row`, `col`, counted from 0.
    std::string At(int row, int col) const;
    // `cLines` lines inserted or deleted at the cursor's.
    std::string Insert(int cLines) const;
    std::string Delete(int cLines) const;

    std::string up1;  // cuu1
    std::string upN;  // cuu, with its parameter still to put in
};

// The capabilities of the terminal that TERM names, read once a process.
const TerminalCapabilities& CapabilitiesOfTerminal();
// Whether they have been read (reading them opens files).
bool CapabilitiesRead();
