// The message box on the controlling terminal.
#pragma once

#include <string>
#include <vector>

// The box's lines as they are drawn, UTF-8, for a terminal `cColumns` wide:
// a frame holding the caption, the text wrapped to fit and an OK button.
// Control characters and anything unprintable in the texts show as U+FFFD.
std::vector<std::string> LayoutTerminalBox(const wchar_t* szText, const wchar_t* szCaption,
                                           int cColumns);

// Shows the box on /dev/tty and waits for Enter, Space or Escape; then erases
// it and puts the terminal back as it was. Returns IDOK, or 0 at once when the
// process has no controlling terminal.
int ShowTerminalBox(const wchar_t* szText, const wchar_t* szCaption);
