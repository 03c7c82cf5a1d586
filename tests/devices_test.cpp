// The real device sources: a PulseAudio server of the test's own, element
// factories registered by the test, and the MIDI port selection.
// SPDX-License-Identifier: MIT
#include "listing.h"
#include "process.h"
#include "base/userwait.h"
#include "base/worker.h"
#include "com/comobject.h"
#include "devenum/names.h"
#include "pipewire.h"
#include "pulse.h"
#include "relay.h"
#include "devenum/sources/alsa/main_process/midi.h"
#include "devenum/sources/alsa/worker/ports.h"
#include "devenum/sources/gstreamer/main_process/gstworker.h"
#include "devenum/sources/gstreamer/providers.h"
#include "devenum/sources/gstreamer/worker/module/gstreamer.h"
#include "devenum/sources/source.h"
#include "com/status.h"

#include <alsa/asoundlib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace {

using Names = std::vector<std::wstring>;

class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pDeviceEnum = NewDevEnum(RunSetup());  // nothing of an earlier test's probes kept
        StandInUserWaited();                     // as at the start of a run: nothing probed yet
    }
    void TearDown() override
    {
        m_pDeviceEnum->Release();
        StandInCloseApartment();
        EXPECT_EQ(StandInLiveObjects(), 0);
    }

    // Puts the enumerator of a fresh run made from `setup` in place of the
    // test's.
    void NewRun(const RunSetup& setup = RunSetup())
    {
        m_pDeviceEnum->Release();
        m_pDeviceEnum = NewDevEnum(setup);
    }
    // The same, with `rows` for the providers' table.
    template <size_t N>
    void NewRunWithTheRows(const ProviderRow (&rows)[N])
    {
        RunSetup setup;
        setup.providers = ProviderTable{rows, N};
        NewRun(setup);
    }

    Names List(REFGUID category, HRESULT* phr = nullptr)
    {
        HRESULT hr;
        Names names = ListCategory(m_pDeviceEnum, category, &hr);
        if (phr != nullptr)
            *phr = hr;
        return names;
    }

    ICreateDevEnum* m_pDeviceEnum = nullptr;
};

// What the device monitor itself reports for a class, made safe the same way.
// It runs in a process of its own, as the stand-in's providers do: a provider
// used in the test's process would be the one that a later worker inherits.
void ServeMonitor(int fd)
{
    Message request;
    if (!ReadMessage(fd, request) || request.size() != 1 || FAILED(EnsureGStreamer()))
        return;
    GstDeviceMonitor* pMonitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(pMonitor, request[0].c_str(), nullptr);
    Message names;
    GList* pDevices = gst_device_monitor_get_devices(pMonitor);
    for (GList* p = pDevices; p != nullptr; p = p->next) {
        gchar* szName = gst_device_get_display_name(GST_DEVICE(p->data));
        names.push_back(szName);
        g_free(szName);
    }
    g_list_free_full(pDevices, gst_object_unref);
    gst_object_unref(pMonitor);
    WriteMessage(fd, names);
}

Names Wide(const std::vector<std::string>& names)
{
    Names wide;
    for (const std::string& name : names)
        wide.push_back(WideNameFromUtf8(name));
    return wide;
}

Names MonitorNames(const char* szClass)
{
    Worker monitor(ServeMonitor);
    Message names;
    EXPECT_TRUE(monitor.Start() && monitor.Send({szClass}));
    EXPECT_EQ(monitor.Receive(names, MonotonicSeconds() + 30), Worker::Result::Received);
    return Wide(names);
}

