// A descriptor that takes whatever is written and gives nothing to read.
// SPDX-License-Identifier: MIT
#pragma once

// /dev/null opened for reading and writing; where it cannot be opened, a pipe
// with its other end closed (writes then fail, reads see the end). -1 only if
// neither can be made.
int OpenNowhere(bool fForWriting);
