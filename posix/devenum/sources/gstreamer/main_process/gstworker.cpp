// The main process's side of the GStreamer worker (main_process/gstworker.h): starting it,
// waiting for GStreamer to come up, and handing each source its messages.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "devenum/sources/gstreamer/protocol.h"

#include <algorithm>

void GStreamerWorker::Serve(int fd, const void* pContext)
{
    const GStreamerWorker* pWorker = static_cast<const GStreamerWorker*>(pContext);
    pWorker->m_pfnServe(fd, pWorker->m_providers);
}

bool GStreamerWorker::Start()
{
    if (m_worker.Running())
        return true;
    if (m_hrGaveUp != S_OK || !m_worker.Start())
        return false;
    // The new number marks off this worker: messages queued under an older one are dropped, and a
    // Receive that names an older one gets Ended.
    m_nWorker++;
    m_fReady = false;
    m_fProbing = false;
    m_scanner.Reset();
    m_tStartDeadline = MonotonicSeconds() + kGStreamerStartSeconds;
    return true;
}

bool GStreamerWorker::Send(const Message& message)
{
    if (m_worker.Send(message)) {
        if (IsKind(message, kGstProbe))
            m_fProbing = true;
        return true;
    }
    // It has gone: what it said before is read all the same, whether it went
    // before this send or during it. Its last message may say why (GStreamer
    // did not start, the module is not there).
    while (m_worker.Running() && m_hrGaveUp == S_OK) {
        Message received;
        Worker::Result result =
            m_worker.Receive(received, MonotonicSeconds() + kGStreamerAnswerSeconds);
        if (result == Worker::Result::Received)
            Route(received);
        else
            NoMoreMessages(result);
    }
    return false;
}

void GStreamerWorker::NoMoreMessages(Worker::Result result)
{
    if (result == Worker::Result::TimedOut)
        m_worker.Stop();
    m_fEndedByAListing = !m_fProbing && result == Worker::Result::Ended;
    m_fProbing = false;
    // GStreamer itself does not come up.
    if (!m_fReady)
        m_hrGaveUp =
            result == Worker::Result::TimedOut ? LSM_E_SOURCE_TIMEOUT : LSM_E_SOURCE_CRASHED;
}

void GStreamerWorker::Stop()
{
    // A worker that had already ended keeps its verdict, so a Stop after a crash does not erase
    // what EndedByAListing reports.
    if (m_worker.Running())
        m_fEndedByAListing = false;
    m_worker.Stop();
}

GStreamerWorker::Result GStreamerWorker::Receive(Side side, unsigned nWorker, double tAsked,
                                                 double cSeconds, Message& message)
{
    std::deque<Waiting>& waiting = m_waiting[static_cast<int>(side)];
    while (true) {
        // What an earlier worker left is no answer to this one's question.
        while (!waiting.empty()) {
            Waiting next = std::move(waiting.front());
            waiting.pop_front();
            if (next.nWorker == nWorker) {
                message = std::move(next.message);
                return Result::Received;
            }
        }
        if (m_hrGaveUp != S_OK)
            return Result::GaveUp;
        if (!m_worker.Running() || m_nWorker != nWorker)
            return Result::Ended;
        double tDeadline = m_fReady ? std::max(tAsked, m_tReady) + cSeconds : m_tStartDeadline;
        Message received;
        Worker::Result result = m_worker.Receive(received, tDeadline);
        if (result == Worker::Result::Received) {
            Route(received);
            continue;
        }
        if (result == Worker::Result::TimedOut && !m_fReady &&
            m_scanner.Unstick(m_worker, m_tStartDeadline))
            continue;
        if (result == Worker::Result::TimedOut && m_fReady)
            return Result::TimedOut;
        NoMoreMessages(result);
        return m_fReady ? Result::Ended : Result::GaveUp;
    }
}

void GStreamerWorker::Route(Message& message)
{
    if (!m_fReady) {
        // The first message: GStreamer up, with this build's protocol, or
        // not. Anything else (a module of another build) is never read on.
        if (DecodeReady(message)) {
            m_fReady = true;
            m_tReady = MonotonicSeconds();
            return;
        }
        m_hrGaveUp = IsKind(message, kGstFailed) ? DecodeFailed(message) : LSM_E_GSTREAMER_INIT;
        m_worker.Stop();
        return;
    }
    Side side;
    if (IsKind(message, kGstStart) || IsKind(message, kGstDone) || IsKind(message, kGstEnd))
        side = Side::Devices;
    else if (IsKind(message, kGstListed))
        side = Side::Factories;
    else
        return;
    // Cleared on arrival, whichever side is receiving, so a later crash during a listing is not
    // put down to the probe.
    if (IsKind(message, kGstEnd))
        m_fProbing = false;
    m_waiting[static_cast<int>(side)].push_back(Waiting{m_nWorker, std::move(message)});
}
