// GLib's messages, and those of the libraries built on it (GStreamer, GTK,
// GDK), go nowhere: the program never writes to stderr.
// SPDX-License-Identifier: MIT
#pragma once

// Installs GLib's silent handler and writer; calling it again is harmless.
void QuietGLib();
