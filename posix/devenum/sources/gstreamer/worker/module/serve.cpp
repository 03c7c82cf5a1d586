// The GStreamer worker's loop (entry.h): starts GStreamer once, says whether
// it could, then hands out the main process's requests: the probe of the
// device providers (probe.cpp), which runs on threads of its own, and the
// factory listings (listing.cpp), answered at once. Only the worker loads
// this.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/protocol.h"
#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/worker/module/rowchecks.h"
#include "devenum/sources/gstreamer/worker/module/entry.h"
#include "devenum/sources/gstreamer/worker/module/gstreamer.h"
#include "base/resourcewatch.h"
#include "base/worker.h"

#include <new>
#include <string>

void ServeGStreamer(int fd, const ProviderTable& providers)
{
    // Loading the providers' plugins costs more than reading the registry:
    // their heaviest libraries load meanwhile.
    PreloadProviderLibraries(providers);
    if (FAILED(EnsureGStreamer())) {
        WriteMessage(fd, EncodeFailed(false));
        return;
    }
    Replies* pReplies = new Replies(fd);  // the probe's threads may outlive the loop
    if (!pReplies->Write(EncodeReady()))
        return;
    // A probe runs on threads of its own from the moment it is asked; the
    // listings are answered here meanwhile, in the order asked. A provider
    // that crashes the worker before they are all answered costs no factory
    // category: the main process asks a fresh worker what this one left
    // unanswered.
    Message request;
    while (true) {
        if (!ReadMessage(fd, request))
            return;
        try {
            std::string filter;
            ProbeRequest probe;
            if (DecodeList(request, filter)) {
                Message answer;
                try {
                    // Plugins that could not be loaded for want of a
                    // resource would leave their elements out unsaid.
                    unsigned cFailedBefore = ResourceFailuresOfThisThread();
                    FactoriesListed listed = ListRegistryFactories(filter);
                    if (ResourceFailuresOfThisThread() != cFailedBefore)
                        listed = FactoriesListed{filter, LSM_E_SOURCE_CRASHED, {}};
                    answer = EncodeListed(listed);
                } catch (const std::bad_alloc&) {
                    answer = EncodeListed(FactoriesListed{filter, E_OUTOFMEMORY, {}});
                }
                if (!pReplies->Write(answer))
                    return;
            } else if (DecodeProbe(request, probe)) {
                StartProbe(probe, providers, *pReplies);
            } else {
                return;  // not a request of this protocol
            }
        } catch (const std::bad_alloc&) {
            // the main process's wait for that answer runs out
        }
    }
}
