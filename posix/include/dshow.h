// The system device enumerator, its categories and error texts.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>
#include <strsafe.h>

// Declares the COM chain that leads from a device category to a device's properties.
// ICreateDevEnum turns a category into an IEnumMoniker, whose Next hands out monikers; a moniker's
// BindToStorage gives an IPropertyBag, and Read fills a VARIANT with a named property. Each
// interface obtained holds a reference that its receiver must release.
extern const CLSID CLSID_SystemDeviceEnum;
extern const IID IID_ICreateDevEnum;
extern const IID IID_IEnumMoniker;
extern const IID IID_IMoniker;
extern const IID IID_IPropertyBag;

extern const CLSID CLSID_AudioInputDeviceCategory;
extern const CLSID CLSID_AudioCompressorCategory;
extern const CLSID CLSID_AudioRendererCategory;
extern const CLSID CLSID_DeviceControlCategory;
extern const CLSID CLSID_LegacyAmFilterCategory;
extern const CLSID CLSID_TransmitCategory;
extern const CLSID CLSID_MidiRendererCategory;
extern const CLSID CLSID_VideoInputDeviceCategory;
extern const CLSID CLSID_VideoCompressorCategory;
extern const CLSID CLSID_DVDHWDecodersCategory;

struct IBindCtx;
struct IErrorLog;

struct IPropertyBag : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                           IErrorLog* pErrorLog) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so
    // lifetime stays with Release.
    ~IPropertyBag() = default;
};

struct IMoniker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                                    void** ppvObj) = 0;

protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;

protected:
    ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
    // By DirectShow's contract an empty category gives S_FALSE and a null enumerator; SUCCEEDED
    // accepts S_FALSE, so test for S_OK.
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                            IEnumMoniker** ppEnumMoniker,
                                                            DWORD dwFlags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

#define MAX_ERROR_TEXT_LEN 160

// MaxLen counts characters, not bytes.
DWORD WINAPI AMGetErrorTextW(HRESULT hr, LPWSTR pbuffer, DWORD MaxLen);
