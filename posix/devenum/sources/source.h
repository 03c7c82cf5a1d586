// The device sources: the one interface they implement, the category table
// that names a source for each category, and the sources themselves, one
// per file beside this one.
// SPDX-License-Identifier: MIT
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

// How many boxes the user has dismissed so far in the run (UserWaits(),
// base/userwait.h), as the system device enumerator passes it to the
// sources: every list asked while it stays the same may come from one probe
// of the machine, and one asked after a box probes afresh (while a box is up
// a device may come or go), so that what was plugged in meanwhile shows in
// the categories listed after it.
typedef unsigned long BoxesDismissed;

class SourceRun;

// A device source: what is registered under one category at the moment it is
// asked. Each run of the system device enumerator (devenum/run.h) makes the
// source's state once (`New`, given the run; null when it runs out of memory)
// and hands it to every other operation, until the run ends and `Delete` is
// called; a source without `New` is handed null. `List` appends names as raw
// bytes, UTF-8 as the source gives them; the enumerator validates them. It
// returns S_OK (also for none), a failure status when the source cannot
// work, or LSM_E_BAD_FILTER for a filter it does not understand. A source
// whose work takes time may be told, when the system device enumerator is
// made, each filter it will be asked for (`Prepare`, once per row) and then
// to start on them (`Start`), so that it works while the run does other
// things; either may be null.
struct DeviceSourceOps {
    void* (*New)(SourceRun& run);
    void (*Delete)(void* pState);
    HRESULT(*List)
    (void* pState, const char* szFilter, BoxesDismissed cBoxesDismissed,
     std::vector<std::string>& names);
    void (*Prepare)(void* pState, const char* szFilter);
    void (*Start)(void* pState, BoxesDismissed cBoxesDismissed);
};

// One row of the category table: the category, the source of its devices and
// what the source is asked for, in the source's own vocabulary. A category
// without a row has nothing.
struct CategorySource {
    const GUID* pCategory;
    const DeviceSourceOps* pOps;
    const char* szFilter;
};

// The built-in category table (table.cpp), which a run reads unless it is
// made with another (devenum/run.h).
extern const CategorySource kBuiltInCategories[];
extern const size_t kBuiltInCategoryCount;

// GStreamer's device providers (gstreamer/main_process/devices.cpp); the filter is a device
// class, as gst-device-monitor-1.0 takes it: "Audio/Source", "Video/Source".
extern const DeviceSourceOps kGstDeviceSource;
// GStreamer's element factories (gstreamer/main_process/factories.cpp); the filter is
// "CLASSES[:CAPS]" as gst-device-monitor-1.0 takes it: "Encoder/Audio",
// "Decoder/Video/Hardware:video/mpeg, mpegversion=(int)2", with "Video|Image"
// for either word; an empty filter lists every element.
extern const DeviceSourceOps kGstFactorySource;
// The ALSA sequencer's ports that take MIDI from subscribers (alsa/main_process/midi.cpp);
// it takes no filter.
extern const DeviceSourceOps kAlsaMidiSource;
