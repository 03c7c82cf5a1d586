// The message box as a window, when a display is reachable.
// SPDX-License-Identifier: MIT
#pragma once

// Shows a modal error dialog through GTK 3 and waits until it is dismissed.
// Returns IDOK once it is, or -1 when no window can be shown: no display
// named, no GTK on the machine, a display that cannot be opened or has not
// answered at all within 5 s, or one that went away; then the window is not
// tried again in this run. GTK is loaded, in a process of its own, only on
// the first call, so that a run without a box never pays for it.
int ShowWindowBox(const wchar_t* szText, const wchar_t* szCaption);
