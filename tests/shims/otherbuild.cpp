// A GStreamer module of another build (lsmedia-gstreamer.so beside a copy of
// the program): it has the entry the program's worker calls, and answers
// in a protocol of another version, with messages that would read as
// devices and elements if they were read. Built without the sanitizers.
// SPDX-License-Identifier: MIT
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

// The fields' counts and bytes, as the program's messages are framed.
void Write(int fd, const std::vector<std::string>& fields)
{
    std::string bytes;
    auto Count = [&bytes](size_t n) {
        uint32_t u = static_cast<uint32_t>(n);
        bytes.append(reinterpret_cast<const char*>(&u), sizeof(u));
    };
    Count(fields.size());
    for (const std::string& field : fields) {
        Count(field.size());
        bytes += field;
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void lsmedia_serve_gstreamer(int fd)
{
    Write(fd, {"ready", "1"});
    Write(fd, {"start", "lsmedia other provider", "Audio/Sink"});
    Write(fd, {"done", "lsmedia other provider", "other", "0", "lsmedia Misread Device",
               "Audio/Sink", ""});
    Write(fd, {"end"});
    for (const char* szFilter : {"Encoder/Audio", "", "Encoder/Video|Image"})
        Write(fd, {"listed", szFilter, "0", "lsmedia Misread Element"});
    char buffer[4096];
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
}
