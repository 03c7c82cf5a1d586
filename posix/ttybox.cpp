/*
 * Lays out a message as framed UTF-8 lines and runs them as a modal box on the terminal. Text
 * becomes cells that know their column width, cells are wrapped into lines, and lines are padded
 * to one common width. The display half draws them, waits for a key with line buffering and echo
 * off, then erases the box and restores the saved settings. A signal handler receives just the
 * signal number, so the terminal, its settings and the drawing are shared through globals. These
 * serve one box at a time, and must be filled before the handlers go in and stay valid until the
 * old ones are back.
 */
#include "ttybox.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "consoleout.h"
#include "textrules.h"

namespace {
// Narrower terminals are laid out as if they had 20 columns: 20 - 6 leaves 14 inside the frame,
// enough for the 6-column button, while a width of 5 would leave less than nothing.
const int kMinColumns = 20;

// One character of the box: its UTF-8 bytes and how many columns it takes.
struct Cell {
    std::string bytes;
    int cx;
};

// Character widths come from the C.UTF-8 locale, whatever the process uses.
class WidthLocale {
public:
    // If newlocale fails, the thread's locale stays as it was and Usable() is false. uselocale
    // affects the calling thread alone; the locale it returns is kept for the destructor.
    WidthLocale() : m_loc(newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0))
    {
        if (m_loc != (locale_t)0)
            m_old = uselocale(m_loc);
    }
    ~WidthLocale()
    {
        // The thread must leave this locale before it is freed.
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

// Every cell is at least one column wide, because a zero-width character joins the cell before it;
// wrapping and cutting then cannot part it from its base. An "e" followed by U+0301 gives one cell
// of 3 bytes and 1 column. Null text gives no cells.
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
            // wcwidth reads the thread's current locale, so `widths` has to be alive during this
            // call.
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
        // Zero columns means an empty line, as no cell from ToCells is narrower than one. With
        // cxMax 10, "Unknown" takes 7; adding "Error" needs 7 + 1 + 5 = 13, so it does not fit.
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
            // The index stays on the word, which is tried again on the new, empty line.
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
            // Nothing fitted, so the cell is replaced and stepped over; otherwise the index would
            // not move and the loop would not end.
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
    // Empty or all-blank text still gives one empty line, so the box keeps a text row.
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

// What the signal handlers need to put the terminal back.
volatile sig_atomic_t g_fActive = 0;
int g_fdTty = -1;
struct termios g_termiosSaved;
char g_szErase[64];
size_t g_cbErase = 0;
// Borrowed from ShowTerminalBox's local string, so it is valid only while that call has its
// handlers installed.
const std::string* g_pDrawing = nullptr;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction g_saOld[sizeof(kSignals) / sizeof(kSignals[0])];

// Continues after partial writes and interruptions, and gives up silently on any other failure.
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

// ISIG is left alone, so Ctrl+C and Ctrl+Z still arrive as signals and pass through OnSignal. VMIN
// 1 with VTIME 0 makes read block until a byte is there.
void SetRawMode()
{
    struct termios raw = g_termiosSaved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Discards what was typed before the box appeared.
    tcsetattr(g_fdTty, TCSAFLUSH, &raw);
}

// TCSADRAIN lets the erase sequence go out before the settings change.
void PutBack()
{
    WriteAll(g_fdTty, g_szErase, g_cbErase);
    tcsetattr(g_fdTty, TCSADRAIN, &g_termiosSaved);
}

void OnSignal(int sig)
{
    // The interrupted code may be about to look at errno, as ReadKey does after a failed read.
    int errnoSaved = errno;
    if (g_fActive)
        PutBack();
    if (sig == SIGTSTP) {
        // Stop with the terminal as it was; draw the box again on return.
        signal(SIGTSTP, SIG_DFL);
        raise(SIGTSTP);
        signal(SIGTSTP, OnSignal);
        if (g_fActive) {
            SetRawMode();
            WriteAll(g_fdTty, g_pDrawing->data(), g_pDrawing->size());
        }
        errno = errnoSaved;
        return;
    }
    // End as the signal says, with its default action.
    signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so the default action follows once this
    // handler returns.
    raise(sig);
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
        // Escape alone and the start of an arrow key are the same byte. More input within 30 ms
        // marks a sequence, which is swallowed; silence means the Escape key itself.
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 30) > 0) {
            read(fd, rgb, sizeof(rgb));  // the rest of a sequence
            return Key::None;
        }
        return Key::Dismiss;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (rgb[i] == '\r' || rgb[i] == '\n' || rgb[i] == ' ')
            return Key::Dismiss;
    }
    return Key::None;
}

}  // namespace

