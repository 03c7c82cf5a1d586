// The device source's side of the probe, against a GStreamer worker of the
// test's own that answers with the messages each case chooses: in what order
// devices are listed, what is hidden, what is asked again and what costs a
// category its box, whatever GStreamer's providers do.
// SPDX-License-Identifier: MIT
#include "listing.h"
#include "base/userwait.h"
#include "base/worker.h"
#include "com/comobject.h"
#include "com/status.h"
#include "devenum/run.h"
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "devenum/sources/gstreamer/protocol.h"
#include "devenum/sources/gstreamer/providers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::wstring>;
typedef std::vector<Message> Script;

// Steps of a script that are not messages: the worker ends there, as when a
// provider crashes it, or says nothing more until it is stopped.
const Message kCrash = {"(crash)"};
const Message kHang = {"(hang)"};
// The worker returns, and its process exits, as the program's own does once
// it has said that GStreamer cannot start.
const Message kExit = {"(exit)"};

// What one round lists, before the first box or after one: the audio inputs
// and the audio renderers.
struct Round {
    HRESULT hrInputs;
    Names inputs;
    HRESULT hrRenderers;
    Names renderers;
};

struct ProbeCase {
    const char* szId;  // the case's test name
    const char* szName;
    const ProviderRow* pRow;     // the provider table's one row, or null
    Script greeting;             // what each worker says as it starts
    std::vector<Script> probes;  // the answers to the probes asked, the first first
    std::vector<Round> rounds;   // a box between two
    // The probes asked, each by the providers it was told to skip.
    std::vector<std::string> skipped;
};

// What the scripted workers have been asked, in memory that they share with
// the test, each worker being a fork of the test's process.
struct Asked {
    unsigned cProbes;
    unsigned cListings;
    char rgszSkipped[8][256];  // by probe, the providers to skip, each followed by a space
};
Asked* g_pAsked = nullptr;
const ProbeCase* g_pCase = nullptr;

void Play(int fd, const Script& script)
{
    for (const Message& step : script) {
        if (step == kCrash)
            raise(SIGKILL);
        if (step == kHang) {
            while (true)
                pause();
        }
        if (step == kExit)
            _exit(0);
        WriteMessage(fd, step);
    }
}

// The worker of the case: its greeting, then every listing answered at once
// with one element, and each probe with the next script; a probe beyond the
// scripts has every provider answered at once.
void ServeScript(int fd, const ProviderTable&)
{
    Play(fd, g_pCase->greeting);
    Message request;
    while (ReadMessage(fd, request)) {
        std::string filter;
        ProbeRequest probe;
        if (DecodeList(request, filter)) {
            g_pAsked->cListings++;
            WriteMessage(fd, EncodeListed(FactoriesListed{filter, S_OK, {"lsmedia Element"}}));
        } else if (DecodeProbe(request, probe)) {
            unsigned iProbe = g_pAsked->cProbes++;
            std::string skipped;
            for (const std::string& provider : probe.skip)
                skipped += provider + " ";
            if (iProbe < 8)
                strncpy(g_pAsked->rgszSkipped[iProbe], skipped.c_str(), 255);
            Play(fd,
                 iProbe < g_pCase->probes.size() ? g_pCase->probes[iProbe] : Script{EncodeEnd()});
        }
    }
}

Message Start(const char* szProvider, const char* szClass)
{
    return EncodeStart(ProviderStart{szProvider, szClass});
}

Message Done(const char* szProvider, const std::vector<DeviceEntry>& devices,
             const std::vector<std::string>& hidden = {}, SameServer server = SameServer::Unknown,
             HRESULT hr = S_OK)
{
    return EncodeDone(ProviderDone{szProvider, server, hr, hidden, devices});
}

DeviceEntry Sink(const char* szName)
{
    return DeviceEntry{szName, "Audio/Sink"};
}

DeviceEntry Mic(const char* szName)
{
    return DeviceEntry{szName, "Audio/Source"};
}

const Script kReady = {EncodeReady()};
const ProviderRow kCopyRow = {"copy", nullptr, "original", nullptr, nullptr, nullptr, false};

