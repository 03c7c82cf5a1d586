// Lists the friendly names of the devices under one category.
// SPDX-License-Identifier: MIT
#include "lsmedia.h"

using namespace std;

void EnumerateCategory(GUID category, ICreateDevEnum* pDeviceEnum)
{
    IEnumMoniker* pEnumCat = NULL;
    IMoniker* pDeviceMonik = NULL;
    ULONG cFetched = 0;
    HRESULT hr;

    hr = pDeviceEnum->CreateClassEnumerator(category, &pEnumCat, 0);
    if (hr != S_OK) {
        // S_FALSE too: nothing is registered under this category.
        ReportError(hr);
        return;
    }

    while (pEnumCat->Next(1, &pDeviceMonik, &cFetched) == S_OK) {
        IPropertyBag* pPropBag = NULL;
        hr = pDeviceMonik->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&pPropBag);
        if (FAILED(hr)) {
            ReportError(hr);
        } else {
            VARIANT varName;
            VariantInit(&varName);
            hr = pPropBag->Read(L"FriendlyName", &varName, NULL);
            if (FAILED(hr)) {
                ReportError(hr);
            } else if (varName.vt == VT_BSTR && varName.bstrVal != NULL) {
                // A name stored as anything but a string has nothing to print.
                wcout << varName.bstrVal << endl;
            }
            VariantClear(&varName);
            pPropBag->Release();
        }
        pDeviceMonik->Release();
        pDeviceMonik = NULL;
    }

    pEnumCat->Release();
}
