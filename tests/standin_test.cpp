// The stand-in for the platform, on its own: COM statuses and reference
// counts, strings and variants, error texts, the formatter, the
// enumerator's table of sources, GStreamer's classes and the workers'
// messages.
// SPDX-License-Identifier: MIT
#include "listing.h"
#include "base/dynload.h"
#include "base/worker.h"
#include "com/comobject.h"
#include "com/status.h"
#include "devenum/names.h"
#include "devenum/sources/gstreamer/classwords.h"
#include "devenum/sources/source.h"

#include <dshow.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strsafe.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "consoleout.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <iostream>
#include <new>
#include <sstream>
#include <thread>

// Declared and defined nowhere: no library has it.
extern "C" void lsmedia_function_of_no_library();

namespace {

class Apartment : public ::testing::Test {
protected:
    void SetUp() override { StandInCloseApartment(); }
    void TearDown() override
    {
        StandInCloseApartment();
        EXPECT_EQ(StandInLiveObjects(), 0);
    }
};

// Two calls in a row on one thread, with the status that each must give.
struct CoInitCase {
    DWORD dwFirst;
    DWORD dwSecond;
    HRESULT hrFirst;
    HRESULT hrSecond;
};

// The same mode again is S_FALSE and another mode is refused. The row with 0x80 shows that a
// rejected call opens nothing: the call after it gets S_OK, not S_FALSE.
TEST_F(Apartment, CoInitializeExStatuses)
{
    const CoInitCase cases[] = {
        {COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_OK, S_FALSE},
        {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, S_OK, RPC_E_CHANGED_MODE},
        {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED, S_OK, RPC_E_CHANGED_MODE},
        {0x80, COINIT_APARTMENTTHREADED, E_INVALIDARG, S_OK},
    };
    for (const CoInitCase& c : cases) {
        // Without this the apartment of one row would decide the statuses of the next.
        StandInCloseApartment();
        EXPECT_EQ(CoInitializeEx(NULL, c.dwFirst), c.hrFirst);
        EXPECT_EQ(CoInitializeEx(NULL, c.dwSecond), c.hrSecond);
    }
    int x = 0;
    // The first parameter is reserved and must be null, whatever the mode.
    EXPECT_EQ(CoInitializeEx(&x, COINIT_APARTMENTTHREADED), E_INVALIDARG);
}

// The expected status also decides what must come back: a null pointer on failure, an object with
// one reference on success.
struct CreateCase {
    const char* szName;
    bool fApartment;
    const CLSID* pClsid;
    DWORD dwContext;
    const IID* pIid;
    HRESULT hr;
};

// Each failing row departs from the successful one in a single respect, so its status can have
// only that cause.
TEST_F(Apartment, CoCreateInstanceStatuses)
{
    const CreateCase cases[] = {
        {"created", true, &CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, &IID_ICreateDevEnum, S_OK},
        {"as IUnknown", true, &CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, &IID_IUnknown, S_OK},
        {"no apartment", false, &CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, &IID_ICreateDevEnum,
         CO_E_NOTINITIALIZED},
        {"another class", true, &CLSID_AudioInputDeviceCategory, CLSCTX_INPROC_SERVER,
         &IID_ICreateDevEnum, REGDB_E_CLASSNOTREG},
        {"no in-process server", true, &CLSID_SystemDeviceEnum, 0x4, &IID_ICreateDevEnum,
         REGDB_E_CLASSNOTREG},
        {"another interface", true, &CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER,
         &IID_IPropertyBag, E_NOINTERFACE},
    };
    for (const CreateCase& c : cases) {
        StandInCloseApartment();
        if (c.fApartment) {
            ASSERT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
        }
        // Starts as a value that is not null, so that a null afterwards proves that the failing
        // call wrote it.
        void* pv = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(*c.pClsid, NULL, c.dwContext, *c.pIid, &pv), c.hr) << c.szName;
        if (FAILED(c.hr)) {
            EXPECT_EQ(pv, nullptr) << c.szName;
        } else {
            ASSERT_NE(pv, nullptr) << c.szName;
            // Each COM interface begins with the methods of IUnknown, so the pointer can be
            // released without knowing which interface was asked. A result of 0 shows that
            // creation gave exactly one reference.
            EXPECT_EQ(static_cast<IUnknown*>(pv)->Release(), 0u) << c.szName;
        }
    }
    // The apartment of the last row is still open, so the null out-pointer is the only thing wrong
    // with this call.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, nullptr),
              E_POINTER);
}

// A source that answers with what the test scripts: the fixture owns the
// script and puts the source under the audio input category.
class ScriptedSource : public Apartment {
protected:
    void SetUp() override
    {
        Apartment::SetUp();
        s_pCurrent = this;
    }
    void TearDown() override
    {
        Apartment::TearDown();
        s_pCurrent = nullptr;
    }

    std::vector<std::string> m_names;  // what the source lists
    HRESULT m_hr = S_OK;               // and the status it gives
    int m_cAsked = 0;                  // how often it was asked

    // The system device enumerator of a run whose table is the source's row.
    static ICreateDevEnum* NewScriptedDevEnum() { return NewDevEnum(RunOfTable(kTable)); }

private:
    static HRESULT List(void*, const char* szFilter, BoxesDismissed,
                        std::vector<std::string>& names)
    {
        s_pCurrent->m_cAsked++;
        EXPECT_STREQ(szFilter, "filter");
        names = s_pCurrent->m_names;
        return s_pCurrent->m_hr;
    }

