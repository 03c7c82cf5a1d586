// GStreamer's scanner stuck on a plugin, ended from the main process
// (main_process/gstworker.h).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "base/worker.h"

namespace {

// Time enough for GStreamer to start a fresh scanner and hand it the stuck
// plugin again (a few milliseconds on an idle machine).
const double kReplaySeconds = 2.0;

}  // namespace

bool StuckScanner::Unstick(Worker& worker, double& tDeadline)
{
    bool fEnded = worker.EndChildren();
    if (!m_fReplaying && !fEnded)
        return false;  // GStreamer itself does not come up
    m_fReplaying = !m_fReplaying;
    tDeadline = MonotonicSeconds() + (m_fReplaying ? kReplaySeconds : kGStreamerStartSeconds);
    return true;
}
