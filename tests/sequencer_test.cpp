// The MIDI renderers' source: the sequencer listed by a worker of its own,
// with the real libasound and a hook of its configuration (a library of the
// test's own that ~/.asoundrc has it load), and against workers of the
// test's own that answer as each case chooses.
// SPDX-License-Identifier: MIT
#include "listing.h"
#include "process.h"
#include "base/userwait.h"
#include "base/worker.h"
#include "com/comobject.h"
#include "com/status.h"
#include "devenum/sources/alsa/main_process/midi.h"
#include "devenum/sources/alsa/protocol.h"
#include "devenum/sources/source.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::wstring>;

// The MIDI row alone: no other source starts a worker.
const CategorySource kMidiRow[] = {{&CLSID_MidiRendererCategory, &kAlsaMidiSource, nullptr}};

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_setup = RunOfTable(kMidiRow);
        // Something is there where the sequencer would be; what opens it
        // finds no sequencer, as the machines of the tests have none.
        StandInSetSequencerDevice("/dev/null");
    }
    void TearDown() override
    {
        StandInSetSequencerDevice(nullptr);
        StandInCloseApartment();
        EXPECT_EQ(StandInLiveObjects(), 0);
    }

    // The run of each enumerator: the MIDI row alone, and the sequencer
    // workers' code that the test chooses.
    RunSetup m_setup;
};

//
// The real worker, libasound and a library that its configuration loads.
//

struct HookCase {
    const char* szName;
    const char* szDo;  // LSMEDIA_TEST_HOOK_DO
};

void PrintTo(const HookCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class SequencerHook : public Sequencer, public ::testing::WithParamInterface<HookCase> {};

// Standard output of the test's process, into a file, while `fn` runs.
template <class Fn>
std::string StandardOutputOf(const std::string& path, Fn fn)
{
    fflush(stdout);
    int fdSaved = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    fn();
    fflush(stdout);
    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library of the hook runs in the worker alone, however it behaves: it
// never reaches the main process's output, and a worker that it crashes,
// ends or hangs costs the category its box, as a sequencer that cannot be
// opened does. Nothing it ran in is left.
TEST_P(SequencerHook, RunsOnlyInTheWorkerAndCostsTheCategoryItsBoxAtMost)
{
    TempFolder home("seqhook");
    {
        std::ofstream rc(home.Dir() + "/.asoundrc");
        rc << "hook_func.lsmedia_test { lib \"" ALSA_HOOK
              "\" func \"lsmedia_test_hook\" }\n"
              "@hooks [ { func lsmedia_test } ]\n";
    }
    std::string log = home.Dir() + "/pids";
    const char* szHome = getenv("HOME");
    std::string savedHome = szHome != nullptr ? szHome : "";
    setenv("HOME", home.Dir().c_str(), 1);
    setenv("LSMEDIA_TEST_HOOK_LOG", log.c_str(), 1);
    setenv("LSMEDIA_TEST_HOOK_DO", GetParam().szDo, 1);
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("XDG_CONFIG_HOME");
    HRESULT hr = S_OK;
    Names names;
    std::string out = StandardOutputOf(home.Dir() + "/stdout", [&] {
        ICreateDevEnum* pDeviceEnum = NewDevEnum(m_setup);
        names = ListCategory(pDeviceEnum, CLSID_MidiRendererCategory, &hr);
        pDeviceEnum->Release();
    });
    unsetenv("LSMEDIA_TEST_HOOK_DO");
    unsetenv("LSMEDIA_TEST_HOOK_LOG");
    if (szHome != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(out, "");
    EXPECT_EQ(hr, LSM_E_SOURCE_FAILED);
    EXPECT_TRUE(names.empty());
    std::ifstream in(log);
    std::vector<pid_t> pids;
    for (long n; in >> n;)
        pids.push_back(static_cast<pid_t>(n));
    ASSERT_EQ(pids.size(), 1u) << "the hook's library loaded once";
    EXPECT_NE(pids[0], getpid());
    EXPECT_EQ(kill(pids[0], 0), -1) << "its process is left";
    EXPECT_EQ(errno, ESRCH);
}

const HookCase kHookCases[] = {
    {"Writes", ""},
    {"Crashes", "crash"},
    {"Exits", "exit"},
    {"Hangs", "hang"},
};
INSTANTIATE_TEST_SUITE_P(Library, SequencerHook, ::testing::ValuesIn(kHookCases),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                             return std::string(info.param.szName);
                         });

//
// Workers of the test's own.
//

// How many workers have started, in memory shared with them.
unsigned* g_pcStarted = nullptr;
const Message* g_pAnswer = nullptr;

const Message kCrash = {"(crash)"};
const Message kHang = {"(hang)"};
const Message kSilent = {"(silent)"};

void ServeAnswer(int fd)
{
    unsigned nWorker = __atomic_add_fetch(g_pcStarted, 1, __ATOMIC_SEQ_CST);
    if (*g_pAnswer == kCrash)
        raise(SIGKILL);
    if (*g_pAnswer == kHang) {
        while (true)
            pause();
    }
    if (*g_pAnswer == kSilent)
        return;
    Message answer = *g_pAnswer;
    // Each port named after its worker: which worker's answer was taken.
    for (size_t i = 2; i < answer.size() && answer[0] == kSeqListed; i++)
        answer[i] += " " + std::to_string(nWorker);
    WriteMessage(fd, answer);
}

struct AnswerCase {
    const char* szName;
    Message answer;
    HRESULT hr;
    Names names;
};

void PrintTo(const AnswerCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// Against workers of the test's own, which count their starts in
// g_pcStarted (shared, since each is a process of its own) and answer
// `answer`.
class ScriptedSequencer : public Sequencer {
protected:
    void SetUp() override
    {
        Sequencer::SetUp();
        void* pShared = mmap(nullptr, sizeof(unsigned), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pShared, MAP_FAILED);
        g_pcStarted = static_cast<unsigned*>(pShared);
        *g_pcStarted = 0;
    }
    void TearDown() override
    {
        Sequencer::TearDown();
        munmap(g_pcStarted, sizeof(unsigned));
        g_pcStarted = nullptr;
    }
    void Answer(const Message& answer)
    {
        g_pAnswer = &answer;
        m_setup.pfnSequencer = ServeAnswer;
    }
};

class SequencerAnswer : public ScriptedSequencer, public ::testing::WithParamInterface<AnswerCase> {
protected:
    void SetUp() override
    {
        ScriptedSequencer::SetUp();
        Answer(GetParam().answer);
    }
};

// Whatever the worker says or does, the category has its ports, in the
// worker's order and under the names' rules, or its box.
TEST_P(SequencerAnswer, IsTheCategorysPortsOrItsBox)
{
    ICreateDevEnum* pDeviceEnum = NewDevEnum(m_setup);
    HRESULT hr = S_OK;
    EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_MidiRendererCategory, &hr), GetParam().names);
    EXPECT_EQ(hr, GetParam().hr);
    pDeviceEnum->Release();
    EXPECT_EQ(*g_pcStarted, 1u) << "the worker started with the enumerator answers";
}

const AnswerCase kAnswerCases[] = {
    {"PortsInTheWorkersOrder",
     EncodePorts(
         {PortsListed::Outcome::Listed, {"Midi Through Port-0", "Synth \x1b[2J", "Caf\xC3\xA9"}}),
     S_OK,
     {L"Midi Through Port-0 1", L"Synth \xFFFD[2J 1", L"Caf\u00E9 1"}},
    {"NoPortIsAnEmptyCategory", EncodePorts({PortsListed::Outcome::Listed, {}}), S_FALSE, {}},
    {"ASequencerThatCannotBeAsked",
     EncodePorts({PortsListed::Outcome::Failed, {}}),
     LSM_E_SOURCE_FAILED,
     {}},
    {"AWorkerOutOfMemory", EncodePorts({PortsListed::Outcome::OutOfMemory, {}}), E_OUTOFMEMORY, {}},
    {"AnotherVersion", {kSeqListed, "0", "Misread Port"}, LSM_E_SOURCE_FAILED, {}},
    {"NoAnswer", {"ports", "Misread Port"}, LSM_E_SOURCE_FAILED, {}},
    {"AWorkerThatCrashes", kCrash, LSM_E_SOURCE_FAILED, {}},
    {"AWorkerThatEndsWithoutAWord", kSilent, LSM_E_SOURCE_FAILED, {}},
    {"AWorkerThatHangs", kHang, LSM_E_SOURCE_FAILED, {}},
};
INSTANTIATE_TEST_SUITE_P(Worker, SequencerAnswer, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             return std::string(info.param.szName);
                         });

