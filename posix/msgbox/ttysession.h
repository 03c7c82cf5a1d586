// The controlling terminal while a box is up, owned by one object: its
// settings, the alternate screen, the cursor, the box drawn on it, and the
// signal handlers that put all of it back. Every way out (the box closed, an
// exception, a signal that ends or stops the process) gives the terminal
// back exactly as it was, through the same code.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

struct TerminalCapabilities;

class TerminalSession {
public:
    // Opens the controlling terminal and installs the handlers; Opened() is
    // false when the process has none.
    TerminalSession();
    // Puts the terminal back and the handlers as they were.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool Opened() const { return m_fdTty >= 0; }
    int Fd() const { return m_fdTty; }
    // Readable once the terminal was resized or the process continued after
    // a stop: the box is to be drawn again. -1 when there was no descriptor
    // to spare for it: WakeMillis() is then how long to wait at most before
    // asking Drain().
    int WakeFd() const { return m_rgfdWake[0]; }
    int WakeMillis() const { return m_rgfdWake[0] >= 0 ? -1 : 100; }
    // Empties it; whether the terminal was resized or the process continued
    // since it was last asked.
    bool Drain();

    // Returns once this process's job is the terminal's foreground job. A
    // job in the background stops as the kernel stops one that touches the
    // terminal (SIGTTOU) until the shell brings it to the foreground.
    enum class Turn {
        Already,  // it was in the foreground
        Back,     // it is now, after waiting: the box is to be drawn again
        Never,    // nothing ever can bring it (its group is orphaned, or the
                  // terminal has hung up)
    };
    Turn WaitForForeground();

    // Takes the terminal for the box, or takes it again after a stop: keys
    // one by one without echo and without flow control, the alternate
    // screen where there is one and no other program holds the terminal,
    // the cursor hidden. Keys typed before the box first shows are dropped.
    // False when the terminal refuses (it has gone).
    bool Take();

    // The box drawn, in place of what was drawn before: `lines` are at most
    // Rows(cRows) lines of at most `cxWidest` columns, for a terminal of
    // `cColumns` by `cRows`. False when the terminal takes no more (it has
    // hung up).
    bool Draw(const std::vector<std::string>& lines, int cxWidest, int cColumns, int cRows);
    // How many rows the box may take on a terminal of `cRows`.
    int Rows(int cRows) const;

private:
    // Where the terminal's cursor is, counted from 0; false when the
    // terminal does not say.
    bool AskCursor(int& row, int& col);
    // What takes out the box drawn before, for a terminal now of `cColumns`
    // by `cRows`: as it was drawn, unless the terminal was resized or the
    // shell wrote over it during a stop meanwhile.
    std::string TakeOut(int cColumns, int cRows);

    int m_fdTty = -1;
    bool m_fNoAnswer = false;  // the terminal did not say where its cursor was
    int m_rgfdWake[2] = {-1, -1};
    int m_cWakes = 0;
    // The size the box was last drawn for, and where the cursor was left
    // (the user's own place) when the box was drawn by rows (-1: saved in
    // the terminal instead).
    int m_cColumnsDrawn = 0;
    int m_cRowsDrawn = 0;
    int m_rowAnchor = -1;
    int m_colAnchor = 0;
    const TerminalCapabilities* m_pCaps = nullptr;
};
