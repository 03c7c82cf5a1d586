#!/usr/bin/env bash
# lsmedia.exe on a real COM and system device enumerator (Wine), in a fresh
# prefix of its own, without a display: the boxes return at once, and Wine's
# relay trace shows each one's owner, text, caption and style.
#
# usage: wine_test.sh path/to/lsmedia.exe
# SPDX-License-Identifier: MIT
set -uo pipefail
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

. "$(dirname "$(realpath "$0")")/../lib/check.sh"
. "$(dirname "$(realpath "$0")")/../lib/wine.sh"

# The image: a 32-bit console program that asks for no elevation and needs
# no DLL beyond the system's.
objdump=i686-w64-mingw32-objdump
check "PE32 for Intel 80386" grep -q "file format pei-i386" <($objdump -f "$exe")
check "console subsystem" grep -q "Subsystem.*(Windows CUI)" <($objdump -p "$exe")
check "manifest runs asInvoker" grep -aq 'requestedExecutionLevel level="asInvoker" uiAccess="false"' "$exe"
dlls=$($objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
# Imported directly, only KnownDLLs, which Windows takes from the system
# folder whatever its search order; quartz.dll is delay-loaded.
check "only KnownDLLs imported ($dlls)" test "$dlls" = "kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll "
check "quartz.dll delay-loaded" grep -aq "quartz\.dll" "$exe"

prefix=$(mktemp -d /tmp/lsmedia-wine-XXXXXX)
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT
wine_prefix "$prefix"

# Test filters under the legacy filter category, and the relay trace of the
# message box. The instances' keys sort together, in this order.
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$here/filters.reg"; } >"$prefix/filters.reg"
wine regedit /S "$(winepath -w "$prefix/filters.reg")" >/dev/null 2>&1
# And a name longer than a console takes in one write (8,192 units), with a
# character outside the Basic Multilingual Plane across that boundary: its
# high surrogate is the 8,192nd unit. Its key sorts after the others.
printf -v long '%*s' 8191 ''
long="${long// /A}𝄞Z end"
printf '%s\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CLASSES_ROOT\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{6C736D65-6469-6100-0000-000000000009}]' \
    "\"FriendlyName\"=\"$long\"" '"CLSID"="{6C736D65-6469-6100-0000-000000000009}"' |
    { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$prefix/long.reg"
wine regedit /S "$(winepath -w "$prefix/long.reg")" >/dev/null 2>&1
wineserver -w

# One run with standard output alone, one with the trace woven in (both
# streams into one file keep their order), one with arguments.
wine "$exe" >"$prefix/out.txt" 2>/dev/null
status=$?
WINEDEBUG=+relay wine "$exe" >"$prefix/all.txt" 2>&1
wine "$exe" --help -l /? >"$prefix/args.txt" 2>/dev/null

# In a console (Wine's, on a pseudo-terminal): the names show their real
# characters. Wine's console shows a character outside the Basic
# Multilingual Plane as two replacement characters, so only the others are
# looked at here.
script -qec "wine '$exe'" "$prefix/console.raw" >/dev/null 2>&1
sed -e 's/\x1b\[K\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$prefix/console.raw" |
    tr -d '\r' | grep -av '^Script ' >"$prefix/console.txt"
check "in a console, the confirmation lines first" diff <(grep -a -m 2 -E '^(COM|System) ' "$prefix/console.txt") \
    <(printf 'COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n')
check "in a console, names show their real characters" grep -aq '^Café Filter (2) 日本語 ' "$prefix/console.txt"
for name in 'Esc�[2J�]52;c;cHduZWQ=�Bell�Del' 'Two�Lines�Over�C1�' 'Rev�esreveR�Sep �Iso�'; do
    check "in a console, \"$name\" with its unsafe characters as U+FFFD" grep -aqF "$name" "$prefix/console.txt"
done
# What the console is handed, as Wine's console traces it: the long name in
# two writes, the pair whole in the second, and no write that starts with
# the second half of a pair.
WINEDEBUG=+console script -qec "wine '$exe' 2>'$prefix/console.trace'" /dev/null >/dev/null 2>&1
grep -a ':WriteConsoleW (' "$prefix/console.trace" >"$prefix/writes.txt"
check "in a console, the long name's character outside the BMP goes whole into the next write" \
    grep -aqF 'L"\d834\dd1eZ end' "$prefix/writes.txt"
check "and no write starts with half a surrogate pair ($(grep -aom 1 'L"\\d[c-f][0-9a-f][0-9a-f][^"]*' "$prefix/writes.txt"))" \
    sh -c '! grep -aqE "L\"\\\\d[c-f][0-9a-f]{2}" "$1"' _ "$prefix/writes.txt"

check "exit status 0" test "$status" -eq 0
tr -d '\r' <"$prefix/out.txt" >"$prefix/out.lf"
check "the two confirmation lines first" diff <(head -n 2 "$prefix/out.lf") \
    <(printf 'COM Initialisation successful\nSystem Device Enumeration Initialisation successful\n')
for name in "Café Filter (2) 日本語 🎹" "Last 𝄞 Filter (U+1D11E)" "A�B"; do
    check "prints \"$name\" exactly, as UTF-8" grep -qxF "$name" "$prefix/out.lf"
done
check "prints the name of 8,198 units exactly, as UTF-8" grep -qxF "$long" "$prefix/out.lf"
# Names that would steer the terminal, split a line or read backwards.
for name in 'Esc�[2J�]52;c;cHduZWQ=�Bell�Del �]8;;http://x�link�]8;;�' 'Two�Lines�Over�C1�' \
    'Rev�esreveR�Sep �Iso� ‏א'; do
    check "prints \"$name\", its unsafe characters as U+FFFD" grep -qxF "$name" "$prefix/out.lf"
done
check "no control character, override or line separator reaches the output" perl -0ne \
    'exit(/[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]|\r(?!\n)|\xc2[\x80-\x9f]|\xe2\x80[\xa8-\xae]|\xe2\x81[\xa6-\xa9]/ ? 1 : 0)' \
    "$prefix/out.txt"
check "a number as FriendlyName prints nothing" test "$(grep -c '^42$' "$prefix/out.lf")" -eq 0
check "arguments change nothing" cmp -s "$prefix/out.txt" "$prefix/args.txt"

# The program's own lines and its boxes, in the order they happened.
grep -aE '^[0-9a-f]{4}:Call user32\.MessageBoxW\(' "$prefix/all.txt" >"$prefix/boxes.txt"
tr -d '\r' <"$prefix/all.txt" | while IFS= read -r line; do
    case "$line" in
        *":Call user32.MessageBoxW("*) echo "BOX ${line#*MessageBoxW}" ;;
        *) grep -qxF -- "$line" "$prefix/out.lf" && echo "$line" ;;
    esac
done >"$prefix/transcript.txt"

boxes=$(wc -l <"$prefix/boxes.txt")
check "every box: no owner, caption \"Error!\", style 0x10" \
    test "$(grep -cE '^[0-9a-f]{4}:Call user32\.MessageBoxW\(00000000,[0-9a-f]{8} L"[^"]*",[0-9a-f]{8} L"Error!",00000010\)' "$prefix/boxes.txt")" -eq "$boxes"
empty=$(grep -c 'MessageBoxW(00000000,[0-9a-f]* L"[^"]*0x 1"\|MessageBoxW(00000000,[0-9a-f]* L"[^"]*0x1"' "$prefix/boxes.txt")
check "one box per empty category ($empty), one for the nameless filter, nothing else ($boxes in all)" \
    test "$boxes" -eq $((empty + 1)) -a "$empty" -ge 2 -a "$empty" -le 9
check "the nameless filter's box comes between its neighbours" \
    grep -qzE 'Café Filter \(2\) 日本語 🎹
BOX \(00000000,[0-9a-f]{8} L"[^"]*0x80070002",[^\n]*
A�B
Last 𝄞 Filter \(U\+1D11E\)
' "$prefix/transcript.txt"
check "confirmation lines before the first box" \
    test "$(head -n 2 "$prefix/transcript.txt" | grep -c '^BOX')" -eq 0

echo
cut -c 1-120 "$prefix/transcript.txt" | sed 's/^/    /' | head -80
echo
finish
