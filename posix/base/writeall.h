// Writing all of a buffer to a descriptor: the one loop for standard output,
// the terminal and the workers' sockets.
// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

// Writes all `cb` bytes at `pv` to `fd`: again after a signal, and, where the
// descriptor does not block (a reader that set it so), once it takes more.
// False once it takes no more (its reader gone, a terminal hung up, a full
// disk, a file-size limit); the rest is not written.
bool WriteAll(int fd, const void* pv, size_t cb);

// The same on a socket, without SIGPIPE when the other end has gone.
bool SendAll(int fd, const void* pv, size_t cb);
