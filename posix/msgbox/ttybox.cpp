// The message box on the controlling terminal, drawn on the terminal's
// alternate screen so that the screen is left exactly as it was: it fits
// whatever size the terminal has, is drawn again when the terminal is
// resized or the job continues after Ctrl-Z, and every signal that ends the
// process puts the terminal back first.
// SPDX-License-Identifier: MIT
#include "ttybox.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "consoleout.h"
#include "textrules.h"

namespace {

// One character of the box: its UTF-8 bytes and how many columns it takes.
struct Cell {
    std::string bytes;
    int cx;
};

// Character widths come from the C.UTF-8 locale, whatever the process uses.
class WidthLocale {
public:
    WidthLocale() : m_loc(newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0))
    {
        if (m_loc != (locale_t)0)
            m_old = uselocale(m_loc);
    }
    ~WidthLocale()
    {
        if (m_loc != (locale_t)0) {
            uselocale(m_old);
            freelocale(m_loc);
        }
    }
    WidthLocale(const WidthLocale&) = delete;
    WidthLocale& operator=(const WidthLocale&) = delete;

    bool Usable() const { return m_loc != (locale_t)0; }

private:
    locale_t m_loc;
    locale_t m_old = (locale_t)0;
};

std::vector<Cell> ToCells(const wchar_t* sz, const WidthLocale& widths)
{
    static_assert(sizeof(wchar_t) == 4, "wide text here is UTF-32");
    std::vector<Cell> cells;
    if (sz == nullptr)
        return cells;
    Utf8Encoder encoder;
    for (; *sz != L'\0'; sz++) {
        char32_t ch = static_cast<char32_t>(*sz);
        int cx = 1;
        if (IsUnsafeCharacter(ch)) {
            ch = kReplacementCharacter;
        } else if (widths.Usable()) {
            cx = wcwidth(static_cast<wchar_t>(ch));
            if (cx < 0) {
                ch = kReplacementCharacter;
                cx = 1;
            }
        }
        if (cx == 0 && cells.empty())
            continue;  // a combining mark with nothing to combine with
        wchar_t wch = static_cast<wchar_t>(ch);
        std::string utf8;
        encoder.Encode(&wch, 1, utf8);
        if (cx == 0)
            cells.back().bytes += utf8;
        else
            cells.push_back(Cell{utf8, cx});
    }
    return cells;
}

int Width(const std::vector<Cell>& cells, size_t iBegin, size_t iEnd)
{
    int cx = 0;
    for (size_t i = iBegin; i < iEnd; i++)
        cx += cells[i].cx;
    return cx;
}

// Greedy word wrap to `cxMax` columns; a word longer than a line is cut.
std::vector<std::vector<Cell>> Wrap(const std::vector<Cell>& cells, int cxMax)
{
    std::vector<std::vector<Cell>> lines;
    std::vector<Cell> line;
    int cxLine = 0;
    size_t i = 0;
    while (i < cells.size()) {
        if (cells[i].bytes == " ") {
            i++;
            continue;
        }
        size_t iEnd = i;
        while (iEnd < cells.size() && cells[iEnd].bytes != " ")
            iEnd++;
        int cxWord = Width(cells, i, iEnd);
        int cxNeeded = cxLine == 0 ? cxWord : cxLine + 1 + cxWord;
        if (cxNeeded <= cxMax) {
            if (cxLine != 0) {
                line.push_back(Cell{" ", 1});
                cxLine++;
            }
            line.insert(line.end(), cells.begin() + i, cells.begin() + iEnd);
            cxLine += cxWord;
            i = iEnd;
        } else if (cxLine != 0) {
            lines.push_back(line);
            line.clear();
            cxLine = 0;
        } else {
            // A word wider than the line: as much of it as fits.
            while (i < iEnd && cxLine + cells[i].cx <= cxMax) {
                line.push_back(cells[i]);
                cxLine += cells[i].cx;
                i++;
            }
            if (line.empty()) {
                // A wide character on a line narrower than it.
                line.push_back(Cell{"\xEF\xBF\xBD", 1});
                i++;
            }
            lines.push_back(line);
            line.clear();
            cxLine = 0;
        }
    }
    if (cxLine != 0 || lines.empty())
        lines.push_back(line);
    return lines;
}

