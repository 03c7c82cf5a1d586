// The GStreamer workers, as the main process starts them. GStreamer is not
// linked into the main process: the constructors of its libraries (GLib's
// and GObject's among them, which read the user's debug settings and may
// answer on the error stream) would run there before lsmedia does. Their code
// is built into a module, lsmedia-gstreamer.so, that only a worker loads, once
// it is forked; tests link it in instead.
// SPDX-License-Identifier: MIT
#pragma once

#include "base/worker.h"
#include "com/status.h"

#include <string>

// How long a GStreamer worker has to come up, and then to answer. GStreamer
// may first have to scan new plugins (in its scanner, which waits for a
// plugin that never finishes loading); once it is up, a provider or a
// listing has 5 s. A sound server that accepts connections and never answers
// holds its provider far longer (libpulse gives up after 30 s).
const double kGStreamerStartSeconds = 20.0;
const double kGStreamerAnswerSeconds = 5.0;

class Worker;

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

// What each worker runs (base/worker.h). The program's own (gst_loader.cpp)
// loads the module, next to the program in a build folder or where it is
// installed, and calls the module's; one that cannot be loaded (GStreamer
// missing or broken) says {"failed"}, as when GStreamer does not start, and
// one that is not there at all {"failed", "module"}. Tests link the workers'
// code itself (gst_linked.cpp).
void RunDeviceWorker(int fd, bool fTrustRegistry);
void RunFactoryWorker(int fd);

// The main process: the status a worker's {"failed"} stands for.
inline HRESULT FailedWorkerStatus(const Message& word)
{
    return word.size() == 2 && word[1] == "module" ? LSM_E_GSTREAMER_MODULE : LSM_E_GSTREAMER_INIT;
}

// The workers' code, in the module: the device worker (gst_probe.cpp), which
// takes the registry as last written when told to, and the factory worker
// (gst_registry.cpp).
void ServeProbes(int fd, bool fTrustRegistry);
void ServeFactories(int fd);

// The main process: the device providers of the registry as the factory
// worker has it, GStreamer having looked at every plugin there; false when
// that worker was not started or did not come up.
bool CheckedRegistryProviders(std::string& providers);