    static ScriptedSource* s_pCurrent;
    static const DeviceSourceOps kOps;
    static const CategorySource kTable[1];
};
ScriptedSource* ScriptedSource::s_pCurrent = nullptr;
const DeviceSourceOps ScriptedSource::kOps = {nullptr, nullptr, ScriptedSource::List, nullptr,
                                              nullptr};
const CategorySource ScriptedSource::kTable[1] = {
    {&CLSID_AudioInputDeviceCategory, &ScriptedSource::kOps, "filter"},
};

TEST_F(Apartment, EveryCategoryIsEmptyWithoutSources)
{
    const CategorySource kNoRows[] = {{nullptr, nullptr, nullptr}};
    RunSetup setup;
    setup.pTable = kNoRows;
    setup.cRows = 0;
    ICreateDevEnum* pDeviceEnum = NewDevEnum(setup);
    HRESULT hr;
    for (const GUID* pCategory : {&CLSID_AudioInputDeviceCategory, &CLSID_TransmitCategory,
                                  &CLSID_DVDHWDecodersCategory, &IID_IUnknown}) {
        EXPECT_TRUE(ListCategory(pDeviceEnum, *pCategory, &hr).empty());
        EXPECT_EQ(hr, S_FALSE);
    }
    pDeviceEnum->Release();
}

TEST_F(ScriptedSource, CategoryListsItsSourceAfreshOnEachCall)
{
    ICreateDevEnum* pDeviceEnum = NewScriptedDevEnum();
    HRESULT hr;

    m_names = {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo", "USB (2) Mic"};
    EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr),
              (std::vector<std::wstring>{L"Built-in Audio Analog Stereo",
                                         L"Built-in Audio Analog Stereo", L"USB (2) Mic"}));
    EXPECT_EQ(hr, S_OK);

    m_names = {"Plugged in later"};
    EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr),
              (std::vector<std::wstring>{L"Plugged in later"}));

    m_names = {};
    EXPECT_TRUE(ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);

    m_hr = LSM_E_GSTREAMER_INIT;
    ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr);
    EXPECT_EQ(hr, LSM_E_GSTREAMER_INIT);
    EXPECT_EQ(m_cAsked, 4);
    pDeviceEnum->Release();
}

TEST_F(ScriptedSource, ObjectsAreCountedAndOutliveTheirParents)
{
    m_names = {"One", "Two"};
    ICreateDevEnum* pDeviceEnum = NewScriptedDevEnum();
    IEnumMoniker* pEnumCat = NULL;
    ASSERT_EQ(pDeviceEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &pEnumCat, 0),
              S_OK);
    IMoniker* rgpMoniker[3] = {};
    ULONG cFetched = 0;
    EXPECT_EQ(pEnumCat->Next(3, rgpMoniker, &cFetched), S_FALSE);
    EXPECT_EQ(cFetched, 2u);
    EXPECT_EQ(pEnumCat->Next(3, rgpMoniker, NULL), E_INVALIDARG);
    EXPECT_EQ(pEnumCat->Next(1, NULL, &cFetched), E_POINTER);
    EXPECT_EQ(StandInLiveObjects(), 4);

    // The enumerators go first; the monikers still hold their names.
    EXPECT_EQ(pEnumCat->Release(), 0u);
    EXPECT_EQ(pDeviceEnum->Release(), 0u);
    IPropertyBag* pBag = NULL;
    EXPECT_EQ(rgpMoniker[1]->BindToStorage(NULL, NULL, IID_IMoniker, (void**)&pBag), E_NOINTERFACE);
    EXPECT_EQ(pBag, nullptr);
    ASSERT_EQ(rgpMoniker[1]->BindToStorage(NULL, NULL, IID_IPropertyBag, (void**)&pBag), S_OK);
    EXPECT_EQ(rgpMoniker[0]->Release(), 0u);
    EXPECT_EQ(rgpMoniker[1]->Release(), 0u);

    VARIANT var;
    VariantInit(&var);
    EXPECT_EQ(pBag->Read(L"CLSID", &var, NULL), HRESULT_FILE_NOT_FOUND);
    EXPECT_EQ(var.vt, VT_EMPTY);
    long cStrings = StandInLiveStrings();
    EXPECT_EQ(pBag->Read(L"FriendlyName", &var, NULL), S_OK);
    EXPECT_STREQ(var.bstrVal, L"Two");
    // Read again into the same variant: what it held is freed, not lost.
    EXPECT_EQ(pBag->Read(L"FriendlyName", &var, NULL), S_OK);
    EXPECT_EQ(StandInLiveStrings(), cStrings + 1);
    EXPECT_EQ(pBag->Read(NULL, &var, NULL), E_POINTER);

    // QueryInterface counts a reference like any other.
    IUnknown* pUnk = NULL;
    EXPECT_EQ(pBag->QueryInterface(IID_IUnknown, (void**)&pUnk), S_OK);
    EXPECT_EQ(pBag->AddRef(), 3u);
    EXPECT_EQ(pBag->Release(), 2u);
    EXPECT_EQ(pUnk->Release(), 1u);
    EXPECT_EQ(pBag->Release(), 0u);
    EXPECT_EQ(VariantClear(&var), S_OK);
    EXPECT_EQ(var.vt, VT_EMPTY);
}

