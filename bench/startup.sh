#!/usr/bin/env bash
# Wall time of one lsmedia run (no terminal, so no box waits) against the
# platform's own tools, in one hyperfine run, with the ratios; then
# callgrind's instruction count for lsmedia, the figure that does not move
# with the machine's load. Uses a sound server of its own with one sink and
# one source. Run from the top folder after building the linux preset.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages hyperfine valgrind gstreamer1.0-tools gstreamer1.0-plugins-base-apps alsa-utils \
    pulseaudio pulseaudio-utils jq

bin=build/linux/lsmedia
[ -x "$bin" ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }

dir=$(mktemp -d)
trap 'kill "$pa" 2>/dev/null; wait "$pa" 2>/dev/null; rm -rf "$dir"' EXIT
echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1" >"$dir/server.pa"
HOME=$dir XDG_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir PULSE_STATE_PATH=$dir \
    setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no </dev/null >"$dir/log" 2>&1 &
pa=$!
export PULSE_SERVER=unix:$dir/native
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=bench >/dev/null
pactl load-module module-null-source source_name=benchmic >/dev/null

hyperfine --warmup 3 --min-runs 20 -N -i --export-json "$dir/times.json" \
    -n lsmedia "setsid $bin" \
    -n gst-device-monitor "setsid gst-device-monitor-1.0 Audio/Source Audio/Sink Video/Source" \
    -n three-tools "setsid sh -c 'gst-device-monitor-1.0 Audio/Source Audio/Sink Video/Source; gst-inspect-1.0; aconnect -o' " \
    >"$dir/hyperfine.txt" 2>&1 || { cat "$dir/hyperfine.txt"; exit 1; }
cat "$dir/hyperfine.txt"
jq -r '.results | (.[0].mean) as $l |
    "lsmedia / gst-device-monitor-1.0 (three classes): \($l / .[1].mean * 100 | round / 100)",
    "lsmedia / device monitor + gst-inspect-1.0 + aconnect -o: \($l / .[2].mean * 100 | round / 100)"' \
    "$dir/times.json"

# SDL is loaded only when a box is shown; preloading it shows what linking it
# would cost every run.
sdl=$(ldconfig -p | sed -n 's/.*libSDL2-2.0.so.0 (libc6,x86-64) => //p' | head -n 1)
if [ -n "$sdl" ]; then
    hyperfine --warmup 3 --min-runs 20 -N -i --export-json "$dir/sdl.json" \
        -n "lsmedia (SDL loaded on demand)" "setsid $bin" \
        -n "lsmedia (SDL loaded at start)" "setsid env LD_PRELOAD=$sdl $bin" >"$dir/sdl.txt" 2>&1
    jq -r '.results[] | "\(.command): \(.mean * 1000 * 10 | round / 10) ms"' "$dir/sdl.json"
fi

valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" "$bin" \
    </dev/null >/dev/null 2>"$dir/callgrind.log" || true
echo "lsmedia instructions (callgrind): $(grep -o 'Collected : [0-9]*' "$dir/callgrind.log" | cut -d' ' -f3)"
