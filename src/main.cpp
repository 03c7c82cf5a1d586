// The entry function: opens COM, creates the system device enumerator and
// lists the ten categories in their fixed order.
// SPDX-License-Identifier: MIT
#include "lsmedia.h"
#include "consoleout.h"

using namespace std;

// Failures are shown but do not end the run early: after a failed CoInitializeEx the enumerator is
// still requested, which may bring a second box. The exit code is 0 in every case.
int main(int argc, char* argv[])
{
    UNREFERENCED_PARAMETER(argc);
    UNREFERENCED_PARAMETER(argv);

    // The order here is the order of the output. The count below is taken from the array, so
    // adding a row needs no other change.
    const GUID* const rgpCategory[] = {
        &CLSID_AudioInputDeviceCategory, &CLSID_AudioCompressorCategory,
        &CLSID_AudioRendererCategory,    &CLSID_DeviceControlCategory,
        &CLSID_LegacyAmFilterCategory,   &CLSID_TransmitCategory,
        &CLSID_MidiRendererCategory,     &CLSID_VideoInputDeviceCategory,
        &CLSID_VideoCompressorCategory,  &CLSID_DVDHWDecodersCategory,
    };
    const size_t cCategory = sizeof(rgpCategory) / sizeof(rgpCategory[0]);

    ICreateDevEnum* pDeviceEnum = NULL;
    HRESULT hr;

    InitConsoleOutput();

    hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        ReportError(hr);
    } else {
        cout << "COM Initialisation successful" << endl;
    }

    hr = CoCreateInstance(CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                          (void**)&pDeviceEnum);
    if (FAILED(hr)) {
        ReportError(hr);
    } else {
        cout << "System Device Enumeration Initialisation successful" << endl;
    }

    // The pointer stays NULL when creation failed, and the listing is then skipped. Otherwise this
    // function owns the reference and releases it after the last category.
    if (pDeviceEnum != NULL) {
        for (size_t i = 0; i < cCategory; i++) {
            EnumerateCategory(*rgpCategory[i], pDeviceEnum);
        }
        pDeviceEnum->Release();
    }

    return 0;
}