const ProbeCase kCases[] = {
    {"DevicesInTheOrderOfTheirProvidersStart",
     "devices in the order of their providers' start, each under its classes",
     nullptr,
     kReady,
     {{Start("first", "Audio/Sink"), Start("second", "Audio/Source"), Start("third", "Audio/Sink"),
       Done("third", {Sink("Third Speaker")}),
       Done("second", {Mic("Second Mic"), DeviceEntry{"Second Headset", "Audio/Duplex"}}),
       Done("first", {Sink("First Speaker"), Sink("First Headphones")}), EncodeEnd()}},
     {{S_OK,
       {L"Second Mic", L"Second Headset"},
       S_OK,
       {L"First Speaker", L"First Headphones", L"Second Headset", L"Third Speaker"}}},
     {""}},
    {"AProviderHidesAnotherOnlyWhileItSaysSo",
     "a provider hides another only in the rounds it says so, whenever it answers",
     nullptr,
     kReady,
     {{Start("hider", "Audio/Sink"), Start("hidden", "Audio/Sink"),
       Done("hidden", {Sink("Hidden Speaker")}), Done("hider", {Sink("Hider Speaker")}, {"hidden"}),
       EncodeEnd()},
      {Start("hider", "Audio/Sink"), Start("hidden", "Audio/Sink"),
       Done("hidden", {Sink("Hidden Speaker")}), Done("hider", {Sink("Hider Speaker")}),
       EncodeEnd()}},
     {{S_FALSE, {}, S_OK, {L"Hider Speaker"}},
      {S_FALSE, {}, S_OK, {L"Hider Speaker", L"Hidden Speaker"}}},
     {"", ""}},
    {"AProviderThatRepeatsAnotherOnItsServerOrNot",
     "a provider that repeats another: none of its devices on the same server, all on another",
     &kCopyRow,
     kReady,
     {{Start("original", "Audio/Sink"), Start("copy", "Audio/Sink"),
       Done("original", {Sink("Original Speaker")}),
       Done("copy", {Sink("Original Again")}, {}, SameServer::Yes), EncodeEnd()},
      {Start("original", "Audio/Sink"), Start("copy", "Audio/Sink"),
       Done("original", {Sink("Original Speaker")}),
       Done("copy", {Sink("Original Again"), Sink("Copy Only")}, {}, SameServer::No), EncodeEnd()}},
     {{S_FALSE, {}, S_OK, {L"Original Speaker"}},
      {S_FALSE, {}, S_OK, {L"Original Speaker", L"Original Again", L"Copy Only"}}},
     {"", ""}},
    {"AProviderThatSaysItCouldNotAnswerCostsItsBox",
     "a provider that says it could not answer costs its classes the box it says, in every round",
     &kCopyRow,
     kReady,
     {{Start("original", "Audio/Sink"), Start("copy", "Audio/Source"),
       Done("original", {Sink("Original Speaker")}),
       Done("copy", {}, {}, SameServer::Late, LSM_E_SOURCE_TIMEOUT), EncodeEnd()},
      {Start("original", "Audio/Sink"), Done("original", {Sink("Original Speaker")}), EncodeEnd()}},
     {{LSM_E_SOURCE_TIMEOUT, {}, S_OK, {L"Original Speaker"}},
      {LSM_E_SOURCE_TIMEOUT, {}, S_OK, {L"Original Speaker"}}},
     {"", "copy "}},
    {"AProviderThatStopsWorkingIsAskedOnceMore",
     "a provider that stops working is asked once more, by a fresh worker, whose answers alone "
     "count",
     nullptr,
     kReady,
     {{Start("crashing", "Audio/Sink"), Start("mic", "Audio/Source"),
       Done("mic", {Mic("First Worker's Mic")}), kCrash},
      {Start("crashing", "Audio/Sink"), Start("mic", "Audio/Source"), Done("mic", {Mic("Mic")}),
       Done("crashing", {Sink("Speaker")}), EncodeEnd()}},
     {{S_OK, {L"Mic"}, S_OK, {L"Speaker"}}},
     {"", ""}},
    {"OneThatStopsWorkingAgainIsABox",
     "one that stops working again is a box, and is not asked again in the run",
     nullptr,
     kReady,
     {{Start("crashing", "Audio/Sink"), Start("mic", "Audio/Source"), Done("mic", {Mic("Mic")}),
       kCrash},
      {Start("crashing", "Audio/Sink"), Start("mic", "Audio/Source"), Done("mic", {Mic("Mic")}),
       kCrash},
      {Start("mic", "Audio/Source"), Done("mic", {Mic("Mic")}), EncodeEnd()}},
     {{S_OK, {L"Mic"}, LSM_E_SOURCE_CRASHED, {}}, {S_OK, {L"Mic"}, LSM_E_SOURCE_CRASHED, {}}},
     {"", "", "crashing "}},
    {"AWorkerThatEndsBeforeAnyProviderBeginsIsAskedOnceMore",
     "a worker that ends before any provider begins is asked once more",
     nullptr,
     kReady,
     {{kCrash}, {Start("speaker", "Audio/Sink"), Done("speaker", {Sink("Speaker")}), EncodeEnd()}},
     {{S_FALSE, {}, S_OK, {L"Speaker"}}},
     {"", ""}},
    {"AnAnswerThatLacksADeviceListedBeforeTheBoxIsAskedOnceMore",
     "an answer that lacks a device listed before the box is asked once more",
     nullptr,
     kReady,
     {{Start("churning", "Audio/Sink"), Done("churning", {Sink("Speaker"), Sink("Headphones")}),
       EncodeEnd()},
      {Start("churning", "Audio/Sink"), Done("churning", {Sink("Speaker")}), EncodeEnd()},
      {Start("churning", "Audio/Sink"), Done("churning", {Sink("Speaker"), Sink("Headphones")}),
       EncodeEnd()}},
     {{S_FALSE, {}, S_OK, {L"Speaker", L"Headphones"}},
      {S_FALSE, {}, S_OK, {L"Speaker", L"Headphones"}}},
     {"", "", ""}},
    {"AProviderThatDoesNotAnswerInTimeCostsItsClass",
     "a provider that does not answer in time costs its class, and takes the one on its server",
     &kCopyRow,
     kReady,
     {{Start("original", "Audio/Source"), Start("copy", "Audio/Source"),
       Start("speaker", "Audio/Sink"), Done("copy", {}, {}, SameServer::Yes),
       Done("speaker", {Sink("Speaker")}), kHang},
      {Start("speaker", "Audio/Sink"), Done("speaker", {Sink("Speaker")}), EncodeEnd()}},
     {{LSM_E_SOURCE_TIMEOUT, {}, S_OK, {L"Speaker"}},
      {LSM_E_SOURCE_TIMEOUT, {}, S_OK, {L"Speaker"}}},
     {"", "original copy "}},
    {"AProbeThatHangsOutsideAnyProviderIsNotWaitedForAgain",
     "a probe that hangs outside any provider is not waited for again in the run",
     nullptr,
     kReady,
     {{Start("speaker", "Audio/Sink"), Done("speaker", {Sink("Speaker")}), kHang}},
     {{LSM_E_SOURCE_TIMEOUT, {}, LSM_E_SOURCE_TIMEOUT, {}},
      {LSM_E_SOURCE_TIMEOUT, {}, LSM_E_SOURCE_TIMEOUT, {}}},
     {""}},
    {"AWorkerOfAnotherProtocolIsNotRead",
     "a worker of another protocol is GStreamer not starting, and nothing it says is read",
     nullptr,
     {{kGstReady, "1"},
      Start("speaker", "Audio/Sink"),
      Done("speaker", {Sink("Misread Speaker")}),
      EncodeEnd(),
      kHang},
     {},
     {{LSM_E_GSTREAMER_INIT, {}, LSM_E_GSTREAMER_INIT, {}},
      {LSM_E_GSTREAMER_INIT, {}, LSM_E_GSTREAMER_INIT, {}}},
     {}},
};