std::string Repeat(const char* sz, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += sz;
    return s;
}

std::string Join(const std::vector<Cell>& cells)
{
    std::string s;
    for (const Cell& cell : cells)
        s += cell.bytes;
    return s;
}

// The line cut to `cxMax` columns, ending in an ellipsis when it was cut.
std::vector<Cell> Ellipsized(std::vector<Cell> line, int cxMax)
{
    while (!line.empty() && Width(line, 0, line.size()) + 1 > cxMax)
        line.pop_back();
    if (cxMax >= 1)
        line.push_back(Cell{"\xE2\x80\xA6", 1});
    return line;
}

// At most `cLines` lines of `lines`; the last one kept says that more follow.
void KeepLines(std::vector<std::vector<Cell>>& lines, size_t cLines, int cxMax)
{
    if (lines.size() <= cLines)
        return;
    lines.resize(cLines);
    if (cLines > 0)
        lines.back() = Ellipsized(lines.back(), cxMax);
}

const char kButton[] = "[ OK ]";
const int kButtonWidth = 6;

// The box's lines, and how many columns the widest takes.
struct Layout {
    std::vector<std::string> lines;
    int cxWidest = 0;
};

// The framed box: "+- caption ---+", the text, the button, the bottom edge,
// with a blank line above and below the text when there is room.
Layout FramedBox(const std::vector<Cell>& text, std::vector<Cell> caption, int cColumns, int cRows)
{
    const int cxMargin = cColumns >= 20 ? 2 : 1;
    const int cxMaxInner = cColumns - 2 - 2 * cxMargin;
    std::vector<std::vector<Cell>> lines = Wrap(text, cxMaxInner);
    KeepLines(lines, static_cast<size_t>(cRows - 3), cxMaxInner);
    const bool fBlanks = static_cast<int>(lines.size()) + 5 <= cRows;

    int cxInner = kButtonWidth;
    for (const std::vector<Cell>& line : lines)
        cxInner = std::max(cxInner, Width(line, 0, line.size()));
    // The caption sits in the top border as "+- caption -...+".
    int cxCaption = Width(caption, 0, caption.size());
    const int cxFrame = std::min(cxMaxInner, std::max(cxInner, cxCaption + 2)) + 2 * cxMargin;
    cxInner = cxFrame - 2 * cxMargin;
    while (!caption.empty() && cxCaption + 4 > cxFrame) {
        cxCaption -= caption.back().cx;
        caption.pop_back();
    }

    std::vector<std::string> box;
    box.push_back("+- " + Join(caption) + " " + Repeat("-", cxFrame - cxCaption - 3) + "+");
    if (fBlanks)
        box.push_back("|" + Repeat(" ", cxFrame) + "|");
    const std::string margin = Repeat(" ", cxMargin);
    for (const std::vector<Cell>& line : lines)
        box.push_back("|" + margin + Join(line) +
                      Repeat(" ", cxInner - Width(line, 0, line.size())) + margin + "|");
    if (fBlanks)
        box.push_back("|" + Repeat(" ", cxFrame) + "|");
    int cxLeft = (cxFrame - kButtonWidth) / 2;
    box.push_back("|" + Repeat(" ", cxLeft) + kButton +
                  Repeat(" ", cxFrame - cxLeft - kButtonWidth) + "|");
    box.push_back("+" + Repeat("-", cxFrame) + "+");
    return Layout{box, cxFrame + 2};
}

