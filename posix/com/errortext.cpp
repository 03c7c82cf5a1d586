// The texts of the failure statuses that the stand-in can return.
// SPDX-License-Identifier: MIT
#include "status.h"

#include <dshow.h>

namespace {

// Pairs a status with its text. AMGetErrorTextW searches the table of these pairs from the top and
// stops at the first match, so a second row for the same status would not be reached. The table is
// constexpr so that its texts can also be measured while compiling.
struct ErrorText {
    HRESULT hr;
    const wchar_t* szText;
};

constexpr ErrorText kErrorTexts[] = {
    // What CreateClassEnumerator gives for a category with nothing in it.
    {S_FALSE, L"Nothing is registered under this category."},
    {E_NOINTERFACE, L"No such interface supported."},
    {E_POINTER, L"Invalid pointer."},
    {E_FAIL, L"Unspecified error."},
    {E_OUTOFMEMORY, L"Not enough memory is available to complete this operation."},
    {E_INVALIDARG, L"The parameter is incorrect."},
    {CO_E_NOTINITIALIZED, L"CoInitialize has not been called."},
    {RPC_E_CHANGED_MODE, L"Cannot change thread mode after it is set."},
    {REGDB_E_CLASSNOTREG, L"Class not registered."},
    {CLASS_E_NOAGGREGATION, L"Class does not support aggregation (or class object is remote)."},
    {HRESULT_FILE_NOT_FOUND, L"The property was not found."},
    {STRSAFE_E_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {LSM_E_GSTREAMER_INIT,
     L"GStreamer could not be initialised, so its devices and filters cannot be listed."},
    {LSM_E_GSTREAMER_MODULE,
     L"" LSMEDIA_MODULE_FILE L" is neither beside the program nor "
                             L"in"
                             L" " LSMEDIA_MODULE_DIR L", so GStreamer's devices and filters cannot "
                                                     L"be listed."},
    {LSM_E_SOURCE_FAILED, L"The devices of this category could not be listed."},
    {LSM_E_SOURCE_TIMEOUT,
     L"A device source did not answer in time, so this category cannot be listed."},
    {LSM_E_SOURCE_CRASHED, L"A device source stopped working, so this category cannot be listed."},
    {LSM_E_BAD_FILTER,
     L"What this category is to list is not understood here, so nothing is listed for it."},
};

// The program asks for a text in MAX_ERROR_TEXT_LEN units: every text fits
// whole.
constexpr bool EveryTextFits()
{
    for (const ErrorText& entry : kErrorTexts) {
        size_t cch = 0;
        while (entry.szText[cch] != L'\0')
            cch++;
        // The + 1 counts the terminating zero: a text of MAX_ERROR_TEXT_LEN - 1 units passes, one
        // unit more stops the build.
        if (cch + 1 > MAX_ERROR_TEXT_LEN)
            return false;
    }
    return true;
}
static_assert(EveryTextFits(), "an error text longer than the program's buffer");

}  // namespace

DWORD WINAPI AMGetErrorTextW(HRESULT hr, LPWSTR pbuffer, DWORD MaxLen)
{
    // Without room even for the terminating zero, nothing is written.
    if (pbuffer == nullptr || MaxLen == 0)
        return 0;
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.hr != hr)
            continue;
        DWORD cch = 0;
        // One unit stays free for the zero. With MaxLen 4, "Invalid pointer." is cut to "Inv": at
        // cch 3 the test 3 + 1 < 4 fails, the zero goes to index 3, and 3 is returned.
        while (entry.szText[cch] != L'\0' && cch + 1 < MaxLen) {
            pbuffer[cch] = entry.szText[cch];
            cch++;
        }
        pbuffer[cch] = L'\0';
        return cch;
    }
    // A status without a row leaves the buffer untouched, so the caller must check for 0 before
    // reading it.
    return 0;
}
