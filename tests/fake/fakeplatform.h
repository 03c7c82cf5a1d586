// A scripted platform: the program's own units link against it instead of the
// stand-in. Every status is scripted, and every call, box and output line is
// recorded, in order, in one transcript.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>
#include <dshow.h>

#include <map>
#include <string>
#include <vector>

struct FakeDevice {
    const wchar_t* szName = L"";
    HRESULT hrBind = S_OK;
    HRESULT hrRead = S_OK;
    // What a successful Read leaves: VT_BSTR with the name, VT_BSTR with a
    // null string (fNullName), or a number (VT_I4).
    VARTYPE vt = VT_BSTR;
    bool fNullName = false;
};

// The devices a test lists, by what they do.
// A device whose friendly name reads as `szName`.
inline FakeDevice Named(const wchar_t* szName)
{
    return FakeDevice{szName};
}
// One whose property bag cannot be had: BindToStorage gives `hr`.
inline FakeDevice Unbindable(HRESULT hr)
{
    return FakeDevice{L"", hr};
}
// One whose friendly name cannot be read: Read gives `hr`.
inline FakeDevice Unreadable(HRESULT hr)
{
    return FakeDevice{L"", S_OK, hr};
}
// One whose friendly name is a number.
inline FakeDevice NotAString()
{
    return FakeDevice{L"", S_OK, S_OK, VT_I4};
}
// One whose friendly name is a null string.
inline FakeDevice NullName()
{
    return FakeDevice{L"", S_OK, S_OK, VT_BSTR, true};
}

struct FakeCategory {
    HRESULT hrCreate = S_OK;
    std::vector<FakeDevice> devices;
    // What Next gives once the devices are used up.
    HRESULT hrEnd = S_FALSE;
};

struct FakeScript {
    HRESULT hrCoInit = S_OK;
    HRESULT hrCreateInstance = S_OK;
    // By the category's short name ("AudioInput", ...); a category that is
    // not here gives S_FALSE, as an empty one does on the platform.
    std::map<std::string, FakeCategory> categories;
    // The statuses AMGetErrorTextW has a text for.
    std::map<HRESULT, std::wstring> errorTexts;
};

// Starts a new transcript with this script.
void FakeStart(const FakeScript& script);

// Everything recorded since FakeStart. Output lines are "out: TEXT", boxes
// are "box: TEXT | CAPTION | STYLE | OWNER", the other calls by their names.
const std::vector<std::string>& FakeTranscript();
// The same, only the output lines and the boxes.
std::vector<std::string> FakeScreen();

// Objects handed out and not released, and strings not freed.
int FakeLiveObjects();
int FakeLiveStrings();
// Releases of an object whose references were all given back already.
int FakeExtraReleases();

// The short name of a category, "?" for an identifier that is not one.
std::string FakeCategoryName(REFGUID category);

// The ten short names in the program's table order.
extern const char* const kFakeCategoryOrder[10];

// Records what is written to the narrow output stream, line by line, while it
// exists.
class FakeStdout {
public:
    FakeStdout();
    ~FakeStdout();
    FakeStdout(const FakeStdout&) = delete;
    FakeStdout& operator=(const FakeStdout&) = delete;

private:
    std::streambuf* m_pOld;
};
