#!/usr/bin/env bash
# The Windows zip: a stripped lsmedia.exe with its version and manifest, the
# read-me and the licence with Windows' line ends, and the exe runs under Wine.
#
# usage: zip_test.sh BUILD_DIR
# SPDX-License-Identifier: MIT
set -uo pipefail
build=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/../lib/check.sh"
. "$(dirname "$(realpath "$0")")/../lib/wine.sh"
work=$(mktemp -d /tmp/lsmedia-zip-XXXXXX)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP -B "$work/zip") >"$work/cpack.log" 2>&1
zip=$(ls "$work"/zip/lsmedia-*-win32.zip 2>/dev/null | head -n 1)
check "cpack makes the zip" test -n "$zip"
[ -n "$zip" ] || finish
check "it holds lsmedia.exe, README.txt and LICENSE.txt" test \
    "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "LICENSE.txt README.txt lsmedia.exe "
mkdir "$work/unpacked" && (cd "$work/unpacked" && unzip -q "$zip")
exe=$work/unpacked/lsmedia.exe

for txt in README.txt LICENSE.txt; do
    check "$txt has CRLF line ends only" perl -ne 'exit 1 unless /\r\n\z/; $n++; END { exit 1 unless $n }' \
        "$work/unpacked/$txt"
done
tr -d '\r' <"$work/unpacked/README.txt" >"$work/readme.txt"
check "the licence is MIT's" grep -q "^MIT License" "$work/unpacked/LICENSE.txt"
check "the exe is stripped" sh -c '! i686-w64-mingw32-objdump -h "$1" | grep -q "\.debug_"' _ "$exe"
i686-w64-mingw32-objdump -p "$exe" >"$work/headers.txt" 2>&1
check "the exe is marked as aware of Terminal Services" grep -q TERMINAL_SERVICE_AWARE "$work/headers.txt"
# Windows' own DLLs only: the C run-time is msvcrt.dll, the C++ run-time and
# GCC's support library are linked in.
imports=$(sed -n 's/^\s*DLL Name: //p' "$work/headers.txt" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
check "it imports Windows' own DLLs only ($imports)" test "$imports" = \
    "kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll "
check "README.txt shows PowerShell's way to run it" grep -qxF '    .\lsmedia.exe' "$work/readme.txt"
i686-w64-mingw32-windres -i "$exe" -O rc >"$work/resources.rc" 2>&1
version=$(sed -n 's/^project(lsmedia VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check "README.txt is of this version" grep -q "^lsmedia $version for Windows" "$work/unpacked/README.txt"
for value in '"ProductName", "lsmedia"' "\"ProductVersion\", \"$version\"" "\"FileVersion\", \"$version\"" \
    '"FileDescription", "Lists the multimedia devices and filters of the machine"' '"LegalCopyright", "Copyright'; do
    check "VERSIONINFO has $value" grep -qF "$value" "$work/resources.rc"
done
check "the manifest still runs asInvoker" grep -q 'requestedExecutionLevel level=""asInvoker""' "$work/resources.rc"
check "the manifest asks for Common Controls 6" grep -qF 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' "$work/resources.rc"
check "the manifest is aware of each screen's DPI" grep -qF 'PerMonitorV2' "$work/resources.rc"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
    8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    check "the manifest declares supportedOS {$os}" grep -qF 'supportedOS Id=""{'"$os"'}""' "$work/resources.rc"
done

wine_prefix "$work/prefix"
wine "$exe" >"$work/out.txt" 2>/dev/null
check "the zipped lsmedia.exe runs under Wine and exits 0" test $? -eq 0
check "with the two confirmation lines first" diff <(head -n 2 "$work/out.txt" | tr -d '\r') \
    <(printf 'COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n')

# DLLs planted beside the exe, as in a download folder, with Wine told to
# take a DLL it finds before its own: quartz.dll, which lsmedia loads
# itself, and drivers that the enumerator's own DLLs load by name as it
# lists the video compressors and the MIDI renderers (found beside the exe
# first, unless lsmedia keeps every load to the system folder). The system's
# are used, and no planted one runs.
plant=$work/plant
planted="quartz msrle32 midimap"
mkdir "$plant" && cp "$exe" "$plant/"
for dll in $planted; do
    i686-w64-mingw32-gcc -shared -o "$plant/$dll.dll" "$(dirname "$0")/../windows/planted.c" \
        -Wl,--kill-at >>"$work/plant.log" 2>&1
    check "the planted $dll.dll is built" test -f "$plant/$dll.dll"
done
(cd "$plant" && WINEDLLOVERRIDES="${planted// /,}=n,b;$WINEDLLOVERRIDES" WINEDEBUG=+relay,+loaddll \
    wine lsmedia.exe >"$work/planted.txt" 2>&1)
for dll in $planted; do
    check "the system's $dll.dll is loaded" grep -aqiF 'Loaded L"C:\\windows\\system32\\'"$dll"'.dll"' "$work/planted.txt"
    check "and the planted one never runs" test ! -e "$plant/planted-ran-$dll.dll.txt"
done
check "the boxes have the system's texts" sh -c \
    'grep -aq "Call user32.MessageBoxW" "$1" && ! grep -aq "planted text" "$1"' _ "$work/planted.txt"

# Into the console opened by name for writing only (`> CON`): the names
# show their real characters, as in the console itself.
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$(dirname "$0")/../windows/filters.reg"; } >"$work/filters.reg"
wine regedit /S "$(winepath -w "$work/filters.reg")" >/dev/null 2>&1
wineserver -w
(cd "$work/unpacked" && script -qec "wine cmd /c 'lsmedia.exe > CON'" "$work/con.raw" >/dev/null 2>&1)
sed -e 's/\x1b\[K\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/con.raw" | tr -d '\r' >"$work/con.txt"
check "> CON shows the names' real characters" grep -aq '^Café Filter (2) 日本語 ' "$work/con.txt"
finish
