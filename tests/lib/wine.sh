# Shared by the Wine tests: `wine_prefix DIR` makes DIR a fresh 32-bit Wine
# prefix for this shell (no display, so boxes return at once; no download
# prompts). The caller ends its server (wineserver -k) when done.
# SPDX-License-Identifier: MIT
wine_prefix() {
    export WINEPREFIX=$1 WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    wineboot -i >"$WINEPREFIX/boot.log" 2>&1
    wineserver -w
}
