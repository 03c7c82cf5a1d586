// A run of the system device enumerator's sources (run.h): the table it
// reads, the state it made for each source and the GStreamer worker that
// GStreamer's sources share.
// SPDX-License-Identifier: MIT
#include "run.h"
#include "sources/alsa/worker/ports.h"
#include "sources/gstreamer/worker/loader.h"

#include <new>

SourceRun::SourceRun(const RunSetup& setup)
    : m_setup(setup),
      m_gstreamer(setup.pfnGStreamer != nullptr ? setup.pfnGStreamer : RunGStreamerWorker,
                  setup.providers)
{
}

SourceRun::~SourceRun()
{
    for (auto it = m_states.rbegin(); it != m_states.rend(); ++it)
        it->pOps->Delete(it->pState);
}

const CategorySource* SourceRun::FindRow(REFGUID category) const
{
    for (size_t i = 0; i < m_setup.cRows; i++) {
        if (*m_setup.pTable[i].pCategory == category)
            return &m_setup.pTable[i];
    }
    return nullptr;
}

void SourceRun::StartSources(BoxesDismissed cBoxesDismissed)
{
    const CategorySource* pRows = m_setup.pTable;
    for (size_t i = 0; i < m_setup.cRows; i++) {
        void* pState = nullptr;
        if (pRows[i].pOps->Prepare != nullptr && StateOf(pRows[i].pOps, &pState))
            pRows[i].pOps->Prepare(pState, pRows[i].szFilter);
    }
    for (size_t i = 0; i < m_setup.cRows; i++) {
        bool fSeen = false;
        for (size_t j = 0; j < i; j++)
            fSeen = fSeen || pRows[j].pOps == pRows[i].pOps;
        void* pState = nullptr;
        if (!fSeen && pRows[i].pOps->Start != nullptr && StateOf(pRows[i].pOps, &pState))
            pRows[i].pOps->Start(pState, cBoxesDismissed);
    }
}

HRESULT SourceRun::List(const CategorySource& row, BoxesDismissed cBoxesDismissed,
                        std::vector<std::string>& names)
{
    void* pState = nullptr;
    if (!StateOf(row.pOps, &pState))
        return E_OUTOFMEMORY;
    return row.pOps->List(pState, row.szFilter, cBoxesDismissed, names);
}

Worker::ServeFn SourceRun::SequencerServe() const
{
    return m_setup.pfnSequencer != nullptr ? m_setup.pfnSequencer : ServeSequencer;
}

bool SourceRun::StateOf(const DeviceSourceOps* pOps, void** ppState)
{
    *ppState = nullptr;
    if (pOps->New == nullptr)
        return true;
    for (const SourceState& state : m_states) {
        if (state.pOps == pOps) {
            *ppState = state.pState;
            return true;
        }
    }
    // Room for it first, so that a state made is never lost. One that cannot
    // be made now is made at the source's next use.
    try {
        m_states.reserve(m_states.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    void* pState = pOps->New(*this);
    if (pState == nullptr)
        return false;
    m_states.push_back(SourceState{pOps, pState});
    *ppState = pState;
    return true;
}
