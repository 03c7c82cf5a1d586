// A run of the system device enumerator's sources: what they share and keep
// from the enumerator's making to the run's end, handed to each source's
// operations (sources/source.h) as the state that the run made for it. The
// COM program's run is its apartment's: every enumerator made in it shares
// it (devenum.h). A test makes runs of its own, each with its own table and
// its own workers' code.
// SPDX-License-Identifier: MIT
#pragma once

#include "base/worker.h"
#include "sources/gstreamer/main_process/gstworker.h"
#include "sources/source.h"

#include <string>
#include <vector>

// What a run is made of. The defaults are the program's: the built-in table
// and the workers' own code.
struct RunSetup {
    const CategorySource* pTable = kBuiltInCategories;
    size_t cRows = kBuiltInCategoryCount;
    // What lsmedia knows of GStreamer's device providers, on both sides of
    // the GStreamer worker (sources/gstreamer/providers.h).
    ProviderTable providers = kBuiltInProviders;
    // What the GStreamer worker runs; null: the program's own
    // (RunGStreamerWorker, sources/gstreamer/worker/loader.h).
    GStreamerWorker::ServeFn pfnGStreamer = nullptr;
    // What each sequencer worker runs; null: the program's own
    // (ServeSequencer, sources/alsa/worker/ports.h).
    Worker::ServeFn pfnSequencer = nullptr;
};

// A run of the category table `rows` (a test's, a bench's), the rest as the
// program's.
template <size_t N>
RunSetup RunOfTable(const CategorySource (&rows)[N])
{
    RunSetup setup;
    setup.pTable = rows;
    setup.cRows = N;
    return setup;
}

class SourceRun {
public:
    explicit SourceRun(const RunSetup& setup = RunSetup());
    // Each source's state is deleted, the last made first (the workers they
    // hold stopped), then the GStreamer worker is stopped.
    ~SourceRun();
    SourceRun(const SourceRun&) = delete;
    SourceRun& operator=(const SourceRun&) = delete;

    // The row of `category` in the run's table, or null when it has none.
    const CategorySource* FindRow(REFGUID category) const;
    // Each source that works ahead is told what it will be asked for, then
    // started, each once, so that the sources work side by side from here on.
    void StartSources(BoxesDismissed cBoxesDismissed);
    // What `row`'s source lists for it.
    HRESULT List(const CategorySource& row, BoxesDismissed cBoxesDismissed,
                 std::vector<std::string>& names);

    // The one GStreamer worker of the run, which GStreamer's two sources
    // share: GStreamer starts once a run.
    GStreamerWorker& GStreamer() { return m_gstreamer; }
    // The run's provider table.
    const ProviderTable& Providers() const { return m_setup.providers; }
    // What the run's sequencer workers run.
    Worker::ServeFn SequencerServe() const;

private:
    // Sets *ppState to the state of `pOps` in this run, made at its first
    // use (null for a source that keeps none); false if it could not be made.
    bool StateOf(const DeviceSourceOps* pOps, void** ppState);

    struct SourceState {
        const DeviceSourceOps* pOps;
        void* pState;
    };
    RunSetup m_setup;
    GStreamerWorker m_gstreamer;
    std::vector<SourceState> m_states;  // in the order made
};
