// A library that takes the place of GStreamer's (libgstreamer-1.0.so.0, found
// first through LD_LIBRARY_PATH) and has none of its functions, as a
// GStreamer of another version would; built without the sanitizers.
// SPDX-License-Identifier: MIT
extern "C" int lsmedia_not_gstreamer()
{
    return 0;
}
