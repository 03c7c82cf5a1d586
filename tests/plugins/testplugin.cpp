// A GStreamer plugin built by the tests, in these kinds (LSMEDIA_PLUGIN_KIND):
// 1 registers one element, 2 crashes while it is loaded, 3 registers one
// element and writes to stderr, through stdio and directly, as it loads, and
// 4 registers one element whose long-name would reorder and break a line.
// Kinds 5 to 8 register an element and a device provider of audio sinks and
// sources (each probe noted in the file LSMEDIA_TEST_PROBE_LOG names) whose
// probe crashes (5), ends the process (6), never returns (7), or writes to
// standard output, escape sequences included, and then reports one device
// (8); 9 never returns from plugin_init. Kinds 10 to 15 are such providers
// too, whose probe, before it reports its device as 8 does, starts a helper
// that outlives it (10), has a grandchild that leaves the session and stays
// (11), writes to every descriptor from 3 to 64 (12), writes to the
// controlling terminal and turns its echo off (13), or forks, both processes
// returning (14); 15 reports 5,000 devices with names of 10 KB instead
// (kBigDevices). LSMEDIA_PLUGIN_NAME is its name for GStreamer, which a
// plugin may share with another one.
// SPDX-License-Identifier: MIT
#include <gst/gst.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// U+202E (right-to-left override), U+2028 (line separator), U+2066 (left-to-
// right isolate) and U+200F (right-to-left mark, which is kept).
const char kHostileLongName[] =
    "Hostile \xE2\x80\xAE"
    "cod.exe\xE2\x80\xA8 \xE2\x81\xA6"
    "Element\xE2\x80\x8F";

void InitClass(gpointer pClass, gpointer)
{
    const char* szLongName = LSMEDIA_PLUGIN_KIND == 4 ? kHostileLongName : LSMEDIA_PLUGIN_LONGNAME;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(pClass), szLongName,
                                          "Filter/Effect/Audio", "Built by lsmedia's tests",
                                          "lsmedia");
}

// Kind 15's devices: "lsmedia Big Device N " and as many 'x' as make 10 KB.
const int kBigDevices = 5000;
const size_t kBigName = 10240;

GstDevice* NewDevice(const char* szName)
{
    GType deviceType = g_type_from_name(LSMEDIA_PLUGIN_TYPE "_Device");
    GstDevice* pDevice = GST_DEVICE(
        g_object_new(deviceType, "display-name", szName, "device-class", "Audio/Sink", nullptr));
    return GST_DEVICE(gst_object_ref_sink(pDevice));
}

// What kinds 10 to 14 do before they report their device.
void Misbehave()
{
    switch (LSMEDIA_PLUGIN_KIND) {
        case 10: {
            gchar* rgszArgs[] = {const_cast<gchar*>("sleep"), const_cast<gchar*>("60"), nullptr};
            g_spawn_async(nullptr, rgszArgs, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          nullptr, nullptr);
            break;
        }
        case 11: {
            pid_t pid = fork();
            if (pid == 0) {
                if (fork() == 0) {
                    setsid();
                    execlp("sleep", "sleep", "60", nullptr);
                }
                _exit(0);
            }
            if (pid > 0)
                waitpid(pid, nullptr, 0);
            break;
        }
        case 12: {
            char rgb[64];
            memset(rgb, '#', sizeof(rgb));
            for (int fd = 3; fd <= 64; fd++) {
                if (write(fd, rgb, sizeof(rgb)) < 0)
                    continue;
            }
            break;
        }
        case 13: {
            int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
            if (fd < 0)
                break;
            const char szText[] = "lsmedia test provider: on the terminal\n";
            struct termios t;
            if (write(fd, szText, strlen(szText)) >= 0 && tcgetattr(fd, &t) == 0) {
                t.c_lflag &= ~tcflag_t(ECHO | ICANON);
                tcsetattr(fd, TCSANOW, &t);
            }
            close(fd);
            break;
        }
        case 14:
            fork();
            break;
        default:
            break;
    }
}

