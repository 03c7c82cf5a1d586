// Devices of one class from GStreamer's device providers, each device once.
//
// Several providers may report the same device: PipeWire's, the PulseAudio
// one (through pipewire-pulse) and ALSA's all see a sound card. A provider
// names the providers that it makes redundant (its hidden list), but only
// while it is probed, so every provider that can serve the class is probed
// first and the hidden lists are applied afterwards. The device monitor does
// it the other way round when it is not started, and shows duplicates.
//
// One probe of each provider serves every class asked until the user next
// waits on a box: whatever was plugged in meanwhile shows in the categories
// asked after it.
// SPDX-License-Identifier: MIT
#include "gstreamer.h"
#include "source.h"
#include "base/userwait.h"
#include "com/status.h"

#include <gst/gst.h>

#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const { gst_object_unref(p); }
};
typedef std::unique_ptr<GstDevice, GObjectUnref> DevicePtr;
typedef std::unique_ptr<GstDeviceProvider, GObjectUnref> ProviderPtr;

// A provider's list of devices, each with a reference that the list holds
// until it is handed on (its entry then null).
struct DeviceListFree {
    void operator()(GList* p) const
    {
        for (GList* pEntry = p; pEntry != nullptr; pEntry = pEntry->next) {
            if (pEntry->data != nullptr)
                gst_object_unref(pEntry->data);
        }
        g_list_free(p);
    }
};
typedef std::unique_ptr<GList, DeviceListFree> DeviceList;

const char kPipeWireProvider[] = "pipewiredeviceprovider";
const char kPulseProvider[] = "pulsedeviceprovider";

bool AnyPath(const char* szPattern)
{
    glob_t found;
    bool fAny = glob(szPattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return fAny;
}

bool SoundCards()
{
    return AnyPath("/dev/snd/controlC*");
}

bool VideoNodes()
{
    return AnyPath("/dev/video*");
}

// A PipeWire client connects to the socket "pipewire-0" in the first of
// these folders that holds one, unless it is told another remote.
bool PipeWireSocket()
{
    if (getenv("PIPEWIRE_REMOTE") != nullptr)
        return true;  // somewhere of its own: let the provider find it
    for (const char* szVar : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* szDir = getenv(szVar);
        if (szDir != nullptr && *szDir != '\0' &&
            access((std::string(szDir) + "/pipewire-0").c_str(), F_OK) == 0)
            return true;
    }
    return access("/run/pipewire/pipewire-0", F_OK) == 0;
}

// Providers that can be seen to have nothing to report, which is cheaper to
// look at than to load them (libpipewire and its modules, libasound's
// configuration). Others are always probed.
struct KnownProvider {
    const char* szProvider;
    bool (*pfnCanHaveDevices)();
};
const KnownProvider kKnownProviders[] = {
    {kPipeWireProvider, PipeWireSocket},
    {"alsadeviceprovider", SoundCards},
    {"v4l2deviceprovider", VideoNodes},
    {"uvch264deviceprovider", VideoNodes},
};

bool CanHaveDevices(const char* szProvider)
{
    for (const KnownProvider& known : kKnownProviders) {
        if (strcmp(known.szProvider, szProvider) == 0)
            return known.pfnCanHaveDevices();
    }
    return true;
}

// What a provider hides when it is probed, for the providers that are not
// probed once they are hidden. PulseAudio's hides ALSA's for the cards that
// the sound server runs; when PipeWire runs the cards, it hides PulseAudio's,
// and ALSA's devices are those same cards.
struct WouldHide {
    const char* szProvider;
    const char* szHidden;
};
const WouldHide kWouldHide[] = {
    {kPulseProvider, "alsadeviceprovider"},
};

// What one probe of a provider gave.
struct Probe {
    std::string provider;
    std::vector<DevicePtr> devices;
    std::vector<std::string> hidden;
};

double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A provider that takes this long has waited out a server that does not
// answer (libpulse gives up after 30 s); it is not asked again in this run.
const double kUnansweredSeconds = 5.0;

class ProbeCache {
public:
    // The probes of every provider that can serve `szClass`, in the
    // registry's order (rank, then name), each made at most once until the
    // user next waits.
    std::vector<const Probe*> ProbesFor(const char* szClass)
    {
        if (m_cUserWaits != UserWaits()) {
            m_cUserWaits = UserWaits();
            m_probes.clear();
        }
        std::vector<const Probe*> probes;
        FeatureList factories(
            gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL));
        for (GList* p = factories.get(); p != nullptr; p = p->next) {
            GstDeviceProviderFactory* pFactory = GST_DEVICE_PROVIDER_FACTORY(p->data);
            if (!gst_device_provider_factory_has_classes(pFactory, szClass))
                continue;
            std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(pFactory));
            auto it = m_probes.find(name);
            if (it == m_probes.end()) {
                Probe probe = HiddenAlready(name) ? Skipped(name) : ProbeNow(pFactory, name);
                it = m_probes.emplace(name, std::move(probe)).first;
            }
            probes.push_back(&it->second);
        }
        return probes;
    }

