// A descriptor that takes whatever is written and gives nothing to read.
// SPDX-License-Identifier: MIT
#pragma once

// /dev/null opened for reading and writing; where it cannot be opened, a pipe
// with its other end closed (writes then fail, reads see the end). -1 only if
// neither can be made.
int OpenNowhere(bool fForWriting);

// Puts /dev/null on the descriptor `fd` (OpenNowhere's pipe where /dev/null
// cannot be opened: STDIN_FILENO reads nothing, any other takes what is
// written), open across exec as a standard stream is; where nothing can be
// opened, `fd` is closed, so that it never stays what it was.
void PutDevNullOn(int fd);
