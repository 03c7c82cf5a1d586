#!/usr/bin/env bash
# The Windows zip: lsmedia.exe and its read-me, and the exe runs under Wine.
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
check "it holds lsmedia.exe and README.txt" test \
    "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "README.txt lsmedia.exe "
mkdir "$work/unpacked" && (cd "$work/unpacked" && unzip -q "$zip")

wine_prefix "$work/prefix"
wine "$work/unpacked/lsmedia.exe" >"$work/out.txt" 2>/dev/null
check "the zipped lsmedia.exe runs under Wine and exits 0" test $? -eq 0
check "with the two confirmation lines first" diff <(head -n 2 "$work/out.txt" | tr -d '\r') \
    <(printf 'COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n')
finish
