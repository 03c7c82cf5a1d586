#!/usr/bin/env bash
# Installing lsmedia: into a DESTDIR, its man page, and the .deb (which, in
# CI as root, is installed, run and removed again).
#
# usage: deb_test.sh BUILD_DIR
# SPDX-License-Identifier: MIT
set -uo pipefail
build=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/../lib/check.sh"
work=$(mktemp -d /tmp/lsmedia-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1
check "installs bin/lsmedia under the prefix, in DESTDIR" test -x "$work/root/usr/local/bin/lsmedia"
check "installs share/man/man1/lsmedia.1" test -f "$work/root/usr/local/share/man/man1/lsmedia.1"
check "installs nothing else" test "$(cd "$work/root" && find . -type f | sort | tr '\n' ' ')" = \
    "./usr/local/bin/lsmedia ./usr/local/share/man/man1/lsmedia.1 "
man --warnings -l "$work/root/usr/local/share/man/man1/lsmedia.1" >"$work/man.txt" 2>"$work/man.err"
check "man renders the page" grep -q "EXIT STATUS" "$work/man.txt"
check "without warnings" test ! -s "$work/man.err"

(cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1
deb=$(ls "$work"/deb/lsmedia_*.deb 2>/dev/null | head -n 1)
check "cpack makes a .deb" test -n "$deb"
if [ -n "$deb" ]; then
    check "the .deb holds /usr/bin/lsmedia" grep -q ' ./usr/bin/lsmedia$' <(dpkg-deb -c "$deb")
    check "and the man page" grep -q ' ./usr/share/man/man1/lsmedia.1' <(dpkg-deb -c "$deb")
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "      Depends: $depends"
    for lib in libgstreamer1.0-0 libc6 libglib2.0-0; do
        check "depends on $lib" grep -q "$lib" <<<"$depends"
    done
    recommends=$(dpkg-deb -f "$deb" Recommends)
    for pkg in gstreamer1.0-plugins-good gstreamer1.0-pipewire libasound2; do
        check "recommends $pkg" grep -q "$pkg" <<<"$recommends"
    done
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
        check "dpkg -i installs it" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$deb" "$work/dpkg.log"
        setsid /usr/bin/lsmedia </dev/null >"$work/run.out" 2>"$work/run.err"
        check "the installed lsmedia exits 0" test $? -eq 0
        check "with the two confirmation lines" diff <(head -n 2 "$work/run.out") \
            <(printf 'COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n')
        check "man lsmedia finds the page" sh -c 'man -w lsmedia >/dev/null 2>&1'
        dpkg -r lsmedia >>"$work/dpkg.log" 2>&1
    else
        echo "      (installing the .deb is left to CI, as root)"
    fi
fi
finish
