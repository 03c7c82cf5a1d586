// The sequencer worker: the ALSA sequencer's ports that take MIDI from
// subscribers, in client and port order. libasound reads its configuration
// (/etc/asound.conf, ~/.asoundrc) as the sequencer is opened, and that may
// load any library (its @hooks, @func and plugins name them): only this
// worker loads libasound. Only the worker runs this.
// SPDX-License-Identifier: MIT
#include "devenum/sources/alsa/worker/ports.h"
#include "devenum/sources/alsa/protocol.h"
#include "base/dynload.h"
#include "base/worker.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <new>

namespace {

void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The part of libasound that the source calls.
struct Alsa : RunTimeLibrary {
    Alsa() : RunTimeLibrary("libasound.so.2") {}
    RUN_TIME_FUNCTION(pfnSetErrorHandler, snd_lib_error_set_handler);
    RUN_TIME_FUNCTION(pfnOpen, snd_seq_open);
    RUN_TIME_FUNCTION(pfnClose, snd_seq_close);
    RUN_TIME_FUNCTION(pfnClientId, snd_seq_client_id);
    RUN_TIME_FUNCTION(pfnClientInfoMalloc, snd_seq_client_info_malloc);
    RUN_TIME_FUNCTION(pfnClientInfoFree, snd_seq_client_info_free);
    RUN_TIME_FUNCTION(pfnClientInfoSetClient, snd_seq_client_info_set_client);
    RUN_TIME_FUNCTION(pfnClientInfoGetClient, snd_seq_client_info_get_client);
    RUN_TIME_FUNCTION(pfnQueryNextClient, snd_seq_query_next_client);
    RUN_TIME_FUNCTION(pfnPortInfoMalloc, snd_seq_port_info_malloc);
    RUN_TIME_FUNCTION(pfnPortInfoFree, snd_seq_port_info_free);
    RUN_TIME_FUNCTION(pfnPortInfoSetClient, snd_seq_port_info_set_client);
    RUN_TIME_FUNCTION(pfnPortInfoSetPort, snd_seq_port_info_set_port);
    RUN_TIME_FUNCTION(pfnQueryNextPort, snd_seq_query_next_port);
    RUN_TIME_FUNCTION(pfnPortInfoGetCapability, snd_seq_port_info_get_capability);
    RUN_TIME_FUNCTION(pfnPortInfoGetType, snd_seq_port_info_get_type);
    RUN_TIME_FUNCTION(pfnPortInfoGetName, snd_seq_port_info_get_name);
};

// The ports that take MIDI, appended to `names`; false when the sequencer
// cannot be asked (no libasound, no right to open it).
bool ListMidiPorts(const Alsa* pAlsa, std::vector<std::string>& names)
{
    snd_seq_t* pSeqRaw = nullptr;
    if (pAlsa->pfnOpen(&pSeqRaw, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        return false;
    // Closed and freed on every way out, a failing push_back included.
    std::unique_ptr<snd_seq_t, decltype(pAlsa->pfnClose)> pSeq(pSeqRaw, pAlsa->pfnClose);
    snd_seq_client_info_t* pClientRaw = nullptr;
    snd_seq_port_info_t* pPortRaw = nullptr;
    pAlsa->pfnClientInfoMalloc(&pClientRaw);
    std::unique_ptr<snd_seq_client_info_t, decltype(pAlsa->pfnClientInfoFree)> pClient(
        pClientRaw, pAlsa->pfnClientInfoFree);
    pAlsa->pfnPortInfoMalloc(&pPortRaw);
    std::unique_ptr<snd_seq_port_info_t, decltype(pAlsa->pfnPortInfoFree)> pPort(
        pPortRaw, pAlsa->pfnPortInfoFree);
    if (pClient == nullptr || pPort == nullptr)
        throw std::bad_alloc();

    int nSelf = pAlsa->pfnClientId(pSeq.get());
    pAlsa->pfnClientInfoSetClient(pClient.get(), -1);
    while (pAlsa->pfnQueryNextClient(pSeq.get(), pClient.get()) >= 0) {
        int nClient = pAlsa->pfnClientInfoGetClient(pClient.get());
        if (nClient == nSelf)
            continue;
        pAlsa->pfnPortInfoSetClient(pPort.get(), nClient);
        pAlsa->pfnPortInfoSetPort(pPort.get(), -1);
        while (pAlsa->pfnQueryNextPort(pSeq.get(), pPort.get()) >= 0) {
            if (IsMidiRendererPort(nClient, pAlsa->pfnPortInfoGetCapability(pPort.get()),
                                   pAlsa->pfnPortInfoGetType(pPort.get())))
                names.push_back(pAlsa->pfnPortInfoGetName(pPort.get()));
        }
    }
    return true;
}

}  // namespace

void ServeSequencer(int fd)
{
    PortsListed ports;
    try {
        const Alsa* pAlsa = BindOnce<Alsa>();
        if (pAlsa != nullptr) {
            pAlsa->pfnSetErrorHandler(DropAlsaError);  // its messages: nowhere
            ports.outcome = ListMidiPorts(pAlsa, ports.names) ? PortsListed::Outcome::Listed
                                                              : PortsListed::Outcome::Failed;
        }
        WriteMessage(fd, EncodePorts(ports));
    } catch (const std::bad_alloc&) {
        // The names so far are no answer; saying so takes next to no memory.
        ports.names.clear();
        ports.names.shrink_to_fit();
        ports.outcome = PortsListed::Outcome::OutOfMemory;
        WriteMessage(fd, EncodePorts(ports));
    }
}

bool IsMidiRendererPort(int nClient, unsigned int uCapability, unsigned int uType)
{
    const unsigned int uWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const unsigned int uMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH;
    return nClient != SND_SEQ_CLIENT_SYSTEM && (uCapability & uWrite) == uWrite &&
           (uType & uMidi) != 0;
}
