// The scripted platform: every status from the script, every call recorded.
// SPDX-License-Identifier: MIT
#include "fakeplatform.h"

#include "consoleout.h"

#include <stdarg.h>
#include <stdio.h>

#include <iostream>
#include <memory>
#include <sstream>

// Plays back a FakeScript in place of the COM, string, error-text and message-box calls, and
// records what the program does. A run begins with FakeStart, which drops the earlier run's
// objects and state. From then on CoCreateInstance leads to the enumerator, its monikers, their
// property bags and at last the friendly names, each step taking its status from the script. The
// calls append to one shared transcript, where a FakeStdout adds console lines in the same order.
// Afterwards the FakeLive functions and FakeExtraReleases tell whether references and strings were
// balanced.
const char* const kFakeCategoryOrder[10] = {
    "AudioInput", "AudioCompressor", "AudioRenderer", "DeviceControl",   "LegacyAmFilter",
    "Transmit",   "MidiRenderer",    "VideoInput",    "VideoCompressor", "DVDHWDecoders",
};

namespace {

struct State {
    FakeScript script;
    std::vector<std::string> transcript;
    // Goes up in SysAllocString and down in SysFreeString for non-null strings; zero means each
    // allocation was matched.
    int cLiveStrings = 0;
    int cExtraReleases = 0;
};

State& S()
{
    // Built on first use, so a call made during another unit's static initialisation still finds
    // it ready.
    static State s_state;
    return s_state;
}

void Log(const std::string& entry)
{
    S().transcript.push_back(entry);
}

// Keeps the transcript plain ASCII: a character from 0x80 up becomes '?', so two names differing
// only in such characters look alike there. A null pointer is told apart from an empty string.
std::string Narrow(const wchar_t* sz)
{
    if (sz == nullptr)
        return "(null)";
    std::string s;
    for (; *sz; sz++)
        s += *sz < 0x80 ? static_cast<char>(*sz) : '?';
    return s;
}

std::string Hex(HRESULT hr)
{
    // Ten characters and the terminator are needed, as in 0x80004005 for E_FAIL, so 16 is enough.
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%08x", static_cast<unsigned>(hr));
    return sz;
}

std::string IidName(REFIID riid)
{
    if (riid == IID_ICreateDevEnum)
        return "ICreateDevEnum";
    if (riid == IID_IPropertyBag)
        return "IPropertyBag";
    if (riid == IID_IUnknown)
        return "IUnknown";
    return "?";
}

// Every object lives until the next FakeStart, so that a release too many is
// counted, not a crash.
class FakeObject {
public:
    explicit FakeObject(std::string name) : m_name(std::move(name)) {}
    // Virtual because the pool deletes the concrete fakes through FakeObject pointers.
    virtual ~FakeObject() = default;
    ULONG DoAddRef() { return static_cast<ULONG>(++m_cRef); }
    ULONG DoRelease()
    {
        Log("Release(" + m_name + ")");
        // The count stops at zero rather than going negative, so an extra release never hides a
        // later leak. With one reference, the first release returns 0 by counting down and the
        // second returns 0 and is counted as extra.
        if (m_cRef == 0) {
            S().cExtraReleases++;
            return 0;
        }
        return static_cast<ULONG>(--m_cRef);
    }
    int Refs() const { return m_cRef; }

private:
    std::string m_name;
    // Starts at one: that reference belongs to the caller who is handed the object.
    int m_cRef = 1;
};

std::vector<std::unique_ptr<FakeObject>>& Pool()
{
    static std::vector<std::unique_ptr<FakeObject>> s_pool;
    return s_pool;
}

// Hands back a raw pointer, as COM does, while the pool keeps ownership. Callers give up
// references with Release and must not delete the object.
template <class T, class... Args>
T* Make(Args&&... args)
{
    T* p = new T(std::forward<Args>(args)...);
    Pool().emplace_back(p);
    return p;
}

// Each COM interface declares these three as pure virtuals, and FakeObject doesn't derive from
// IUnknown, so every fake has to override them itself and forward to the shared count.
// QueryInterface refuses every interface and nulls the out-parameter.
#define FAKE_IUNKNOWN                                                     \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override \
    {                                                                     \
        Log("QueryInterface");                                            \
        *ppv = nullptr;                                                   \
        return E_NOINTERFACE;                                             \
    }                                                                     \
    ULONG STDMETHODCALLTYPE AddRef() override                             \
    {                                                                     \
        return DoAddRef();                                                \
    }                                                                     \
    ULONG STDMETHODCALLTYPE Release() override                            \
    {                                                                     \
        return DoRelease();                                               \
    }

class FakeBag : public IPropertyBag, public FakeObject {
public:
    FakeBag(const FakeDevice& device, std::string name)
        : FakeObject("bag " + name), m_device(device)
    {
    }
    FAKE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                   IErrorLog* pErrorLog) override
    {
        Log("Read(" + Narrow(pszPropName) + (pErrorLog ? ", log)" : ", NULL)"));
        // Only failure codes stop here. A scripted S_FALSE still fills in the value and is then
        // returned. On failure pVar is left as the caller set it.
        if (FAILED(m_device.hrRead))
            return m_device.hrRead;
        // Overwrites whatever pVar held without freeing it, so a string from an earlier Read that
        // was not cleared stays in the live count.
        pVar->vt = m_device.vt;
        if (m_device.vt == VT_BSTR)
            pVar->bstrVal = m_device.fNullName ? nullptr : SysAllocString(m_device.szName);
        else
            pVar->lVal = 42;
        return m_device.hrRead;
    }

private:
    // A copy, so the bag doesn't depend on the moniker or enumerator it came from.
    FakeDevice m_device;
};