TEST_F(ScriptedSource, ThousandsOfNamesAndOneHugeOneComeThroughWhole)
{
    for (int i = 0; i < 5000; i++)
        m_names.push_back("Device " + std::to_string(i));
    std::string huge;
    for (int i = 0; i < 10000; i++)
        huge += "Caf\xC3\xA9 \x01 xyz";  // ten characters, thirteen bytes out
    m_names[2500] = huge;
    ICreateDevEnum* pDeviceEnum = NewScriptedDevEnum();
    HRESULT hr;
    std::vector<std::wstring> names =
        ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr);
    pDeviceEnum->Release();
    ASSERT_EQ(names.size(), 5000u);
    EXPECT_EQ(names[4999], L"Device 4999");
    ASSERT_EQ(names[2500].size(), 100000u);
    EXPECT_EQ(names[2500].substr(0, 20), L"Caf\u00e9 \uFFFD xyzCaf\u00e9 \uFFFD xyz");

    // And on to standard output, whole.
    InitConsoleOutput();
    std::stringbuf captured;
    std::streambuf* pOld = std::cout.rdbuf(&captured);
    std::wcout << names[2500].c_str() << std::endl;
    std::cout.rdbuf(pOld);
    EXPECT_TRUE(std::wcout.good());
    EXPECT_EQ(captured.str(), Utf8(names[2500]) + "\n");
    EXPECT_EQ(captured.str().size(), 10000u * 13 + 1);
}

TEST(Strings, AllocateClearAndFree)
{
    BSTR bstr = SysAllocString(L"Caf\u00e9 \U0001F3B9");
    ASSERT_NE(bstr, nullptr);
    EXPECT_STREQ(bstr, L"Caf\u00e9 \U0001F3B9");
    DWORD cb;
    // A BSTR points at its first character, and its length in bytes, without the terminator, lies
    // just before it. Copying avoids reading characters through a pointer of another type.
    memcpy(&cb, reinterpret_cast<char*>(bstr) - sizeof(DWORD), sizeof(cb));
    // Six characters, the last being outside the basic plane: it counts as one, so an OLECHAR here
    // holds a whole code point and not half of a pair.
    EXPECT_EQ(cb, 6 * sizeof(OLECHAR));
    SysFreeString(bstr);
    // Null stands for an empty BSTR: freeing it does nothing, and allocating from null gives null.
    SysFreeString(NULL);
    EXPECT_EQ(SysAllocString(NULL), nullptr);

    VARIANT var;
    VariantInit(&var);
    EXPECT_EQ(var.vt, VT_EMPTY);
    var.vt = VT_I4;
    var.lVal = 7;
    EXPECT_EQ(VariantClear(&var), S_OK);  // a number owns nothing
    EXPECT_EQ(var.vt, VT_EMPTY);
    var.vt = VT_BSTR;
    var.bstrVal = SysAllocString(L"freed by VariantClear");  // the leak checkers would see it
    EXPECT_EQ(VariantClear(&var), S_OK);
    EXPECT_EQ(var.vt, VT_EMPTY);
    EXPECT_EQ(var.bstrVal, nullptr);
}

// Every status that the stand-in's sources name (statuses.cmake finds them),
// so that a status newly returned without a text fails here.
TEST(ErrorText, EveryStatusTheStandInReturnsHasAText)
{
    struct Named {
        const char* szName;
        HRESULT hr;
    };
// Turns each STATUS(name) in the included list into a row of the name's text and its value, so a
// failure can say which status lacks a text.
#define STATUS(name) {#name, name},
    const Named rgStatuses[] = {
#include "statuses.inc"
    };
#undef STATUS
    // With a list that came out nearly empty the loop below would pass without checking much.
    EXPECT_GE(sizeof(rgStatuses) / sizeof(rgStatuses[0]), 10u) << "the sources were not found";
    for (const Named& status : rgStatuses) {
        WCHAR szErr[MAX_ERROR_TEXT_LEN];
        DWORD cch = AMGetErrorTextW(status.hr, szErr, MAX_ERROR_TEXT_LEN);
        EXPECT_GT(cch, 0u) << status.szName;
        // The length returned leaves out the terminator, hence it must also stay below the
        // capacity.
        EXPECT_EQ(wcslen(szErr), cch);
        EXPECT_LT(cch, DWORD(MAX_ERROR_TEXT_LEN));
    }
    // A success code and an unknown failure both give 0 and leave the buffer as it was. The return
    // value alone tells a caller that there is no text.
    WCHAR szErr[8] = L"keep";
    EXPECT_EQ(AMGetErrorTextW(S_OK, szErr, 8), 0u);
    EXPECT_EQ(AMGetErrorTextW(HRESULT(0x80001234), szErr, 8), 0u);
    EXPECT_STREQ(szErr, L"keep");
}

