// The box on the terminal (ttydrawing.h).
//
// The box is drawn in the lines below the cursor and taken out from there
// (the cursor put back where it was, so that the next output goes on from
// the same place): on the alternate screen that is a blank screen; where
// the terminal has none, or ignores it (GNU screen's "altscreen off",
// tmux's "alternate-screen off"), it is the user's screen, whose lines
// below the cursor make room for the box and come back once it is gone.
// Where another program may be writing to the terminal (a pipeline's
// reader), the box is plain lines. Each change to what is drawn is made
// with the session's handlers held off, and told to the session, whose
// handlers erase the box on every way out.
// SPDX-License-Identifier: MIT
#include "ttydrawing.h"

#include "terminfo.h"
#include "ttysession.h"
#include "base/clock.h"
#include "base/writeall.h"

#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

namespace {

// How long the terminal has to say where its cursor is.
const double kAnswerSeconds = 1.0;

}  // namespace

BoxDrawing::BoxDrawing(TerminalSession& session)
    : m_session(session), m_caps(session.Capabilities())
{
}

bool BoxDrawing::AskCursor(int& row, int& col)
{
    const int fdTty = m_session.Fd();
    const std::string& ask = m_caps.askCursor;
    if (!WriteAll(fdTty, ask.data(), ask.size()))
        return false;
    // The answer is "\E[row;colR", counted from 1; keys typed meanwhile are
    // dropped. A terminal that does not answer within a second never will
    // (over a slow ssh link an answer can take most of that).
    std::string got;
    const double tDeadline = MonotonicSeconds() + kAnswerSeconds;
    for (;;) {
        int cMillisLeft = static_cast<int>((tDeadline - MonotonicSeconds()) * 1000);
        struct pollfd pfd = {fdTty, POLLIN, 0};
        if (cMillisLeft <= 0 || poll(&pfd, 1, cMillisLeft) <= 0)
            return false;
        char rgb[64];
        ssize_t cb = read(fdTty, rgb, sizeof(rgb));
        if (cb <= 0)
            return false;
        got.append(rgb, static_cast<size_t>(cb));
        size_t iEnd = got.find('R');
        while (iEnd != std::string::npos) {
            size_t iStart = got.rfind("\x1b[", iEnd);
            int nRow = 0;
            int nCol = 0;
            char chEnd = 0;
            if (iStart != std::string::npos &&
                sscanf(got.c_str() + iStart, "\x1b[%d;%d%c", &nRow, &nCol, &chEnd) == 3 &&
                chEnd == 'R' && nRow >= 1 && nCol >= 1) {
                row = nRow - 1;
                col = nCol - 1;
                return true;
            }
            iEnd = got.find('R', iEnd + 1);
        }
        if (got.size() > 256)
            got.erase(0, got.size() - 32);
    }
}

int BoxDrawing::Rows(int cRows) const
{
    if (!m_caps.fInPlace)
        return 1 << 20;  // plain lines: as many as it takes
    // The line the cursor is on stays on the screen, above the box.
    return std::max(1, cRows - 1);
}