Names Sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Devices, SoundServerSinksAndSourcesByTheirDescriptions)
{
    PulseServer server;
    ASSERT_TRUE(server.Running());
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    ASSERT_TRUE(server.AddNullSink("studio", "Studio Monitors (2) 44100"));
    ASSERT_TRUE(server.AddNullSink("cafe", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x99\xAA"));
    ASSERT_TRUE(server.AddNullSink("bell",
                                   "Bell\x07"
                                   "Sink"));
    ASSERT_TRUE(server.AddNullSource("mic", "USB Mic (Rear) 3"));
    ASSERT_TRUE(server.AddNullSource("esc", "Esc\x1b[2J Source"));

    HRESULT hr;
    Names renderers = List(CLSID_AudioRendererCategory, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Sorted(renderers), Sorted({L"Studio Monitors (2) 44100",
                                         L"Caf\u00e9 \u65e5\u672c \u266a", L"Bell\uFFFDSink"}));
    EXPECT_EQ(Sorted(renderers), Sorted(MonitorNames("Audio/Sink")));

    Names inputs = List(CLSID_AudioInputDeviceCategory, &hr);
    EXPECT_EQ(hr, S_OK);
    // Each sink's monitor is a source too.
    EXPECT_EQ(Sorted(inputs),
              Sorted({L"USB Mic (Rear) 3", L"Esc\uFFFD[2J Source",
                      L"Monitor of Studio Monitors (2) 44100",
                      L"Monitor of Caf\u00e9 \u65e5\u672c \u266a", L"Monitor of Bell\uFFFDSink"}));
    EXPECT_EQ(Sorted(inputs), Sorted(MonitorNames("Audio/Source")));

    // One probe serves the categories until the user next waits on a box;
    // after that, a sink added meanwhile shows up.
    ASSERT_TRUE(server.AddNullSink("late", "Plugged In Later"));
    EXPECT_EQ(List(CLSID_AudioRendererCategory), renderers);
    StandInUserWaited();
    Names later = List(CLSID_AudioRendererCategory, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(later.size(), 4u);
    EXPECT_NE(std::find(later.begin(), later.end(), L"Plugged In Later"), later.end());
}

// The sound stacks that Linux desktops run, each with devices of its own.
class SoundStack {
public:
    virtual ~SoundStack() = default;
    virtual bool Running() const = 0;
    virtual void Use() const = 0;
};

class PulseStack : public SoundStack {
public:
    bool Running() const override { return server.Running(); }
    void Use() const override
    {
        setenv("PULSE_SERVER", server.Address().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", server.Dir().c_str(), 1);  // no PipeWire there
    }
    PulseServer server;
};

class PipeWireOnly : public SoundStack {
public:
    explicit PipeWireOnly(bool fPulse) : stack(fPulse) {}
    bool Running() const override { return stack.Running(); }
    void Use() const override { stack.Use(); }
    PipeWireStack stack;
};

// A PipeWire of the user's own, and PulseAudio's clients sent to another
// PipeWire's pipewire-pulse (network audio, a second seat): the two count
// their serials apart.
class TwoPipeWires : public SoundStack {
public:
    TwoPipeWires() : local(false), remote(true) {}
    bool Running() const override { return local.Running() && remote.Running(); }
    void Use() const override
    {
        local.Use();
        setenv("PULSE_SERVER", remote.PulseAddress().c_str(), 1);
    }
    PipeWireStack local;
    PipeWireStack remote;
};

// The same through a relay that holds each connection's first answer back,
// as a server does that is slow to greet its clients (a thousand nodes to
// mirror, a busy machine): later than a moment, within a provider's time.
class SlowSecondPipeWire : public TwoPipeWires {
public:
    explicit SlowSecondPipeWire(double cSecondsHeld)
        : relay(remote.PulseAddress().substr(5), cSecondsHeld)
    {
    }
    bool Running() const override { return TwoPipeWires::Running() && relay.Running(); }
    void Use() const override
    {
        TwoPipeWires::Use();
        setenv("PULSE_SERVER", ("unix:" + relay.Path()).c_str(), 1);
    }
    SocketRelay relay;
};

// pipewire-pulse reached by another address than its own socket, or PipeWire
// named relative to the runtime folder, as PulseAudio's and PipeWire's
// clients take them: still the one server.
class PipeWireReachedAnotherWay : public SoundStack {
public:
    PipeWireReachedAnotherWay() : stack(true) {}
    bool Running() const override { return stack.Running() && !pulseServer.empty(); }
    void Use() const override
    {
        stack.Use();
        setenv("PULSE_SERVER", pulseServer.c_str(), 1);
        if (!pipeWireRemote.empty())
            setenv("PIPEWIRE_REMOTE", pipeWireRemote.c_str(), 1);
    }
    PipeWireStack stack;
    std::unique_ptr<SocketRelay> pRelay;
    std::string pulseServer;     // PULSE_SERVER
    std::string pipeWireRemote;  // PIPEWIRE_REMOTE, if set
};

// A PipeWire of the user's own, and a PulseAudio that only client.conf's
// default-server names (PULSE_SERVER unset): PulseAudio's clients reach that
// one, not the runtime folder's pipewire-pulse.
class PulseInClientConf : public SoundStack {
public:
    PulseInClientConf() : local(true) {}
    bool Running() const override { return local.Running() && other.Running(); }
    void Use() const override
    {
        local.Use();
        unsetenv("PULSE_SERVER");
        // libpulse's own place for it, whatever XDG_CONFIG_HOME says.
        std::string dir = std::string(getenv("HOME")) + "/.config";
        mkdir(dir.c_str(), 0700);
        dir += "/pulse";
        mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/client.conf") << "default-server = " << other.Address() << "\n";
    }
    PipeWireStack local;
    PulseServer other;
};

struct StackCase {
    const char* szName;
    std::function<std::unique_ptr<SoundStack>()> make;
    Names inputs;
    Names renderers;
    Names cameras;
};

// Devices made through pipewire-pulse and by PipeWire itself.
bool AddDesktopDevices(PipeWireStack& pw)
{
    return pw.AddPulseSink("pulsesink", "Pulse Sink (2) Caf\xC3\xA9\x07") &&
           pw.AddPulseSource("pulsesource", "Virtual Mic 3") &&
           pw.AddAudioSink("nativesink", "Native Sink") &&
           pw.AddVideoSource("camera", "Test Camera (USB)");
}

std::unique_ptr<SoundStack> PipeWireWithPulse(bool fCard)
{
    auto p = std::make_unique<PipeWireOnly>(true);
    PipeWireStack& pw = p->stack;
    if (!pw.Running() || !AddDesktopDevices(pw))
        return nullptr;
    // A node where a sound card's would be: PipeWire then hides the PulseAudio
    // provider itself.
    if (fCard &&
        !pw.AddAudioSink("card", "Card Speakers", "object.path=\"alsa:pcm:9:hw:9,0:playback\""))
        return nullptr;
    return p;
}

// A stack with AddDesktopDevices' devices, to be reached another way; null
// if it does not come up.
std::unique_ptr<PipeWireReachedAnotherWay> DesktopToReachAnotherWay()
{
    auto p = std::make_unique<PipeWireReachedAnotherWay>();
    if (!p->stack.Running() || !AddDesktopDevices(p->stack))
        return nullptr;
    return p;
}

// pipewire-pulse over TCP: `szHost` and what follows the port in PULSE_SERVER.
std::unique_ptr<SoundStack> PipeWireOverTcp(const char* szHost, const char* szAfter)
{
    auto p = DesktopToReachAnotherWay();
    if (p == nullptr)
        return nullptr;
    std::string address = p->stack.ListenOnTcp();
    if (address.empty())
        return nullptr;
    p->pulseServer = "tcp:" + std::string(szHost) + address.substr(address.rfind(':')) + szAfter;
    return p;
}

std::unique_ptr<SoundStack> PipeWireThroughARelay()
{
    auto p = DesktopToReachAnotherWay();
    if (p == nullptr)
        return nullptr;
    p->pRelay = std::make_unique<SocketRelay>(p->stack.PulseAddress().substr(5));
    if (!p->pRelay->Running())
        return nullptr;
    p->pulseServer = "unix:" + p->pRelay->Path();
    return p;
}

std::unique_ptr<SoundStack> PipeWireNamedRelatively()
{
    auto p = DesktopToReachAnotherWay();
    if (p == nullptr)
        return nullptr;
    p->pulseServer = p->stack.PulseAddress();
    p->pipeWireRemote = "pipewire-0";
    return p;
}

std::unique_ptr<SoundStack> SecondPulseInClientConf()
{
    auto p = std::make_unique<PulseInClientConf>();
    if (!p->Running() || !p->local.AddAudioSink("nativesink", "Native Sink") ||
        !p->local.AddVideoSource("camera", "Local Camera") ||
        !p->other.AddNullSink("speakers", "Other Speakers") ||
        !p->other.AddNullSource("mic", "Other Mic"))
        return nullptr;
    return p;
}

std::unique_ptr<SoundStack> PipeWireWithNamelessNodes()
{
    auto p = std::make_unique<PipeWireOnly>(true);
    PipeWireStack& pw = p->stack;
    if (!pw.Running() || !pw.AddAudioSink("emptydescription", "") ||
        !pw.AddBareAudioSink("nodescription") || !pw.AddAudioSink("nativesink", "Native Sink"))
        return nullptr;
    return p;
}

std::unique_ptr<SoundStack> PipeWireWithADuplexNode()
{
    auto p = std::make_unique<PipeWireOnly>(true);
    PipeWireStack& pw = p->stack;
    if (!pw.Running() || !pw.AddDuplex("headset", "Duplex Headset") ||
        !pw.AddAudioSink("nativesink", "Native Sink"))
        return nullptr;
    return p;
}

std::unique_ptr<SoundStack> SecondPipeWireThroughPulse()
{
    auto p = std::make_unique<TwoPipeWires>();
    if (!p->Running() || !p->local.AddAudioSink("localsink", "Local Sink") ||
        !p->local.AddVideoSource("camera", "Local Camera") ||
        !p->remote.AddPulseSink("remotesink", "Remote Sink") ||
        !p->remote.AddPulseSource("remotemic", "Remote Mic"))
        return nullptr;
    return p;
}

std::unique_ptr<SoundStack> SecondPipeWireThroughASlowRelay(double cSecondsHeld)
{
    auto p = std::make_unique<SlowSecondPipeWire>(cSecondsHeld);
    if (!p->Running() || !p->local.AddAudioSink("localsink", "Local Sink") ||
        !p->local.AddVideoSource("camera", "Local Camera") ||
        !p->remote.AddPulseSink("remotesink", "Remote Sink") ||
        !p->remote.AddPulseSource("remotemic", "Remote Mic"))
        return nullptr;
    return p;
}

std::unique_ptr<SoundStack> PipeWireWithoutPulse()
{
    auto p = std::make_unique<PipeWireOnly>(false);
    PipeWireStack& pw = p->stack;
    if (!pw.Running() || !pw.AddAudioSink("nativesink", "Native Sink") ||
        !pw.AddVideoSource("camera", "Test Camera (USB)"))
        return nullptr;
    return p;
}

std::unique_ptr<SoundStack> PulseAudio(bool fCard)
{
    auto p = std::make_unique<PulseStack>();
    PulseServer& pa = p->server;
    if (!pa.Running() || !pa.AddNullSink("speakers", "Speakers") ||
        !pa.AddNullSource("mic", "USB Mic"))
        return nullptr;
    // A source that says it is a sound card's: the PulseAudio provider then
    // hides ALSA's.
    if (fCard && !pa.AddCardSource("cardmic", "Card Mic", "mic"))
        return nullptr;
    return p;
}

TEST_F(Devices, EveryDeviceExactlyOnceInItsCategoryOnEachStack)
{
    const StackCase cases[] = {
        {"PipeWire with pipewire-pulse, virtual devices",
         [] { return PipeWireWithPulse(false); },
         {L"Virtual Mic 3"},
         {L"Pulse Sink (2) Caf\u00e9\uFFFD", L"Native Sink"},
         {L"Test Camera (USB)"}},
        {"PipeWire with pipewire-pulse and a sound card",
         [] { return PipeWireWithPulse(true); },
         {L"Virtual Mic 3"},
         {L"Pulse Sink (2) Caf\u00e9\uFFFD", L"Native Sink", L"Card Speakers"},
         {L"Test Camera (USB)"}},
        {"pipewire-pulse's TCP module through PULSE_SERVER=tcp:",
         [] { return PipeWireOverTcp("127.0.0.1", ""); },
         {L"Virtual Mic 3"},
         {L"Pulse Sink (2) Caf\u00e9\uFFFD", L"Native Sink"},
         {L"Test Camera (USB)"}},
        {"pipewire-pulse's TCP module by name, first of a list",
         [] { return PipeWireOverTcp("localhost", " unix:/nonexistent/lsmedia/native"); },
         {L"Virtual Mic 3"},
         {L"Pulse Sink (2) Caf\u00e9\uFFFD", L"Native Sink"},
         {L"Test Camera (USB)"}},
        {"pipewire-pulse's socket through a relay",
         PipeWireThroughARelay,
         {L"Virtual Mic 3"},
         {L"Pulse Sink (2) Caf\u00e9\uFFFD", L"Native Sink"},
         {L"Test Camera (USB)"}},
        {"PIPEWIRE_REMOTE=pipewire-0",
         PipeWireNamedRelatively,
         {L"Virtual Mic 3"},
         {L"Pulse Sink (2) Caf\u00e9\uFFFD", L"Native Sink"},
         {L"Test Camera (USB)"}},
        {"a second PulseAudio named only in client.conf",
         SecondPulseInClientConf,
         {L"Other Mic", L"Monitor of Other Speakers"},
         {L"Native Sink", L"Other Speakers"},
         {L"Local Camera"}},
        {"PipeWire nodes without a description",
         PipeWireWithNamelessNodes,
         {},
         {L"emptydescription", L"nodescription", L"Native Sink"},
         {}},
        {"PipeWire with a duplex node",
         PipeWireWithADuplexNode,
         {L"Duplex Headset"},
         {L"Duplex Headset", L"Native Sink"},
         {}},
        {"a second PipeWire reached through PULSE_SERVER",
         SecondPipeWireThroughPulse,
         {L"Remote Mic", L"Monitor of Remote Sink"},
         {L"Local Sink", L"Remote Sink"},
         {L"Local Camera"}},
        // Its serials are the first one's too: never compared.
        {"a second PipeWire whose pipewire-pulse answers 1.5 s late",
         [] { return SecondPipeWireThroughASlowRelay(1.5); },
         {L"Remote Mic", L"Monitor of Remote Sink"},
         {L"Local Sink", L"Remote Sink"},
         {L"Local Camera"}},
        {"a second PipeWire whose pipewire-pulse answers 3.5 s late",
         [] { return SecondPipeWireThroughASlowRelay(3.5); },
         {L"Remote Mic", L"Monitor of Remote Sink"},
         {L"Local Sink", L"Remote Sink"},
         {L"Local Camera"}},
        {"PipeWire without pipewire-pulse",
         PipeWireWithoutPulse,
         {},
         {L"Native Sink"},
         {L"Test Camera (USB)"}},
        {"PulseAudio with a sound card's source",
         [] { return PulseAudio(true); },
         {L"USB Mic", L"Card Mic", L"Monitor of Speakers"},
         {L"Speakers"},
         {}},
        {"PulseAudio alone",
         [] { return PulseAudio(false); },
         {L"USB Mic", L"Monitor of Speakers"},
         {L"Speakers"},
         {}},
    };
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.szName);
        std::unique_ptr<SoundStack> pStack = c.make();
        ASSERT_NE(pStack, nullptr) << "the stack did not come up";
        pStack->Use();
        StandInUserWaited();  // a new run: nothing probed yet
        // In the program's order: the first category asked is de-duplicated
        // like the others.
        HRESULT hr;
        Names inputs = List(CLSID_AudioInputDeviceCategory, &hr);
        EXPECT_EQ(hr, c.inputs.empty() ? S_FALSE : S_OK);
        EXPECT_EQ(Sorted(inputs), Sorted(c.inputs));
        EXPECT_EQ(Sorted(List(CLSID_AudioRendererCategory)), Sorted(c.renderers));
        EXPECT_EQ(Sorted(List(CLSID_VideoInputDeviceCategory)), Sorted(c.cameras));
        unsetenv("PIPEWIRE_REMOTE");
    }
    unsetenv("PULSE_SERVER");
}

// Each provider's devices in the order its server lists them (pactl's), on
// PulseAudio and on PipeWire.
TEST_F(Devices, FiveSinksInTheOrderOfTheirServer)
{
    const Names expected = {L"Sink 1", L"Sink 2", L"Sink 3", L"Sink 4", L"Sink 5"};
    {
        SCOPED_TRACE("PulseAudio");
        PulseStack pulse;
        ASSERT_TRUE(pulse.Running());
        for (int i = 1; i <= 5; i++) {
            ASSERT_TRUE(
                pulse.server.AddNullSink("sink" + std::to_string(i), "Sink " + std::to_string(i)));
        }
        pulse.Use();
        StandInUserWaited();
        EXPECT_EQ(Wide(PactlDescriptions({pulse.server.Env()}, "sinks")), expected);
        EXPECT_EQ(List(CLSID_AudioRendererCategory), expected);
    }
    {
        SCOPED_TRACE("PipeWire");
        PipeWireOnly pipeWire(true);
        ASSERT_TRUE(pipeWire.Running());
        for (int i = 1; i <= 5; i++) {
            ASSERT_TRUE(pipeWire.stack.AddAudioSink("sink" + std::to_string(i),
                                                    "Sink " + std::to_string(i)));
        }
        pipeWire.Use();
        StandInUserWaited();
        EXPECT_EQ(Wide(pipeWire.stack.PulseSinkDescriptions()), expected);
        EXPECT_EQ(List(CLSID_AudioRendererCategory), expected);
    }
    unsetenv("PULSE_SERVER");
}

TEST_F(Devices, AnEmptySoundServerHasNoRenderersOrInputs)
{
    PulseServer server;
    ASSERT_TRUE(server.Running());
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    for (const GUID* pCategory : {&CLSID_AudioRendererCategory, &CLSID_AudioInputDeviceCategory}) {
        HRESULT hr;
        EXPECT_TRUE(List(*pCategory, &hr).empty());
        EXPECT_EQ(hr, S_FALSE);
    }
}

// Elements registered by the test, with the metadata a real plugin gives.
struct TestElement {
    const char* szFeature;
    const char* szLongName;
    const char* szKlass;
    const char* szSinkCaps;
    guint uRank;
};

void InitTestElementClass(gpointer pClass, gpointer pData)
{
    const TestElement* pElement = static_cast<const TestElement*>(pData);
    GstElementClass* pElementClass = GST_ELEMENT_CLASS(pClass);
    gst_element_class_set_static_metadata(pElementClass, pElement->szLongName, pElement->szKlass,
                                          "Registered by the test", "lsmedia");
    GstCaps* pCaps = gst_caps_from_string(pElement->szSinkCaps);
    gst_element_class_add_pad_template(
        pElementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, pCaps));
    gst_caps_unref(pCaps);
}

void Register(const TestElement& element)
{
    std::string typeName = std::string("LsmTest_") + element.szFeature;
    if (g_type_from_name(typeName.c_str()) != 0)
        return;  // an earlier test of the process has it
    GTypeInfo info = {};
    info.class_size = sizeof(GstElementClass);
    info.class_init = InitTestElementClass;
    info.class_data = &element;
    info.instance_size = sizeof(GstElement);
    GType type = g_type_register_static(GST_TYPE_ELEMENT, typeName.c_str(), &info, GTypeFlags(0));
    ASSERT_TRUE(gst_element_register(nullptr, element.szFeature, element.uRank, type));
}

const TestElement kTestElements[] = {
    {"lsmtestaudioenchigh", "Zz Test Audio Encoder", "Codec/Encoder/Audio", "audio/x-raw",
     GST_RANK_PRIMARY + 100},
    {"lsmtestaudioencbeta", "Beta Test Audio Encoder", "Codec/Encoder/Audio", "audio/x-raw",
     GST_RANK_NONE},
    {"lsmtestaudioencalpha", "Alpha Test Audio Encoder", "Codec/Encoder/Audio", "audio/x-raw",
     GST_RANK_NONE},
    {"lsmtestmpeg2hw", "Test MPEG-2 Hardware Decoder", "Codec/Decoder/Video/Hardware",
     "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false", GST_RANK_PRIMARY},
    {"lsmtesth264hw", "Test H.264 Hardware Decoder", "Codec/Decoder/Video/Hardware", "video/x-h264",
     GST_RANK_PRIMARY},
    {"lsmtestmpeg2sw", "Test MPEG-2 Software Decoder", "Codec/Decoder/Video",
     "video/mpeg, mpegversion=(int)2", GST_RANK_PRIMARY},
    {"lsmtesteffect", "Test Audio Effect", "Filter/Effect/Audio", "audio/x-raw", GST_RANK_NONE},
    {"lsmtestjpegenc", "Test Image Encoder", "Codec/Encoder/Image", "video/x-raw", GST_RANK_NONE},
    // A plugin's class with a stray space, as plugins-bad's sirenenc has.
    {"lsmtestspacedenc", "Spaced Test Audio Encoder", "Codec/Encoder/Audio ", "audio/x-raw",
     GST_RANK_NONE},
};

ptrdiff_t IndexOf(const Names& names, const wchar_t* szName)
{
    auto it = std::find(names.begin(), names.end(), szName);
    return it == names.end() ? -1 : it - names.begin();
}

TEST_F(Devices, FactoriesUnderTheirCategoriesByRankThenLongName)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    for (const TestElement& element : kTestElements)
        Register(element);

    for (const GUID* pCategory : {&CLSID_AudioCompressorCategory, &CLSID_LegacyAmFilterCategory}) {
        Names names = List(*pCategory);
        ptrdiff_t iHigh = IndexOf(names, L"Zz Test Audio Encoder");
        ptrdiff_t iAlpha = IndexOf(names, L"Alpha Test Audio Encoder");
        ptrdiff_t iBeta = IndexOf(names, L"Beta Test Audio Encoder");
        EXPECT_EQ(iHigh, 0) << "the highest rank comes first";
        EXPECT_GT(iAlpha, iHigh);
        EXPECT_GT(iBeta, iAlpha) << "equal ranks by long-name";
    }
    Names audio = List(CLSID_AudioCompressorCategory);
    EXPECT_NE(IndexOf(audio, L"Spaced Test Audio Encoder"), -1);
    EXPECT_EQ(IndexOf(audio, L"Test MPEG-2 Hardware Decoder"), -1);
    EXPECT_EQ(IndexOf(audio, L"Test Audio Effect"), -1);
    // Image encoders compress video frames too (Motion JPEG).
    Names video = List(CLSID_VideoCompressorCategory);
    EXPECT_NE(IndexOf(video, L"Test Image Encoder"), -1);
    EXPECT_EQ(IndexOf(video, L"Zz Test Audio Encoder"), -1);

    Names dvd = List(CLSID_DVDHWDecodersCategory);
    EXPECT_NE(IndexOf(dvd, L"Test MPEG-2 Hardware Decoder"), -1);
    EXPECT_EQ(IndexOf(dvd, L"Test H.264 Hardware Decoder"), -1);
    EXPECT_EQ(IndexOf(dvd, L"Test MPEG-2 Software Decoder"), -1);
    EXPECT_EQ(IndexOf(dvd, L"Zz Test Audio Encoder"), -1);

    Names all = List(CLSID_LegacyAmFilterCategory);
    for (const TestElement& element : kTestElements)
        EXPECT_NE(IndexOf(all, WideNameFromUtf8(element.szLongName).c_str()), -1);
    // Every element factory of the registry, the test's and the installed
    // plugins', filters and converters included.
    EXPECT_NE(IndexOf(all, L"Test Audio Effect"), -1);
    Names registry;
    GList* pFactories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    for (GList* p = pFactories; p != nullptr; p = p->next)
        registry.push_back(
            WideNameFromUtf8(gst_element_factory_get_longname(GST_ELEMENT_FACTORY(p->data))));
    gst_plugin_feature_list_free(pFactories);
    EXPECT_EQ(Sorted(all), Sorted(registry));
    EXPECT_NE(IndexOf(all, L"Audio converter"), -1) << "base's audioconvert";
}