// A box held the run between the enumerator's start and the category: the
// ports are asked again, of a fresh worker, and its answer alone is listed.
TEST_F(ScriptedSequencer, AfterABoxTheSequencerIsAskedAgain)
{
    const Message answer = EncodePorts({PortsListed::Outcome::Listed, {"Port"}});
    Answer(answer);
    ICreateDevEnum* pDeviceEnum = NewDevEnum(m_setup);
    // The first worker has answered (it is not stopped before it runs).
    while (__atomic_load_n(g_pcStarted, __ATOMIC_SEQ_CST) == 0)
        usleep(1000);
    NoteUserWait();
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_MidiRendererCategory, &hr), Names{L"Port 2"});
    EXPECT_EQ(hr, S_OK);
    NoteUserWait();
    EXPECT_EQ(ListCategory(pDeviceEnum, CLSID_MidiRendererCategory, &hr), Names{L"Port 3"});
    pDeviceEnum->Release();
}

// Without a sequencer no worker starts, and nothing is registered.
TEST_F(ScriptedSequencer, WithoutASequencerNoWorkerStarts)
{
    const Message answer = EncodePorts({PortsListed::Outcome::Listed, {"Port"}});
    Answer(answer);
    StandInSetSequencerDevice("/nonexistent/lsmedia/seq");
    ICreateDevEnum* pDeviceEnum = NewDevEnum(m_setup);
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(ListCategory(pDeviceEnum, CLSID_MidiRendererCategory, &hr).empty());
    EXPECT_EQ(hr, S_FALSE);
    pDeviceEnum->Release();
    EXPECT_EQ(*g_pcStarted, 0u);
}

}  // namespace
