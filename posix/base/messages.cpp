// The messages between a worker and the main process, as they go over the
// worker's socket (messages.h).
// SPDX-License-Identifier: MIT
#include "messages.h"

#include "writeall.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A message beyond these bounds is no message (the stream is out of step,
// garbage, or a library of the worker's writing to its socket) and ends the
// worker, as soon as its counts say so and before its bytes are read: a
// message has a few fields for each name it carries (tens of thousands at
// most), far below 1 Mi fields, and all of them, a plugin's longest name
// included, far below 64 MiB. So what the main process holds of a worker's
// words stays bounded, whatever the worker writes.
const size_t kMaxMessageBytes = 64u << 20;
const size_t kMaxFields = 1u << 20;

void AppendCount(std::string& out, size_t n)
{
    uint32_t u = static_cast<uint32_t>(n);
    out.append(reinterpret_cast<const char*>(&u), sizeof(u));
}

// What a worker has read from the main process beyond the messages taken.
Incoming& IncomingOf(int fd)
{
    // The main process may send several requests at once: what was read
    // beyond one message waits for the next call. A worker reads one
    // descriptor (and a process forked from it reads its own).
    static Incoming* s_pIncoming = new Incoming;
    static int s_fd = -1;
    static pid_t s_pid = -1;
    if (fd != s_fd || getpid() != s_pid) {
        s_pIncoming->Clear();
        s_fd = fd;
        s_pid = getpid();
    }
    return *s_pIncoming;
}

}  // namespace

bool WriteMessage(int fd, const Message& message)
{
    std::string bytes;
    AppendCount(bytes, message.size());
    for (const std::string& field : message) {
        AppendCount(bytes, field.size());
        bytes += field;
    }
    return SendAll(fd, bytes.data(), bytes.size());
}

bool ReadMessage(int fd, Message& message)
{
    return ReadWhole(fd, IncomingOf(fd), kNoDeadline, kAnySender, message) == ReadResult::Received;
}

Incoming::Parsed Incoming::Next(Message& message)
{
    // The next count, if it has arrived at `i`; one beyond the limit is
    // malformed.
    auto CountAt = [this](size_t i, uint32_t& u) {
        if (m_bytes.size() < i || m_bytes.size() - i < sizeof(u))
            return false;
        memcpy(&u, m_bytes.data() + i, sizeof(u));
        return true;
    };
    if (!m_fCounted) {
        m_iWalked = m_iBegin;
        if (!CountAt(m_iWalked, m_cFieldsLeft))
            return Parsed::Partial;
        if (m_cFieldsLeft > kMaxFields)
            return Parsed::Bad;
        m_iWalked += sizeof(uint32_t);
        m_fCounted = true;
    }
    // The fields that have arrived whole since the last look.
    while (m_cFieldsLeft > 0) {
        uint32_t cbField;
        if (!CountAt(m_iWalked, cbField))
            return Parsed::Partial;
        if (cbField > kMaxMessageBytes ||
            m_iWalked + sizeof(cbField) + cbField - m_iBegin > kMaxMessageBytes)
            return Parsed::Bad;
        if (m_bytes.size() - m_iWalked - sizeof(cbField) < cbField)
            return Parsed::Partial;
        m_iWalked += sizeof(cbField) + cbField;
        m_cFieldsLeft--;
    }
    Message parsed;
    size_t i = m_iBegin;
    uint32_t cFields = 0;
    CountAt(i, cFields);
    i += sizeof(cFields);
    parsed.reserve(cFields);
    for (uint32_t k = 0; k < cFields; k++) {
        uint32_t cbField = 0;
        CountAt(i, cbField);
        i += sizeof(cbField);
        parsed.emplace_back(m_bytes, i, cbField);
        i += cbField;
    }
    message = std::move(parsed);
    m_iBegin = m_iWalked;
    m_fCounted = false;
    if (m_iBegin == m_bytes.size())
        Clear();
    return Parsed::Whole;
}

void Incoming::Reserve(size_t cb)
{
    // What was taken goes first once it is the larger part: each byte moves
    // a bounded number of times.
    if (m_iBegin > 0 && m_iBegin >= m_bytes.size() - m_iBegin) {
        m_bytes.erase(0, m_iBegin);
        m_iWalked -= m_iBegin;
        m_iBegin = 0;
    }
    m_bytes.reserve(m_bytes.size() + cb);
}

void Incoming::Clear()
{
    m_bytes.clear();
    m_iBegin = 0;
    m_iWalked = 0;
    m_cFieldsLeft = 0;
    m_fCounted = false;
}

ReadResult ReadWhole(int fd, Incoming& incoming, double tDeadline, pid_t pidSender,
                     Message& message)
{
    while (true) {
        Incoming::Parsed parsed = incoming.Next(message);
        if (parsed == Incoming::Parsed::Whole)
            return ReadResult::Received;
        if (parsed == Incoming::Parsed::Bad)
            return ReadResult::Ended;
        bool fPolled = tDeadline != kNoDeadline;
        if (fPolled) {
            double tLeft = tDeadline - MonotonicSeconds();
            if (tLeft <= 0)
                return ReadResult::TimedOut;
            struct pollfd pfd = {fd, POLLIN, 0};
            int nReady = poll(&pfd, 1, static_cast<int>(std::min(tLeft * 1000, 1e9)) + 1);
            if (nReady < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                    continue;
                return ReadResult::Ended;
            }
            if (nReady == 0)
                continue;  // the deadline is looked at again above
        }
        char buffer[65536];
        // Room first: bytes read and then lost to a failed allocation would
        // put every later message out of step.
        incoming.Reserve(sizeof(buffer));
        // One read holds the bytes of one sender.
        struct iovec iov = {buffer, sizeof(buffer)};
        alignas(struct cmsghdr) char rgbControl[CMSG_SPACE(sizeof(struct ucred))];
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = rgbControl;
        msg.msg_controllen = sizeof(rgbControl);
        ssize_t cbRead = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        // Polled, the bytes may have gone again; a blocking read that says
        // so has a socket that no longer blocks.
        if (cbRead < 0 && (errno == EINTR || (errno == EAGAIN && fPolled)))
            continue;
        if (cbRead <= 0)
            return ReadResult::Ended;
        pid_t pidFrom = kAnySender;
        for (struct cmsghdr* p = CMSG_FIRSTHDR(&msg); p != nullptr; p = CMSG_NXTHDR(&msg, p)) {
            if (p->cmsg_level != SOL_SOCKET)
                continue;
            if (p->cmsg_type == SCM_CREDENTIALS) {
                struct ucred cred;
                memcpy(&cred, CMSG_DATA(p), sizeof(cred));
                pidFrom = cred.pid;
            } else if (p->cmsg_type == SCM_RIGHTS) {
                // Descriptors are no message: never kept.
                size_t cfd = (p->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < cfd; i++) {
                    int fdPassed;
                    memcpy(&fdPassed, CMSG_DATA(p) + i * sizeof(int), sizeof(fdPassed));
                    close(fdPassed);
                }
            }
        }
        if (pidSender != kAnySender && pidFrom != pidSender)
            continue;  // another process's bytes: dropped
        incoming.Append(buffer, static_cast<size_t>(cbRead));
    }
}
