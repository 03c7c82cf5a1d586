// The terminal box's layout: its lines for a terminal of a given size.
// SPDX-License-Identifier: MIT
#include "ttylayout.h"

#include <limits.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>

#include "consoleout.h"
#include "textrules.h"

namespace {

// One character of the box: its bytes and how many columns it takes.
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

// The bytes the box's characters are written in: UTF-8, or the codeset of
// a locale that is not UTF-8.
class Charset {
public:
    explicit Charset(locale_t codeset) : m_codeset(codeset) {}

    // The character's bytes; empty when the codeset has no such character.
    std::string Encode(char32_t ch) const
    {
        wchar_t wch = static_cast<wchar_t>(ch);
        std::string bytes;
        if (m_codeset == (locale_t)0) {
            Utf8Encoder().Encode(&wch, 1, bytes);
        } else if (ch < 0x80) {
            bytes += static_cast<char>(ch);
        } else {
            locale_t old = uselocale(m_codeset);
            char rgb[MB_LEN_MAX];
            mbstate_t state = {};
            size_t cb = iswprint(static_cast<wint_t>(wch)) ? wcrtomb(rgb, wch, &state)
                                                           : static_cast<size_t>(-1);
            uselocale(old);
            if (cb != static_cast<size_t>(-1))
                bytes.assign(rgb, cb);
        }
        return bytes;
    }
    // What stands for a character that cannot be shown.
    Cell Replacement() const
    {
        return m_codeset == (locale_t)0 ? Cell{"\xEF\xBF\xBD", 1} : Cell{"?", 1};
    }
    // What ends text that was cut, at most `cxMax` columns of it.
    Cell Ellipsis(int cxMax) const
    {
        if (m_codeset == (locale_t)0)
            return Cell{"\xE2\x80\xA6", 1};
        int cx = std::max(0, std::min(cxMax, 3));
        return Cell{std::string(static_cast<size_t>(cx), '.'), cx};
    }

private:
    locale_t m_codeset;
};

std::vector<Cell> ToCells(const wchar_t* sz, const WidthLocale& widths, const Charset& charset)
{
    static_assert(sizeof(wchar_t) == 4, "wide text here is UTF-32");
    std::vector<Cell> cells;
    if (sz == nullptr)
        return cells;
    for (; *sz != L'\0'; sz++) {
        char32_t ch = static_cast<char32_t>(*sz);
        int cx = 1;
        std::string bytes;
        if (!IsUnsafeCharacter(ch)) {
            cx = widths.Usable() ? wcwidth(static_cast<wchar_t>(ch)) : 1;
            if (cx >= 0)
                bytes = charset.Encode(ch);
        }
        if (bytes.empty()) {
            Cell replacement = charset.Replacement();
            bytes = replacement.bytes;
            cx = replacement.cx;
        }
        if (cx == 0 && cells.empty())
            continue;  // a combining mark with nothing to combine with
        if (cx == 0)
            cells.back().bytes += bytes;
        else
            cells.push_back(Cell{bytes, cx});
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
std::vector<std::vector<Cell>> Wrap(const std::vector<Cell>& cells, int cxMax,
                                    const Charset& charset)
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
                line.push_back(charset.Replacement());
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
std::vector<Cell> Ellipsized(std::vector<Cell> line, int cxMax, const Charset& charset)
{
    Cell ellipsis = charset.Ellipsis(cxMax);
    while (!line.empty() && Width(line, 0, line.size()) + ellipsis.cx > cxMax)
        line.pop_back();
    if (cxMax >= 1)
        line.push_back(ellipsis);
    return line;
}

// At most `cLines` lines of `lines`; the last one kept says that more follow.
void TrimLines(std::vector<std::vector<Cell>>& lines, size_t cLines, int cxMax,
               const Charset& charset)
{
    if (lines.size() <= cLines)
        return;
    lines.resize(cLines);
    if (cLines > 0)
        lines.back() = Ellipsized(lines.back(), cxMax, charset);
}

const char kButton[] = "[ OK ]";
const int kButtonWidth = 6;

// The framed box: "+- caption ---+", the text, the button, the bottom edge,
// with a blank line above and below the text when there is room.
BoxLayout FramedBox(const std::vector<Cell>& text, std::vector<Cell> caption, int cColumns,
                    int cRows, const Charset& charset)
{
    const int cxMargin = cColumns >= 20 ? 2 : 1;
    const int cxMaxInner = cColumns - 2 - 2 * cxMargin;
    std::vector<std::vector<Cell>> lines = Wrap(text, cxMaxInner, charset);
    TrimLines(lines, static_cast<size_t>(cRows - 3), cxMaxInner, charset);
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
    return BoxLayout{box, cxFrame + 2};
}

// A terminal too small for a frame: the caption, the text and the button as
// plain lines, as many as fit.
BoxLayout PlainBox(const std::vector<Cell>& text, const std::vector<Cell>& caption, int cColumns,
                   int cRows, const Charset& charset)
{
    std::vector<std::vector<Cell>> lines;
    size_t cTextLines = static_cast<size_t>(cRows);
    bool fButton = cRows >= 2 && cColumns >= 2;
    bool fCaption = cRows >= 3 && !caption.empty();
    cTextLines -= (fButton ? 1 : 0) + (fCaption ? 1 : 0);
    if (fCaption) {
        std::vector<std::vector<Cell>> captionLines = Wrap(caption, cColumns, charset);
        TrimLines(captionLines, 1, cColumns, charset);
        lines.push_back(captionLines[0]);
    }
    std::vector<std::vector<Cell>> textLines = Wrap(text, cColumns, charset);
    TrimLines(textLines, cTextLines, cColumns, charset);
    lines.insert(lines.end(), textLines.begin(), textLines.end());

    BoxLayout layout;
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

}  // namespace

BoxLayout LayOutTerminalBox(const wchar_t* szText, const wchar_t* szCaption, int cColumns,
                            int cRows, locale_t codeset)
{
    WidthLocale widths;
    const Charset charset(codeset);
    cColumns = std::max(cColumns, 1);
    cRows = std::max(cRows, 1);
    std::vector<Cell> text = ToCells(szText, widths, charset);
    std::vector<Cell> caption = ToCells(szCaption, widths, charset);
    if (cColumns >= 10 && cRows >= 4)
        return FramedBox(text, caption, cColumns, cRows, charset);
    return PlainBox(text, caption, cColumns, cRows, charset);
}