// A terminal too small for a frame: the caption, the text and the button as
// plain lines, as many as fit.
Layout PlainBox(const std::vector<Cell>& text, const std::vector<Cell>& caption, int cColumns,
                int cRows)
{
    std::vector<std::vector<Cell>> lines;
    size_t cTextLines = static_cast<size_t>(cRows);
    bool fButton = cRows >= 2 && cColumns >= 2;
    bool fCaption = cRows >= 3 && !caption.empty();
    cTextLines -= (fButton ? 1 : 0) + (fCaption ? 1 : 0);
    if (fCaption) {
        std::vector<std::vector<Cell>> captionLines = Wrap(caption, cColumns);
        KeepLines(captionLines, 1, cColumns);
        lines.push_back(captionLines[0]);
    }
    std::vector<std::vector<Cell>> textLines = Wrap(text, cColumns);
    KeepLines(textLines, cTextLines, cColumns);
    lines.insert(lines.end(), textLines.begin(), textLines.end());

    Layout layout;
    for (const std::vector<Cell>& line : lines) {
        layout.lines.push_back(Join(line));
        layout.cxWidest = std::max(layout.cxWidest, Width(line, 0, line.size()));
    }
    if (fButton) {
        bool fWhole = cColumns >= kButtonWidth;
        layout.lines.push_back(fWhole ? kButton : "OK");
        layout.cxWidest = std::max(layout.cxWidest, fWhole ? kButtonWidth : 2);
    }
    return layout;
}

Layout LayOut(const wchar_t* szText, const wchar_t* szCaption, int cColumns, int cRows)
{
    WidthLocale widths;
    cColumns = std::max(cColumns, 1);
    cRows = std::max(cRows, 1);
    std::vector<Cell> text = ToCells(szText, widths);
    std::vector<Cell> caption = ToCells(szCaption, widths);
    if (cColumns >= 10 && cRows >= 4)
        return FramedBox(text, caption, cColumns, cRows);
    return PlainBox(text, caption, cColumns, cRows);
}

// What the signal handlers need to put the terminal back.
volatile sig_atomic_t g_fActive = 0;
volatile sig_atomic_t g_fOnAlternateScreen = 0;
int g_fdTty = -1;
int g_fdWake = -1;  // the write end of the loop's wake-up pipe
struct termios g_termiosSaved;

// Leaves the alternate screen, where the box is, for the screen as it was,
// and shows the cursor again.
const char kLeave[] = "\x1b[2J\x1b[?1049l\x1b[?25h";

// The signals whose default action ends the process: each puts the terminal
// back first. Those that are ignored or caught already are left alone.
const int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