// A run of the built-in table whose GStreamer worker plays the case's script.
RunSetup ScriptedRun()
{
    RunSetup setup;
    setup.pfnGStreamer = ServeScript;
    return setup;
}

class Probes : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* pShared =
            mmap(nullptr, sizeof(Asked), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pShared, MAP_FAILED);
        g_pAsked = static_cast<Asked*>(pShared);
        memset(g_pAsked, 0, sizeof(*g_pAsked));
    }
    void TearDown() override
    {
        munmap(g_pAsked, sizeof(Asked));
        g_pAsked = nullptr;
    }
};

void PrintTo(const ProbeCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// Each case its own test, named by its id (--gtest_filter='*.Plays/ID').
class ScriptedWorker : public Probes, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ScriptedWorker, Plays)
{
    const ProbeCase& c = GetParam();
    SCOPED_TRACE(c.szName);
    g_pCase = &c;
    memset(g_pAsked, 0, sizeof(*g_pAsked));
    // As the run starts: every class asked at once.
    RunSetup setup = ScriptedRun();
    if (c.pRow != nullptr)
        setup.providers = ProviderTable{c.pRow, 1};
    ICreateDevEnum* pDeviceEnum = NewDevEnum(setup);
    for (size_t iRound = 0; iRound < c.rounds.size(); iRound++) {
        SCOPED_TRACE("round " + std::to_string(iRound + 1));
        if (iRound > 0)
            NoteUserWait();
        const Round& round = c.rounds[iRound];
        HRESULT hr = S_OK;
        EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr), round.inputs);
        EXPECT_EQ(hr, round.hrInputs);
        EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_AudioRendererCategory, &hr), round.renderers);
        EXPECT_EQ(hr, round.hrRenderers);
    }
    pDeviceEnum->Release();
    StandInCloseApartment();
    EXPECT_EQ(StandInLiveObjects(), 0);
    std::vector<std::string> skipped;
    for (unsigned i = 0; i < g_pAsked->cProbes && i < 8; i++)
        skipped.push_back(g_pAsked->rgszSkipped[i]);
    EXPECT_EQ(skipped, c.skipped);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedWorker, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                             return std::string(info.param.szId);
                         });

