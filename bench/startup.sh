#!/usr/bin/env bash
# lsmedia against the platform's own tools, side by side in one hyperfine
# run per sound server: the wall time of a whole run (no terminal, so no box
# waits) as a ratio to gst-device-monitor-1.0 (without arguments, every
# class), on every core and on one, the CPU time of every process of a run
# against the device monitor's, the ratio to gst-inspect-1.0 (reading the
# registry and printing it), warm and, on one core, with no registry yet, and
# peak memory against the device monitor (summed over the processes, and as
# the run's memory cgroup is charged). Both sound servers are private to
# the run: PulseAudio, then PipeWire with WirePlumber and pipewire-pulse,
# each with two sinks and one source, and PipeWire again with 1,000 sinks.
# Then callgrind's instruction count of each process of lsmedia, the figure
# that does not move with the machine's load.
#
# Run from the top folder after building the linux preset. With package names
# as arguments (gstreamer1.0-plugins-base ...), every program sees only the
# plugins of those packages, through a private plugin folder and registry.
# SPDX-License-Identifier: MIT
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages hyperfine valgrind bc gstreamer1.0-tools gstreamer1.0-plugins-base-apps \
    alsa-utils jq pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber pipewire-pulse
# hyperfine ignores the commands' statuses: one that is missing would time
# as a command that fails at once.
for tool in gst-device-monitor-1.0 gst-inspect-1.0; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

bin=$PWD/build/linux/lsmedia
[ -x "$bin" ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }

dir=$(mktemp -d)
pids=()
stop_servers() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
}
trap 'stop_servers; rm -rf "$dir"' EXIT

wait_for() { # wait_for COMMAND...: until it succeeds, at most 5 s
    for _ in $(seq 250); do "$@" >/dev/null 2>&1 && return 0; sleep 0.02; done
    echo "timed out: $*" >&2
    return 1
}

start_pulseaudio() {
    export XDG_RUNTIME_DIR=$dir/pulse HOME=$dir/pulse
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    echo "load-module module-native-protocol-unix socket=$XDG_RUNTIME_DIR/native auth-anonymous=1" \
        >"$XDG_RUNTIME_DIR/server.pa"
    setsid pulseaudio -n -F "$XDG_RUNTIME_DIR/server.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no </dev/null >"$XDG_RUNTIME_DIR/log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/native
    wait_for pactl info
    pactl load-module module-null-sink sink_name=bench1 >/dev/null
    pactl load-module module-null-sink sink_name=bench2 >/dev/null
    pactl load-module module-null-source source_name=benchmic >/dev/null
    server="PulseAudio $(pactl info | sed -n 's/^Server Version: //p')"
}

start_pipewire() {
    export XDG_RUNTIME_DIR=$dir/pipewire HOME=$dir/pipewire XDG_CONFIG_HOME=$dir/pipewire/config
    mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
    chmod 700 "$XDG_RUNTIME_DIR"
    printf '%s\n' 'alsa_monitor.properties["alsa.reserve"] = false' \
        'default_access.properties["enable-flatpak-portal"] = false' \
        >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-headless.lua"
    echo 'bluez_monitor.properties["with-logind"] = false' \
        >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-headless.lua"
    unset DBUS_SESSION_BUS_ADDRESS
    setsid pipewire </dev/null >"$XDG_RUNTIME_DIR/pipewire.log" 2>&1 &
    pids+=($!)
    wait_for test -S "$XDG_RUNTIME_DIR/pipewire-0"
    setsid wireplumber </dev/null >"$XDG_RUNTIME_DIR/wireplumber.log" 2>&1 &
    pids+=($!)
    wait_for sh -c 'pw-cli ls Metadata | grep -q "metadata.name = \"default\""'
    setsid pipewire-pulse </dev/null >"$XDG_RUNTIME_DIR/pipewire-pulse.log" 2>&1 &
    pids+=($!)
    wait_for test -S "$XDG_RUNTIME_DIR/pulse/native"
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    pactl load-module module-null-sink sink_name=bench1 >/dev/null
    pactl load-module module-null-sink sink_name=bench2 >/dev/null
    pactl load-module module-null-sink media.class=Audio/Source/Virtual sink_name=benchmic >/dev/null
    server="PipeWire $(pipewire --version | sed -n 's/.*libpipewire //p' | head -n 1) with pipewire-pulse"
}

