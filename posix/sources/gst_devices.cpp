// Devices of one class, as GStreamer's device monitor reports them (it hides a
// provider's devices that another provider also shows).
#include "sources.h"

#include <gst/gst.h>

namespace {

HRESULT ListDevices(const char* szClass, std::vector<std::string>& names)
{
    HRESULT hr = EnsureGStreamer();
    if (FAILED(hr))
        return hr;
    GstDeviceMonitor* pMonitor = gst_device_monitor_new();
    if (pMonitor == nullptr)
        return LSM_E_SOURCE_FAILED;
    gst_device_monitor_add_filter(pMonitor, szClass, nullptr);
    // Not started: this probes each provider once, now.
    GList* pDevices = gst_device_monitor_get_devices(pMonitor);
    for (GList* p = pDevices; p != nullptr; p = p->next) {
        gchar* szName = gst_device_get_display_name(GST_DEVICE(p->data));
        if (szName != nullptr)
            names.push_back(szName);
        g_free(szName);
    }
    g_list_free_full(pDevices, gst_object_unref);
    gst_object_unref(pMonitor);
    return S_OK;
}

}  // namespace

const DeviceSourceOps kGstDeviceSource = {"gstreamer-devices", ListDevices};