// Device providers registered by the test in its own process, so that the
// workers it starts afterwards have them. Each reports what the file of its
// name in g_providerDir says, read at each probe: "device NAME|SERIAL" lines,
// "hide PROVIDER" lines for the providers it hides while it is probed,
// "sleep SECONDS" or "hang" for a probe that takes its time or never ends, and
// "crash" for one that ends its worker. A line "probe N: LINE" counts only in
// the provider's Nth probe of the test (each noted in FEATURE.probes, and the
// worker that probed it in FEATURE.workers).
std::string g_providerDir;

GList* ProbeTestProvider(GstDeviceProvider* pProvider)
{
    GstDeviceProviderFactory* pFactory = gst_device_provider_get_factory(pProvider);
    std::string feature = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(pFactory));
    size_t nProbe = 1;
    {
        std::ifstream probes(g_providerDir + "/" + feature + ".probes");
        std::string line;
        while (std::getline(probes, line))
            nProbe++;
    }
    std::ofstream(g_providerDir + "/" + feature + ".probes", std::ios::app) << "probed\n";
    std::ofstream(g_providerDir + "/" + feature + ".workers", std::ios::app) << getpid() << "\n";
    std::ifstream in(g_providerDir + "/" + feature);
    GList* pDevices = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("probe ", 0) == 0) {
            size_t iColon = line.find(": ");
            if (iColon == std::string::npos || strtoul(line.c_str() + 6, nullptr, 10) != nProbe)
                continue;
            line = line.substr(iColon + 2);
        }
        if (line == "crash") {
            raise(SIGKILL);
        } else if (line == "hang") {
            while (true)
                pause();
        } else if (line.rfind("sleep ", 0) == 0) {
            usleep(static_cast<useconds_t>(atof(line.c_str() + 6) * 1e6));
        } else if (line.rfind("hide ", 0) == 0) {
            gst_device_provider_hide_provider(pProvider, line.substr(5).c_str());
        } else if (line.rfind("device ", 0) == 0) {
            std::string name = line.substr(7, line.find('|') - 7);
            std::string serial = line.substr(line.find('|') + 1);
            GstStructure* pProperties = gst_structure_new("lsmedia-test-device", "object.serial",
                                                          G_TYPE_STRING, serial.c_str(), nullptr);
            GstDevice* pDevice = GST_DEVICE(
                g_object_new(g_type_from_name("LsmTestDevice"), "display-name", name.c_str(),
                             "device-class", "Audio/Sink", "properties", pProperties, nullptr));
            gst_structure_free(pProperties);
            pDevices = g_list_append(pDevices, gst_object_ref_sink(pDevice));
        }
    }
    return pDevices;
}