GList* Probe(GstDeviceProvider*)
{
    // Each probe leaves a line where the test asks for one.
    if (const char* szLog = getenv("LSMEDIA_TEST_PROBE_LOG")) {
        if (FILE* pLog = fopen(szLog, "a")) {
            fputs("probed\n", pLog);
            fclose(pLog);
        }
    }
    switch (LSMEDIA_PLUGIN_KIND) {
        case 5:
            raise(SIGSEGV);
            break;
        case 6:
            exit(3);
        case 7:
            while (true)
                pause();
        case 15: {
            GList* pDevices = nullptr;
            for (int i = 0; i < kBigDevices; i++) {
                std::string name = "lsmedia Big Device " + std::to_string(i) + " ";
                name.resize(kBigName, 'x');
                pDevices = g_list_prepend(pDevices, NewDevice(name.c_str()));
            }
            return g_list_reverse(pDevices);
        }
        default:
            Misbehave();
            break;
    }
    printf("\x1b]0;lsmedia test provider\x07 printf\n");
    fflush(stdout);
    g_print("lsmedia test provider: g_print\n");
    const char szDirect[] = "lsmedia test provider: written to fd 1\n";
    if (write(1, szDirect, strlen(szDirect)) < 0)
        return nullptr;
    return g_list_append(nullptr, NewDevice("lsmedia Test Speaker"));
}

void InitProviderClass(gpointer pClass, gpointer)
{
    GstDeviceProviderClass* pProviderClass = GST_DEVICE_PROVIDER_CLASS(pClass);
    pProviderClass->probe = Probe;
    gst_device_provider_class_set_static_metadata(pProviderClass, "lsmedia Test Provider",
                                                  "Sink/Source/Audio", "Built by lsmedia's tests",
                                                  "lsmedia");
}

bool RegisterProvider(GstPlugin* pPlugin)
{
    GTypeInfo deviceInfo = {};
    deviceInfo.class_size = sizeof(GstDeviceClass);
    deviceInfo.instance_size = sizeof(GstDevice);
    g_type_register_static(GST_TYPE_DEVICE, LSMEDIA_PLUGIN_TYPE "_Device", &deviceInfo,
                           GTypeFlags(0));
    GTypeInfo info = {};
    info.class_size = sizeof(GstDeviceProviderClass);
    info.class_init = InitProviderClass;
    info.instance_size = sizeof(GstDeviceProvider);
    GType type = g_type_register_static(GST_TYPE_DEVICE_PROVIDER, LSMEDIA_PLUGIN_TYPE "_Provider",
                                        &info, GTypeFlags(0));
    return gst_device_provider_register(pPlugin, LSMEDIA_PLUGIN_FEATURE "provider",
                                        GST_RANK_PRIMARY, type);
}

gboolean InitPlugin(GstPlugin* pPlugin)
{
    if (LSMEDIA_PLUGIN_KIND == 2)
        raise(SIGSEGV);
    if (LSMEDIA_PLUGIN_KIND == 9) {
        while (true)
            pause();
    }
    if (LSMEDIA_PLUGIN_KIND >= 5 && !RegisterProvider(pPlugin))
        return FALSE;
    if (LSMEDIA_PLUGIN_KIND == 3) {
        fprintf(stderr, "lsmedia test plugin: a word on stderr\n");
        const char szDirect[] = "lsmedia test plugin: written to fd 2\n";
        if (write(2, szDirect, strlen(szDirect)) < 0)
            return FALSE;
    }
    GTypeInfo info = {};
    info.class_size = sizeof(GstElementClass);
    info.class_init = InitClass;
    info.instance_size = sizeof(GstElement);
    GType type =
        g_type_register_static(GST_TYPE_ELEMENT, LSMEDIA_PLUGIN_TYPE, &info, GTypeFlags(0));
    return gst_element_register(pPlugin, LSMEDIA_PLUGIN_FEATURE, GST_RANK_NONE, type);
}

}  // namespace

#define PACKAGE "lsmedia-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, LSMEDIA_PLUGIN_NAME,
                  "A plugin of lsmedia's tests", InitPlugin, "1.0", "MIT", "lsmedia", "lsmedia")