void WriteAll(int fd, const char* pb, size_t cb)
{
    while (cb > 0) {
        ssize_t n = write(fd, pb, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        pb += n;
        cb -= static_cast<size_t>(n);
    }
}

void SetRawMode(int nWhen)
{
    struct termios raw = g_termiosSaved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(g_fdTty, nWhen, &raw);
}

// Only async-signal-safe calls: the handlers use it.
void PutBack()
{
    if (g_fOnAlternateScreen) {
        WriteAll(g_fdTty, kLeave, sizeof(kLeave) - 1);
        g_fOnAlternateScreen = 0;
    }
    tcsetattr(g_fdTty, TCSADRAIN, &g_termiosSaved);
}

void Wake()
{
    char ch = 'w';
    if (write(g_fdWake, &ch, 1) < 0) {
        // The pipe is full: a wake-up is waiting already.
    }
}

void Raise(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    signal(sig, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void OnEndingSignal(int sig)
{
    int errnoSaved = errno;
    if (g_fActive)
        PutBack();
    // End as the signal says, with its default action.
    Raise(sig);
    errno = errnoSaved;
}

void OnStop(int sig);

void InstallStopHandler()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl-Z: the terminal is put back and the job stops; once it continues,
// the loop draws the box again.
void OnStop(int sig)
{
    int errnoSaved = errno;
    if (g_fActive)
        PutBack();
    Raise(sig);  // stops here until SIGCONT
    InstallStopHandler();
    if (g_fActive)
        Wake();
    errno = errnoSaved;
}

void OnWake(int)
{
    int errnoSaved = errno;
    if (g_fActive)
        Wake();
    errno = errnoSaved;
}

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

// The whole drawing for a terminal of this size: the box centred on a clear
// alternate screen.
std::string Drawing(const wchar_t* szText, const wchar_t* szCaption, int cColumns, int cRows)
{
    Layout layout = LayOut(szText, szCaption, cColumns, cRows);
    int nTop = std::max(0, (cRows - static_cast<int>(layout.lines.size())) / 2) + 1;
    int nLeft = std::max(0, (cColumns - layout.cxWidest) / 2) + 1;
    std::string drawing = "\x1b[H\x1b[2J";
    for (size_t i = 0; i < layout.lines.size(); i++) {
        char szMove[32];
        snprintf(szMove, sizeof(szMove), "\x1b[%d;%dH", nTop + static_cast<int>(i), nLeft);
        drawing += szMove + layout.lines[i];
    }
    return drawing;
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

std::vector<std::string> LayoutTerminalBox(const wchar_t* szText, const wchar_t* szCaption,
                                           int cColumns, int cRows)
{
    return LayOut(szText, szCaption, cColumns, cRows).lines;
}

int ShowTerminalBox(const wchar_t* szText, const wchar_t* szCaption)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;  // no controlling terminal: nobody to show it to
    struct termios termiosSaved;
    int rgfdWake[2];
    if (tcgetattr(fd, &termiosSaved) != 0 || pipe2(rgfdWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(fd);
        return 0;
    }

    g_fdTty = fd;
    g_fdWake = rgfdWake[1];
    g_termiosSaved = termiosSaved;
    const size_t cEnding = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);
    struct sigaction saOldEnding[cEnding];
    bool rgfOurs[cEnding];
    struct sigaction saOldStop, saOldWinch, saOldCont;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < cEnding; i++) {
        sigaction(kEndingSignals[i], nullptr, &saOldEnding[i]);
        rgfOurs[i] = saOldEnding[i].sa_handler == SIG_DFL;
        sa.sa_handler = OnEndingSignal;
        if (rgfOurs[i])
            sigaction(kEndingSignals[i], &sa, nullptr);
    }
    sigaction(SIGTSTP, nullptr, &saOldStop);
    InstallStopHandler();
    sa.sa_handler = OnWake;
    sigaction(SIGWINCH, &sa, &saOldWinch);
    sigaction(SIGCONT, &sa, &saOldCont);
    g_fActive = 1;

    // Discards what was typed before the box appeared.
    SetRawMode(TCSAFLUSH);
    Key key = Key::None;
    bool fDraw = true;
    while (key == Key::None) {
        if (fDraw) {
            fDraw = false;
            int cColumns, cRows;
            TerminalSize(fd, cColumns, cRows);
            std::string drawing;
            if (!g_fOnAlternateScreen) {
                // Back from a stop: the terminal was put back meanwhile.
                SetRawMode(TCSANOW);
                drawing = "\x1b[?1049h\x1b[?25l";
                g_fOnAlternateScreen = 1;
            }
            drawing += Drawing(szText, szCaption, cColumns, cRows);
            WriteAll(fd, drawing.data(), drawing.size());
        }
        struct pollfd rgpfd[2] = {{fd, POLLIN, 0}, {rgfdWake[0], POLLIN, 0}};
        if (poll(rgpfd, 2, -1) < 0) {
            if (errno != EINTR)
                break;
            continue;
        }
        if (rgpfd[1].revents != 0) {
            char rgb[16];
            while (read(rgfdWake[0], rgb, sizeof(rgb)) > 0) {
            }
            fDraw = true;
        }
        if (rgpfd[0].revents != 0)
            key = ReadKey(fd);
    }

    g_fActive = 0;
    PutBack();
    for (size_t i = 0; i < cEnding; i++) {
        if (rgfOurs[i])
            sigaction(kEndingSignals[i], &saOldEnding[i], nullptr);
    }
    sigaction(SIGTSTP, &saOldStop, nullptr);
    sigaction(SIGWINCH, &saOldWinch, nullptr);
    sigaction(SIGCONT, &saOldCont, nullptr);
    g_fdTty = -1;
    g_fdWake = -1;
    close(rgfdWake[0]);
    close(rgfdWake[1]);
    close(fd);
    return key == Key::Dismiss ? IDOK : 0;
}
