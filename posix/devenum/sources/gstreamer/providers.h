// What lsmedia knows about each of GStreamer's device providers, the way the
// category table says what it knows about each category: a row a provider.
// A provider without a row is probed whenever it serves a class asked, and
// its devices are taken as it reports them (and as GStreamer's hidden lists
// leave them). Both processes read the table; the checks its rows name, and
// what they say for a probe, are the worker's (worker/machine.h,
// worker/module/rowchecks.h).
// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

#include <string>

// Whether a provider's server is the one that the provider it repeats asks,
// as the two servers say who they are.
enum class SameServer {
    Yes,      // the same server: every device of it is one of the other's
    No,       // another server, or none on one side: its devices are its own
    Unknown,  // not asked: its devices are its own
    Late,     // a server that has not said who it is in the providers' time
    Failed,   // the question could not be asked (a resource that ran out)
};

struct ProviderRow {
    const char* szProvider;  // the provider's feature name
    // Whether it can have devices now, where that is cheaper to see than to
    // load it; null: it is probed whenever it serves a class asked.
    bool (*pfnCanHaveDevices)();
    // A provider whose devices it may report again, through a server of
    // that provider's (PulseAudio's clients served by pipewire-pulse), and
    // whether its server is that one (asked only when both are probed; its
    // probe waits a moment for the answer, and then goes on beside the
    // question): Yes, every device of it is the other's again, and none is
    // listed; No (or Unknown), none is the other's, and each is listed; Late
    // or Failed, its classes get the box that it did not answer in time or
    // that it stopped working. Null: it repeats nobody.
    const char* szRepeats;
    SameServer (*pfnSameServer)();
    // The provider that it hides when it is probed (its hidden list), for
    // when it is not loaded; null: none.
    const char* szWouldHide;
    // The libraries that loading its plugin costs most (its server's client
    // library, GStreamer's own that the plugin links), by soname and
    // separated by spaces: loaded while GStreamer starts, when it may be
    // probed, so that its plugin then loads at once. Null: none.
    const char* szLibraries;
    // Whether its probe gives its devices newest first, the reverse of the
    // order its server reports them in (and lists them in its own tools).
    bool fNewestFirst;
};

// A provider table: the built-in one, or a test's. A run of the system
// device enumerator has one (devenum/run.h), which its GStreamer worker is
// handed too.
struct ProviderTable {
    const ProviderRow* pRows;
    size_t cRows;

    // The row of `provider`, or null.
    const ProviderRow* Find(const std::string& provider) const;
};

// The built-in table.
extern const ProviderTable kBuiltInProviders;
