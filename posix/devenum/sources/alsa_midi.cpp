// MIDI renderers: the ALSA sequencer's ports that take MIDI from subscribers,
// in client and port order. libasound is loaded only when there is a
// sequencer to ask.
// SPDX-License-Identifier: MIT
#include "alsa_midi.h"
#include "source.h"
#include "com/status.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include "base/dynload.h"
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

const char* g_szSequencerDevice = "/dev/snd/seq";

void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The part of libasound that the source calls.
struct Alsa {
    decltype(&snd_lib_error_set_handler) pfnSetErrorHandler;
    decltype(&snd_seq_open) pfnOpen;
    decltype(&snd_seq_close) pfnClose;
    decltype(&snd_seq_client_id) pfnClientId;
    decltype(&snd_seq_client_info_malloc) pfnClientInfoMalloc;
    decltype(&snd_seq_client_info_free) pfnClientInfoFree;
    decltype(&snd_seq_client_info_set_client) pfnClientInfoSetClient;
    decltype(&snd_seq_client_info_get_client) pfnClientInfoGetClient;
    decltype(&snd_seq_query_next_client) pfnQueryNextClient;
    decltype(&snd_seq_port_info_malloc) pfnPortInfoMalloc;
    decltype(&snd_seq_port_info_free) pfnPortInfoFree;
    decltype(&snd_seq_port_info_set_client) pfnPortInfoSetClient;
    decltype(&snd_seq_port_info_set_port) pfnPortInfoSetPort;
    decltype(&snd_seq_query_next_port) pfnQueryNextPort;
    decltype(&snd_seq_port_info_get_capability) pfnPortInfoGetCapability;
    decltype(&snd_seq_port_info_get_type) pfnPortInfoGetType;
    decltype(&snd_seq_port_info_get_name) pfnPortInfoGetName;
};

// Loaded once and kept, with its error messages silenced; null when the
// machine has no libasound.
const Alsa* LoadAlsa()
{
    static const Alsa* s_pAlsa = [] {
        static Alsa s_alsa;
        void* pLib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (pLib == nullptr)
            return static_cast<const Alsa*>(nullptr);
        Alsa& a = s_alsa;
        bool fAll =
            BindSymbol(pLib, "snd_lib_error_set_handler", a.pfnSetErrorHandler) &&
            BindSymbol(pLib, "snd_seq_open", a.pfnOpen) &&
            BindSymbol(pLib, "snd_seq_close", a.pfnClose) &&
            BindSymbol(pLib, "snd_seq_client_id", a.pfnClientId) &&
            BindSymbol(pLib, "snd_seq_client_info_malloc", a.pfnClientInfoMalloc) &&
            BindSymbol(pLib, "snd_seq_client_info_free", a.pfnClientInfoFree) &&
            BindSymbol(pLib, "snd_seq_client_info_set_client", a.pfnClientInfoSetClient) &&
            BindSymbol(pLib, "snd_seq_client_info_get_client", a.pfnClientInfoGetClient) &&
            BindSymbol(pLib, "snd_seq_query_next_client", a.pfnQueryNextClient) &&
            BindSymbol(pLib, "snd_seq_port_info_malloc", a.pfnPortInfoMalloc) &&
            BindSymbol(pLib, "snd_seq_port_info_free", a.pfnPortInfoFree) &&
            BindSymbol(pLib, "snd_seq_port_info_set_client", a.pfnPortInfoSetClient) &&
            BindSymbol(pLib, "snd_seq_port_info_set_port", a.pfnPortInfoSetPort) &&
            BindSymbol(pLib, "snd_seq_query_next_port", a.pfnQueryNextPort) &&
            BindSymbol(pLib, "snd_seq_port_info_get_capability", a.pfnPortInfoGetCapability) &&
            BindSymbol(pLib, "snd_seq_port_info_get_type", a.pfnPortInfoGetType) &&
            BindSymbol(pLib, "snd_seq_port_info_get_name", a.pfnPortInfoGetName);
        if (!fAll)
            return static_cast<const Alsa*>(nullptr);
        a.pfnSetErrorHandler(DropAlsaError);
        return static_cast<const Alsa*>(&s_alsa);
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
