// The one clock of the run's waits and deadlines: the monotonic clock.
// SPDX-License-Identifier: MIT
#pragma once

#include <math.h>
#include <time.h>

// The monotonic clock, in seconds.
inline double MonotonicSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The deadline of a wait that lasts as long as it takes.
const double kNoDeadline = HUGE_VAL;
