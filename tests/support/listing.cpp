// Listing categories through the stand-in's COM objects, as the program does.
// SPDX-License-Identifier: MIT
#include "listing.h"

#include "consoleout.h"
#include "devenum/devenum.h"

#include <gtest/gtest.h>

// Gets a device enumerator and reads the friendly names of one category from it. Each NewDevEnum
// overload enters a single-threaded apartment before it creates the enumerator, and hands the
// caller a reference to release. ListCategory then walks that enumerator's monikers in order, and
// Utf8 converts a name.
const GUID* const kCategories[10] = {
    &CLSID_AudioInputDeviceCategory, &CLSID_AudioCompressorCategory,
    &CLSID_AudioRendererCategory,    &CLSID_DeviceControlCategory,
    &CLSID_LegacyAmFilterCategory,   &CLSID_TransmitCategory,
    &CLSID_MidiRendererCategory,     &CLSID_VideoInputDeviceCategory,
    &CLSID_VideoCompressorCategory,  &CLSID_DVDHWDecodersCategory,
};

ICreateDevEnum* NewDevEnum()
{
    // SUCCEEDED also accepts S_FALSE, which a thread gets when its apartment is already open, so a
    // test may call this repeatedly.
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)));
    ICreateDevEnum* pDeviceEnum = NULL;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, (void**)&pDeviceEnum),
              S_OK);
    return pDeviceEnum;
}

ICreateDevEnum* NewDevEnum(std::shared_ptr<SourceRun> pRun)
{
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)));
    ICreateDevEnum* pDeviceEnum = NULL;
    EXPECT_EQ(CreateSystemDeviceEnum(std::move(pRun), IID_ICreateDevEnum, (void**)&pDeviceEnum),
              S_OK);
    return pDeviceEnum;
}

ICreateDevEnum* NewDevEnum(const RunSetup& setup)
{
    return NewDevEnum(std::make_shared<SourceRun>(setup));
}

std::vector<std::wstring> ListCategory(ICreateDevEnum* pDeviceEnum, REFGUID category, HRESULT* phr)
{
    std::vector<std::wstring> names;
    // A non-null marker: the null check below passes only if CreateClassEnumerator itself cleared
    // the pointer.
    IEnumMoniker* pEnumCat = reinterpret_cast<IEnumMoniker*>(0x1);
    *phr = pDeviceEnum->CreateClassEnumerator(category, &pEnumCat, 0);
    // S_FALSE, the status of an empty category, is a success code too, so SUCCEEDED would let a
    // null enumerator through to the loop.
    if (*phr != S_OK) {
        EXPECT_EQ(pEnumCat, nullptr);
        return names;
    }
    IMoniker* pMoniker = NULL;
    ULONG cFetched = 0;
    while (pEnumCat->Next(1, &pMoniker, &cFetched) == S_OK) {
        EXPECT_EQ(cFetched, 1u);
        IPropertyBag* pBag = NULL;
        EXPECT_EQ(pMoniker->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&pBag), S_OK);
        VARIANT var;
        VariantInit(&var);
        EXPECT_EQ(pBag->Read(L"FriendlyName", &var, NULL), S_OK);
        EXPECT_EQ(var.vt, VT_BSTR);
        // Copies the characters, since VariantClear frees the BSTR next.
        names.push_back(var.bstrVal);
        VariantClear(&var);
        pBag->Release();
        pMoniker->Release();
    }
    // The Next call that ended the loop must have reset the count: after two names it goes 1, 1,
    // 0.
    EXPECT_EQ(cFetched, 0u);
    pEnumCat->Release();
    return names;
}

std::string Utf8(const std::wstring& text)
{
    return Utf8FromWide(text.data(), text.size());
}
