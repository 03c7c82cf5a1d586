// The system device enumerator: for each category it asks the category's
// device source, and hands out one moniker per name, each bound to a property
// bag that holds the name as "FriendlyName". The sources' state is the
// enumerator's run's (run.h).
// SPDX-License-Identifier: MIT
#include "devenum.h"
#include "names.h"
#include "run.h"
#include "base/userwait.h"
#include "com/comobject.h"
#include "sources/source.h"

#include <dshow.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Turns the run's raw device names into COM objects. CreateClassEnumerator finds the category's
// row, has the run list its names and converts them once into a wide list. The enumerator, its
// monikers and their bags share that list through a shared_ptr to const, and the monikers and bags
// are just an index into it. Any of them can therefore outlive the object it came from, and a
// later listing changes nothing in it. The run itself is shared by the enumerators of one thread's
// apartment.
typedef std::vector<std::wstring> NameList;

class PropertyBag : public ComObject<IPropertyBag, IID_IPropertyBag> {
public:
    // `iName` must be below the list's size, since Read indexes without a check; MonikerEnum::Next
    // ensures it.
    explicit PropertyBag(std::shared_ptr<const NameList> pNames, size_t iName)
        : m_pNames(std::move(pNames)), m_iName(iName)
    {
    }

    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                   IErrorLog* pErrorLog) override
    {
        UNREFERENCED_PARAMETER(pErrorLog);
        if (pszPropName == nullptr || pVar == nullptr)
            return E_POINTER;
        if (wcscmp(pszPropName, L"FriendlyName") != 0)
            return HRESULT_FILE_NOT_FOUND;
        // Allocated before `pVar` is touched, so a failure leaves the caller's variant as it was.
        BSTR bstr = SysAllocString((*m_pNames)[m_iName].c_str());
        if (bstr == nullptr)
            return E_OUTOFMEMORY;
        // Frees a string left from an earlier Read, so one variant can serve a whole loop. It
        // looks at `vt`, so the caller must have initialized the variant.
        VariantClear(pVar);
        pVar->vt = VT_BSTR;
        pVar->bstrVal = bstr;
        return S_OK;
    }

private:
    std::shared_ptr<const NameList> m_pNames;
    size_t m_iName;
};

class DeviceMoniker : public ComObject<IMoniker, IID_IMoniker> {
public:
    DeviceMoniker(std::shared_ptr<const NameList> pNames, size_t iName)
        : m_pNames(std::move(pNames)), m_iName(iName)
    {
    }

    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                            void** ppvObj) override
    {
        UNREFERENCED_PARAMETER(pbc);
        UNREFERENCED_PARAMETER(pmkToLeft);
        if (ppvObj == nullptr)
            return E_POINTER;
        *ppvObj = nullptr;
        if (riid != IID_IPropertyBag)
            return E_NOINTERFACE;
        // The bag is born with a count of one, and that reference becomes the caller's: no AddRef
        // here.
        PropertyBag* pBag = new (std::nothrow) PropertyBag(m_pNames, m_iName);
        if (pBag == nullptr)
            return E_OUTOFMEMORY;
        *ppvObj = static_cast<IPropertyBag*>(pBag);
        return S_OK;
    }

private:
    std::shared_ptr<const NameList> m_pNames;
    size_t m_iName;
};

