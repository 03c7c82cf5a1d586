// The message box on the controlling terminal.
// SPDX-License-Identifier: MIT
#pragma once

// Shows the box on /dev/tty and waits for Enter, Space or Escape; then
// leaves the screen as it was and puts back the settings it changed.
// Where the terminal has an alternate screen the box is drawn there, else in
// the lines below the cursor, which make room for it; a terminal that cannot
// move its cursor (TERM=dumb, or no TERM), or that a pipeline's reader may
// be writing to, gets it as plain lines. A job in the background waits for
// the foreground. Returns IDOK, or 0 at once when the process has no
// controlling terminal (or when the terminal hangs up meanwhile, or the job
// can never come to the foreground).
int ShowTerminalBox(const wchar_t* szText, const wchar_t* szCaption);