// The text of E_OUTOFMEMORY has 58 characters. Capacities of 1, 2 and 5 leave room for 0, 1 and 4
// of them beside the terminator; 160 holds them all.
TEST(ErrorText, NeverWritesPastTheCapacity)
{
    for (DWORD cap : {1u, 2u, 5u, 160u}) {
        // Longer than the largest capacity tried, so the mark just past the capacity can be read
        // in each round.
        WCHAR szErr[170];
        wmemset(szErr, L'#', 170);
        DWORD cch = AMGetErrorTextW(E_OUTOFMEMORY, szErr, cap);
        EXPECT_EQ(cch, cap - 1 < 58 ? cap - 1 : 58u);
        EXPECT_EQ(szErr[cch], L'\0');
        EXPECT_EQ(szErr[cap], L'#') << cap;
    }
    EXPECT_EQ(AMGetErrorTextW(E_FAIL, NULL, 160), 0u);
}

// The capacity counts characters, terminator included; the text expected on failure is the part
// that fits.
struct FormatCase {
    size_t cch;
    const wchar_t* szFormat;
    HRESULT hrArg;
    const wchar_t* szExpected;
    HRESULT hrExpected;
};

// "Unknown Error: 0x" has 17 characters and " 1" makes 19, so a capacity of 20 just fits. With 19
// the digit is lost but the padding stays, and with 1 only the terminator is written. The width in
// %2x is a minimum: 0x4c fills it and 0x80070057 exceeds it.
TEST(Formatter, BoundedAndAlwaysTerminated)
{
    const FormatCase cases[] = {
        {160, L"Unknown Error: 0x%2x", S_FALSE, L"Unknown Error: 0x 1", S_OK},
        {160, L"Unknown Error: 0x%2x", E_INVALIDARG, L"Unknown Error: 0x80070057", S_OK},
        {160, L"Unknown Error: 0x%2x", HRESULT(0x4C), L"Unknown Error: 0x4c", S_OK},
        {20, L"Unknown Error: 0x%2x", S_FALSE, L"Unknown Error: 0x 1", S_OK},
        {19, L"Unknown Error: 0x%2x", S_FALSE, L"Unknown Error: 0x ",
         STRSAFE_E_INSUFFICIENT_BUFFER},
        {1, L"Unknown Error: 0x%2x", S_FALSE, L"", STRSAFE_E_INSUFFICIENT_BUFFER},
    };
    for (const FormatCase& c : cases) {
        WCHAR sz[200];
        wmemset(sz, L'#', 200);
        EXPECT_EQ(StringCchPrintfW(sz, c.cch, c.szFormat, c.hrArg), c.hrExpected) << c.cch;
        EXPECT_STREQ(sz, c.szExpected);
        // The mark right after the capacity must survive, also when the text was cut.
        EXPECT_EQ(sz[c.cch], L'#');
    }
    WCHAR sz[4];
    // With no room for even a terminator the call is refused outright, unlike a text that is
    // merely too long.
    EXPECT_EQ(StringCchPrintfW(sz, 0, L"x"), E_INVALIDARG);
}

// A cb of 0 means that the bytes run to the first null; a count is needed only for a name with a
// null inside, such as the ten bytes of "nul\0inside".
struct NameCase {
    const char* szBytes;
    size_t cb;
    const wchar_t* szWide;
};

