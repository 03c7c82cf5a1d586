#!/usr/bin/env bash
# Installing lsmedia: into a DESTDIR and out again, under the umasks
# builders have, its man page, and the .deb (which, in CI as root, is
# installed, run and removed again).
#
# usage: deb_test.sh SOURCE_DIR BUILD_DIR
# SPDX-License-Identifier: MIT
set -uo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
. "$(dirname "$(realpath "$0")")/../lib/check.sh"
work=$(mktemp -d /tmp/lsmedia-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Every folder below $1, with its mode, that is not 0755 (none).
folders_not_0755() {
    find "$1" -mindepth 1 -type d ! -perm 0755 -printf '%m %P ' | sed 's/ $//'
}

# Installed, packaged and uninstalled from a build made under the strictest
# umask a builder has: its own files are its builder's only. The
# installation records what it makes in its build folder, which is the
# test's own.
fresh=$work/build
(umask 077 && cmake -S "$source" -B "$fresh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF &&
    cmake --build "$fresh" --target lsmedia lsmedia_gstreamer lsmedia_docs -j 4) >"$work/build.log" 2>&1
check "builds under umask 077" test -x "$fresh/lsmedia"
for mask in 077 002; do
    (umask $mask && DESTDIR=$work/root-$mask cmake --install "$fresh" --prefix /usr/local) \
        >"$work/install-$mask.log" 2>&1
    check "under umask $mask, cmake --install makes every folder 0755 ($(folders_not_0755 "$work/root-$mask"))" \
        test -z "$(folders_not_0755 "$work/root-$mask")" -a -x "$work/root-$mask/usr/local/bin/lsmedia"
    (cd "$fresh" && umask $mask && cpack -G DEB -B "$work/deb-$mask") >"$work/cpack-$mask.log" 2>&1
    deb=$(ls "$work"/deb-$mask/lsmedia_*.deb 2>/dev/null | head -n 1)
    check "under umask $mask, cpack makes a .deb" test -n "$deb"
    [ -n "$deb" ] || continue
    check "whose folders are all 0755" sh -c '! dpkg-deb -c "$1" | grep "^d" | grep -v "^drwxr-xr-x "' _ "$deb"
    (umask $mask && lintian -EvIL +pedantic "$deb") >"$work/lintian-$mask.txt" 2>&1
    check "and lintian reports no error and no warning" sh -c '! grep -E "^(E|W): " "$1"' _ "$work/lintian-$mask.txt"
done
check "the .debs made under umask 077 and 002 are the same bytes" \
    cmp "$(ls "$work"/deb-077/lsmedia_*.deb | head -n 1)" "$(ls "$work"/deb-002/lsmedia_*.deb | head -n 1)"
rm -rf "$work/root-077" "$work/root-002"
# As another user than the one who installed it, it runs and finds its module.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    (umask 077 && DESTDIR=$work/shared/root cmake --install "$fresh" --prefix /usr/local) >"$work/shared.log" 2>&1
    chmod 0755 "$work" "$work/shared"
    mkdir "$work/shared/home" && chown nobody "$work/shared/home"
    HOME=$work/shared/home setsid setpriv --reuid=nobody --regid=nogroup --clear-groups \
        "$work/shared/root/usr/local/bin/lsmedia" </dev/null >"$work/shared.out" 2>/dev/null
    check "installed under umask 077, another user's lsmedia lists GStreamer's elements" \
        grep -qx Identity "$work/shared.out"
    rm -rf "$work/shared"
fi

# The README's uninstall takes away what the installation made, and no more:
# a folder that was there before stays, with what it holds.
root=$work/uninstall
mkdir -p "$root/usr/local/share/man" "$root/usr/local/lib"
touch "$root/usr/local/share/man/other"
before=$(cd "$root" && find . -printf '%m %p\n' | sort)
for round in 1 2; do
    DESTDIR=$root cmake --install "$fresh" --prefix /usr/local >"$work/uninstall-install.log" 2>&1
done
check "installed twice" test -x "$root/usr/local/bin/lsmedia"
cmake -P "$fresh/uninstall.cmake" >"$work/uninstall.log" 2>&1
check "the uninstall succeeds" test $? -eq 0
check "and leaves the tree as it was" diff <(echo "$before") <(cd "$root" && find . -printf '%m %p\n' | sort)
rm -rf "$root"
mkdir -p "$root"
DESTDIR=$root cmake --install "$fresh" --prefix /opt/lsmedia >"$work/uninstall-install.log" 2>&1
touch "$root/opt/lsmedia/share/doc/mine"
cmake -P "$fresh/uninstall.cmake" >"$work/uninstall.log" 2>&1
check "a folder it made that now holds another file stays, with the file" \
    test "$(cd "$root" && find . -type f)" = "./opt/lsmedia/share/doc/mine"
check "and everything else it made is gone" test "$(cd "$root" && find . | sort | tr '\n' ' ')" = \
    ". ./opt ./opt/lsmedia ./opt/lsmedia/share ./opt/lsmedia/share/doc ./opt/lsmedia/share/doc/mine "

# Each file and folder as it is: its type, mode, size, path and content.
tree() {
    (cd "$1" && find . -printf '%y %m %s %p\n' | sort && find . -type f -print0 | sort -z | xargs -0r md5sum)
}
record=$fresh/install_record.txt

# Any bytes in a path: letters that are not ASCII, a space and a newline, in
# two prefixes installed one after the other into the one record, over a
# file of the user's that was there before (put back as it was, its mode
# included). Installed, the program finds its module there.
root=$work/any
odd=$'/opt/é ü 日本\nlsmedia'
mkdir -p "$root$odd/bin"
echo "the user's own" >"$root$odd/bin/lsmedia" && chmod 0700 "$root$odd/bin/lsmedia"
before=$(tree "$root")
for prefix in "$odd" "$odd/second"; do
    DESTDIR=$root cmake --install "$fresh" --prefix "$prefix" >"$work/any-install.log" 2>&1
done
setsid "$root$odd/second/bin/lsmedia" </dev/null >"$work/any.out" 2>/dev/null
check "installed where a path holds é, ü, 日本, a space and a newline, lsmedia lists GStreamer's elements" \
    grep -qx Identity "$work/any.out"
cmake -P "$fresh/uninstall.cmake" >"$work/any-uninstall.log" 2>&1
check "the uninstall of both succeeds" test $? -eq 0
check "and leaves the tree as it was, the user's file put back" diff <(echo "$before") <(tree "$root")
check "and says which file it put back, and why" grep -qF "Putting back $root$odd/bin/lsmedia, which was there before" \
    "$work/any-uninstall.log"
check "and removes its record" test ! -e "$record"
rm -rf "$root"

# A prefix whose part after a letter that is not ASCII is the path of another
# installation: that installation stays whole.
other=$work/other
DESTDIR=$other cmake --install "$fresh" --prefix /usr/local >"$work/other.log" 2>&1 &&
    rm -f "$record"
before=$(tree "$other")
DESTDIR= cmake --install "$fresh" --prefix "$work/split/é$other/usr/local" >"$work/split.log" 2>&1
cmake -P "$fresh/uninstall.cmake" >"$work/split-uninstall.log" 2>&1
check "an uninstall from a prefix .../é$other/usr/local leaves the installation in $other whole" \
    diff <(echo "$before") <(tree "$other")
check "and removes all of its own" test ! -e "$work/split"
rm -rf "$other"

# A relative DESTDIR, uninstalled from another folder.
mkdir -p "$work/relative/stage/usr/local/bin"
before=$(tree "$work/relative")
(cd "$work/relative" && DESTDIR=stage cmake --install "$fresh" --prefix /usr/local) >"$work/relative.log" 2>&1
check "installed into a relative DESTDIR" test -x "$work/relative/stage/usr/local/bin/lsmedia"
(cd / && cmake -P "$fresh/uninstall.cmake") >"$work/relative-uninstall.log" 2>&1
check "the uninstall from another folder succeeds" test $? -eq 0
check "and leaves the tree as it was" diff <(echo "$before") <(tree "$work/relative")
rm -rf "$work/relative"

# An uninstall that cannot do what its record says fails, and keeps the
# record: here the copy of a file that was there before has gone.
root=$work/unfinished
mkdir -p "$root/usr/local/bin" && echo "the user's own" >"$root/usr/local/bin/lsmedia"
DESTDIR=$root cmake --install "$fresh" --prefix /usr/local >"$work/unfinished.log" 2>&1
rm -rf "$fresh/install_backup"
cmake -P "$fresh/uninstall.cmake" >"$work/unfinished-uninstall.log" 2>&1
check "an uninstall that cannot put back a file fails" test $? -ne 0
check "and keeps its record" test -s "$record"
rm -rf "$root" "$record"

# A record of an earlier version, a path a line, is still undone.
root=$work/earlier
DESTDIR=$root cmake --install "$fresh" --prefix /usr/local >"$work/earlier.log" 2>&1
rm -rf "$fresh/install_backup" && find "$root" -mindepth 1 >"$record"
cmake -P "$fresh/uninstall.cmake" >"$work/earlier-uninstall.log" 2>&1
check "a record of an earlier version is undone" test $? -eq 0 -a -z "$(ls -A "$root")" -a ! -e "$record"
rm -rf "$root" "$record"

# Over the files of a package (dpkg, in a root of the test's own): the
# uninstall puts back the package's files, and dpkg finds them intact.
deb077=$(ls "$work"/deb-077/lsmedia_*.deb 2>/dev/null | head -n 1)
if [ -n "$deb077" ]; then
    root=$work/dpkg-root
    dpkg_root=(dpkg --root="$root" --admindir="$root/var/lib/dpkg" --force-not-root --force-depends
        --force-script-chrootless)
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" && : >"$root/var/lib/dpkg/status"
    "${dpkg_root[@]}" -i "$deb077" >"$work/dpkg-root.log" 2>&1
    check "dpkg installs the .deb into a root of the test's own" test -x "$root/usr/bin/lsmedia"
    before=$(tree "$root/usr")
    DESTDIR=$root cmake --install "$fresh" --prefix /usr >"$work/over-deb.log" 2>&1
    check "cmake --install over it changes the package's files" \
        test -n "$("${dpkg_root[@]}" -V lsmedia 2>&1)"
    cmake -P "$fresh/uninstall.cmake" >"$work/over-deb-uninstall.log" 2>&1
    check "the uninstall after it succeeds" test $? -eq 0
    check "and leaves the package's files as dpkg put them (dpkg -V: $("${dpkg_root[@]}" -V lsmedia 2>&1))" \
        test -z "$("${dpkg_root[@]}" -V lsmedia 2>&1)"
    check "and every file and folder as it was" diff <(echo "$before") <(tree "$root/usr")
    check "and says which it kept" grep -qF "Keeping $root/usr/share/doc/lsmedia/copyright, which was there before" \
        "$work/over-deb-uninstall.log"
    rm -rf "$root"
fi

# The GStreamer module goes to the multiarch folder of lib.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
DESTDIR=$work/root cmake --install "$fresh" --prefix /usr/local >"$work/install.log" 2>&1
check "installs bin/lsmedia under the prefix, in DESTDIR" test -x "$work/root/usr/local/bin/lsmedia"
check "installs share/man/man1/lsmedia.1.gz" test -f "$work/root/usr/local/share/man/man1/lsmedia.1.gz"
check "installs the GStreamer module in the multiarch folder of lib" test -f "$work/root/usr/local/lib/$multiarch/lsmedia/lsmedia-gstreamer.so"
check "installs the copyright and the changelog, and nothing else" \
    test "$(cd "$work/root" && find . -type f | sort | tr '\n' ' ')" = \
    "./usr/local/bin/lsmedia ./usr/local/lib/$multiarch/lsmedia/lsmedia-gstreamer.so ./usr/local/share/doc/lsmedia/changelog.gz ./usr/local/share/doc/lsmedia/copyright ./usr/local/share/man/man1/lsmedia.1.gz "
# Installed, it finds its module from where it is: GStreamer's own elements
# are listed.
setsid "$work/root/usr/local/bin/lsmedia" </dev/null >"$work/installed.out" 2>"$work/installed.err"
check "the installed lsmedia lists GStreamer's elements" grep -qx Identity "$work/installed.out"
check "and says nothing on stderr" test ! -s "$work/installed.err"
man --warnings -l "$work/root/usr/local/share/man/man1/lsmedia.1.gz" >"$work/man.txt" 2>"$work/man.err"
check "man renders the page" grep -q "EXIT STATUS" "$work/man.txt"
check "without warnings" test ! -s "$work/man.err"
for section in SYNOPSIS DESCRIPTION EXAMPLES ENVIRONMENT FILES BUGS AUTHOR COPYRIGHT; do
    check "the page has $section" grep -q "^$section" "$work/man.txt"
done
# As a terminal of 80 columns shows it, and narrower and wider ones: no word
# hyphenated (groff marks the break with U+2010), no identifier or command
# broken at a hyphen of its own, and a box's text, which ends in its full
# stop, followed by no other punctuation.
for width in 60 80 100; do
    MANWIDTH=$width man -l "$work/root/usr/local/share/man/man1/lsmedia.1.gz" >"$work/man-$width.txt" 2>/dev/null
    check "at $width columns, no word is hyphenated ($(grep -m 1 '‐$' "$work/man-$width.txt"))" \
        sh -c '! grep -q "‐$" "$1"' _ "$work/man-$width.txt"
done
check "at 80 columns, no line ends in a hyphen ($(grep -m 1 -- '-$' "$work/man-80.txt"))" \
    sh -c '! grep -q -- "-$" "$1"' _ "$work/man-80.txt"
check "a box's text is followed by no \".;\" or \".,\"" sh -c '! grep -E "\.[;,]" "$1"' _ "$work/man-80.txt"
check "ENVIRONMENT comes before FILES" test "$(grep -n '^ENVIRONMENT' "$work/man.txt" | cut -d: -f1)" -lt \
    "$(grep -n '^FILES' "$work/man.txt" | cut -d: -f1)"
check "compressed the most, without a timestamp" sh -c \
    'gzip -9n -c "$1" | cmp -s - "$2"' _ "$fresh/lsmedia.1" "$work/root/usr/local/share/man/man1/lsmedia.1.gz"

# An absolute CMAKE_INSTALL_LIBDIR inside the prefix, as some packaging
# helpers pass it: the program finds its module, and the man page says where.
(umask 077 && cmake -S "$source" -B "$fresh" -DCMAKE_INSTALL_PREFIX=/usr \
    "-DCMAKE_INSTALL_LIBDIR=/usr/lib/$multiarch" &&
    cmake --build "$fresh" --target lsmedia lsmedia_gstreamer lsmedia_docs -j 4) >"$work/libdir.log" 2>&1
DESTDIR=$work/libdir cmake --install "$fresh" >>"$work/libdir.log" 2>&1
check "with an absolute LIBDIR, the module is installed in lib/$multiarch/lsmedia" \
    test -f "$work/libdir/usr/lib/$multiarch/lsmedia/lsmedia-gstreamer.so"
setsid "$work/libdir/usr/bin/lsmedia" </dev/null >"$work/libdir.out" 2>/dev/null
check "and the installed lsmedia lists GStreamer's elements" grep -qx Identity "$work/libdir.out"
MANWIDTH=200 man -l "$work/libdir/usr/share/man/man1/lsmedia.1.gz" >"$work/libdir-man.txt" 2>/dev/null
check "and the man page says where it is" grep -qF "in lib/$multiarch/lsmedia beside bin when installed" \
    <(tr -s ' \n' '  ' <"$work/libdir-man.txt")
rm -rf "$work/libdir" "$record"

# Without dpkg-shlibdeps on the PATH, packaging refuses.
mkdir "$work/path"
for tool in /usr/bin/* /usr/sbin/*; do
    [ "${tool##*/}" = dpkg-shlibdeps ] || ln -sf "$tool" "$work/path/"
