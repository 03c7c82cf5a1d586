// The terminal box's drawing of any text at any size: no more lines than the
// terminal has rows, every line fits its width (and, in a frame, is as wide
// as the frame), is valid UTF-8 (or ASCII, in a locale whose codeset it is)
// and holds nothing that a terminal would take as a command.
// SPDX-License-Identifier: MIT
#include "consoleout.h"
#include "devenum/names.h"
#include "msgbox/ttylayout.h"

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

int Width(const std::string& line)
{
    // Valid UTF-8 without control characters reads back as it was.
    std::wstring wide = WideNameFromUtf8(line);
    if (Utf8FromWide(wide.data(), wide.size()) != line)
        abort();
    int cx = 0;
    for (wchar_t wch : wide) {
        int n = wcwidth(wch);
        if (n < 0)
            abort();  // unprintable
        cx += n;
    }
    return cx;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setlocale(LC_CTYPE, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    if (cb < 2)
        return 0;
    int cColumns = pb[0] + 1;
    int cRows = pb[1] % 64 + 1;
    std::wstring text((cb - 2) / sizeof(wchar_t), L'\0');
    memcpy(&text[0], pb + 2, text.size() * sizeof(wchar_t));
    // The text ends at its first zero, as a C string does.
    std::vector<std::string> box =
        LayOutTerminalBox(text.c_str(), L"Error!", cColumns, cRows).lines;
    if (box.empty() || box.size() > size_t(cRows))
        abort();
    bool fFramed = cColumns >= 10 && cRows >= 4;
    int cxFrame = Width(box[0]);
    for (const std::string& line : box) {
        for (unsigned char b : line) {
            if (b < 0x20 || b == 0x7F)
                abort();
        }
        int cx = Width(line);
        if (cx > cColumns || (fFramed && cx != cxFrame))
            abort();
    }
    // In a locale whose codeset is ASCII: the same shape, printable ASCII
    // only, a byte a column.
    static const locale_t s_ascii = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
    std::vector<std::string> ascii =
        LayOutTerminalBox(text.c_str(), L"Error!", cColumns, cRows, s_ascii).lines;
    if (ascii.empty() || ascii.size() > size_t(cRows))
        abort();
    for (const std::string& line : ascii) {
        for (unsigned char b : line) {
            if (b < 0x20 || b >= 0x7F)
                abort();
        }
        if (line.size() > size_t(cColumns) || (fFramed && line.size() != ascii[0].size()))
            abort();
    }
    return 0;
}
