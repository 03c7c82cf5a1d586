// The terminal box's layout.
// SPDX-License-Identifier: MIT
#pragma once

#include <locale.h>

#include <string>
#include <vector>

// The box's lines as they are drawn, and how many columns the widest takes.
struct BoxLayout {
    std::vector<std::string> lines;
    int cxWidest = 0;
};

// The box for a terminal of `cColumns` by `cRows`: a frame holding the
// caption, the text wrapped to fit and an OK button, or, where no frame
// fits, the same as plain lines. No line is wider than the terminal, there
// are no more lines than it has rows, and text that does not fit ends in an
// ellipsis. Unsafe characters in the texts (textrules.h) and anything
// unprintable show as U+FFFD.
// With `codeset`, a locale whose codeset is not UTF-8, the lines are in
// that codeset instead: the ellipsis is "..." and what the codeset cannot
// show is "?".
BoxLayout LayOutTerminalBox(const wchar_t* szText, const wchar_t* szCaption, int cColumns,
                            int cRows, locale_t codeset = (locale_t)0);