class FakeMoniker : public IMoniker, public FakeObject {
public:
    FakeMoniker(const FakeDevice& device, std::string name)
        : FakeObject("moniker " + name), m_device(device), m_name(std::move(name))
    {
    }
    FAKE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                            void** ppvObj) override
    {
        Log(std::string("BindToStorage(") + (pbc ? "ctx" : "NULL") + ", " +
            (pmkToLeft ? "left" : "NULL") + ", " + IidName(riid) + ")");
        // Reads the caller's pointer before anything is stored, so it must be initialised. A
        // non-null one only adds a transcript entry; the call goes on.
        if (*ppvObj != nullptr)
            Log("BindToStorage: out-parameter not null");
        if (FAILED(m_device.hrBind))
            return m_device.hrBind;
        *ppvObj = static_cast<IPropertyBag*>(Make<FakeBag>(m_device, m_name));
        return m_device.hrBind;
    }

private:
    FakeDevice m_device;
    std::string m_name;
};

class FakeEnumMoniker : public IEnumMoniker, public FakeObject {
public:
    FakeEnumMoniker(const FakeCategory& category, std::string name)
        : FakeObject("enum " + name), m_category(category), m_name(std::move(name))
    {
    }
    FAKE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override
    {
        Log("Next(" + std::to_string(celt) + ")");
        // At the end rgelt is left untouched and the scripted hrEnd comes back, which lets a
        // script end the list with a failure instead of S_FALSE.
        if (m_iNext >= m_category.devices.size()) {
            if (pceltFetched)
                *pceltFetched = 0;
            return m_category.hrEnd;
        }
        // Gives out one device per call, whatever celt asks for. The index moves on before the
        // name is built, so names count from 1: the first moniker of AudioInput is "AudioInput#1".
        const FakeDevice& device = m_category.devices[m_iNext++];
        rgelt[0] = Make<FakeMoniker>(device, m_name + "#" + std::to_string(m_iNext));
        if (pceltFetched)
            *pceltFetched = 1;
        return S_OK;
    }

private:
    FakeCategory m_category;
    std::string m_name;
    size_t m_iNext = 0;
};

