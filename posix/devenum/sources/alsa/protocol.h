// The messages between the main process and its sequencer worker, both
// sides: each kind a named constant, and each message's encoding and
// decoding side by side, so that no field is read by its place anywhere
// else. The worker is forked to list the ports, once: starting it is the
// request, and it ends once it has answered. Its answer says the protocol's
// version: one of another version is no answer.
//
//   main process -> worker                 worker -> main process
//   (the fork)                             {listed, version, names...}
//                                          or {failed, version[, memory]}
// SPDX-License-Identifier: MIT
#pragma once

#include "base/messages.h"

#include <iterator>
#include <string>
#include <vector>

// The build's hash of this header and of the framing (posix/CMakeLists.txt):
// another with any change to them.
#include "seqprotocolversion.h"
const char kSeqProtocolVersion[] = LSMEDIA_SEQ_PROTOCOL_VERSION;

// The kinds, each message's first field.
const char kSeqListed[] = "listed";  // the ports that take MIDI, in client and port order
const char kSeqFailed[] = "failed";  // the sequencer could not be asked

inline bool IsSeqKind(const Message& message, const char* szKind)
{
    return message.size() >= 2 && message[0] == szKind && message[1] == kSeqProtocolVersion;
}

// The answer: the ports' names, or none at all when the sequencer could not
// be asked (no libasound, no right to open it) or the worker ran out of
// memory.
struct PortsListed {
    enum class Outcome { Listed, Failed, OutOfMemory };
    Outcome outcome = Outcome::Failed;
    std::vector<std::string> names;
};
inline Message EncodePorts(const PortsListed& ports)
{
    if (ports.outcome == PortsListed::Outcome::Failed)
        return {kSeqFailed, kSeqProtocolVersion};
    if (ports.outcome == PortsListed::Outcome::OutOfMemory)
        return {kSeqFailed, kSeqProtocolVersion, "memory"};
    Message message;
    message.reserve(ports.names.size() + 2);
    message.push_back(kSeqListed);
    message.push_back(kSeqProtocolVersion);
    message.insert(message.end(), ports.names.begin(), ports.names.end());
    return message;
}
// False for anything but an answer of this version.
inline bool DecodePorts(Message& message, PortsListed& ports)
{
    ports.names.clear();
    if (IsSeqKind(message, kSeqFailed) && message.size() <= 3) {
        ports.outcome = message.size() == 3 && message[2] == "memory"
                            ? PortsListed::Outcome::OutOfMemory
                            : PortsListed::Outcome::Failed;
        return true;
    }
    if (!IsSeqKind(message, kSeqListed))
        return false;
    ports.outcome = PortsListed::Outcome::Listed;
    ports.names.assign(std::make_move_iterator(message.begin() + 2),
                       std::make_move_iterator(message.end()));
    return true;
}