done
(cd "$build" && PATH=$work/path cpack -G DEB -B "$work/deb-noshlibdeps") >"$work/cpack-noshlibdeps.log" 2>&1
check "packaging without dpkg-shlibdeps fails" test $? -ne 0
check "and makes no .deb" sh -c '! ls "$1"/*.deb >/dev/null 2>&1' _ "$work/deb-noshlibdeps"

(cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1
deb=$(ls "$work"/deb/lsmedia_*.deb 2>/dev/null | head -n 1)
check "cpack makes a .deb" test -n "$deb"
if [ -n "$deb" ]; then
    check "the .deb holds /usr/bin/lsmedia" grep -q ' ./usr/bin/lsmedia$' <(dpkg-deb -c "$deb")
    for file in usr/lib/$multiarch/lsmedia/lsmedia-gstreamer.so usr/share/man/man1/lsmedia.1.gz usr/share/doc/lsmedia/copyright usr/share/doc/lsmedia/changelog.gz; do
        check "and $file" grep -q " ./$file\$" <(dpkg-deb -c "$deb")
    done
    dpkg-deb -x "$deb" "$work/unpacked"
    for file in usr/bin/lsmedia usr/lib/$multiarch/lsmedia/lsmedia-gstreamer.so; do
        check "$file is stripped" sh -c '! file "$1" | grep -q "not stripped"' _ "$work/unpacked/$file"
    done
    check "the copyright is machine-readable, under the MIT (Expat) licence" \
        grep -q '^License: Expat$' "$work/unpacked/usr/share/doc/lsmedia/copyright"
    lintian -EvIL +pedantic "$deb" >"$work/lintian.txt" 2>&1
    sed 's/^/      /' "$work/lintian.txt" | grep -v 'root privileges'
    check "lintian reports no error and no warning" sh -c '! grep -qE "^(E|W): " "$1"' _ "$work/lintian.txt"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "      Depends: $depends"
    for lib in libgstreamer1.0-0 libc6 libglib2.0-0; do
        check "depends on $lib" grep -q "$lib" <<<"$depends"
    done
    recommends=$(dpkg-deb -f "$deb" Recommends)
    for pkg in gstreamer1.0-plugins-base gstreamer1.0-alsa libasound2; do
        check "recommends $pkg" grep -q "$pkg" <<<"$recommends"
    done
    # PipeWire's plugin would bring the PipeWire daemon and pipewire-pulse,
    # the good plugins D-Bus and systemd, GTK a desktop's libraries:
    # suggested, never installed by default.
    for pkg in gstreamer1.0-plugins-good gstreamer1.0-pulseaudio gstreamer1.0-pipewire libgtk-3-0; do
        check "suggests $pkg, and does not recommend it" bash -c \
            '! grep -q "$1" <<<"$2" && dpkg-deb -f "$3" Suggests | grep -q "$1"' _ "$pkg" "$recommends" "$deb"
    done
    # What apt would install with it, default Recommends included, on a
    # minimal root (Priority required, apt, and what they depend on), from
    # the package lists this machine has: no sound server, no service.
    if apt-cache dumpavail >"$work/avail" 2>/dev/null && [ -s "$work/avail" ]; then
        python3 "$(dirname "$0")/minimal_status.py" "$work/avail" >"$work/status"
        : >"$work/extended_states"
        for recommends in true false; do
            apt-get -s -o Dir::State::status="$work/status" \
                -o Dir::State::extended_states="$work/extended_states" -o Debug::NoLocking=1 \
                -o APT::Install-Recommends=$recommends install "$deb" >"$work/plan.$recommends" 2>&1
            echo "      on a minimal root, with Recommends $recommends: $(grep -c '^Inst ' "$work/plan.$recommends") packages"
        done
        check "apt can plan the installation" grep -q '^Inst lsmedia ' "$work/plan.true"
        brought=$(grep -oE '^Inst (pipewire|pipewire-pulse|wireplumber|pulseaudio|dbus|dbus-daemon|systemd|polkitd|rtkit|libgtk-3-0) ' \
            "$work/plan.true" | tr '\n' ' ')
        check "no sound server and no service comes with it ($brought)" test -z "$brought"
    else
        echo "      (no package lists here: what apt would install is not looked at)"
    fi
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
        check "dpkg -i installs it" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$deb" "$work/dpkg.log"
        setsid /usr/bin/lsmedia </dev/null >"$work/run.out" 2>"$work/run.err"
        check "the installed lsmedia exits 0" test $? -eq 0
        check "with the two confirmation lines" diff <(head -n 2 "$work/run.out") \
            <(printf 'COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n')
        check "and GStreamer's elements" grep -qx Identity "$work/run.out"
        check "man lsmedia finds the page" sh -c 'man -w lsmedia >/dev/null 2>&1'
        dpkg -r lsmedia >>"$work/dpkg.log" 2>&1
    else
        echo "      (installing the .deb is left to CI, as root)"
    fi
fi
finish