class FakeDevEnum : public ICreateDevEnum, public FakeObject {
public:
    FakeDevEnum() : FakeObject("devenum") {}
    FAKE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                    IEnumMoniker** ppEnumMoniker,
                                                    DWORD dwFlags) override
    {
        std::string name = FakeCategoryName(clsidDeviceClass);
        Log("CreateClassEnumerator(" + name + ", " + std::to_string(dwFlags) + ")");
        auto it = S().script.categories.find(name);
        if (it == S().script.categories.end())
            return S_FALSE;
        // Compares with S_OK rather than using FAILED, because S_FALSE is a success code that
        // comes without an enumerator. In both early returns ppEnumMoniker is not written.
        if (it->second.hrCreate != S_OK)
            return it->second.hrCreate;
        *ppEnumMoniker = Make<FakeEnumMoniker>(it->second, name);
        return S_OK;
    }
};

// The narrow stream's stand-in buffer: one transcript entry per line.
class LineBuf : public std::streambuf {
protected:
    // No put area is ever set, so single characters arrive here one by one. Text without a newline
    // waits in m_line and is not in the transcript yet.
    int_type overflow(int_type ch) override
    {
        if (ch == '\n') {
            Log("out: " + m_line);
            m_line.clear();
        } else if (ch != traits_type::eof()) {
            m_line += static_cast<char>(ch);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* pch, std::streamsize cch) override
    {
        // The cast to unsigned char keeps a 0xFF byte from turning into -1, which overflow would
        // take for end of file and drop.
        for (std::streamsize i = 0; i < cch; i++)
            overflow(static_cast<unsigned char>(pch[i]));
        return cch;
    }
    // Flushes get their own entry, so std::endl shows as the "out: " line followed by "flush".
    int sync() override
    {
        Log("flush");
        return 0;
    }

private:
    std::string m_line;
};

}  // namespace

FakeStdout::FakeStdout() : m_pOld(nullptr)
{
    // What the program's first call will do, done before the recording
    // buffer goes in, so that the program's call leaves that buffer alone.
    InitConsoleOutput();
    // Static, so the buffer outlives each FakeStdout that installs it.
    static LineBuf s_buf;
    m_pOld = std::cout.rdbuf(&s_buf);
}

FakeStdout::~FakeStdout()
{
    // Puts back the buffer found at construction, so nested instances must end in reverse order.
    std::cout.rdbuf(m_pOld);
}

std::string FakeCategoryName(REFGUID category)
{
    // Must stay in step with kFakeCategoryOrder, since the index found here picks the name there.
    const GUID* const rgp[10] = {
        &CLSID_AudioInputDeviceCategory, &CLSID_AudioCompressorCategory,
        &CLSID_AudioRendererCategory,    &CLSID_DeviceControlCategory,
        &CLSID_LegacyAmFilterCategory,   &CLSID_TransmitCategory,
        &CLSID_MidiRendererCategory,     &CLSID_VideoInputDeviceCategory,
        &CLSID_VideoCompressorCategory,  &CLSID_DVDHWDecodersCategory,
    };
    for (int i = 0; i < 10; i++) {
        if (*rgp[i] == category)
            return kFakeCategoryOrder[i];
    }
    return "?";
}

void FakeStart(const FakeScript& script)
{
    // Deletes the earlier run's fakes, so interface pointers kept from that run must not be used
    // any more.
    Pool().clear();
    S() = State();
    S().script = script;
}

const std::vector<std::string>& FakeTranscript()
{
    // Refers to the live transcript: later calls add to it and FakeStart empties it. Copy it to
    // keep a snapshot.
    return S().transcript;
}

std::vector<std::string> FakeScreen()
{
    std::vector<std::string> screen;
    for (const std::string& entry : S().transcript) {
        // rfind with position 0 can match only at the start, so it is a prefix test.
        if (entry.rfind("out: ", 0) == 0 || entry.rfind("box: ", 0) == 0)
            screen.push_back(entry);
    }
    return screen;
}