// A well-formed but unwanted character becomes one U+FFFD, however many bytes it had: C2 85 gives
// one. Malformed input gives one for each byte: a cut E6 97 gives two, an encoded surrogate three,
// and F4 90 80 80, which lies beyond the last code point, four.
TEST(Names, InvalidUtf8AndControlCharactersBecomeReplacements)
{
    const NameCase cases[] = {
        {"HDA Intel PCH (ALC892 Analog) 2", 0, L"HDA Intel PCH (ALC892 Analog) 2"},
        {"Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB9", 0, L"Caf\u00e9 \u65e5 \U0001F3B9"},
        {"esc\x1b[2Jx", 0, L"esc\uFFFD[2Jx"},
        {"two\nlines\r\t", 0, L"two\uFFFDlines\uFFFD\uFFFD"},
        {"del\x7f c1\xC2\x85 nbsp\xC2\xA0", 0, L"del\uFFFD c1\uFFFD nbsp\u00a0"},
        {"nul\0inside", 10, L"nul\uFFFDinside"},
        {"bad \xFF\xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80", 0,
         L"bad \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut \xE6\x97", 0, L"cut \uFFFD\uFFFD"},
        // Overlong forms: "A" and "/" spelt in three and four bytes.
        {"over \xE0\x81\x81 \xF0\x80\x80\xAF", 0,
         L"over \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"", 0, L""},
        // Reordering and line separators go; the marks of right-to-left
        // names and the joiner of emoji sequences stay.
        {"abc\xE2\x80\xAE"
         "fed \xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         0, L"abc\uFFFDfed \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"iso \xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", 0,
         L"iso \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", 0, L"line\uFFFDpara\uFFFD"},
        {"\xD7\x90\xE2\x80\x8F \xE2\x80\x8E \xD8\x9C \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
         0, L"\u05D0\u200F \u200E \u061C \U0001F469\u200D\U0001F4BB"},
    };
    for (const NameCase& c : cases) {
        std::string bytes(c.szBytes, c.cb ? c.cb : strlen(c.szBytes));
        EXPECT_EQ(WideNameFromUtf8(bytes), std::wstring(c.szWide)) << c.szBytes;
    }
}

// The two sides are not interchangeable: szHave is what an element or device says of itself,
// szWanted the question asked of it.
struct ClassCase {
    const char* szHave;
    const char* szWanted;
    bool fHeld;
};

// GStreamer's classes as both processes read them: an element's, a device
// provider's or a device's, against what the category table asks.
TEST(Classes, WholeWordsInAnyOrderWithAlternatives)
{
    // An empty word is dropped, but the word "|" is kept and has only empty alternatives, so it
    // asks for something that no class can supply. That is why "/" is held by all and "Encoder/|"
    // by none of these.
    const ClassCase cases[] = {
        {"Audio/Source", "Audio/Source", true},
        // Words in any order; every word asked is needed.
        {"Sink/Source/Audio", "Audio/Source", true},
        {"Source/Audio", "Audio/Sink", false},
        {"Audio/Source", "Audio/Source/Hardware", false},
        {"Audio/Source", "audio/source", false},
        // A whole word, never a part of one, wherever it comes.
        {"Video/CameraSource", "Video/Source", false},
        {"Audio/Sources", "Audio/Source", false},
        {"Audio/Sources/Source", "Audio/Source", true},
        {"Codec/Encoder/Audio", "Code/Audio", false},
        // Separators: white space around a word and empty words are no part
        // of the class; white space within a word is.
        {"Codec/Encoder/Audio ", "Encoder/Audio", true},
        {" Audio\t/ Source\n", "Audio/Source", true},
        {"/Audio//Source/", "Audio/Source", true},
        {"Audio/Source", " Audio / Source ", true},
        {"RTP Funneling", "RTP", false},
        {"RTP Funneling", "RTP Funneling", true},
        // One of a word's alternatives will do; the other words are still
        // needed.
        {"Codec/Encoder/Video", "Encoder/Video|Image", true},
        {"Codec/Encoder/Image", "Encoder/Video|Image", true},
        {"Codec/Encoder/Audio", "Encoder/Video|Image", false},
        {"Codec/Decoder/Image", "Encoder/Video|Image", false},
        {"Codec/Encoder/Image", "Encoder/Video | Image", true},
        {"Codec/Encoder/Audio", "Encoder/|", false},
        // A node for both directions is a source and a sink.
        {"Audio/Duplex", "Audio/Source", true},
        {"Audio/Duplex", "Audio/Sink", true},
        {"Audio/Duplex", "Video/Source", false},
        {"Audio/Sink", "Audio/Duplex", false},
        // No word asked: every class holds it, none, too.
        {"Audio/Source", "", true},
        {"", "", true},
        {"Audio/Source", "/", true},
        {"", "Audio", false},
    };
    for (const ClassCase& c : cases) {
        EXPECT_EQ(ClassesHold(c.szHave, c.szWanted), c.fHeld) << c.szHave << " : " << c.szWanted;
        // The comparison of strings and that of words split beforehand are separate entry points
        // and must agree on each row.
        EXPECT_EQ(WordsHold(ClassWords(c.szHave), ClassWords(c.szWanted)), c.fHeld)
            << c.szHave << " : " << c.szWanted;
    }
    EXPECT_EQ(ClassWords(" Codec//Encoder /Audio "),
              (std::vector<std::string>{"Codec", "Encoder", "Audio"}));
}

// A worker that, asked, has a process it forks answer first, then answers
// itself.
void ServeWithAForkedAnswer(int fd)
{
    Message request;
    if (!ReadMessage(fd, request))
        return;
    // The child inherits the channel and can write to it as well as the worker can, so only the
    // identity of the sender tells the two messages apart.
    pid_t pid = fork();
    if (pid == 0) {
        WriteMessage(fd, {"the forked process"});
        // Leaves at once, without running the exit handlers and buffer flushes that the child
        // inherited from the test process.
        _exit(0);
    }
    // Waiting for the child puts its message in the channel ahead of the worker's own. An
    // interrupted wait is repeated; if the fork failed there is no child to wait for.
    while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    WriteMessage(fd, {"the worker"});
}

// The forked process's message comes first, so a single Receive that returns the worker's must
// have passed over the other.
TEST(Messages, OnlyTheWorkersOwnProcessIsHeard)
{
    Worker worker(ServeWithAForkedAnswer);
    ASSERT_TRUE(worker.Start() && worker.Send({"answer"}));
    Message answer;
    ASSERT_EQ(worker.Receive(answer, MonotonicSeconds() + 30), Worker::Result::Received);
    EXPECT_EQ(answer, Message{"the worker"});
}

// A worker whose helper leaves its session and stays: it says the helper's
// number, and then serves until its socket ends.
void ServeWithAHelperThatStays(int fd)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        execlp("sleep", "sleep", "60", nullptr);
        _exit(1);
    }
    WriteMessage(fd, {std::to_string(pid)});
    Message request;
    while (ReadMessage(fd, request)) {
    }
}

// A keeper that is killed, or stopped, by anything: what was below it still
// ends by the time the main process is done with the worker, and that wait
// has an end.
class KeeperSignalled : public testing::TestWithParam<int> {};

