// A reference-counted COM object of the stand-in, and the objects' count.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <atomic>

void CountObject(int delta);

// Implements IUnknown for a class that has one interface `I` besides
// IUnknown, known by `iid`.
template <class I, const IID& iid>
class ComObject : public I {
public:
    ComObject() { CountObject(+1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == iid) {
            *ppvObject = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }

protected:
    virtual ~ComObject() { CountObject(-1); }

private:
    std::atomic<ULONG> m_cRef{1};
};

// Creates the system device enumerator with one reference for `riid`.
HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv);
