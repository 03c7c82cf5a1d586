// The system device enumerator: for each category it asks the category's
// device source, and hands out one moniker per name, each bound to a property
// bag that holds the name as "FriendlyName".
// SPDX-License-Identifier: MIT
#include "devenum.h"
#include "names.h"
#include "base/userwait.h"
#include "com/comobject.h"
#include "sources/source.h"

#include <dshow.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::wstring> NameList;

class PropertyBag : public ComObject<IPropertyBag, IID_IPropertyBag> {
public:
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
        BSTR bstr = SysAllocString((*m_pNames)[m_iName].c_str());
        if (bstr == nullptr)
            return E_OUTOFMEMORY;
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
        if (celt != 1 && pceltFetched == nullptr)
            return E_INVALIDARG;
        ULONG cFetched = 0;
        while (cFetched < celt && m_iNext < m_pNames->size()) {
            DeviceMoniker* pMoniker = new (std::nothrow) DeviceMoniker(m_pNames, m_iNext);
            if (pMoniker == nullptr) {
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
        return cFetched == celt ? S_OK : S_FALSE;
    }

private:
    std::shared_ptr<const NameList> m_pNames;
    size_t m_iNext = 0;
};

class SystemDeviceEnum : public ComObject<ICreateDevEnum, IID_ICreateDevEnum> {
public:
    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                    IEnumMoniker** ppEnumMoniker,
                                                    DWORD dwFlags) override
    {
        UNREFERENCED_PARAMETER(dwFlags);
        if (ppEnumMoniker == nullptr)
            return E_POINTER;
        *ppEnumMoniker = nullptr;

        const CategorySource* pRow = FindCategorySource(clsidDeviceClass);
        if (pRow == nullptr)
            return S_FALSE;

        try {
            std::vector<std::string> rawNames;
            HRESULT hr = pRow->pOps->List(pRow->szFilter, UserWaits(), rawNames);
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
};

}  // namespace

namespace {

// Each source that works ahead is told what it will be asked for, then
// started, so that the sources work side by side from here on.
void StartSources()
{
    size_t cRows = 0;
    const CategorySource* pRows = CategoryRows(&cRows);
    for (size_t i = 0; i < cRows; i++) {
        if (pRows[i].pOps->Prepare != nullptr)
            pRows[i].pOps->Prepare(pRows[i].szFilter);
    }
    for (size_t i = 0; i < cRows; i++) {
        bool fSeen = false;
        for (size_t j = 0; j < i; j++)
            fSeen = fSeen || pRows[j].pOps == pRows[i].pOps;
        if (!fSeen && pRows[i].pOps->Start != nullptr)
            pRows[i].pOps->Start(UserWaits());
    }
}

}  // namespace

HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv)
{
    SystemDeviceEnum* pEnum = new (std::nothrow) SystemDeviceEnum;
    if (pEnum == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = pEnum->QueryInterface(riid, ppv);
    pEnum->Release();
    if (SUCCEEDED(hr))
        StartSources();
    return hr;
}
