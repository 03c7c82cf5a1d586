// The box drawn on the terminal that a session holds (ttysession.h), and
// taken out again: in place where the terminal can do that, else as plain
// lines printed once.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

class TerminalSession;
struct TerminalCapabilities;

class BoxDrawing {
public:
    explicit BoxDrawing(TerminalSession& session);

    // How many rows the box may take on a terminal of `cRows`.
    int Rows(int cRows) const;
    // The box drawn, in place of what was drawn before: `lines` are at most
    // Rows(cRows) lines of at most `cxWidest` columns, for a terminal of
    // `cColumns` by `cRows`. False when the terminal takes no more (it has
    // hung up).
    bool Draw(const std::vector<std::string>& lines, int cxWidest, int cColumns, int cRows);

private:
    // Where the terminal's cursor is, counted from 0; false when the
    // terminal does not say.
    bool AskCursor(int& row, int& col);
    // What takes out the box drawn before, for a terminal now of `cColumns`
    // by `cRows`: as it was drawn, unless the terminal was resized or the
    // shell wrote over it during a stop meanwhile.
    std::string TakeOut(int cColumns, int cRows);

    TerminalSession& m_session;
    const TerminalCapabilities& m_caps;
    bool m_fNoAnswer = false;  // the terminal did not say where its cursor was
    // The size the box was last drawn for, and where the cursor was left
    // (the user's own place) when the box was drawn by rows (-1: saved in
    // the terminal instead).
    int m_cColumnsDrawn = 0;
    int m_cRowsDrawn = 0;
    int m_rowAnchor = -1;
    int m_colAnchor = 0;
};
