// The COM library: apartments, object creation and the objects' count.
#include "comobject.h"
#include "standin.h"

#include <dshow.h>

namespace {

// Keeps each thread's apartment model, which object creation checks first, and one atomic count of
// live objects shared by all threads.
std::atomic<long> g_cLiveObjects{0};

// The calling thread's apartment: -1 while none is open, else its model.
thread_local int t_nApartment = -1;

}  // namespace

void CountObject(int delta)
{
    g_cLiveObjects += delta;
}

long StandInLiveObjects()
{
    return g_cLiveObjects;
}

void StandInCloseApartment()
{
    t_nApartment = -1;
}

HRESULT WINAPI CoInitializeEx(void* pvReserved, DWORD dwCoInit)
{
    // Only 0 or COINIT_APARTMENTTHREADED passes, so a stored model never equals -1, the mark for
    // none.
    if (pvReserved != nullptr || (dwCoInit & ~DWORD(COINIT_APARTMENTTHREADED)) != 0)
        return E_INVALIDARG;
    int nModel = static_cast<int>(dwCoInit);
    if (t_nApartment == -1) {
        t_nApartment = nModel;
        return S_OK;
    }
    // Repeated calls are not counted: after S_OK and S_FALSE, one StandInCloseApartment closes the
    // apartment.
    return t_nApartment == nModel ? S_FALSE : RPC_E_CHANGED_MODE;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // From here on, each early return leaves *ppv null.
    if (t_nApartment == -1)
        return CO_E_NOTINITIALIZED;
    if (rclsid != CLSID_SystemDeviceEnum || (dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    return CreateSystemDeviceEnum(riid, ppv);
}
