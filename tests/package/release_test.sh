#!/usr/bin/env bash
# One version and one date for everything that carries them, a binary that
# is the same whichever folder it is built in, and a Windows zip that is the
# same however often it is built.
#
# usage: release_test.sh SOURCE_DIR BUILD_DIR
# SPDX-License-Identifier: MIT
set -uo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
. "$(dirname "$(realpath "$0")")/../lib/check.sh"
work=$(mktemp -d /tmp/lsmedia-release-XXXXXX)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(lsmedia VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
check "the project has a version" test -n "$version"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    files=$(git -C "$source" ls-files)
else
    files=$(cd "$source" && find . -path ./build -prune -o -type f -print | sed 's|^\./||')
fi
carriers=$(cd "$source" && grep -lF "$version" $files 2>/dev/null | tr '\n' ' ')
check "the version is written once, in CMakeLists.txt ($carriers)" test "$carriers" = "CMakeLists.txt "

check "the man page carries it" grep -q "^\.TH LSMEDIA 1 [0-9-]* \"lsmedia $version\"" "$build/lsmedia.1"
check "the changelog carries it" grep -q "^lsmedia ($version) " "$build/changelog"
man_date=$(sed -n 's/^\.TH LSMEDIA 1 \([0-9-]*\) .*/\1/p' "$build/lsmedia.1")
changelog_date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$build/changelog")" +%F 2>/dev/null)
check "the man page and the changelog have the one date ($man_date)" test "$man_date" = "$changelog_date"
epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null)
if [ -n "$epoch" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    check "that of the last commit" test "$man_date" = "$(date -u -d "@$epoch" +%F)"
fi

# The source package: the sources, without any build folder.
(cd "$work" && cpack -G TGZ --config "$build/CPackSourceConfig.cmake" -B "$work/source") \
    >"$work/source.log" 2>&1
tarball=$(ls "$work"/source/lsmedia-*.tar.gz 2>/dev/null | head -n 1)
check "cpack makes the source package" test -n "$tarball"
if [ -n "$tarball" ]; then
    check "it holds the sources" grep -q '/src/main\.cpp$' <(tar -tzf "$tarball")
    check "and no build folder, no repository" sh -c '! tar -tzf "$1" | grep -qE "/(build|\.git)/"' _ "$tarball"
fi

# Each build of the same commit twice: in two folders of different names
# and depths, in two time zones a day apart (UTC, and UTC+14) and under two
# umasks.
declare -A tz=([one]=UTC [deeper/two]=Pacific/Kiritimati [win-one]=UTC [deeper/win-two]=Pacific/Kiritimati)
declare -A mask=([one]=022 [deeper/two]=077 [win-one]=022 [deeper/win-two]=077)
# The program built in two folders.
for dir in one deeper/two; do
    (export TZ=${tz[$dir]} && umask "${mask[$dir]}" &&
        cmake -S "$source" -B "$work/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF &&
        cmake --build "$work/$dir" --target lsmedia -j 8) >"$work/build.log" 2>&1
    check "builds in $dir (TZ=${tz[$dir]}, umask ${mask[$dir]})" test -x "$work/$dir/lsmedia"
done
# The README's way: ./tools/lsmedia on a fresh clone, then cmake --install.
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    git clone -q "$source" "$work/clone"
    (cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY setsid -w ./tools/lsmedia \
        </dev/null >"$work/tools-lsmedia.out" 2>&1)
    check "./tools/lsmedia builds and runs lsmedia" grep -q '^COM Initialisation successful' \
        "$work/tools-lsmedia.out"
    DESTDIR=$work/installed cmake --install "$work/clone/build/linux" --prefix /usr/local --strip \
        >"$work/install.log" 2>&1
    check "cmake --install after it succeeds" test $? -eq 0
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    check "and installs the program, its module, its man page and its documents" test \
        "$(cd "$work/installed" && find . -type f | sort | tr '\n' ' ')" = \
        "./usr/local/bin/lsmedia ./usr/local/lib/$multiarch/lsmedia/lsmedia-gstreamer.so ./usr/local/share/doc/lsmedia/changelog.gz ./usr/local/share/doc/lsmedia/copyright ./usr/local/share/man/man1/lsmedia.1.gz "
fi
for file in lsmedia lsmedia-gstreamer.so; do
    check "the same $file, debug information included" cmp -s "$work/one/$file" "$work/deeper/two/$file"
    check "holding no path of the source or the build" sh -c \
        '! grep -aqF -e "$1" -e "$2" "$3"' _ "$source" "$work" "$work/one/$file"
done

# The Windows zip, built twice, one build after the other in two folders,
# time zones and umasks, without SOURCE_DATE_EPOCH: the same bytes, the exe
# stamped and the entries dated with the last commit's date.
if command -v i686-w64-mingw32-g++ >/dev/null; then
    for dir in win-one deeper/win-two; do
        (export TZ=${tz[$dir]} && umask "${mask[$dir]}" && env -u SOURCE_DATE_EPOCH cmake -S "$source" -B "$work/$dir" --toolchain "$source/cmake/mingw-w64-i686.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
            env -u SOURCE_DATE_EPOCH cmake --build "$work/$dir" --target lsmedia -j 4 &&
            cd "$work/$dir" && env -u SOURCE_DATE_EPOCH cpack -G ZIP -B "$work/$dir/zip") >"$work/win.log" 2>&1
        check "the zip is made in $dir (TZ=${tz[$dir]}, umask ${mask[$dir]})" test -f "$work/$dir/zip/lsmedia-$version-win32.zip"
    done
    check "the two zips are the same" cmp "$work/win-one/zip/lsmedia-$version-win32.zip" \
        "$work/deeper/win-two/zip/lsmedia-$version-win32.zip"
    check "and so are the two exes as linked" cmp "$work/win-one/lsmedia.exe" "$work/deeper/win-two/lsmedia.exe"
    if [ -n "$epoch" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        stamp=$(i686-w64-mingw32-objdump -p "$work/win-one/lsmedia.exe" | sed -n 's/^Time\/Date\s*//p')
        check "the exe's time stamp is the last commit's ($stamp)" \
            test "$(date -u -d "$stamp" +%s 2>/dev/null)" = "$epoch"
        check "and so is every entry's time" sh -c \
            '! TZ=UTC unzip -Z -T "$1" | grep -E "^-" | grep -vF " $2 "' _ \
            "$work/win-one/zip/lsmedia-$version-win32.zip" "$(TZ=UTC date -d "@$epoch" +%Y%m%d.%H%M%S)"
    fi
else
    echo "      (no MinGW-w64 here: the Windows zip is not built)"
fi
finish