treepeak=$PWD/build/linux/bench_treepeak
[ -x "$treepeak" ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
peak_kib() { # the largest of five runs of COMMAND...: the peak resident sets
    # of all its processes, summed (lsmedia's workers with its main process)
    local max=0 kib
    for _ in 1 2 3 4 5; do
        kib=$(setsid -w "$treepeak" "$@" 2>/dev/null </dev/null | tail -n 1)
        if [ "$kib" -gt "$max" ]; then max=$kib; fi
    done
    echo "$max"
}

# The memory that a run takes from the machine: the peak that its own memory
# cgroup is charged, the median of five runs, in KiB. Pages that its
# processes share count once, and the libraries that the page cache holds
# already not at all, so lsmedia's workers cost what they add. Empty where no
# memory cgroup can be made here (cgroup v1's memory controller, or v2 with
# memory enabled below this process's own group, and the rights to it).
memory_cgroup() { # the folder of this process's memory cgroup, writable
    local v1 v2
    v1=$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup)
    v2=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
    if [ -n "$v1" ] && [ -w "/sys/fs/cgroup/memory$v1" ]; then
        echo "/sys/fs/cgroup/memory$v1"
    elif [ -n "$v2" ] && [ -w "/sys/fs/cgroup$v2" ] &&
        grep -qw memory "/sys/fs/cgroup$v2/cgroup.subtree_control" 2>/dev/null; then
        echo "/sys/fs/cgroup$v2"
    fi
}
cgroup_peak_kib() { # cgroup_peak_kib COMMAND...
    local base group kibs=() i
    base=$(memory_cgroup)
    [ -n "$base" ] || return 0
    for i in 1 2 3 4 5; do
        group=$base/lsmedia-bench-$$-$i
        mkdir "$group" 2>/dev/null || return 0
        sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec setsid -w "$@" </dev/null >/dev/null 2>&1' \
            _ "$group" "$@"
        if [ -f "$group/memory.peak" ]; then
            kibs+=($(($(cat "$group/memory.peak") / 1024)))
        else
            kibs+=($(($(cat "$group/memory.max_usage_in_bytes") / 1024)))
        fi
        rmdir "$group"
    done
    printf '%s\n' "${kibs[@]}" | sort -n | sed -n 3p
}

# The median, over $pairs pairs run one right after the other, of the ratio
# of the first command's wall time to the second's, each under the same
# wrapper: a pair shares the machine's load, which a block of runs of one
# command and then a block of the other does not.
pairs=${LSMEDIA_BENCH_PAIRS:-60}
paired_ratio() { # paired_ratio COMMAND... -- COMMAND...
    local a=() b=() ratios=() t0 t1 t2 i
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    for ((i = 0; i < pairs; i++)); do
        t0=$EPOCHREALTIME
        setsid -w "${a[@]}" </dev/null >/dev/null 2>&1
        t1=$EPOCHREALTIME
        setsid -w "${b[@]}" </dev/null >/dev/null 2>&1
        t2=$EPOCHREALTIME
        ratios+=("$(echo "($t1 - $t0) / ($t2 - $t1)" | bc -l)")
    done
    printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END {
        m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2; printf "%.2f (median of %d pairs)\n", m, NR }'
}

# The same, of the CPU time (user and system) of every process of a run: each
# process that a run's processes wait for counts, lsmedia's worker and its
# keeper, and GStreamer's scanner, among them (in microseconds: the time
# command's hundredths are too coarse for a run of 20 ms).
paired_cpu_ratio() { # paired_cpu_ratio COMMAND... -- COMMAND...
    local a=() b=() ratios=() i ca cb
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    for ((i = 0; i < pairs; i++)); do
        ca=$(setsid -w "$treepeak" --cpu "${a[@]}" </dev/null 2>/dev/null)
        cb=$(setsid -w "$treepeak" --cpu "${b[@]}" </dev/null 2>/dev/null)
        ratios+=("$(echo "$ca / $cb" | bc -l)")
    done
    printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END {
        m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2; printf "%.2f (median of %d pairs)\n", m, NR }'
}

# A run on four cores and on one (a small board, a container with a CPU
# quota), and one that finds no registry yet: both sides remove the same file
# before each run.
four_cores=(taskset -c 0-3)
one_core=(taskset -c 0)
cold=(env GST_REGISTRY_1_0="$dir/cold.bin" sh -c 'rm -f "$GST_REGISTRY_1_0" && exec taskset -c 0 "$@"' _)

# The device monitor as a user runs it: without arguments, every class.
monitor=gst-device-monitor-1.0