// What a test provider serves (its class data): audio inputs for a feature
// whose name ends in "source", audio renderers otherwise.
void InitTestProviderClass(gpointer pClass, gpointer pData)
{
    GstDeviceProviderClass* pProviderClass = GST_DEVICE_PROVIDER_CLASS(pClass);
    pProviderClass->probe = ProbeTestProvider;
    gst_device_provider_class_set_static_metadata(pProviderClass, "lsmedia test provider",
                                                  static_cast<const char*>(pData),
                                                  "Registered by the test", "lsmedia");
}

// Registers the providers `features`, the first of the highest rank.
void RegisterProviders(const std::vector<std::string>& features)
{
    if (g_type_from_name("LsmTestDevice") == 0) {
        GTypeInfo deviceInfo = {};
        deviceInfo.class_size = sizeof(GstDeviceClass);
        deviceInfo.instance_size = sizeof(GstDevice);
        g_type_register_static(GST_TYPE_DEVICE, "LsmTestDevice", &deviceInfo, GTypeFlags(0));
    }
    guint uRank = GST_RANK_PRIMARY + 50;
    for (const std::string& feature : features) {
        std::string typeName = "LsmTestProvider_" + feature;
        if (g_type_from_name(typeName.c_str()) != 0)
            continue;
        GTypeInfo info = {};
        info.class_size = sizeof(GstDeviceProviderClass);
        info.class_init = InitTestProviderClass;
        bool fSource = feature.size() > 6 && feature.compare(feature.size() - 6, 6, "source") == 0;
        info.class_data = fSource ? "Source/Audio" : "Sink/Audio";
        info.instance_size = sizeof(GstDeviceProvider);
        GType type = g_type_register_static(GST_TYPE_DEVICE_PROVIDER, typeName.c_str(), &info,
                                            GTypeFlags(0));
        ASSERT_TRUE(gst_device_provider_register(nullptr, feature.c_str(), uRank--, type));
    }
}

