// The run's waits on the user: the message box counts them, and the system
// device enumerator has its sources probe the machine afresh after each
// (BoxesDismissed, devenum/sources/source.h).
// SPDX-License-Identifier: MIT
#pragma once

#include "worker.h"

// How many boxes have held the run so far: while the user looks at one, a
// device may come or go, so what was listed before it may be out of date.
unsigned long UserWaits();

// Counts one wait: a box was shown and dismissed.
void NoteUserWait();

// Counts a wait as if a box had been shown and dismissed, and starts the
// sources' workers afresh, so that they see what the test has set up since
// (tests only).
inline void StandInUserWaited()
{
    StandInStopWorkers();
    NoteUserWait();
}
