// COM: identifiers, IUnknown and the library's entry points.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Lays down COM's identity and lifetime rules: GUIDs, compared by value, name classes and
// interfaces, and IUnknown is the base that counts references. A thread calls CoInitializeEx
// before CoCreateInstance, which returns the object through the interface asked for.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; i++)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}

extern const IID IID_IUnknown;

struct IUnknown {
    // On success the pointer handed out carries its own reference, which the caller releases.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// Multithreaded is 0, so it cannot be tested for with a bit mask.
enum COINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};

enum CLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
};

HRESULT WINAPI CoInitializeEx(void* pvReserved, DWORD dwCoInit);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, void** ppv);