// The folder of the providers' files, for as long as it lives.
class ProviderFiles {
public:
    ProviderFiles() : m_folder("providers") { g_providerDir = m_folder.Dir(); }
    ~ProviderFiles() { g_providerDir.clear(); }
    ProviderFiles(const ProviderFiles&) = delete;
    ProviderFiles& operator=(const ProviderFiles&) = delete;

    void Write(const std::string& feature, const std::string& text)
    {
        std::ofstream(g_providerDir + "/" + feature) << text;
    }
    // The workers that probed `feature`, a line each probe.
    std::string Workers(const std::string& feature) const
    {
        std::ifstream in(g_providerDir + "/" + feature + ".workers");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // How many times `feature` has been probed.
    size_t Probes(const std::string& feature) const
    {
        std::ifstream in(g_providerDir + "/" + feature + ".probes");
        size_t c = 0;
        for (std::string line; std::getline(in, line);)
            c++;
        return c;
    }

private:
    TempFolder m_folder;
};

bool Has(const Names& names, const wchar_t* szName)
{
    return std::find(names.begin(), names.end(), szName) != names.end();
}

// GStreamer keeps one provider object for the process, and its hidden list
// only grows: what a provider hid before a box hides nothing after it, once
// the provider no longer hides it.
TEST_F(Devices, AProviderHidesOnlyWhatItHidesNow)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtesthider", "lsmtesthidden"});
    ProviderFiles files;
    files.Write("lsmtesthider", "device lsmedia Hider Speaker|1\nhide lsmtesthidden\n");
    files.Write("lsmtesthidden", "device lsmedia Hidden Speaker|2\n");
    StandInUserWaited();  // a worker that has the providers
    Names first = List(CLSID_AudioRendererCategory);
    EXPECT_TRUE(Has(first, L"lsmedia Hider Speaker"));
    EXPECT_FALSE(Has(first, L"lsmedia Hidden Speaker"));

    files.Write("lsmtesthider", "device lsmedia Hider Speaker|1\n");
    NoteUserWait();  // the same worker, after a box
    Names second = List(CLSID_AudioRendererCategory);
    EXPECT_TRUE(Has(second, L"lsmedia Hider Speaker"));
    EXPECT_TRUE(Has(second, L"lsmedia Hidden Speaker"));
}

