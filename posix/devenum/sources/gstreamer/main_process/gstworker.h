// The GStreamer worker, as the main process has it: one for the run, which
// starts GStreamer once and serves both of its sources, the device probe
// (main_process/devices.cpp) and the factory listings (main_process/factories.cpp), so that
// GStreamer's libraries load, and a registry that is not there yet is
// scanned and written, once a run. Its messages are protocol.h's.
//
// GStreamer is not linked into the main process: the constructors of its
// libraries (GLib's and GObject's among them, which read the user's debug
// settings and may answer on the error stream) would run there before
// lsmedia does. The worker's code is built into a module,
// lsmedia-gstreamer.so, that only the worker loads, once it is forked
// (worker/loader.h); tests link it in instead.
// SPDX-License-Identifier: MIT
#pragma once

#include "base/worker.h"
#include "com/status.h"
#include "devenum/sources/gstreamer/providers.h"

#include <deque>
#include <string>

// How long the GStreamer worker has to come up, and then to answer. GStreamer
// may first have to scan new plugins (in its scanner, which waits for a
// plugin that never finishes loading); once it is up, a provider or a
// listing has 5 s. A sound server that accepts connections and never answers
// holds its provider far longer (libpulse gives up after 30 s).
const double kGStreamerStartSeconds = 20.0;
const double kGStreamerAnswerSeconds = 5.0;

// The main process: GStreamer's scanner stuck on a plugin that never
// finishes loading. A worker that is not up when its time runs out and that
// has a child (the scanner) has that child ended instead of being given up.
// GStreamer then loads again, one at a time in a fresh scanner, the plugins it
// had sent to that one, the stuck one first: that scanner is ended too, once
// it has had kReplaySeconds to take it, and GStreamer blacklists the plugin
// in its registry (gst-inspect-1.0 -b lists it; the next run does not wait
// for it) and scans the others. The worker then has its time again.
class StuckScanner {
public:
    // Called when `worker`, not yet up, has missed `tDeadline`: whether it is
    // given more time, until the new `tDeadline`.
    bool Unstick(Worker& worker, double& tDeadline);
    // For a fresh worker.
    void Reset() { m_fReplaying = false; }

private:
    bool m_fReplaying = false;
};

// The main process's side of the worker, shared by the two sources, one for
// each run of the system device enumerator (devenum/run.h). Each
// reads the messages meant for it; those for the other wait for it. A worker
// that ends (a provider that crashes it, one that hangs and is stopped) is
// replaced by a fresh one for whichever source asks next: each source knows
// the worker it asked by its number, and is told when that one has gone
// with its question unanswered.
class GStreamerWorker {
public:
    // What a GStreamer worker runs, handed the provider table of the run.
    typedef void (*ServeFn)(int fd, const ProviderTable& providers);

    // Its workers run `pfnServe` (the program's own: RunGStreamerWorker,
    // worker/loader.h), handed `providers`.
    GStreamerWorker(ServeFn pfnServe, const ProviderTable& providers)
        : m_pfnServe(pfnServe), m_providers(providers), m_worker(Serve, this)
    {
    }
    GStreamerWorker(const GStreamerWorker&) = delete;
    GStreamerWorker& operator=(const GStreamerWorker&) = delete;

    enum class Side { Devices, Factories };
    enum class Result {
        Received,  // a message for the side
        TimedOut,  // the worker still runs: the caller decides whether to stop it
        Ended,     // the worker it asked has gone
        GaveUp,    // GStreamer does not come up in this run: GaveUp() says why
    };

    // Forks a fresh worker if none runs; whether one runs.
    bool Start();
    // The number of the worker running (or last run).
    unsigned Number() const { return m_nWorker; }
    // Sends a request; false (and the worker stopped) if it has gone, once
    // what it sent before is read: GaveUp() then says why GStreamer did not
    // come up, when its last message said so.
    bool Send(const Message& message);
    // The next message for `side` from worker `nWorker`: before GStreamer is
    // up, within its time to start; then within `cSeconds` of the later of
    // `tAsked` and its coming up.
    Result Receive(Side side, unsigned nWorker, double tAsked, double cSeconds, Message& message);
    void Stop();
    // S_OK, or why GStreamer does not come up in this run.
    HRESULT GaveUp() const { return m_hrGaveUp; }
    // Whether the worker that ended last ended of itself while no probe of
    // the providers was out: a listing ended it. (One that a source stopped,
    // or that died while the providers probed, may have had nothing against
    // the filter it was listing.)
    bool EndedByAListing() const { return m_fEndedByAListing; }

private:
    // In the worker: its copy of this object's serve function and table.
    static void Serve(int fd, const void* pContext);
    void Route(Message& message);
    // The worker has ended (Ended) or missed its time (TimedOut, and it is
    // stopped).
    void NoMoreMessages(Worker::Result result);

    ServeFn m_pfnServe;
    ProviderTable m_providers;
    Worker m_worker;
    StuckScanner m_scanner;
    unsigned m_nWorker = 0;
    bool m_fReady = false;
    double m_tStartDeadline = 0;
    double m_tReady = 0;
    HRESULT m_hrGaveUp = S_OK;
    bool m_fProbing = false;  // a probe is asked and not ended
    bool m_fEndedByAListing = false;
    struct Waiting {
        unsigned nWorker;
        Message message;
    };
    std::deque<Waiting> m_waiting[2];  // by side
};