// A worker that says why GStreamer cannot start and exits before the main
// process has asked it anything (the program copied without its module, on a
// busy core): every category of GStreamer's has the box its last message
// names, although the first request could not be sent.
TEST_F(Probes, AWorkerThatExitsBeforeItIsAskedIsTakenAtItsLastWord)
{
    const ProbeCase c = {
        "GoneBeforeAsked", "gone before asked", nullptr, {EncodeFailed(true), kExit}, {}, {}, {}};
    g_pCase = &c;
    auto pRun = std::make_shared<SourceRun>(ScriptedRun());
    ASSERT_TRUE(pRun->GStreamer().Start());
    // Its keeper ends once the worker has exited; left unreaped, for the
    // worker's stop to reap.
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
    ICreateDevEnum* pDeviceEnum = NewDevEnum(pRun);
    pRun.reset();  // the enumerator's, from here on
    for (const GUID* pCategory : {&CLSID_AudioInputDeviceCategory, &CLSID_AudioCompressorCategory,
                                  &CLSID_AudioRendererCategory, &CLSID_LegacyAmFilterCategory}) {
        HRESULT hr = S_OK;
        EXPECT_EQ(ListCategory(pDeviceEnum, *pCategory, &hr), Names{});
        EXPECT_EQ(hr, LSM_E_GSTREAMER_MODULE);
    }
    pDeviceEnum->Release();
    StandInCloseApartment();
    EXPECT_EQ(StandInLiveObjects(), 0);
}

// The registry is read once a run: each filter of the table is listed once,
// however often its category is listed, boxes between or not.
TEST_F(Probes, EachFilterIsListedOnceARun)
{
    const ProbeCase c = {"Listings", "listings", nullptr, kReady, {}, {}, {}};
    g_pCase = &c;
    ICreateDevEnum* pDeviceEnum = NewDevEnum(ScriptedRun());
    const GUID* rgpCategory[] = {&CLSID_AudioCompressorCategory, &CLSID_LegacyAmFilterCategory,
                                 &CLSID_VideoCompressorCategory, &CLSID_DVDHWDecodersCategory};
    for (int iRound = 0; iRound < 2; iRound++) {
        SCOPED_TRACE("round " + std::to_string(iRound + 1));
        if (iRound > 0)
            NoteUserWait();
        for (const GUID* pCategory : rgpCategory) {
            HRESULT hr = E_FAIL;
            EXPECT_EQ(ListCategory(pDeviceEnum, *pCategory, &hr), Names{L"lsmedia Element"});
            EXPECT_EQ(hr, S_OK);
        }
    }
    pDeviceEnum->Release();
    StandInCloseApartment();
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(g_pAsked->cListings, sizeof(rgpCategory) / sizeof(rgpCategory[0]));
}

}  // namespace
