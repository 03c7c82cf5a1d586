// GLib's messages, and those of the libraries built on it (GStreamer, GTK,
// GDK), go nowhere. GLib writes its debug and info messages to standard
// output, which would put them into the listing; the workers' standard
// streams are /dev/null as well, so this is the first of two walls.
// SPDX-License-Identifier: MIT
#pragma once

// Installs GLib's silent handler and writer, once GLib is loaded in the process
// (with GStreamer or GTK, in a worker); calling it again is harmless.
void QuietGLib();