int FakeLiveObjects()
{
    int c = 0;
    // Counts objects, not references: one still held twice adds one.
    for (const auto& p : Pool())
        c += p->Refs() > 0 ? 1 : 0;
    return c;
}

int FakeLiveStrings()
{
    return S().cLiveStrings;
}

int FakeExtraReleases()
{
    return S().cExtraReleases;
}

// The platform's functions, scripted.

HRESULT WINAPI CoInitializeEx(void* pvReserved, DWORD dwCoInit)
{
    Log(std::string("CoInitializeEx(") + (pvReserved ? "ptr" : "NULL") + ", " +
        std::to_string(dwCoInit) + ")");
    return S().script.hrCoInit;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, void** ppv)
{
    Log(std::string("CoCreateInstance(") +
        (rclsid == CLSID_SystemDeviceEnum ? "SystemDeviceEnum" : "?") + ", " +
        (pUnkOuter ? "outer" : "NULL") + ", " + std::to_string(dwClsContext) + ", " +
        IidName(riid) + ")");
    // Failure leaves *ppv unwritten; any success code, S_OK or not, comes with a new enumerator
    // factory.
    if (FAILED(S().script.hrCreateInstance))
        return S().script.hrCreateInstance;
    *ppv = static_cast<ICreateDevEnum*>(Make<FakeDevEnum>());
    return S().script.hrCreateInstance;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    S().cLiveStrings++;
    // psz must not be null. A scripted null name never gets here, as FakeBag::Read stores nullptr
    // itself.
    size_t cch = wcslen(psz);
    BSTR bstr = new OLECHAR[cch + 1];
    wmemcpy(bstr, psz, cch + 1);
    return bstr;
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (bstrString == nullptr)
        return;
    S().cLiveStrings--;
    delete[] bstrString;
}

void WINAPI VariantInit(VARIANT* pvarg)
{
    Log("VariantInit");
    pvarg->vt = VT_EMPTY;
    pvarg->bstrVal = nullptr;
}

HRESULT WINAPI VariantClear(VARIANT* pvarg)
{
    Log("VariantClear");
    if (pvarg->vt == VT_BSTR)
        SysFreeString(pvarg->bstrVal);
    // Marks the variant empty, so clearing it twice frees the string once.
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

DWORD WINAPI AMGetErrorTextW(HRESULT hr, LPWSTR pbuffer, DWORD MaxLen)
{
    Log("AMGetErrorTextW(" + Hex(hr) + ", " + std::to_string(MaxLen) + ")");
    auto it = S().script.errorTexts.find(hr);
    if (it == S().script.errorTexts.end())
        return 0;
    DWORD cch = 0;
    // Stops one short of MaxLen to leave room for the terminator: with MaxLen 4, "abcdef" is cut
    // to "abc" and 3 is returned. A status without a scripted text returns 0 above and leaves the
    // buffer alone.
    for (; cch < it->second.size() && cch + 1 < MaxLen; cch++)
        pbuffer[cch] = it->second[cch];
    pbuffer[cch] = L'\0';
    return cch;
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...)
{
    // Records the format, not the finished text, so the arguments' values don't appear in this
    // entry.
    Log("StringCchPrintfW(" + std::to_string(cchDest) + ", \"" + Narrow(pszFormat) + "\")");
    va_list args;
    va_start(args, pszFormat);
    int cch = vswprintf(pszDest, cchDest, pszFormat, args);
    va_end(args);
    // vswprintf returns a negative number when the text and its terminator don't fit in cchDest,
    // and that becomes E_FAIL.
    return cch < 0 ? E_FAIL : S_OK;
}

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    char szStyle[16];
    snprintf(szStyle, sizeof(szStyle), "0x%x", uType);
    // The "box: " prefix is what FakeScreen looks for. Nothing is shown and IDOK comes back at
    // once, so a test never waits for a click.
    Log("box: " + Narrow(lpText) + " | " + Narrow(lpCaption) + " | " + szStyle + " | " +
        (hWnd ? "owner" : "NULL"));
    return IDOK;
}