// The same in one worker: a provider object that GStreamer hands back with
// the hidden list of its last probe kept. The hidden provider is not loaded
// before the box (so its answer after it lacks nothing, and no fresh
// worker is asked), and its device shows after the box, once nothing hides
// it.
TEST_F(Devices, AProviderHidesNothingItHidBeforeTheBoxInTheSameWorker)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtestkepthider", "lsmtestkepthidden"});
    ProviderFiles files;
    files.Write("lsmtestkepthider",
                "device lsmedia Kept Hider Speaker|1\nprobe 1: hide lsmtestkepthidden\n");
    files.Write("lsmtestkepthidden", "device lsmedia Kept Hidden Speaker|2\n");
    StandInUserWaited();  // a worker that has the providers
    Names first = List(CLSID_AudioRendererCategory);
    EXPECT_TRUE(Has(first, L"lsmedia Kept Hider Speaker"));
    EXPECT_FALSE(Has(first, L"lsmedia Kept Hidden Speaker"));

    NoteUserWait();  // a box
    Names second = List(CLSID_AudioRendererCategory);
    EXPECT_TRUE(Has(second, L"lsmedia Kept Hider Speaker"));
    EXPECT_TRUE(Has(second, L"lsmedia Kept Hidden Speaker"));
    std::string workers = files.Workers("lsmtestkepthider");
    ASSERT_EQ(std::count(workers.begin(), workers.end(), '\n'), 2) << workers;
    EXPECT_EQ(workers.substr(0, workers.find('\n') + 1), workers.substr(workers.find('\n') + 1))
        << "before and after the box in one worker";
}

// A provider of higher rank that answers after the lower one's patience is
// spent: the lower one has been probed by then, and what the higher one hides
// is still left out.
TEST_F(Devices, AHiddenListThatComesAfterThePatienceStillHides)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtestlatehider", "lsmtestlatehidden"});
    ProviderFiles files;
    files.Write("lsmtestlatehider",
                "sleep 2\ndevice lsmedia Late Hider Speaker|1\n"
                "hide lsmtestlatehidden\n");
    files.Write("lsmtestlatehidden", "device lsmedia Late Hidden Speaker|2\n");
    StandInUserWaited();
    Names renderers = List(CLSID_AudioRendererCategory);
    EXPECT_TRUE(Has(renderers, L"lsmedia Late Hider Speaker"));
    EXPECT_FALSE(Has(renderers, L"lsmedia Late Hidden Speaker"));
    EXPECT_EQ(files.Probes("lsmtestlatehidden"), 1u) << "probed once the patience was spent";
}

// A provider that answers slowly, beside one that never does: the one that
// never answered costs the category it serves its failure box, in the first
// round and after the user's box, and is not asked again; the slow one,
// which answered, is listed, and asked again after the user's box.
TEST_F(Devices, OnlyAProviderThatDidNotAnswerIsLeftOutAfterABox)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtestslow", "lsmtesthungsource"});
    ProviderFiles files;
    files.Write("lsmtestslow", "sleep 3\ndevice lsmedia Slow Speaker|1\n");
    files.Write("lsmtesthungsource", "hang\n");
    StandInUserWaited();
    for (int iRound = 0; iRound < 2; iRound++) {
        SCOPED_TRACE(iRound == 0 ? "first round" : "after a box");
        if (iRound > 0)
            NoteUserWait();
        HRESULT hr = S_OK;
        List(CLSID_AudioInputDeviceCategory, &hr);
        EXPECT_EQ(hr, LSM_E_SOURCE_TIMEOUT);
        Names renderers = List(CLSID_AudioRendererCategory, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(Has(renderers, L"lsmedia Slow Speaker"));
    }
}

// A provider that stops working while it probes, or whose answer lacks a
// device it reported before the box, is asked once more in a fresh worker
// before its category goes without it; one that keeps stopping gets the box.
// `szProvider` is what the provider's file says; `hr` (the category's
// result after the box), whether its steady and its second device are
// listed after it, and how often it was probed in all.
void ExpectASecondAsk(const char* szProvider, HRESULT hr, bool fListed, bool fSecond,
                      size_t cProbes, const std::function<Names(HRESULT*)>& listRenderers)
{
    RegisterProviders({"lsmtestsecondask"});
    ProviderFiles files;
    files.Write("lsmtestsecondask", szProvider);
    StandInUserWaited();
    HRESULT hrFirst = S_FALSE;
    EXPECT_TRUE(Has(listRenderers(&hrFirst), L"lsmedia Steady Speaker"));
    EXPECT_EQ(hrFirst, S_OK);
    NoteUserWait();  // a box: the next listing asks again
    HRESULT hrLater = S_FALSE;
    Names later = listRenderers(&hrLater);
    EXPECT_EQ(hrLater, hr);
    EXPECT_EQ(Has(later, L"lsmedia Steady Speaker"), fListed);
    EXPECT_EQ(Has(later, L"lsmedia Second Speaker"), fSecond);
    EXPECT_EQ(files.Probes("lsmtestsecondask"), cProbes);
}

TEST_F(Devices, AProviderThatStopsWorkingOnceIsAskedOnceMore)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    ExpectASecondAsk("device lsmedia Steady Speaker|1\nprobe 2: crash\n", S_OK, true, false, 3,
                     [this](HRESULT* phr) { return List(CLSID_AudioRendererCategory, phr); });
}

TEST_F(Devices, AProviderThatKeepsStoppingIsABoxAfterTheSecondAsk)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    ExpectASecondAsk("probe 1: device lsmedia Steady Speaker|1\nprobe 2: crash\nprobe 3: crash\n",
                     LSM_E_SOURCE_CRASHED, false, false, 3,
                     [this](HRESULT* phr) { return List(CLSID_AudioRendererCategory, phr); });
}

TEST_F(Devices, AnAnswerThatLacksADeviceListedBeforeTheBoxIsAskedOnceMore)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    ExpectASecondAsk(
        "device lsmedia Steady Speaker|1\nprobe 1: device lsmedia Second Speaker|2\n"
        "probe 3: device lsmedia Second Speaker|2\n",
        S_OK, true, true, 3,
        [this](HRESULT* phr) { return List(CLSID_AudioRendererCategory, phr); });
}

SameServer g_sameServer = SameServer::Unknown;
SameServer SameServerOfTheTest()
{
    return g_sameServer;
}

// A provider that hangs, and one that reaches the same server through it
// (loaded at most once, side by side with the question, when the answer has
// not come within the moment it waits for it): after the box, the second one
// is not loaded either, to hang on that server a second time.
TEST_F(Devices, AProviderOnTheServerOfOneThatHungIsNotAskedAfterTheBox)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtesthungserver", "lsmtestsameserver"});
    ProviderFiles files;
    files.Write("lsmtesthungserver", "hang\n");
    files.Write("lsmtestsameserver", "hang\n");
    const ProviderRow rows[] = {
        {"lsmtestsameserver", nullptr, "lsmtesthungserver", SameServerOfTheTest, nullptr, nullptr,
         false},
    };
    NewRunWithTheRows(rows);
    g_sameServer = SameServer::Yes;
    StandInUserWaited();
    for (int iRound = 0; iRound < 2; iRound++) {
        SCOPED_TRACE(iRound == 0 ? "first round" : "after a box");
        if (iRound > 0)
            NoteUserWait();
        HRESULT hr = S_OK;
        EXPECT_TRUE(List(CLSID_AudioRendererCategory, &hr).empty());
        EXPECT_EQ(hr, LSM_E_SOURCE_TIMEOUT);
    }
    EXPECT_EQ(files.Probes("lsmtesthungserver"), 1u);
    EXPECT_LE(files.Probes("lsmtestsameserver"), 1u);
    g_sameServer = SameServer::Unknown;
}

