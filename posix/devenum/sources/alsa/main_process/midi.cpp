// MIDI renderers: the ALSA sequencer's ports that take MIDI from subscribers,
// in client and port order, as the sequencer worker lists them
// (alsa/worker/ports.cpp). libasound never loads in the main process: the
// configuration it reads as it opens the sequencer (/etc/asound.conf,
// ~/.asoundrc, with their @hooks and @func) may load any library.
//
// Without a sequencer nothing is registered, and no worker starts. A worker
// is started as the system device enumerator is made, so that it lists
// while the run does other things, and asked again, afresh, when the
// category is listed after a box (which held the run meanwhile: a port may
// have come or gone). Each worker answers once and ends. One that cannot
// list the ports, crashes, exits without an answer or misses its time costs
// this category its box, and no other.
// SPDX-License-Identifier: MIT
#include "devenum/sources/alsa/main_process/midi.h"
#include "devenum/sources/alsa/protocol.h"
#include "devenum/sources/alsa/worker/ports.h"
#include "devenum/sources/source.h"
#include "devenum/run.h"
#include "base/worker.h"
#include "com/status.h"

#include <unistd.h>

#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

const char* g_szSequencerDevice = "/dev/snd/seq";

bool SequencerThere()
{
    return access(g_szSequencerDevice, F_OK) == 0;
}

// The run's sequencer worker (the source's state, source.h): the one started
// since the last box, until its answer is taken.
class SequencerWorker {
public:
    explicit SequencerWorker(Worker::ServeFn pfnServe) : m_worker(pfnServe) {}

    // Starts a worker for when `cBoxesDismissed` boxes have been dismissed;
    // false if none could be forked.
    bool Ask(BoxesDismissed cBoxesDismissed)
    {
        m_worker.Stop();  // one asked before a box, or by an enumerator made before
        m_fAsked = m_worker.Start();
        m_cBoxesDismissed = cBoxesDismissed;
        return m_fAsked;
    }

    // The answer for when `cBoxesDismissed` boxes have been dismissed, from
    // the worker started for it or from one started now.
    HRESULT Collect(BoxesDismissed cBoxesDismissed, std::vector<std::string>& names)
    {
        if ((!m_fAsked || m_cBoxesDismissed != cBoxesDismissed || !m_worker.Running()) &&
            !Ask(cBoxesDismissed))
            return LSM_E_SOURCE_FAILED;
        m_fAsked = false;
        Message answer;
        Worker::Result result =
            m_worker.Receive(answer, MonotonicSeconds() + kSequencerAnswerSeconds);
        m_worker.Stop();  // it has answered and ends, or is ended here
        PortsListed ports;
        if (result != Worker::Result::Received || !DecodePorts(answer, ports))
            return LSM_E_SOURCE_FAILED;
        if (ports.outcome == PortsListed::Outcome::OutOfMemory)
            return E_OUTOFMEMORY;
        if (ports.outcome != PortsListed::Outcome::Listed)
            return LSM_E_SOURCE_FAILED;
        names.insert(names.end(), std::make_move_iterator(ports.names.begin()),
                     std::make_move_iterator(ports.names.end()));
        return S_OK;
    }

    // No sequencer (any more): a worker asked is not waited for.
    void Drop()
    {
        m_worker.Stop();
        m_fAsked = false;
    }

private:
    Worker m_worker;
    bool m_fAsked = false;  // a worker runs for m_cBoxesDismissed, unanswered
    BoxesDismissed m_cBoxesDismissed = 0;
};

void* NewSequencerWorker(SourceRun& run)
{
    return new (std::nothrow) SequencerWorker(run.SequencerServe());
}

void DeleteSequencerWorker(void* pState)
{
    delete static_cast<SequencerWorker*>(pState);  // its worker stopped
}

void StartListing(void* pState, BoxesDismissed cBoxesDismissed)
{
    // A worker that cannot be forked now is forked again when the category
    // is listed.
    if (SequencerThere())
        static_cast<SequencerWorker*>(pState)->Ask(cBoxesDismissed);
}

HRESULT ListMidiPorts(void* pState, const char* szFilter, BoxesDismissed cBoxesDismissed,
                      std::vector<std::string>& names)
{
    if (szFilter != nullptr)
        return LSM_E_BAD_FILTER;  // it takes none
    // A sequencer that is there and cannot be asked (no libasound, no right
    // to open it) is a failure of the source, not an empty category.
    if (!SequencerThere()) {
        static_cast<SequencerWorker*>(pState)->Drop();
        return S_OK;
    }
    return static_cast<SequencerWorker*>(pState)->Collect(cBoxesDismissed, names);
}

}  // namespace

void StandInSetSequencerDevice(const char* szPath)
{
    g_szSequencerDevice = szPath != nullptr ? szPath : "/dev/snd/seq";
}

const DeviceSourceOps kAlsaMidiSource = {NewSequencerWorker, DeleteSequencerWorker, ListMidiPorts,
                                         nullptr, StartListing};