std::vector<std::string> LayoutTerminalBox(const wchar_t* szText, const wchar_t* szCaption,
                                           int cColumns)
{
    WidthLocale widths;
    if (cColumns < kMinColumns)
        cColumns = kMinColumns;
    // Frame and margins take six columns: "|  " and "  |".
    const int cxMaxInner = cColumns - 6;
    const std::string szButton = "[ OK ]";
    const int cxButton = 6;

    std::vector<Cell> caption = ToCells(szCaption, widths);
    std::vector<std::vector<Cell>> lines = Wrap(ToCells(szText, widths), cxMaxInner);

    int cxInner = cxButton;
    for (const std::vector<Cell>& line : lines)
        cxInner = std::max(cxInner, Width(line, 0, line.size()));
    // The caption sits in the top border as "+- caption -...+".
    int cxCaption = Width(caption, 0, caption.size());
    // The caption needs a space on both sides. For caption "Error!" and text "Hi" on 80 columns,
    // cxInner is max(6, 6 + 2) = 8 and cxFrame 12, so the top border ends in 12 - 6 - 3 = 3
    // dashes. A caption too long for cxMaxInner loses cells from its end below.
    cxInner = std::min(cxMaxInner, std::max(cxInner, cxCaption + 2));
    while (!caption.empty() && cxCaption + 2 > cxInner) {
        cxCaption -= caption.back().cx;
        caption.pop_back();
    }

    std::vector<std::string> box;
    const int cxFrame = cxInner + 4;  // between the two corners
    box.push_back("+- " + Join(caption) + " " + Repeat("-", cxFrame - cxCaption - 3) + "+");
    box.push_back("|" + Repeat(" ", cxFrame) + "|");
    for (const std::vector<Cell>& line : lines)
        box.push_back("|  " + Join(line) + Repeat(" ", cxInner - Width(line, 0, line.size())) +
                      "  |");
    box.push_back("|" + Repeat(" ", cxFrame) + "|");
    int cxLeft = (cxFrame - cxButton) / 2;
    box.push_back("|" + Repeat(" ", cxLeft) + szButton + Repeat(" ", cxFrame - cxLeft - cxButton) +
                  "|");
    box.push_back("+" + Repeat("-", cxFrame) + "+");
    return box;
}

int ShowTerminalBox(const wchar_t* szText, const wchar_t* szCaption)
{
    // /dev/tty reaches the terminal even when standard input and output are redirected.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;  // no controlling terminal: nobody to show it to
    struct termios termiosSaved;
    if (tcgetattr(fd, &termiosSaved) != 0) {
        close(fd);
        return 0;
    }

    int cColumns = 80;
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        cColumns = ws.ws_col;

    std::vector<std::string> box = LayoutTerminalBox(szText, szCaption, cColumns);
    std::string drawing = "\x1b[?25l";  // hide the cursor
    for (const std::string& line : box)
        drawing += "\r" + line + "\r\n";
    // The cursor rests on the row below the box, so moving up box.size() rows reaches the top
    // border: 6 for a one-line text.
    g_cbErase = static_cast<size_t>(
        snprintf(g_szErase, sizeof(g_szErase), "\r\x1b[%zuA\x1b[J\x1b[?25h", box.size()));

    g_fdTty = fd;
    g_termiosSaved = termiosSaved;
    g_pDrawing = &drawing;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); i++)
        sigaction(kSignals[i], &sa, &g_saOld[i]);
    g_fActive = 1;

    SetRawMode();
    WriteAll(fd, drawing.data(), drawing.size());

    Key key = Key::None;
    while (key == Key::None)
        key = ReadKey(fd);

    // Cleared first, so that a signal arriving from here on does not erase a second time.
    g_fActive = 0;
    PutBack();
    // The old handlers return before the drawing pointer is cleared and the descriptor closed,
    // since OnSignal uses both.
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); i++)
        sigaction(kSignals[i], &g_saOld[i], nullptr);
    g_pDrawing = nullptr;
    g_fdTty = -1;
    close(fd);
    return key == Key::Dismiss ? IDOK : 0;
}
