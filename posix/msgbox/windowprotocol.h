// The messages between the main process and its window worker (gtkbox.cpp),
// both sides: each kind a named constant, and each message's encoding and
// decoding side by side, so that no field is read by its place anywhere
// else. The worker's first message says the protocol's version, the build's
// hash of what defines these messages: a worker that speaks another is given
// up, as one that does not start.
//
//   main process -> worker                 worker -> main process
//                                          {answers, version} or {silent}
//                                          {ready} or {failed}
//   {show, text, caption}                  {closed} or {lost}
// SPDX-License-Identifier: MIT
// (The GStreamer worker's protocol.h is linked into the same program: no
// function here has a name of one there.)
#pragma once

#include "base/messages.h"

#include <string>

// The build's hash of this header and of the framing (posix/CMakeLists.txt):
// another with any change to them.
#include "windowprotocolversion.h"
const char kWindowProtocolVersion[] = LSMEDIA_WINDOW_PROTOCOL_VERSION;

// The kinds, each message's first field.
const char kWindowAnswers[] = "answers";  // the display answers
const char kWindowSilent[] = "silent";    // it has not answered in time
const char kWindowReady[] = "ready";      // GTK is up
const char kWindowFailed[] = "failed";    // it is not
const char kWindowShow[] = "show";        // show a dialog and wait for it
const char kWindowClosed[] = "closed";    // it was dismissed
const char kWindowLost[] = "lost";        // its window was destroyed from outside

// {answers, version} or {silent}: whether the display answered, from a worker
// of this build.
inline Message EncodeDisplay(bool fAnswers)
{
    return fAnswers ? Message{kWindowAnswers, kWindowProtocolVersion} : Message{kWindowSilent};
}
inline bool DecodeDisplayAnswers(const Message& message)
{
    return message.size() == 2 && message[0] == kWindowAnswers &&
           message[1] == kWindowProtocolVersion;
}

// {ready} or {failed}: whether GTK started on the display.
inline Message EncodeGtkStarted(bool fReady)
{
    return {fReady ? kWindowReady : kWindowFailed};
}
inline bool DecodeGtkStarted(const Message& message)
{
    return message == Message{kWindowReady};
}

// A dialog to show.
struct ShowRequest {
    std::string text;
    std::string caption;
};
inline Message EncodeShow(const ShowRequest& show)
{
    return {kWindowShow, show.text, show.caption};
}
inline bool DecodeShow(const Message& message, ShowRequest& show)
{
    if (message.size() != 3 || message[0] != kWindowShow)
        return false;
    show.text = message[1];
    show.caption = message[2];
    return true;
}

// {closed} once the dialog is dismissed, {lost} when its window went away.
inline Message EncodeShown(bool fDismissed)
{
    return {fDismissed ? kWindowClosed : kWindowLost};
}
inline bool DecodeClosed(const Message& message)
{
    return message == Message{kWindowClosed};
}
