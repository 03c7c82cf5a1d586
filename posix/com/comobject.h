// A reference-counted COM object of the stand-in, the count of those alive,
// and the hooks that tests have into the COM library.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <atomic>

// The stand-in's COM objects alive now.
inline std::atomic<long> g_cLiveObjects{0};

// Implements IUnknown for a class that has one interface `I` besides
// IUnknown, known by `iid`.
template <class I, const IID& iid>
class ComObject : public I {
public:
    ComObject() { g_cLiveObjects++; }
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
    virtual ~ComObject() { g_cLiveObjects--; }

private:
    std::atomic<ULONG> m_cRef{1};
};

// The number of stand-in COM objects alive now (tests only).
inline long StandInLiveObjects()
{
    return g_cLiveObjects;
}

// The number of the stand-in's strings (BSTR) alive now (tests only).
long StandInLiveStrings();

// Closes the calling thread's apartment, and ends what the classes kept for
// it: the system device enumerator's run, its workers stopped (tests only;
// the program never does).
void StandInCloseApartment();