private:
    // Whether a provider probed before (one of higher rank) hides `name`.
    bool HiddenAlready(const std::string& name) const
    {
        for (const auto& entry : m_probes) {
            const std::vector<std::string>& hidden = entry.second.hidden;
            if (std::find(hidden.begin(), hidden.end(), name) != hidden.end())
                return true;
        }
        return false;
    }

    // A hidden provider is not probed: its devices would all be left out.
    // What it would have hidden goes with it.
    static Probe Skipped(const std::string& name)
    {
        Probe probe;
        probe.provider = name;
        for (const WouldHide& rule : kWouldHide) {
            if (name == rule.szProvider)
                probe.hidden.push_back(rule.szHidden);
        }
        return probe;
    }

    Probe ProbeNow(GstDeviceProviderFactory* pFactory, const std::string& name)
    {
        Probe probe;
        probe.provider = name;
        if (!CanHaveDevices(name.c_str()) ||
            std::find(m_unanswered.begin(), m_unanswered.end(), name) != m_unanswered.end())
            return probe;
        ProviderPtr pProvider(gst_device_provider_factory_get(pFactory));
        if (pProvider == nullptr)
            return probe;
        // The factory keeps one provider for the process, and its hidden list
        // grows with every probe: start this one from an empty list, so that
        // only what it meets now hides another provider.
        gchar** rgszStale = gst_device_provider_get_hidden_providers(pProvider.get());
        for (gchar** psz = rgszStale; psz != nullptr && *psz != nullptr; psz++)
            gst_device_provider_unhide_provider(pProvider.get(), *psz);
        g_strfreev(rgszStale);
        double tStart = Seconds();
        DeviceList pDevices(gst_device_provider_get_devices(pProvider.get()));
        if (Seconds() - tStart >= kUnansweredSeconds)
            m_unanswered.push_back(name);
        probe.devices.reserve(g_list_length(pDevices.get()));
        for (GList* p = pDevices.get(); p != nullptr; p = p->next) {
            probe.devices.emplace_back(GST_DEVICE(p->data));
            p->data = nullptr;  // its reference is the probe's now
        }
        gchar** rgszHidden = gst_device_provider_get_hidden_providers(pProvider.get());
        for (gchar** psz = rgszHidden; psz != nullptr && *psz != nullptr; psz++)
            probe.hidden.push_back(*psz);
        g_strfreev(rgszHidden);
        return probe;
    }

    unsigned long m_cUserWaits = 0;
    std::map<std::string, Probe> m_probes;
    std::vector<std::string> m_unanswered;
};

ProbeCache& Cache()
{
    static ProbeCache* s_pCache = new ProbeCache;  // GStreamer outlives it
    return *s_pCache;
}

// A property of a device as text, whatever its type; empty when absent.
std::string PropertyText(GstDevice* pDevice, const char* szField)
{
    std::string text;
    GstStructure* pProperties = gst_device_get_properties(pDevice);
    if (pProperties == nullptr)
        return text;
    const GValue* pValue = gst_structure_get_value(pProperties, szField);
    if (pValue != nullptr && G_VALUE_HOLDS_STRING(pValue)) {
        const gchar* sz = g_value_get_string(pValue);
        text = sz != nullptr ? sz : "";
    } else if (pValue != nullptr &&
               g_value_type_transformable(G_VALUE_TYPE(pValue), G_TYPE_STRING)) {
        GValue str = G_VALUE_INIT;
        g_value_init(&str, G_TYPE_STRING);
        if (g_value_transform(pValue, &str) && g_value_get_string(&str) != nullptr)
            text = g_value_get_string(&str);
        g_value_unset(&str);
    }
    gst_structure_free(pProperties);
    return text;
}

HRESULT ListDevices(const char* szClass, std::vector<std::string>& names)
{
    if (szClass == nullptr || *szClass == '\0')
        return LSM_E_BAD_FILTER;  // "every device" is not a class
    HRESULT hr = EnsureGStreamer();
    if (FAILED(hr))
        return hr;
    std::vector<const Probe*> probes = Cache().ProbesFor(szClass);

    std::vector<std::string> hidden;
    for (const Probe* pProbe : probes)
        hidden.insert(hidden.end(), pProbe->hidden.begin(), pProbe->hidden.end());
    auto IsHidden = [&](const std::string& provider) {
        return std::find(hidden.begin(), hidden.end(), provider) != hidden.end();
    };

    // pipewire-pulse hands each PipeWire node's serial to its PulseAudio
    // counterpart: a device of the PulseAudio provider with the serial of a
    // PipeWire device is that device again (a sink's monitor carries its
    // sink's serial, and goes with it).
    std::vector<std::string> pipeWireSerials;
    for (const Probe* pProbe : probes) {
        if (pProbe->provider != kPipeWireProvider)
            continue;
        for (const DevicePtr& pDevice : pProbe->devices) {
            std::string serial = PropertyText(pDevice.get(), "object.serial");
            if (!serial.empty())
                pipeWireSerials.push_back(serial);
        }
    }
    auto IsPipeWireDevice = [&](const std::string& serial) {
        return !serial.empty() && std::find(pipeWireSerials.begin(), pipeWireSerials.end(),
                                            serial) != pipeWireSerials.end();
    };

    for (const Probe* pProbe : probes) {
        if (IsHidden(pProbe->provider))
            continue;
        for (const DevicePtr& pDevice : pProbe->devices) {
            if (!gst_device_has_classes(pDevice.get(), szClass))
                continue;
            if (pProbe->provider == kPulseProvider &&
                IsPipeWireDevice(PropertyText(pDevice.get(), "object.serial")))
                continue;
            std::unique_ptr<gchar, decltype(&g_free)> szName(
                gst_device_get_display_name(pDevice.get()), g_free);
            if (szName != nullptr)
                names.push_back(szName.get());
        }
    }
    return S_OK;
}

}  // namespace

const DeviceSourceOps kGstDeviceSource = {ListDevices};
