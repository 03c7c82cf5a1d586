// The program's behaviour on a scripted platform: what reaches standard
// output, which boxes are shown, and in which order the platform is called.
// SPDX-License-Identifier: MIT
#include "fakeplatform.h"

#include <gtest/gtest.h>

#include <algorithm>

// Runs the program's entry point in this process, on a fake platform that a script controls, and
// compares the record of what happened with exact lines. RunProgram starts the fake with a script
// and calls the entry; the tests then read either the screen, which holds output lines and boxes
// in order, or the transcript, which also holds the platform calls and releases. The helpers build
// scripts and expected lines. The record belongs to the fake and not to a test, so it must be read
// or copied after one run and before the next.
int LsmediaMain(int argc, char* argv[]);

namespace {

using Lines = std::vector<std::string>;

// The fake marks a line on standard output with "out: " and a message box with "box: ". The
// constants are whole entries, since the tests compare entries for equality.
const std::string kComOk = "out: COM Initialisation successful";
const std::string kEnumOk = "out: System Device Enumeration Initialisation successful";
// What a category with nothing in it shows: its status is S_FALSE, which is 1, and the program's
// format 0x%2x pads it to two places with a space, hence "0x 1".
const std::string kBoxFalse = "box: Unknown Error: 0x 1 | Error! | 0x10 | NULL";

// Title, flags and owner are the same for each box the program shows, so a case varies the text
// alone.
std::string Box(const std::string& text)
{
    return "box: " + text + " | Error! | 0x10 | NULL";
}

// The arguments are taken by value because the call extends them. The capture object must live
// until the program returns, so that all of its output is recorded.
int RunProgram(const FakeScript& script, std::vector<const char*> args = {"lsmedia"})
{
    FakeStart(script);
    FakeStdout capture;
    // A C program may rely on argv[argc] being null, so a null is appended and left out of the
    // count: {"lsmedia"} becomes two pointers and an argc of 1.
    args.push_back(nullptr);
    return LsmediaMain(static_cast<int>(args.size() - 1), const_cast<char**>(args.data()));
}

// A script in which every category holds one named device.
FakeScript EveryCategoryNamed()
{
    // Matched by index to kFakeCategoryOrder, so the two must stay in step: index 0 is the audio
    // input, which gets "Mic", and index 6 the MIDI renderer, which gets "Synth".
    static const wchar_t* const kNames[10] = {
        L"Mic",   L"MP3 Encoder", L"Speakers", L"Deck Control",  L"Colour Converter",
        L"Tuner", L"Synth",       L"Webcam",   L"H.264 Encoder", L"MPEG-2 Decoder",
    };
    FakeScript script;
    for (int i = 0; i < 10; i++)
        script.categories[kFakeCategoryOrder[i]] = {S_OK, {Named(kNames[i])}};
    return script;
}

// The name also becomes the generated test's name, so GoogleTest requires it to be unique and made
// of letters and digits.
struct ScreenCase {
    const char* szName;
    FakeScript script;
    Lines screen;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing case
// would be shown as raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.szName;
}

class ProgramScreen : public ::testing::TestWithParam<ScreenCase> {};

// The exit status is 0 in each case, those whose startup fails included: failures are reported in
// boxes, not to the caller.
TEST_P(ProgramScreen, ShowsTheseLinesAndBoxesInOrder)
{
    const ScreenCase& c = GetParam();
    EXPECT_EQ(RunProgram(c.script), 0);
    EXPECT_EQ(FakeScreen(), c.screen);
    // Ownership is checked in both directions: nothing is left alive at the end, and nothing is
    // released more often than it was held.
    EXPECT_EQ(FakeLiveObjects(), 0);
    EXPECT_EQ(FakeLiveStrings(), 0);
    EXPECT_EQ(FakeExtraReleases(), 0);
}

// Takes and returns the script by value, so calls can be nested to fill several categories.
// Categories that are not set stay empty and show kBoxFalse.
FakeScript WithCategory(const char* szName, FakeCategory category, FakeScript script = {})
{
    script.categories[szName] = std::move(category);
    return script;
}

// Joins the parts in order, which lets a case write a run of equal boxes as Lines(n, kBoxFalse).
Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Gives texts to two statuses only; another failure, such as REGDB_E_CLASSNOTREG, therefore takes
// the program's "Unknown Error" form. Passing S_FALSE and S_OK makes a startup that succeeds.
FakeScript StartupFails(HRESULT hrCoInit, HRESULT hrCreate)
{
    FakeScript script;
    script.hrCoInit = hrCoInit;
    script.hrCreateInstance = hrCreate;
    script.errorTexts[CO_E_NOTINITIALIZED] = L"CoInitialize has not been called.";
    script.errorTexts[RPC_E_CHANGED_MODE] = L"Cannot change thread mode after it is set.";
    return script;
}

// An empty category gives one box and a category with devices gives none of its own, so the counts
// around it tell its place: LegacyAmFilter is fifth, with four boxes before and five after. A
// device that fails shows a box and the list goes on, while a failing Next ends its list without
// one. The UTF-8 literal is split before "coute" because a hex escape would take the "c" as a
// further digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramScreen,
    ::testing::Values(
        ScreenCase{"BothStartupStepsFail",
                   StartupFails(RPC_E_CHANGED_MODE, CO_E_NOTINITIALIZED),
                   {Box("Cannot change thread mode after it is set."),
                    Box("CoInitialize has not been called.")}},
        ScreenCase{"CreationFails",
                   StartupFails(S_OK, REGDB_E_CLASSNOTREG),
                   {kComOk, Box("Unknown Error: 0x80040154")}},
        ScreenCase{"ApartmentAlreadyOpenCountsAsSuccess", StartupFails(S_FALSE, S_OK),
                   Concat({{kComOk, kEnumOk}, Lines(10, kBoxFalse)})},
        ScreenCase{"NothingRegisteredAnywhere", FakeScript{},
                   Concat({{kComOk, kEnumOk}, Lines(10, kBoxFalse)})},
        ScreenCase{
            "ThreeDevicesInOrder",
            WithCategory("AudioInput",
                         {S_OK, {Named(L"Microphone"), Named(L"Line In"), Named(L"Stereo Mix")}}),
            Concat({{kComOk, kEnumOk, "out: Microphone", "out: Line In", "out: Stereo Mix"},
                    Lines(9, kBoxFalse)})},
        ScreenCase{
            "UnreadableNameBetweenTwo",
            WithCategory("LegacyAmFilter",
                         {S_OK,
                          {Named(L"First"), Unreadable(HRESULT_FILE_NOT_FOUND), Named(L"Third")}}),
            Concat({{kComOk, kEnumOk},
                    Lines(4, kBoxFalse),
                    {"out: First", Box("Unknown Error: 0x80070002"), "out: Third"},
                    Lines(5, kBoxFalse)})},
        ScreenCase{
            "BindFailsBetweenTwo",
            WithCategory("AudioRenderer",
                         {S_OK, {Named(L"Speakers"), Unbindable(E_FAIL), Named(L"Headphones")}}),
            Concat({{kComOk, kEnumOk},
                    Lines(2, kBoxFalse),
                    {"out: Speakers", Box("Unknown Error: 0x80004005"), "out: Headphones"},
                    Lines(7, kBoxFalse)})},
        ScreenCase{
            "NextFailsMidListQuietly",
            WithCategory("VideoInput", {S_OK, {Named(L"Camera")}, E_FAIL}),
            Concat({{kComOk, kEnumOk}, Lines(7, kBoxFalse), {"out: Camera"}, Lines(2, kBoxFalse)})},
        ScreenCase{"EnumeratorCreationFails", WithCategory("Transmit", {E_OUTOFMEMORY, {}}),
                   Concat({{kComOk, kEnumOk},
                           Lines(5, kBoxFalse),
                           {Box("Unknown Error: 0x8007000e")},
                           Lines(4, kBoxFalse)})},
        ScreenCase{
            "NamesPrintedExactly",
            WithCategory("MidiRenderer",
                         {S_OK,
                          {Named(L"Microsoft GS Wavetable Synth (2) 44.1 kHz"),
                           Named(L"Caf\u00e9 \u00e9coute \u2013 \u65e5\u672c\u8a9e \U0001F3B9")}}),
            Concat({{kComOk, kEnumOk},
                    Lines(6, kBoxFalse),
                    {"out: Microsoft GS Wavetable Synth (2) 44.1 kHz",
                     "out: Caf\xC3\xA9 \xC3\xA9"
                     "coute \xE2\x80\x93 "
                     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xB9"},
                    Lines(3, kBoxFalse)})},
        ScreenCase{
            "NameThatIsNotAStringPrintsNothing",
            WithCategory("VideoCompressor",
                         {S_OK, {Named(L"Before"), NotAString(), NullName(), Named(L"After")}}),
            Concat({{kComOk, kEnumOk},
                    Lines(8, kBoxFalse),
                    {"out: Before", "out: After"},
                    Lines(1, kBoxFalse)})}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return info.param.szName; });

// One category fails to open and another ends its list with an error, to show that neither stops
// the walk to the categories after it.
TEST(Program, WalksTheTenCategoriesInTableOrder)
{
    FakeScript script = EveryCategoryNamed();
    script.categories["DeviceControl"].hrCreate = E_FAIL;
    script.categories["MidiRenderer"].hrEnd = E_FAIL;
    RunProgram(script);
    Lines walked;
    for (const std::string& entry : FakeTranscript()) {
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        if (entry.rfind("CreateClassEnumerator(", 0) == 0)
            walked.push_back(entry);
    }
    Lines expected;
    for (const char* szName : kFakeCategoryOrder)
        expected.push_back(std::string("CreateClassEnumerator(") + szName + ", 0)");
    EXPECT_EQ(walked, expected);
}

// The position of `entry` in `t`, and that it is there exactly once.
size_t OnlyPosition(const Lines& t, const std::string& entry)
{
    // This expectation does not stop the test; for an entry that is absent the function returns
    // t.size().
    EXPECT_EQ(std::count(t.begin(), t.end(), entry), 1) << entry;
    return size_t(std::find(t.begin(), t.end(), entry) - t.begin());
}

// Uses one readable device and one unreadable, so that the success path and the failure path are
// both checked for order and release.
TEST(Program, CallsThePlatformInThisOrderAndReleasesInnermostFirst)
{
    FakeScript script;
    script.categories["AudioInput"] = {S_OK, {Named(L"Mic"), Unreadable(E_FAIL)}};
    RunProgram(script);
    const Lines& t = FakeTranscript();
    // Up to the second category, everything the program asked for.
    auto itEnd = std::find(t.begin(), t.end(), "CreateClassEnumerator(AudioCompressor, 0)");
    // Releases are looked up in this slice, so the first category's enumerator must be given back
    // before the second category is opened.
    Lines head(t.begin(), itEnd);
    // The calls that make and use things, in this order; when each thing is
    // given back is checked below.
    Lines calls;
    for (const std::string& entry : head) {
        if (entry.rfind("Release(", 0) != 0 && entry != "VariantClear")
            calls.push_back(entry);
    }
    // E_FAIL has no text in this script, so the lookup is followed by the formatter. Monikers are
    // fetched one at a time: two calls give the devices and the third finds the end.
    Lines expected = {
        "CoInitializeEx(NULL, 2)",
        kComOk,
        "flush",
        "CoCreateInstance(SystemDeviceEnum, NULL, 1, ICreateDevEnum)",
        kEnumOk,
        "flush",
        "CreateClassEnumerator(AudioInput, 0)",
        "Next(1)",
        "BindToStorage(NULL, NULL, IPropertyBag)",
        "VariantInit",
        "Read(FriendlyName, NULL)",
        "out: Mic",
        "flush",
        "Next(1)",
        "BindToStorage(NULL, NULL, IPropertyBag)",
        "VariantInit",
        "Read(FriendlyName, NULL)",
        "AMGetErrorTextW(0x80004005, 160)",
        "StringCchPrintfW(160, \"Unknown Error: 0x%2x\")",
        Box("Unknown Error: 0x80004005"),
        "Next(1)",
    };
    EXPECT_EQ(calls, expected);

    // Each device's: the variant cleared once its name is written or its
    // failure shown; every reference given back exactly once, once it is no
    // longer used, the innermost first; all of it before the next device.
    std::vector<size_t> nexts, reads, clears;
    // These positions bracket the devices: what is done for device n lies between nexts[n] and
    // nexts[n + 1].
    for (size_t i = 0; i < head.size(); i++) {
        if (head[i] == "Next(1)")
            nexts.push_back(i);
        if (head[i] == "Read(FriendlyName, NULL)")
            reads.push_back(i);
        if (head[i] == "VariantClear")
            clears.push_back(i);
    }
    // The checks below index these lists, so a wrong count has to stop the test here.
    ASSERT_EQ(nexts.size(), 3u);
    ASSERT_EQ(reads.size(), 2u);
    ASSERT_EQ(clears.size(), 2u);
    // The name written and flushed, the failure shown.
    const size_t rgiShown[] = {OnlyPosition(head, "out: Mic") + 1,
                               OnlyPosition(head, Box("Unknown Error: 0x80004005"))};
    EXPECT_EQ(head[rgiShown[0]], "flush");
    // The bag may go before or after the variant is cleared, so those two are not compared; both
    // must be done before the next fetch.
    for (size_t n = 0; n < 2; n++) {
        SCOPED_TRACE("device " + std::to_string(n + 1));
        std::string device = "AudioInput#" + std::to_string(n + 1);
        size_t iBag = OnlyPosition(head, "Release(bag " + device + ")");
        size_t iMoniker = OnlyPosition(head, "Release(moniker " + device + ")");
        EXPECT_LT(rgiShown[n], clears[n]);
        EXPECT_LT(reads[n], iBag);
        EXPECT_LT(iBag, iMoniker);
        EXPECT_LT(clears[n], nexts[n + 1]);
        EXPECT_LT(iMoniker, nexts[n + 1]);
    }
    // The enumerator is in use until the last Next has returned. The device enumerator outlives
    // all categories, so it is looked for in the whole transcript.
    EXPECT_GT(OnlyPosition(head, "Release(enum AudioInput)"), nexts[2]);
    EXPECT_EQ(t.back(), "Release(devenum)");
    EXPECT_EQ(std::count(t.begin(), t.end(), "Release(devenum)"), 1);
    EXPECT_EQ(FakeLiveObjects(), 0);
}

// A failed creation yields no object, so there is nothing to call and nothing to give back.
TEST(Program, ReleasesNothingWhenTheEnumeratorIsNotCreated)
{
    RunProgram(StartupFails(S_OK, E_FAIL));
    for (const std::string& entry : FakeTranscript()) {
        EXPECT_EQ(entry.rfind("Release", 0), std::string::npos) << entry;
        EXPECT_EQ(entry.rfind("CreateClassEnumerator", 0), std::string::npos) << entry;
    }
}

TEST(Program, ArgumentsChangeNothing)
{
    FakeScript script = EveryCategoryNamed();
    RunProgram(script);
    // A copy, because the second run replaces the record.
    Lines plain = FakeTranscript();
    RunProgram(script, {"lsmedia", "--help", "-v", "/?", "AudioInput"});
    EXPECT_EQ(FakeTranscript(), plain);
}

// When the status has a text, one lookup and one box are enough: an entry of the formatter here
// would mean that the fallback ran as well.
TEST(ReportError, KnownStatusShowsItsText)
{
    FakeScript script = StartupFails(S_OK, CO_E_NOTINITIALIZED);
    RunProgram(script);
    Lines expected = {"AMGetErrorTextW(0x800401f0, 160)", Box("CoInitialize has not been called.")};
    Lines boxCalls;
    for (const std::string& entry : FakeTranscript()) {
        if (entry.rfind("AMGetErrorTextW", 0) == 0 || entry.rfind("box: ", 0) == 0 ||
            entry.rfind("StringCchPrintfW", 0) == 0)
            boxCalls.push_back(entry);
    }
    EXPECT_EQ(boxCalls, expected);
}

// The capacity of 160 includes the terminator, so 159 characters fit. The scripted text has 163,
// and the box must hold the 159 without any of "TAIL".
TEST(ReportError, TextOfTheFullCapacityIsShownWhole)
{
    FakeScript script = StartupFails(S_OK, E_FAIL);
    std::wstring longText(159, L'x');
    script.errorTexts[E_FAIL] = longText + L"TAIL";
    RunProgram(script);
    EXPECT_EQ(FakeScreen(), (Lines{kComOk, Box(std::string(159, 'x'))}));
}

}  // namespace
