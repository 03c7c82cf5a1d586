// The message box on the controlling terminal.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The box's lines as they are drawn, UTF-8, for a terminal of `cColumns` by
// `cRows`: a frame holding the caption, the text wrapped to fit and an OK
// button, or, where no frame fits, the same as plain lines. No line is wider
// than the terminal, there are no more lines than it has rows, and text that
// does not fit ends in an ellipsis. Unsafe characters in the texts
// (textrules.h) and anything unprintable show as U+FFFD.
std::vector<std::string> LayoutTerminalBox(const wchar_t* szText, const wchar_t* szCaption,
                                           int cColumns, int cRows);

// Shows the box on /dev/tty, on the terminal's alternate screen, and waits
// for Enter, Space or Escape; then leaves the screen and the terminal's
// settings exactly as they were. Returns IDOK, or 0 at once when the process
// has no controlling terminal (or when the terminal goes away meanwhile).
int ShowTerminalBox(const wchar_t* szText, const wchar_t* szCaption);
