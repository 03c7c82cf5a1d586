// MIDI renderers: the ALSA sequencer's ports that take MIDI from subscribers,
// in client and port order.
#include "sources.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <mutex>

namespace {

// Takes the place of libasound's default error handler, which prints to stderr.
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

HRESULT ListMidiPorts(const char* szFilter, std::vector<std::string>& names)
{
    UNREFERENCED_PARAMETER(szFilter);
    // No sequencer: nothing is registered. Looking first spares reading
    // libasound's whole configuration for nothing.
    if (access("/dev/snd/seq", F_OK) != 0)
        return S_OK;
    // Has to come before the open, whose failure libasound would otherwise report on stderr.
    SilenceAlsa();
    snd_seq_t* pSeq = nullptr;
    if (snd_seq_open(&pSeq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        return S_OK;
    // Opening the sequencer makes this process a client as well; its number is kept so that the
    // loop can skip it.
    int nSelf = snd_seq_client_id(pSeq);

    snd_seq_client_info_t* pClient;
    snd_seq_port_info_t* pPort;
    snd_seq_client_info_alloca(&pClient);
    snd_seq_port_info_alloca(&pPort);
    // The query moves on to the next higher number, so -1 makes it start at client 0.
    snd_seq_client_info_set_client(pClient, -1);
    while (snd_seq_query_next_client(pSeq, pClient) >= 0) {
        int nClient = snd_seq_client_info_get_client(pClient);
        if (nClient == nSelf)
            continue;
        snd_seq_port_info_set_client(pPort, nClient);
        // Reset for each client, or the search would go on from the last port of the client
        // before.
        snd_seq_port_info_set_port(pPort, -1);
        while (snd_seq_query_next_port(pSeq, pPort) >= 0) {
            if (IsMidiRendererPort(nClient, snd_seq_port_info_get_capability(pPort),
                                   snd_seq_port_info_get_type(pPort)))
                names.push_back(snd_seq_port_info_get_name(pPort));
        }
    }
    snd_seq_close(pSeq);
    return S_OK;
}

}  // namespace

bool IsMidiRendererPort(int nClient, unsigned int uCapability, unsigned int uType)
{
    // Both write bits are required, so a port with only SND_SEQ_PORT_CAP_WRITE fails the
    // comparison, while either one of the type bits is enough.
    const unsigned int uWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const unsigned int uMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH;
    return nClient != SND_SEQ_CLIENT_SYSTEM && (uCapability & uWrite) == uWrite &&
           (uType & uMidi) != 0;
}

void SilenceAlsa()
{
    // The handler is global to the process, so it is set once however many threads call.
    static std::once_flag s_once;
    std::call_once(s_once, [] { snd_lib_error_set_handler(DropAlsaError); });
}

const DeviceSourceOps kAlsaMidiSource = {"alsa-midi", ListMidiPorts};
