// The message box as a window, when a display is reachable.
#pragma once

// Shows a modal error window through SDL and waits until it is dismissed.
// Returns IDOK once it is, or -1 when no window can be shown (no display,
// no SDL on the machine, or SDL failed); SDL is loaded only on the first
// call, so that a run without a box never pays for it.
int ShowWindowBox(const wchar_t* szText, const wchar_t* szCaption);
