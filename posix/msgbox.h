// The message box's effect on the rest of the stand-in.
// SPDX-License-Identifier: MIT
#pragma once

// How many boxes have held the run so far: while the user looks at one, a
// device may come or go, so what was listed before it may be out of date.
unsigned long UserWaits();

// Counts a wait as if a box had been shown and dismissed (tests only).
void StandInUserWaited();