TEST_P(KeeperSignalled, WhatWasBelowItEndsAndStopReturns)
{
    Worker worker(ServeWithAHelperThatStays);
    ASSERT_TRUE(worker.Start());
    Message said;
    ASSERT_EQ(worker.Receive(said, MonotonicSeconds() + 30), Worker::Result::Received);
    ASSERT_EQ(said.size(), 1u);
    pid_t pidHelper = static_cast<pid_t>(atoi(said[0].c_str()));
    int fdHelper = static_cast<int>(syscall(SYS_pidfd_open, pidHelper, 0));
    ASSERT_GE(fdHelper, 0);
    pid_t pidKeeper = worker.KeeperPid();
    ASSERT_EQ(kill(pidKeeper, GetParam()), 0);
    worker.Stop();
    struct pollfd pfd = {fdHelper, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 1) << "the helper still runs";
    close(fdHelper);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a process of the worker's is left unreaped";
}

INSTANTIATE_TEST_SUITE_P(Worker, KeeperSignalled, testing::Values(SIGKILL, SIGSTOP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Stopped");
                         });

// Signals that the test's main thread has taken, counted where its workers
// see them too.
std::atomic<int>* g_pcSignals = nullptr;

// Runs in the middle of whatever was interrupted, so it does nothing but an atomic addition, which
// takes no lock.
void CountSignal(int)
{
    g_pcSignals->fetch_add(1);
}

// A worker that, asked, answers once its main process has been interrupted
// a hundred times while it waits.
void ServeAfterSignals(int fd)
{
    Message request;
    if (!ReadMessage(fd, request))
        return;
    // Holding the answer back until the count is reached keeps the other side waiting while the
    // signals arrive.
    while (g_pcSignals->load() < 100)
        usleep(1000);
    WriteMessage(fd, {"answered"});
}

TEST(Messages, AWaitThatASignalInterruptsGoesOn)
{
    // The mapping is shared and made before the worker is forked, so both processes see one
    // counter. With ordinary memory the worker would keep its own copy at 0 and not answer.
    void* pShared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pShared, MAP_FAILED);
    g_pcSignals = new (pShared) std::atomic<int>(0);
    struct sigaction action = {};
    action.sa_handler = CountSignal;  // without SA_RESTART
    struct sigaction old;
    // The handler must be in place before the first signal, because SIGUSR1 ends a process that
    // does not handle it.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    {
        // The block ends the worker's life before the handler is put back and the shared counter
        // unmapped.
        Worker worker(ServeAfterSignals);
        ASSERT_TRUE(worker.Start() && worker.Send({"answer"}));
        std::atomic<bool> fAnswered(false);
        // Taken here, in the thread that will wait: a signal sent to the process as a whole could
        // be delivered to the signaller instead.
        pthread_t thread = pthread_self();
        std::thread signaller([&] {
            while (!fAnswered.load()) {
                pthread_kill(thread, SIGUSR1);
                usleep(100);
            }
        });
        Message answer;
        Worker::Result result = worker.Receive(answer, MonotonicSeconds() + 60);
        // The signaller is stopped and joined before anything is checked or undone, so no signal
        // can come after the old handler is back.
        fAnswered = true;
        signaller.join();
        EXPECT_EQ(result, Worker::Result::Received);
        EXPECT_EQ(answer, Message{"answered"});
    }
    sigaction(SIGUSR1, &old, nullptr);
    g_pcSignals = nullptr;
    munmap(pShared, sizeof(std::atomic<int>));
}

// Bytes on a worker's socket as the main process takes them: a message
// whose counts go beyond what any message holds is refused as soon as they
// say so, before its bytes are read, so that a worker (or a library of its)
// that writes without end cannot make the main process hold without end.
struct IncomingCase {
    const char* szName;
    // The count of fields, then each length; a message that is refused is
    // refused on the last of these, before that field's bytes.
    std::vector<uint32_t> counts;
    Incoming::Parsed parsed;
};

TEST(Messages, AMessageBeyondTheBoundsIsRefusedOnItsCounts)
{
    const uint32_t kMiB = 1u << 20;
    const IncomingCase cases[] = {
        {"a few fields", {3, 5, 0, 7}, Incoming::Parsed::Whole},
        {"64 MiB in all", {2, 32 * kMiB, 32 * kMiB - 12}, Incoming::Parsed::Whole},
        {"a byte over 64 MiB in all", {2, 32 * kMiB, 32 * kMiB - 11}, Incoming::Parsed::Bad},
        {"fields that together are far beyond",
         {1000, 40 * kMiB, 40 * kMiB},
         Incoming::Parsed::Bad},
        {"one field beyond", {1, 0xffffffffu}, Incoming::Parsed::Bad},
        {"more fields than a message has", {(1u << 20) + 1}, Incoming::Parsed::Bad},
    };
    for (const IncomingCase& c : cases) {
        SCOPED_TRACE(c.szName);
        Incoming incoming;
        Message message;
        // The counts, each field's bytes after its length, for as long as
        // the message has not been refused; where it was refused.
        Incoming::Parsed parsed = Incoming::Parsed::Partial;
        size_t iRefusedOnCount = c.counts.size();
        for (size_t i = 0; i < c.counts.size() && parsed == Incoming::Parsed::Partial; i++) {
            incoming.Append(reinterpret_cast<const char*>(&c.counts[i]), sizeof(uint32_t));
            parsed = incoming.Next(message);
            if (parsed == Incoming::Parsed::Bad)
                iRefusedOnCount = i;
            if (i > 0 && parsed == Incoming::Parsed::Partial) {
                std::string bytes(c.counts[i], 'x');
                incoming.Append(bytes.data(), bytes.size());
                parsed = incoming.Next(message);
            }
        }
        EXPECT_EQ(parsed, c.parsed);
        if (c.parsed == Incoming::Parsed::Whole) {
            EXPECT_EQ(message.size(), c.counts[0]);
        } else {
            EXPECT_EQ(iRefusedOnCount, c.counts.size() - 1) << "refused only once its bytes came";
        }
    }
}

