// What lsmedia knows about GStreamer's device providers, a row each
// (providers.h). Both processes read the table; only the worker runs the
// checks that its rows name (worker/machine.h).
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/worker/machine.h"

#include <string>

namespace {

const char kPipeWireProvider[] = "pipewiredeviceprovider";

// PulseAudio's provider hides ALSA's for the cards that the sound server
// runs; when PipeWire runs the cards, PulseAudio's is not loaded, and ALSA's
// devices are those same cards. The checks are cheaper than loading the
// providers (libpipewire and its modules, libasound's configuration).
// The libraries are those that the plugins link and that take longest to
// load (libpulse alone brings some thirty; libpipewire's context loads D-Bus'
// and systemd's libraries).
const ProviderRow kBuiltInRows[] = {
    // provider, can have devices, repeats, same server, would hide, libraries,
    // newest first
    {kPipeWireProvider, PipeWireSocket, nullptr, nullptr, nullptr,
     "libpipewire-0.3.so.0 libgstaudio-1.0.so.0 libgstvideo-1.0.so.0 libdbus-1.so.3 "
     "libsystemd.so.0",
     true},
    {"pulsedeviceprovider", nullptr, kPipeWireProvider, PulseServedByOurPipeWire,
     "alsadeviceprovider", "libpulse.so.0 libgstaudio-1.0.so.0", true},
    {"alsadeviceprovider", SoundCards, nullptr, nullptr, nullptr,
     "libasound.so.2 libgstaudio-1.0.so.0", false},
    {"v4l2deviceprovider", VideoNodes, nullptr, nullptr, nullptr,
     "libv4l2.so.0 libgudev-1.0.so.0 libgstvideo-1.0.so.0", false},
    {"uvch264deviceprovider", VideoNodes, nullptr, nullptr, nullptr, nullptr, false},
};
const size_t kBuiltInCount = sizeof(kBuiltInRows) / sizeof(kBuiltInRows[0]);

}  // namespace

const ProviderTable kBuiltInProviders = {kBuiltInRows, kBuiltInCount};

const ProviderRow* ProviderTable::Find(const std::string& provider) const
{
    for (size_t i = 0; i < cRows; i++) {
        if (provider == pRows[i].szProvider)
            return &pRows[i];
    }
    return nullptr;
}