struct RepeatCase {
    SameServer same;
    HRESULT hr;      // the renderers' status
    bool fAgain;     // the copy's device with the original's serial
    bool fCopyOnly;  // the copy's device of its own
};

// A provider that may report another's devices again, through that one's
// server (PulseAudio's over pipewire-pulse), as its row says: none of its
// devices listed when its server is the other's, and hiding what it would
// have hidden; taken whole when its server is another, or when it is not
// asked, whatever the serials; its classes' box when its server did not say
// who it is in time, or could not be asked.
TEST_F(Devices, AProviderThatRepeatsAnotherIsTakenAsItsRowSays)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtestoriginal", "lsmtestcopy", "lsmtestthird"});
    ProviderFiles files;
    files.Write("lsmtestoriginal", "device lsmedia Original Speaker|41\n");
    files.Write("lsmtestcopy",
                "device lsmedia Original Speaker Again|41\ndevice lsmedia Copy Only Speaker|77\n"
                "hide lsmtestthird\n");
    files.Write("lsmtestthird", "device lsmedia Third Speaker|41\n");
    const ProviderRow rows[] = {
        {"lsmtestcopy", nullptr, "lsmtestoriginal", SameServerOfTheTest, "lsmtestthird", nullptr,
         false},
    };
    const RepeatCase cases[] = {
        {SameServer::Yes, S_OK, false, false},
        {SameServer::Unknown, S_OK, true, true},
        {SameServer::No, S_OK, true, true},
        {SameServer::Late, LSM_E_SOURCE_TIMEOUT, false, false},
        {SameServer::Failed, LSM_E_SOURCE_CRASHED, false, false},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(int(c.same));
        g_sameServer = c.same;
        // A worker that has the providers and this answer, and nothing lost
        // in an earlier case.
        NewRunWithTheRows(rows);
        StandInUserWaited();
        HRESULT hr = E_FAIL;
        Names renderers = List(CLSID_AudioRendererCategory, &hr);
        EXPECT_EQ(hr, c.hr);
        if (FAILED(c.hr))
            continue;
        EXPECT_TRUE(Has(renderers, L"lsmedia Original Speaker"));
        EXPECT_EQ(Has(renderers, L"lsmedia Original Speaker Again"), c.fAgain);
        EXPECT_EQ(Has(renderers, L"lsmedia Copy Only Speaker"), c.fCopyOnly);
        EXPECT_FALSE(Has(renderers, L"lsmedia Third Speaker"));
    }
}

// Which server the copy reaches, answered only once the original is being
// probed, as pipewire-pulse answers a new client late when it has many
// nodes, while PipeWire's provider probes.
SameServer SameOnceTheOriginalIsProbed()
{
    const std::string probes = g_providerDir + "/lsmtestoriginal.probes";
    for (int i = 0; i < 1000 && access(probes.c_str(), F_OK) != 0; i++)
        usleep(2 * 1000);
    return SameServer::Yes;
}

// The copy waits a moment for the answer, and on the same server is not
// probed at all: a probe beside the question, whose devices would all be
// left out, would only keep a server that serves one client at a time from
// answering.
TEST_F(Devices, ACopyIsNotProbedOnTheSameServerWhenTheAnswerComesAsTheOthersAreProbed)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    RegisterProviders({"lsmtestoriginal", "lsmtestcopy"});
    ProviderFiles files;
    files.Write("lsmtestoriginal", "device lsmedia Original Speaker|41\n");
    files.Write("lsmtestcopy", "device lsmedia Original Speaker Again|41\n");
    const ProviderRow rows[] = {
        {"lsmtestcopy", nullptr, "lsmtestoriginal", SameOnceTheOriginalIsProbed, nullptr, nullptr,
         false},
    };
    NewRunWithTheRows(rows);
    StandInUserWaited();
    HRESULT hr = E_FAIL;
    Names renderers = List(CLSID_AudioRendererCategory, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(Has(renderers, L"lsmedia Original Speaker"));
    EXPECT_FALSE(Has(renderers, L"lsmedia Original Speaker Again"));
    EXPECT_EQ(files.Probes("lsmtestcopy"), 0u);
}

// A value type whose text ends the process that reads it: caps that hold it
// end the factory worker as it lists their category, after it is up.
gboolean DeserializeAndEndTheProcess(GValue*, const gchar*)
{
    raise(SIGKILL);
    return FALSE;
}