compare() {
    echo "== $server; plugins: $plugins"
    hyperfine --warmup 5 --min-runs 50 -N -i --export-json "$dir/times.json" \
        -n lsmedia "setsid $bin" \
        -n $monitor "setsid $monitor" \
        -n gst-inspect-1.0 "setsid gst-inspect-1.0" >"$dir/hyperfine.txt" 2>&1 ||
        { cat "$dir/hyperfine.txt"; exit 1; }
    jq -r '.results[] | "  \(.command): \(.mean * 1000 * 10 | round / 10) ms ± \(.stddev * 1000 * 10 | round / 10)"' \
        "$dir/times.json"
    echo "  lsmedia / $monitor: $(paired_ratio "$bin" -- $monitor)"
    echo "  four cores, lsmedia / $monitor: $(paired_ratio "${four_cores[@]}" "$bin" -- \
        "${four_cores[@]}" $monitor)"
    echo "  one core, lsmedia / $monitor: $(paired_ratio "${one_core[@]}" "$bin" -- \
        "${one_core[@]}" $monitor)"
    echo "  CPU of every process, lsmedia / $monitor: $(paired_cpu_ratio "$bin" -- $monitor)"
    echo "  lsmedia / gst-inspect-1.0: $(paired_ratio "$bin" -- gst-inspect-1.0)"
    echo "  cold registry on one core, lsmedia / gst-inspect-1.0: $(paired_ratio "${cold[@]}" "$bin" -- \
        "${cold[@]}" gst-inspect-1.0)"
    local mine theirs
    mine=$(peak_kib "$bin")
    theirs=$(peak_kib $monitor)
    echo "  peak memory, every process summed: lsmedia $mine KiB, $monitor $theirs KiB"
    mine=$(cgroup_peak_kib "$bin")
    if [ -n "$mine" ]; then
        theirs=$(cgroup_peak_kib $monitor)
        echo "  memory taken from the machine (memory cgroup's peak): lsmedia $mine KiB, $monitor $theirs KiB"
    else
        echo "  memory taken from the machine: not measured (no memory cgroup can be made here)"
    fi
    # Each process's count, in the order they were started: the main
    # process, the GStreamer worker's keeper, and the worker (each ends by
    # itself when the run is over, and reports). A forked process starts
    # from its parent's count, so the worker's own is what it counted less
    # its keeper's (which does next to nothing once the worker runs).
    setsid valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out.%p" "$bin" \
        </dev/null >/dev/null 2>"$dir/callgrind.log" || true
    echo "  lsmedia instructions (callgrind): $(sed -n \
        's/^==\([0-9]*\)== Collected : \([0-9]*\)/\1 \2/p' "$dir/callgrind.log" | sort -n |
        awk '{ c[NR] = $2 } END { printf "main process %d, GStreamer worker %d of its own; the run %d\n",
            c[1], c[3] - c[2], c[1] + c[3] - c[2] }')"
}

if [ $# -gt 0 ]; then
    mkdir "$dir/plugins"
    for package in "$@"; do
        # (gstreamer1.0-pulseaudio is in good, and names none of its own)
        dpkg -L "$package" | { grep -E '/gstreamer-1.0/libgst[^/]*\.so$' || true; } |
            xargs -r ln -sf -t "$dir/plugins"
    done
    export GST_PLUGIN_SYSTEM_PATH_1_0=$dir/plugins GST_REGISTRY_1_0=$dir/registry.bin
    plugins="$*"
else
    plugins=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'gstreamer1.0-*' 2>/dev/null |
        awk '$1 == "ii" { print $2 }' | tr '\n' ' ')
fi

start_pulseaudio
compare

# GTK is loaded only when a box is shown; preloading it shows what linking it
# would cost every run.
gtk=$(ldconfig -p | sed -n 's/.*libgtk-3.so.0 (libc6,x86-64) => //p' | head -n 1)
if [ -n "$gtk" ]; then
    hyperfine --warmup 3 --min-runs 30 -N -i --export-json "$dir/gtk.json" \
        -n "lsmedia (GTK loaded on demand)" "setsid $bin" \
        -n "lsmedia (GTK loaded at start)" "setsid env LD_PRELOAD=$gtk $bin" >"$dir/gtk.txt" 2>&1
    jq -r '.results[] | "  \(.command): \(.mean * 1000 * 10 | round / 10) ms"' "$dir/gtk.json"
fi
stop_servers

start_pipewire
compare
# Many devices: 1,000 sinks in all.
seq 3 1000 | xargs -P 16 -I{} pactl load-module module-null-sink sink_name=many{} >/dev/null
echo "== $server, 1,000 sinks"
echo "  lsmedia / $monitor: $(pairs=15 paired_ratio "$bin" -- $monitor)"
mine=$(cgroup_peak_kib "$bin")
if [ -n "$mine" ]; then
    echo "  memory taken from the machine: lsmedia $mine KiB, $monitor $(cgroup_peak_kib $monitor) KiB"
fi
stop_servers