// The expected bytes include the newline that endl adds.
struct OutputCase {
    const wchar_t* szName;
    std::string utf8;
};

// What the wide stream writes of a name, on either target: the name's unsafe
// characters become U+FFFD, and endl still ends the line.
TEST(ConsoleOutput, NamesPassThroughTheRuleForOutsideText)
{
    // U+FFFD is EF BF BD in UTF-8. A newline within a name is replaced while the equal character
    // from endl is kept. One literal is split before "esrever" because its first "e" would be read
    // as a hex digit of the escape.
    const OutputCase cases[] = {
        {L"Plain (2)", "Plain (2)\n"},
        {L"two\nlines\rover", "two\xEF\xBF\xBDlines\xEF\xBF\xBDover\n"},
        {L"\x1b]52;c;cHduZWQ=\x07", "\xEF\xBF\xBD]52;c;cHduZWQ=\xEF\xBF\xBD\n"},
        {L"c1 \u0085\u009B", "c1 \xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {L"rev\u202Eesrever\u2028",
         "rev\xEF\xBF\xBD"
         "esrever\xEF\xBF\xBD\n"},
        {L"\u05D0\u200F", "\xD7\x90\xE2\x80\x8F\n"},
    };
    // Other tests of the same process make this call too, so it has to bear being repeated.
    InitConsoleOutput();
    for (const OutputCase& c : cases) {
        std::stringbuf captured;
        std::streambuf* pOld = std::cout.rdbuf(&captured);
        std::wcout << c.szName << std::endl;
        std::cout.rdbuf(pOld);
        EXPECT_EQ(captured.str(), c.utf8);
    }
}

// Two functions of the C library, which the process itself has too.
struct TwoOfLibc : RunTimeLibrary {
    // Nothing is bound on construction as far as the tests rely on it: they call BindAll and look
    // at the pointers afterwards.
    explicit TwoOfLibc(const char* szFile) : RunTimeLibrary(szFile) {}
    RUN_TIME_FUNCTION(pfnStrlen, strlen);
    RUN_TIME_FUNCTION(pfnGetpid, getpid);
    // Counts the pointers that are set, which shows whether a failed binding left some behind.
    int Set() const { return (pfnStrlen != nullptr) + (pfnGetpid != nullptr); }
    // Calls through both pointers, so it may be used only after a successful binding.
    bool Right() const { return pfnStrlen("four") == 4 && pfnGetpid() == getpid(); }
};

// The same with one between them that the library lacks.
struct LibcAndNowhere : RunTimeLibrary {
    explicit LibcAndNowhere(const char* szFile) : RunTimeLibrary(szFile) {}
    RUN_TIME_FUNCTION(pfnStrlen, strlen);
    // Placed between two functions that exist, so a binding that stopped or skipped at the gap
    // would leave a neighbour set.
    RUN_TIME_FUNCTION(pfnNowhere, lsmedia_function_of_no_library);
    RUN_TIME_FUNCTION(pfnGetpid, getpid);
    int Set() const
    {
        return (pfnStrlen != nullptr) + (pfnNowhere != nullptr) + (pfnGetpid != nullptr);
    }
    // Binding this library cannot succeed, so there is no result that could be right.
    bool Right() const { return false; }
};

struct Binding {
    bool fBound;
    int cSet;
    bool fRight;
};

// Makes a plain function out of each library type, so that one table can hold them all. The short
// circuit matters: Right would call null pointers if the binding had failed. The results are plain
// values, valid after the library object is gone.
template <class Library>
Binding Bind(const char* szFile)
{
    Library library(szFile);
    bool fBound = library.BindAll();
    return {fBound, library.Set(), fBound && library.Right()};
}

struct BindCase {
    const char* szCase;
    Binding (*pfnBind)(const char*);
    const char* szFile;
    bool fBound;
};

// Either both functions are set or none is: the library that lacks one must end with 0, not with
// the two that it does have.
TEST(RunTimeLibrary, BindsAllOrNone)
{
    const BindCase cases[] = {
        {"all there", Bind<TwoOfLibc>, "libc.so.6", true},
        {"no such library", Bind<TwoOfLibc>, "liblsmedia-no-such-library.so.1", false},
        {"no file at all", Bind<TwoOfLibc>, "", false},
        {"one function lacking", Bind<LibcAndNowhere>, "libc.so.6", false},
    };
    for (const BindCase& c : cases) {
        Binding binding = c.pfnBind(c.szFile);
        EXPECT_EQ(binding.fBound, c.fBound) << c.szCase;
        EXPECT_EQ(binding.cSet, c.fBound ? 2 : 0) << c.szCase;
        EXPECT_EQ(binding.fRight, c.fBound) << c.szCase;
    }
}

// The type alone identifies a library to BindOnce, so the file name is fixed in the constructor,
// and another file needs another type.
struct KeptLibc : TwoOfLibc {
    KeptLibc() : TwoOfLibc("libc.so.6") {}
};
struct KeptNowhere : TwoOfLibc {
    KeptNowhere() : TwoOfLibc("liblsmedia-no-such-library.so.1") {}
};