TEST_F(Devices, AFactoryWorkerThatDiesCostsOnlyTheCategoryItDiedOn)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    Register(kTestElements[0]);
    Register(kTestElements[7]);
    static GstValueTable s_table = {};
    s_table.type = g_pointer_type_register_static("LsmTestFatalValue");
    s_table.deserialize = DeserializeAndEndTheProcess;
    gst_value_register(&s_table);
    const CategorySource rows[] = {
        {&CLSID_AudioCompressorCategory, &kGstFactorySource, "Encoder/Audio"},
        {&CLSID_LegacyAmFilterCategory, &kGstFactorySource,
         "Encoder/Audio:audio/x-raw, lsmedia=(LsmTestFatalValue)fatal"},
        // Filters that the built-in table does not have.
        {&CLSID_VideoCompressorCategory, &kGstFactorySource, "Encoder/Image"},
        {&CLSID_DVDHWDecodersCategory, &kGstFactorySource, "Audio/Encoder"},
    };
    StandInUserWaited();
    // A run of this table, made as the program's is: every row asked at once.
    ICreateDevEnum* pDeviceEnum = NewDevEnum(RunOfTable(rows));
    HRESULT hr;
    EXPECT_NE(IndexOf(ListCategory(pDeviceEnum, CLSID_AudioCompressorCategory, &hr),
                      L"Zz Test Audio Encoder"),
              -1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(ListCategory(pDeviceEnum, CLSID_LegacyAmFilterCategory, &hr).empty());
    EXPECT_EQ(hr, LSM_E_SOURCE_CRASHED);
    EXPECT_NE(IndexOf(ListCategory(pDeviceEnum, CLSID_VideoCompressorCategory, &hr),
                      L"Test Image Encoder"),
              -1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(IndexOf(ListCategory(pDeviceEnum, CLSID_DVDHWDecodersCategory, &hr),
                      L"Zz Test Audio Encoder"),
              -1);
    EXPECT_EQ(hr, S_OK);
    pDeviceEnum->Release();
}

// One worker probes the providers and lists the factories: a provider that
// crashes it as soon as it probes costs the device categories (asked once
// more in a fresh worker, which it crashes too), and the factories'
// categories come complete, from the answers it sent before it died or from
// a fresh worker, whichever side meets the crash.
void ExpectFactoriesCompleteDespiteACrashingProvider(bool fDevicesFirst)
{
    ASSERT_EQ(EnsureGStreamer(), S_OK);
    Register(kTestElements[0]);
    Register(kTestElements[7]);
    RegisterProviders({"lsmtestcrashsource"});
    ProviderFiles files;
    files.Write("lsmtestcrashsource", "crash\n");
    const CategorySource rows[] = {
        {&CLSID_AudioInputDeviceCategory, &kGstDeviceSource, "Audio/Source"},
        {&CLSID_AudioCompressorCategory, &kGstFactorySource, "Encoder/Audio"},
        {&CLSID_VideoCompressorCategory, &kGstFactorySource, "Encoder/Image"},
    };
    StandInUserWaited();
    ICreateDevEnum* pDeviceEnum = NewDevEnum(RunOfTable(rows));
    HRESULT hr = S_OK;
    if (fDevicesFirst) {
        EXPECT_TRUE(ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr).empty());
        EXPECT_EQ(hr, LSM_E_SOURCE_CRASHED);
    }
    EXPECT_NE(IndexOf(ListCategory(pDeviceEnum, CLSID_AudioCompressorCategory, &hr),
                      L"Zz Test Audio Encoder"),
              -1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(IndexOf(ListCategory(pDeviceEnum, CLSID_VideoCompressorCategory, &hr),
                      L"Test Image Encoder"),
              -1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(ListCategory(pDeviceEnum, CLSID_AudioInputDeviceCategory, &hr).empty());
    EXPECT_EQ(hr, LSM_E_SOURCE_CRASHED);
    EXPECT_EQ(files.Probes("lsmtestcrashsource"), 2u);
    pDeviceEnum->Release();
}

// In the program's order, the devices' side meets the crash.
TEST_F(Devices, AProviderThatCrashesWhileFactoriesAreAskedCostsOnlyItsCategories)
{
    ExpectFactoriesCompleteDespiteACrashingProvider(true);
}

TEST_F(Devices, AProviderThatCrashesWhileTheFactoriesSideWaitsCostsOnlyItsCategories)
{
    ExpectFactoriesCompleteDespiteACrashingProvider(false);
}

struct RowCase {
    const char* szName;
    const DeviceSourceOps* pOps;
    const char* szFilter;
    HRESULT hr;
};

// A row its source does not understand is refused, never taken for "all".
TEST_F(Devices, ARowItsSourceDoesNotUnderstandIsRefused)
{
    const RowCase cases[] = {
        {"devices of no class", &kGstDeviceSource, nullptr, LSM_E_BAD_FILTER},
        {"devices of an empty class", &kGstDeviceSource, "", LSM_E_BAD_FILTER},
        {"factories without a filter", &kGstFactorySource, nullptr, LSM_E_BAD_FILTER},
        {"factories with caps that do not parse", &kGstFactorySource,
         "Decoder/Video:video/mpeg, mpegversion=(int", LSM_E_BAD_FILTER},
        {"MIDI ports with a filter", &kAlsaMidiSource, "Audio/Sink", LSM_E_BAD_FILTER},
        // A class word nothing has: nothing, not everything.
        {"factories of a misspelt class", &kGstFactorySource, "Encoder/Audoi", S_FALSE},
    };
    for (const RowCase& c : cases) {
        const CategorySource row[] = {{&CLSID_AudioInputDeviceCategory, c.pOps, c.szFilter}};
        NewRun(RunOfTable(row));
        HRESULT hr;
        EXPECT_TRUE(List(CLSID_AudioInputDeviceCategory, &hr).empty()) << c.szName;
        EXPECT_EQ(hr, c.hr) << c.szName;
    }
    WCHAR szErr[MAX_ERROR_TEXT_LEN];
    EXPECT_GT(AMGetErrorTextW(LSM_E_BAD_FILTER, szErr, MAX_ERROR_TEXT_LEN), 0u);
}

TEST_F(Devices, CategoriesWithoutACounterpartAreEmpty)
{
    for (const GUID* pCategory : {&CLSID_DeviceControlCategory, &CLSID_TransmitCategory}) {
        HRESULT hr;
        EXPECT_TRUE(List(*pCategory, &hr).empty());
        EXPECT_EQ(hr, S_FALSE);
    }
}

struct SequencerCase {
    const char* szName;
    const char* szDevice;      // what stands for /dev/snd/seq
    const char* szAlsaConfig;  // ALSA_CONFIG_PATH, if set
    HRESULT hr;
};

TEST_F(Devices, MidiRenderersWithoutASequencerOrWithOneThatCannotBeAsked)
{
    const SequencerCase cases[] = {
        {"no sequencer", "/nonexistent/lsmedia/seq", nullptr, S_FALSE},
        // As for a user without the seat's rights, or without libasound's
        // configuration: the sequencer is there, and cannot be opened.
        {"a sequencer that cannot be opened", "/dev/null", "/nonexistent/lsmedia/alsa.conf",
         LSM_E_SOURCE_FAILED},
    };
    for (const SequencerCase& c : cases) {
        SCOPED_TRACE(c.szName);
        StandInSetSequencerDevice(c.szDevice);
        if (c.szAlsaConfig != nullptr)
            setenv("ALSA_CONFIG_PATH", c.szAlsaConfig, 1);
        HRESULT hr;
        EXPECT_TRUE(List(CLSID_MidiRendererCategory, &hr).empty());
        EXPECT_EQ(hr, c.hr);
        unsetenv("ALSA_CONFIG_PATH");
        StandInSetSequencerDevice(nullptr);
    }
}

struct PortCase {
    const char* szName;
    int nClient;
    unsigned int uCapability;
    unsigned int uType;
    bool fRenderer;
};

TEST(MidiPorts, OnlyPortsThatTakeMidiFromSubscribers)
{
    const unsigned int kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const unsigned int kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const PortCase cases[] = {
        {"Midi Through", 14, kWrite | kRead,
         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE, true},
        {"FluidSynth", 128, kWrite, SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION, true},
        {"USB keyboard out", 20, kWrite | kRead,
         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, true},
        {"System Timer", SND_SEQ_CLIENT_SYSTEM, kWrite | kRead, SND_SEQ_PORT_TYPE_MIDI_GENERIC,
         false},
        {"Input only", 20, kRead, SND_SEQ_PORT_TYPE_MIDI_GENERIC, false},
        {"Writable, not subscribable", 20, SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_MIDI_GENERIC,
         false},
        {"Subscribable, not writable", 20, SND_SEQ_PORT_CAP_SUBS_WRITE,
         SND_SEQ_PORT_TYPE_MIDI_GENERIC, false},
        {"Not MIDI", 129, kWrite, SND_SEQ_PORT_TYPE_APPLICATION, false},
    };
    for (const PortCase& c : cases)
        EXPECT_EQ(IsMidiRendererPort(c.nClient, c.uCapability, c.uType), c.fRenderer) << c.szName;
}

}  // namespace