// Walks a list fixed when the enumerator was made.
class MonikerEnum : public ComObject<IEnumMoniker, IID_IEnumMoniker> {
public:
    explicit MonikerEnum(std::shared_ptr<const NameList> pNames) : m_pNames(std::move(pNames)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override
    {
        if (rgelt == nullptr)
            return E_POINTER;
        // Without a count the caller can tell what it got only when asking for one: S_OK means
        // one, S_FALSE none.
        if (celt != 1 && pceltFetched == nullptr)
            return E_INVALIDARG;
        ULONG cFetched = 0;
        while (cFetched < celt && m_iNext < m_pNames->size()) {
            DeviceMoniker* pMoniker = new (std::nothrow) DeviceMoniker(m_pNames, m_iNext);
            if (pMoniker == nullptr) {
                // All or nothing: the monikers already stored are released, so the caller has none
                // to free.
                for (ULONG i = 0; i < cFetched; i++) {
                    rgelt[i]->Release();
                    rgelt[i] = nullptr;
                }
                if (pceltFetched != nullptr)
                    *pceltFetched = 0;
                return E_OUTOFMEMORY;
            }
            rgelt[cFetched++] = pMoniker;
            m_iNext++;
        }
        if (pceltFetched != nullptr)
            *pceltFetched = cFetched;
        // With three names and `celt` 2, the first call gives two and S_OK, the second one and
        // S_FALSE, the third none and S_FALSE. Slots past the fetched count are not written.
        return cFetched == celt ? S_OK : S_FALSE;
    }

private:
    std::shared_ptr<const NameList> m_pNames;
    size_t m_iNext = 0;
};

class SystemDeviceEnum : public ComObject<ICreateDevEnum, IID_ICreateDevEnum> {
public:
    explicit SystemDeviceEnum(std::shared_ptr<SourceRun> pRun) : m_pRun(std::move(pRun)) {}

    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                    IEnumMoniker** ppEnumMoniker,
                                                    DWORD dwFlags) override
    {
        UNREFERENCED_PARAMETER(dwFlags);
        if (ppEnumMoniker == nullptr)
            return E_POINTER;
        *ppEnumMoniker = nullptr;

        const CategorySource* pRow = m_pRun->FindRow(clsidDeviceClass);
        // S_FALSE passes SUCCEEDED yet leaves the enumerator null, here and for an empty list
        // below, so callers must test for S_OK or the pointer.
        if (pRow == nullptr)
            return S_FALSE;

        // The vectors, strings and the enumerator are allocated with throwing new; bad_alloc must
        // not cross the COM boundary.
        try {
            std::vector<std::string> rawNames;
            HRESULT hr = m_pRun->List(*pRow, UserWaits(), rawNames);
            if (FAILED(hr))
                return hr;
            if (rawNames.empty())
                return S_FALSE;
            auto pNames = std::make_shared<NameList>();
            pNames->reserve(rawNames.size());
            for (const std::string& raw : rawNames)
                pNames->push_back(WideNameFromUtf8(raw));
            *ppEnumMoniker = new MonikerEnum(std::move(pNames));
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    SourceRun& Run() { return *m_pRun; }

private:
    std::shared_ptr<SourceRun> m_pRun;
};

// The run of the calling thread's apartment, from its first enumerator until
// it closes; never deleted otherwise: the program does not close its
// apartment, and its workers end with it as it exits (base/worker.cpp), side
// by side.
thread_local std::shared_ptr<SourceRun>* t_pApartmentRun = nullptr;

}  // namespace

// `pRun` must not be null: StartSources is called through it.
HRESULT CreateSystemDeviceEnum(std::shared_ptr<SourceRun> pRun, REFIID riid, void** ppv)
{
    SystemDeviceEnum* pEnum = new (std::nothrow) SystemDeviceEnum(std::move(pRun));
    if (pEnum == nullptr)
        return E_OUTOFMEMORY;
    // The count goes from one to two here and back to one at the Release below. If `riid` is
    // refused, that Release deletes the object instead.
    HRESULT hr = pEnum->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) {
        try {
            pEnum->Run().StartSources(UserWaits());
        } catch (const std::bad_alloc&) {
            // each source starts when it is listed
        }
    }
    pEnum->Release();
    return hr;
}

HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // If making the run throws, the pointer stays null and the next call tries again.
    if (t_pApartmentRun == nullptr) {
        try {
            t_pApartmentRun = new std::shared_ptr<SourceRun>(std::make_shared<SourceRun>());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    return CreateSystemDeviceEnum(*t_pApartmentRun, riid, ppv);
}

void EndApartmentRun()
{
    // Drops only the apartment's share: an enumerator still held keeps the run alive until its
    // last Release. Nulling the pointer lets the thread's next enumerator begin a new run, and
    // makes a second call harmless.
    delete t_pApartmentRun;
    t_pApartmentRun = nullptr;
}