// The second request must return the same object, not an equal one. Calling its functions after
// BindOnce has returned shows that the library is still loaded; a library that cannot be bound
// gives null.
TEST(RunTimeLibrary, BoundOnceAndKept)
{
    const KeptLibc* pLibc = BindOnce<KeptLibc>();
    ASSERT_NE(pLibc, nullptr);
    EXPECT_TRUE(pLibc->Right());
    EXPECT_EQ(BindOnce<KeptLibc>(), pLibc);
    EXPECT_EQ(BindOnce<KeptNowhere>(), nullptr);
}

// Forty functions of the C library: more than a library of ours has yet, and
// every one of them bound, however many there are.
struct FortyOfLibc : RunTimeLibrary {
    FortyOfLibc() : RunTimeLibrary("libc.so.6") {}
    RUN_TIME_FUNCTION(pfn0, strlen);
    RUN_TIME_FUNCTION(pfn1, strcmp);
    RUN_TIME_FUNCTION(pfn2, strncmp);
    RUN_TIME_FUNCTION(pfn3, strcpy);
    RUN_TIME_FUNCTION(pfn4, strncpy);
    RUN_TIME_FUNCTION(pfn5, strcat);
    RUN_TIME_FUNCTION(pfn6, strncat);
    RUN_TIME_FUNCTION(pfn7, memcpy);
    RUN_TIME_FUNCTION(pfn8, memmove);
    RUN_TIME_FUNCTION(pfn9, memset);
    RUN_TIME_FUNCTION(pfn10, memcmp);
    RUN_TIME_FUNCTION(pfn11, strspn);
    RUN_TIME_FUNCTION(pfn12, strcspn);
    RUN_TIME_FUNCTION(pfn13, strcoll);
    RUN_TIME_FUNCTION(pfn14, strxfrm);
    RUN_TIME_FUNCTION(pfn15, strdup);
    RUN_TIME_FUNCTION(pfn16, strndup);
    RUN_TIME_FUNCTION(pfn17, strtok);
    RUN_TIME_FUNCTION(pfn18, strtol);
    RUN_TIME_FUNCTION(pfn19, strtoul);
    RUN_TIME_FUNCTION(pfn20, strtoll);
    RUN_TIME_FUNCTION(pfn21, strtoull);
    RUN_TIME_FUNCTION(pfn22, strtod);
    RUN_TIME_FUNCTION(pfn23, atoi);
    RUN_TIME_FUNCTION(pfn24, atol);
    RUN_TIME_FUNCTION(pfn25, atoll);
    RUN_TIME_FUNCTION(pfn26, malloc);
    RUN_TIME_FUNCTION(pfn27, calloc);
    RUN_TIME_FUNCTION(pfn28, realloc);
    RUN_TIME_FUNCTION(pfn29, free);
    RUN_TIME_FUNCTION(pfn30, getenv);
    RUN_TIME_FUNCTION(pfn31, setenv);
    RUN_TIME_FUNCTION(pfn32, unsetenv);
    RUN_TIME_FUNCTION(pfn33, qsort);
    RUN_TIME_FUNCTION(pfn34, rand);
    RUN_TIME_FUNCTION(pfn35, srand);
    RUN_TIME_FUNCTION(pfn36, getpid);
    RUN_TIME_FUNCTION(pfn37, getppid);
    RUN_TIME_FUNCTION(pfn38, getuid);
    RUN_TIME_FUNCTION(pfn39, geteuid);
    int Set() const
    {
        return (pfn0 != nullptr) + (pfn1 != nullptr) + (pfn2 != nullptr) + (pfn3 != nullptr) +
               (pfn4 != nullptr) + (pfn5 != nullptr) + (pfn6 != nullptr) + (pfn7 != nullptr) +
               (pfn8 != nullptr) + (pfn9 != nullptr) + (pfn10 != nullptr) + (pfn11 != nullptr) +
               (pfn12 != nullptr) + (pfn13 != nullptr) + (pfn14 != nullptr) + (pfn15 != nullptr) +
               (pfn16 != nullptr) + (pfn17 != nullptr) + (pfn18 != nullptr) + (pfn19 != nullptr) +
               (pfn20 != nullptr) + (pfn21 != nullptr) + (pfn22 != nullptr) + (pfn23 != nullptr) +
               (pfn24 != nullptr) + (pfn25 != nullptr) + (pfn26 != nullptr) + (pfn27 != nullptr) +
               (pfn28 != nullptr) + (pfn29 != nullptr) + (pfn30 != nullptr) + (pfn31 != nullptr) +
               (pfn32 != nullptr) + (pfn33 != nullptr) + (pfn34 != nullptr) + (pfn35 != nullptr) +
               (pfn36 != nullptr) + (pfn37 != nullptr) + (pfn38 != nullptr) + (pfn39 != nullptr);
    }
};

TEST(RunTimeLibrary, ALibraryOfManyFunctionsIsBound)
{
    FortyOfLibc library;
    ASSERT_TRUE(library.BindAll());
    EXPECT_EQ(library.Set(), 40);
    EXPECT_EQ(library.pfn0("four"), 4u);
    EXPECT_EQ(library.pfn39(), geteuid());
}

}  // namespace
