// MIDI renderers: the ALSA sequencer's ports that take MIDI from subscribers,
// in client and port order. libasound is loaded only when there is a
// sequencer to ask.
// SPDX-License-Identifier: MIT
#include "alsa_midi.h"
#include "source.h"
#include "base/dynload.h"
#include "com/status.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <memory>

namespace {

const char* g_szSequencerDevice = "/dev/snd/seq";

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

// Loaded once and kept, with its error messages silenced; null when the
// machine has no libasound.
const Alsa* LoadAlsa()
{
    static const Alsa* s_pAlsa = [] {
        const Alsa* pAlsa = BindOnce<Alsa>();
        if (pAlsa != nullptr)
            pAlsa->pfnSetErrorHandler(DropAlsaError);
        return pAlsa;
    }();
    return s_pAlsa;
}

HRESULT ListMidiPorts(const char* szFilter, LookNumber, std::vector<std::string>& names)
{
    if (szFilter != nullptr)
        return LSM_E_BAD_FILTER;  // it takes none
    // No sequencer: nothing is registered. Looking first spares loading
    // libasound and reading its whole configuration for nothing. A sequencer
    // that is there and cannot be asked (no libasound, no right to open it)
    // is a failure of the source, not an empty category.
    if (access(g_szSequencerDevice, F_OK) != 0)
        return S_OK;
    const Alsa* pAlsa = LoadAlsa();
    if (pAlsa == nullptr)
        return LSM_E_SOURCE_FAILED;
    snd_seq_t* pSeqRaw = nullptr;
    if (pAlsa->pfnOpen(&pSeqRaw, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        return LSM_E_SOURCE_FAILED;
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
        return E_OUTOFMEMORY;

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
    return S_OK;
}

}  // namespace

void StandInSetSequencerDevice(const char* szPath)
{
    g_szSequencerDevice = szPath != nullptr ? szPath : "/dev/snd/seq";
}

bool IsMidiRendererPort(int nClient, unsigned int uCapability, unsigned int uType)
{
    const unsigned int uWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const unsigned int uMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH;
    return nClient != SND_SEQ_CLIENT_SYSTEM && (uCapability & uWrite) == uWrite &&
           (uType & uMidi) != 0;
}

const DeviceSourceOps kAlsaMidiSource = {ListMidiPorts, nullptr, nullptr};