bool BoxDrawing::Draw(const std::vector<std::string>& lines, int cxWidest, int cColumns, int cRows)
{
    HeldSignals held(m_session);
    const int fdTty = m_session.Fd();
    if (!m_caps.fInPlace) {
        // Plain lines, once, that stay where they are: a terminal that
        // cannot move its cursor gets no control sequence, and what another
        // program writes beside them only comes before or after them.
        if (m_session.BoxPrinted())
            return true;
        std::string out;
        for (const std::string& line : lines)
            out += line + "\r\n";
        m_session.NoteBoxPrinted(held);
        return WriteAll(fdTty, out.data(), out.size());
    }
    const TerminalCapabilities& caps = m_caps;
    const int cLines = static_cast<int>(lines.size());
    const std::string margin(static_cast<size_t>(std::max(0, (cColumns - cxWidest) / 2)), ' ');
    if (m_session.OnAScreenOfItsOwn() && caps.fScreenSavesCursor) {
        // A screen of the box's own, which leaving puts the user's cursor
        // back: the box from its top left corner, no cursor saved.
        const std::string erase = caps.home + caps.clearBelow;
        std::string out = erase;
        for (int i = 0; i < cLines; i++)
            out += (i > 0 ? "\r\n" : "") + margin + lines[static_cast<size_t>(i)];
        m_session.NoteBoxDrawn(held, erase);
        return WriteAll(fdTty, out.data(), out.size());
    }
    std::string out = m_session.BoxDrawn() ? TakeOut(cColumns, cRows) : std::string();
    m_cColumnsDrawn = cColumns;
    m_cRowsDrawn = cRows;
    // A terminal of one row has the box on the cursor's line itself.
    const bool fBelow = cRows >= 2;
    int row = 0;
    int col = 0;
    if (fBelow && caps.fInserts && !m_fNoAnswer) {
        // Where the cursor is now, with the box that was drawn taken out.
        if (m_session.BoxDrawn() && !WriteAll(fdTty, out.data(), out.size()))
            return false;
        out.clear();
        m_session.NoteBoxErased(held);
        m_fNoAnswer = !AskCursor(row, col);
    }
    if (fBelow && caps.fInserts && !m_fNoAnswer) {
        // The lines below the cursor are pushed down to make room for the
        // box, and pulled back up once it is gone. So that none of them is
        // pushed off the bottom, the screen first scrolls up as many lines
        // as the box has (those above the cursor going into the history),
        // or as there are above the cursor.
        const int cScrolled = std::min(cLines, row);
        const int rowCursor = row - cScrolled;
        out += caps.At(cRows - 1, 0) + std::string(static_cast<size_t>(cScrolled), '\n') +
               caps.At(rowCursor + 1, 0) + caps.Insert(cLines);
        for (int i = 0; i < cLines; i++)
            out += caps.At(rowCursor + 1 + i, 0) + margin + lines[static_cast<size_t>(i)];
        out += caps.At(rowCursor, col);
        m_session.NoteBoxDrawn(
            held, caps.At(rowCursor + 1, 0) + caps.Delete(cLines) + caps.At(rowCursor, col));
        m_rowAnchor = rowCursor;
        m_colAnchor = col;
        return WriteAll(fdTty, out.data(), out.size());
    }
    // Room below the cursor (the screen scrolls up if it is near the
    // bottom), then back up to where it was, saved there; the box, line by
    // line below it; the cursor back where it was.
    std::string erase;
    if (fBelow) {
        out += std::string(static_cast<size_t>(cLines), '\n') + caps.Up(cLines);
        erase = caps.restoreCursor + "\n\r" + caps.clearBelow + caps.restoreCursor;
    } else {
        erase = caps.restoreCursor + "\r" + caps.clearBelow + caps.restoreCursor;
    }
    out += caps.saveCursor;
    for (int i = 0; i < cLines; i++) {
        out += (fBelow || i > 0) ? "\n\r" : "\r";
        out += margin + lines[static_cast<size_t>(i)];
    }
    out += caps.restoreCursor;
    m_session.NoteBoxDrawn(held, erase);
    m_rowAnchor = -1;
    return WriteAll(fdTty, out.data(), out.size());
}

std::string BoxDrawing::TakeOut(int cColumns, int cRows)
{
    // The same on the alternate screen as on the user's: a terminal may
    // ignore the switch (GNU screen's "altscreen off").
    const TerminalCapabilities& caps = m_caps;
    const bool fAsks = !caps.askCursor.empty() && !caps.cup.empty() && !m_fNoAnswer;
    if (cColumns != m_cColumnsDrawn || cRows != m_cRowsDrawn) {
        // Resized: the terminal has kept the cursor on the user's line, and
        // has moved the box below it, wrapped its lines anew or cut it off
        // at the bottom; the lines that were drawn at fixed rows are not
        // where they were. Everything below the cursor's line goes.
        int row = 0;
        int col = 0;
        if (!fAsks)
            return m_session.Erasure();
        if (!AskCursor(row, col)) {
            m_fNoAnswer = true;
            return m_session.Erasure();
        }
        return (row + 1 < cRows ? caps.At(row + 1, 0) + caps.clearBelow : std::string()) +
               caps.At(row, col);
    }
    if (m_session.BoxOverwritten()) {
        // Continued after a stop that the box did not see (SIGSTOP): the
        // shell wrote its lines from the user's cursor on, over the box.
        // All of that goes, the cursor back where it was, as if the stop
        // had not been. (Lines that reached the bottom scrolled the screen
        // under them: what scrolled above the cursor's place stays.)
        if (m_rowAnchor >= 0)
            return caps.At(m_rowAnchor, m_colAnchor) + caps.clearBelow;
        return caps.restoreCursor + caps.clearBelow;
    }
    return m_session.Erasure();
}
