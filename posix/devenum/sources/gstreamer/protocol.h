// The messages between the main process and its GStreamer worker, both
// sides: each kind a named constant, and each message's encoding and
// decoding side by side, so that no field is read by its place anywhere
// else. The worker's first message says the protocol's version: a module of
// another build (one that speaks another protocol) is taken for a GStreamer
// that does not start, never read.
//
//   main process -> worker                 worker -> main process
//   {probe, count, classes..., skip...}    {ready, version} or {failed[, module]}
//   {list, filter}                         {start, provider, class}
//                                          {done, provider, server, status,
//                                           count, hidden..., devices...}
//                                          {end}
//                                          {listed, filter, status, names...}
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/sources/gstreamer/providers.h"
#include "base/messages.h"
#include "com/status.h"

#include <stdlib.h>

#include <iterator>
#include <string>
#include <vector>

// The build's hash of this header and of what it includes of ours and the
// framing (posix/CMakeLists.txt): another with any change to them.
#include "gstprotocolversion.h"
const char kGstProtocolVersion[] = LSMEDIA_GST_PROTOCOL_VERSION;

// The kinds, each message's first field.
const char kGstReady[] = "ready";    // GStreamer is up
const char kGstFailed[] = "failed";  // it is not, or the module is not there
const char kGstProbe[] = "probe";    // probe the providers of these classes
const char kGstStart[] = "start";    // a provider begins its probe
const char kGstDone[] = "done";      // a provider's answer
const char kGstEnd[] = "end";        // every provider of the probe has answered
const char kGstList[] = "list";      // list the factories of a filter
const char kGstListed[] = "listed";  // the factories of a filter

inline bool IsKind(const Message& message, const char* szKind)
{
    return !message.empty() && message[0] == szKind;
}

// {ready, version}: only the version of this build is GStreamer up.
inline Message EncodeReady()
{
    return {kGstReady, kGstProtocolVersion};
}
inline bool DecodeReady(const Message& message)
{
    return IsKind(message, kGstReady) && message.size() == 2 && message[1] == kGstProtocolVersion;
}

// {failed} when GStreamer cannot start (or the module cannot be loaded),
// {failed, module} when the module is not there at all.
inline Message EncodeFailed(bool fModuleMissing)
{
    return fModuleMissing ? Message{kGstFailed, "module"} : Message{kGstFailed};
}
inline HRESULT DecodeFailed(const Message& message)
{
    return message.size() == 2 && message[1] == "module" ? LSM_E_GSTREAMER_MODULE
                                                         : LSM_E_GSTREAMER_INIT;
}

// A probe: the classes asked, and the providers not to load.
struct ProbeRequest {
    std::vector<std::string> classes;
    std::vector<std::string> skip;
};
inline Message EncodeProbe(const ProbeRequest& probe)
{
    Message message = {kGstProbe, std::to_string(probe.classes.size())};
    message.insert(message.end(), probe.classes.begin(), probe.classes.end());
    message.insert(message.end(), probe.skip.begin(), probe.skip.end());
    return message;
}
inline bool DecodeProbe(const Message& message, ProbeRequest& probe)
{
    if (!IsKind(message, kGstProbe) || message.size() < 2)
        return false;
    size_t cClasses = strtoul(message[1].c_str(), nullptr, 10);
    if (cClasses > message.size() - 2)
        return false;
    probe.classes.assign(message.begin() + 2, message.begin() + 2 + cClasses);
    probe.skip.assign(message.begin() + 2 + cClasses, message.end());
    return true;
}

// A provider that begins its probe, with its class.
struct ProviderStart {
    std::string provider;
    std::string klass;
};
inline Message EncodeStart(const ProviderStart& start)
{
    return {kGstStart, start.provider, start.klass};
}
inline bool DecodeStart(const Message& message, ProviderStart& start)
{
    if (!IsKind(message, kGstStart) || message.size() != 3)
        return false;
    start.provider = message[1];
    start.klass = message[2];
    return true;
}

// One device of a provider's answer.
struct DeviceEntry {
    std::string name;
    std::string classes;
    bool operator==(const DeviceEntry& other) const
    {
        return name == other.name && classes == other.classes;
    }
};

// A provider's answer: whether its server is that of the provider it repeats
// (Yes: its devices are that one's), whether it could answer at all (a
// failure: its classes' box), the providers it hides, and its devices.
struct ProviderDone {
    std::string provider;
    SameServer server = SameServer::Unknown;
    HRESULT hr = S_OK;
    std::vector<std::string> hidden;
    std::vector<DeviceEntry> devices;
};
inline Message EncodeDone(const ProviderDone& done)
{
    Message message = {kGstDone, done.provider,
                       done.server == SameServer::Yes      ? "same"
                       : done.server == SameServer::No     ? "other"
                       : done.server == SameServer::Late   ? "late"
                       : done.server == SameServer::Failed ? "failed"
                                                           : "unknown",
                       std::to_string(done.hr), std::to_string(done.hidden.size())};
    message.insert(message.end(), done.hidden.begin(), done.hidden.end());
    for (const DeviceEntry& device : done.devices) {
        message.push_back(device.name);
        message.push_back(device.classes);
    }
    return message;
}
inline bool DecodeDone(const Message& message, ProviderDone& done)
{
    if (!IsKind(message, kGstDone) || message.size() < 5)
        return false;
    size_t cHidden = strtoul(message[4].c_str(), nullptr, 10);
    if (cHidden > message.size() - 5 || (message.size() - 5 - cHidden) % 2 != 0)
        return false;
    done.provider = message[1];
    done.server = message[2] == "same"     ? SameServer::Yes
                  : message[2] == "other"  ? SameServer::No
                  : message[2] == "late"   ? SameServer::Late
                  : message[2] == "failed" ? SameServer::Failed
                                           : SameServer::Unknown;
    done.hr = static_cast<HRESULT>(strtol(message[3].c_str(), nullptr, 10));
    done.hidden.assign(message.begin() + 5, message.begin() + 5 + cHidden);
    done.devices.clear();
    for (size_t i = 5 + cHidden; i + 1 < message.size(); i += 2)
        done.devices.push_back(DeviceEntry{message[i], message[i + 1]});
    return true;
}

inline Message EncodeEnd()
{
    return {kGstEnd};
}

inline Message EncodeList(const std::string& filter)
{
    return {kGstList, filter};
}
inline bool DecodeList(const Message& message, std::string& filter)
{
    if (!IsKind(message, kGstList) || message.size() != 2)
        return false;
    filter = message[1];
    return true;
}

// The factories of a filter: the status of its listing, and their names.
struct FactoriesListed {
    std::string filter;
    HRESULT hr = S_OK;
    std::vector<std::string> names;
};
inline Message EncodeListed(const FactoriesListed& listed)
{
    Message message;
    message.reserve(listed.names.size() + 3);
    message.push_back(kGstListed);
    message.push_back(listed.filter);
    message.push_back(std::to_string(listed.hr));
    message.insert(message.end(), listed.names.begin(), listed.names.end());
    return message;
}
inline bool DecodeListed(Message& message, FactoriesListed& listed)
{
    if (!IsKind(message, kGstListed) || message.size() < 3)
        return false;
    listed.filter = std::move(message[1]);
    listed.hr = static_cast<HRESULT>(strtol(message[2].c_str(), nullptr, 10));
    listed.names.assign(std::make_move_iterator(message.begin() + 3),
                        std::make_move_iterator(message.end()));
    return true;
}
