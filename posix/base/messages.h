// The messages between a worker and the main process, as they go over the
// worker's socket. A message is a list of fields, each any bytes; on the
// wire, the count of fields, then each field's length and bytes, all counts
// as 32-bit numbers in the machine's order (both ends are the same program).
// What each kind of message holds is its protocol's (protocol.h beside each
// source, msgbox/windowprotocol.h); this is only how a message travels.
// SPDX-License-Identifier: MIT
#pragma once

#include "clock.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A message: a list of fields, each any bytes.
typedef std::vector<std::string> Message;

// The worker's side: blocking reads and writes of whole messages on the
// worker's descriptor. False once the main process has gone (or on a failure).
bool ReadMessage(int fd, Message& message);
bool WriteMessage(int fd, const Message& message);

// Bytes read from a socket, taken a whole message at a time; each byte is
// looked at once however many reads a message takes.
class Incoming {
public:
    enum class Parsed { Whole, Partial, Bad };
    Parsed Next(Message& message);
    // Room for `cb` more bytes, so that what is read is never lost.
    void Reserve(size_t cb);
    void Append(const char* pb, size_t cb) { m_bytes.append(pb, cb); }
    void Clear();

private:
    std::string m_bytes;
    size_t m_iBegin = 0;   // where the next message begins
    size_t m_iWalked = 0;  // how far its fields have been counted
    uint32_t m_cFieldsLeft = 0;
    bool m_fCounted = false;  // its count of fields is read
};

// For a read that hears any process.
const pid_t kAnySender = -1;

enum class ReadResult { Received, TimedOut, Ended };
// Reads from `fd` into `incoming` until a message is whole, and takes it:
// until `tDeadline` (MonotonicSeconds), or, at kNoDeadline, blocking in the
// read for as long as it takes. Unless `pidSender` is kAnySender, only what
// that process sent is read (the socket says who sent each read, once
// SO_PASSCRED is on); a descriptor passed along is never kept. Ended: the
// socket has ended or failed, or what came is no message (and every later
// one would be out of step).
ReadResult ReadWhole(int fd, Incoming& incoming, double tDeadline, pid_t pidSender,
                     Message& message);
