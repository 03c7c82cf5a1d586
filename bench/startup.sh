#!/usr/bin/env bash
# lsmedia against its floor and against the platform's own tools. The floor
# (bench/floor.c, built here) is lsmedia's GStreamer work alone, done the
# ordinary way in one process: what is left above it is what lsmedia's
# processes, checks and protocol cost. The device monitor
# (gst-device-monitor-1.0, without arguments: every class) is the tool a user
# would run instead. Every row gives lsmedia / floor beside lsmedia / monitor,
# each the median of pairs run one right after the other under the same
# wrapper (a pair shares the machine's load, which a block of runs of one
# command and then a block of the other does not):
#
# - four cores, one core: the wall time of a whole run (no terminal, so no
#   box waits), on $LSMEDIA_BENCH_CPUS and on $LSMEDIA_BENCH_CPU alone;
# - CPU: the CPU time (user and system) of every process of a run;
# - memory: the peak that the run's own memory cgroup is charged (what the
#   run takes from the machine: pages its processes share count once).
#
# The rows run on a private PulseAudio, a private PipeWire with WirePlumber
# and pipewire-pulse (each with two sinks and one source), that PipeWire with
# 1,000 sinks, and PulseAudio again with a desktop's plugins. Then a registry
# that is not there yet, on one core, against gst-inspect-1.0's cold run, and
# (unless LSMEDIA_BENCH_QUICK is set) peak memory summed over the processes,
# GTK's cost if it were linked, and callgrind's instruction count of each
# process of lsmedia, the figure that does not move with the machine's load.
#
# Every program sees only the plugins of the packages of the row (through a
# private plugin folder and registry): base, good, ALSA's and PulseAudio's,
# with PipeWire's on PipeWire; the desktop's adds bad, ugly and libav, which
# the bench installs (gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly,
# gstreamer1.0-libav) for that row: no test needs them. With package names as
# arguments, those replace the first set on PulseAudio and PipeWire.
#
# Run from the top folder after building the linux preset. LSMEDIA_BENCH_PAIRS
# (60) pairs a row, 15 with 1,000 sinks (LSMEDIA_BENCH_MANY_PAIRS).
# SPDX-License-Identifier: MIT
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
desktop_packages=(gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav)
ensure_packages valgrind bc gcc pkg-config libgstreamer1.0-dev gstreamer1.0-tools \
    gstreamer1.0-plugins-base-apps alsa-utils jq pulseaudio pulseaudio-utils pipewire \
    pipewire-bin wireplumber pipewire-pulse "${desktop_packages[@]}"
# A missing tool would time as a command that fails at once.
for tool in gst-device-monitor-1.0 gst-inspect-1.0; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

bin=$PWD/build/linux/lsmedia
[ -x "$bin" ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
treepeak=$PWD/build/linux/bench_treepeak
[ -x "$treepeak" ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }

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

floor=$dir/floor
# shellcheck disable=SC2046 # pkg-config's words
gcc -O2 -std=c11 -Wall -Wextra -o "$floor" bench/floor.c \
    $(pkg-config --cflags --libs gstreamer-1.0) -pthread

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


# The plugins of these packages alone, in a folder of their own with a
# registry of its own, made before any row is timed.
use_plugins() { # use_plugins NAME PACKAGE...
    local name=$1 package
    shift
    rm -rf "$dir/plugins-$name"
    mkdir "$dir/plugins-$name"
    for package in "$@"; do
        # (gstreamer1.0-pulseaudio is in good, and names none of its own)
        dpkg -L "$package" | { grep -E '/gstreamer-1.0/libgst[^/]*\.so$' || true; } |
            xargs -r ln -sf -t "$dir/plugins-$name"
    done
    export GST_PLUGIN_SYSTEM_PATH_1_0=$dir/plugins-$name GST_REGISTRY_1_0=$dir/registry-$name.bin
    plugins="$*"
    gst-inspect-1.0 >/dev/null 2>&1
}

# The memory cgroup that the runs' own cgroups are made in: this process's,
# where it is writable (cgroup v1's memory controller, or v2 with memory
# enabled below it); empty where none can be made here.
memory_cgroup() {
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
cgroup_base=$(memory_cgroup)

# One run of COMMAND..., measured: `wall` its wall time and `cpu` the CPU
# time of every process of it (each process that its processes wait for, and
# every one handed to bench_treepeak as their subreaper: lsmedia's workers
# and keepers, GStreamer's scanner), in microseconds; `memory` the peak, in
# KiB, that a memory cgroup of its own is charged.
measure() { # measure KIND COMMAND...
    local kind=$1 t0 t1 group
    shift
    case $kind in
    wall)
        t0=$EPOCHREALTIME
        setsid -w "$@" </dev/null >/dev/null 2>&1
        t1=$EPOCHREALTIME
        echo $((${t1/./} - ${t0/./}))
        ;;
    cpu) setsid -w "$treepeak" --cpu "$@" </dev/null 2>/dev/null ;;
    memory)
        group=$cgroup_base/lsmedia-bench-$BASHPID
        mkdir "$group"
        sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec setsid -w "$@" </dev/null >/dev/null 2>&1' \
            _ "$group" "$@"
        if [ -f "$group/memory.peak" ]; then
            echo $(($(cat "$group/memory.peak") / 1024))
        else
            echo $(($(cat "$group/memory.max_usage_in_bytes") / 1024))
        fi
        rmdir "$group"
        ;;
    esac
}

median() { # of the numbers on standard input
    sort -g | awk '{ r[NR] = $1 } END { print NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

# The median, over $pairs pairs run one right after the other, of the ratio
# of the first command's figure to the second's, each under the same
# wrapper, with the median of each side's figures.
paired() { # paired KIND COMMAND... -- COMMAND...
    local kind=$1 a=() b=() i x y
    shift
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    : >"$dir/pairs"
    for ((i = 0; i < pairs; i++)); do
        x=$(measure "$kind" "${a[@]}")
        y=$(measure "$kind" "${b[@]}")
        echo "$x $y" >>"$dir/pairs"
    done
    local ratio ma mb unit=KiB scale=1 digits=0
    ratio=$(awk '{ printf "%.6f\n", $1 / $2 }' "$dir/pairs" | median)
    ma=$(awk '{ print $1 }' "$dir/pairs" | median)
    mb=$(awk '{ print $2 }' "$dir/pairs" | median)
    if [ "$kind" != memory ]; then unit=ms scale=1000 digits=1; fi
    awk -v r="$ratio" -v a="$ma" -v b="$mb" -v u=$unit -v s=$scale -v d=$digits \
        'BEGIN { printf "%.2f (%.*f / %.*f %s)", r, d, a / s, d, b / s, u }'
}

cpus=${LSMEDIA_BENCH_CPUS:-0-3}
cpu=${LSMEDIA_BENCH_CPU:-0}
four_cores=(taskset -c "$cpus")
one_core=(taskset -c "$cpu")
monitor=gst-device-monitor-1.0

# lsmedia / floor and lsmedia / monitor on each row. CPU and memory are
# measured on the four cores.
compare() { # compare TITLE
    echo "== $1; plugins: $plugins ($pairs pairs a ratio)"
    printf '  %-14s %-32s %s\n' row "lsmedia / floor" "lsmedia / $monitor"
    local name kind wrapper
    # The server settles (pipewire-pulse mirrors new nodes a while), and the
    # page cache holds each program's files.
    for _ in 1 2 3; do
        measure wall "$bin" >/dev/null
        measure wall "$floor" >/dev/null
        measure wall $monitor >/dev/null
    done
    for name in "four cores" "one core" CPU memory; do
        case $name in
        "four cores") kind=wall wrapper=("${four_cores[@]}") ;;
        "one core") kind=wall wrapper=("${one_core[@]}") ;;
        CPU) kind=cpu wrapper=("${four_cores[@]}") ;;
        memory)
            kind=memory wrapper=("${four_cores[@]}")
            if [ -z "$cgroup_base" ]; then
                printf '  %-14s not measured (no memory cgroup can be made here)\n' "$name"
                continue
            fi
            ;;
        esac
        printf '  %-14s %-32s %s\n' "$name" \
            "$(paired $kind "${wrapper[@]}" "$bin" -- "${wrapper[@]}" "$floor")" \
            "$(paired $kind "${wrapper[@]}" "$bin" -- "${wrapper[@]}" $monitor)"
    done
}

# What the rows leave out: a registry not there yet (both sides remove the
# same file before each run), peak memory summed over the processes, GTK,
# and the instruction counts.
extras() {
    local cold=(env GST_REGISTRY_1_0="$dir/cold.bin" sh -c \
        'rm -f "$GST_REGISTRY_1_0" && exec taskset -c "$0" "$@"' "$cpu")
    echo "  cold registry on one core, lsmedia / gst-inspect-1.0: $(paired wall "${cold[@]}" "$bin" -- \
        "${cold[@]}" gst-inspect-1.0)"
    [ -z "${LSMEDIA_BENCH_QUICK:-}" ] || return 0
    local mine theirs
    mine=$(peak_kib "$bin")
    theirs=$(peak_kib $monitor)
    echo "  peak memory, every process summed: lsmedia $mine KiB, floor $(peak_kib "$floor") KiB, $monitor $theirs KiB"
    # GTK is loaded only when a box is shown; preloading it shows what
    # linking it would cost every run.
    local gtk
    gtk=$(ldconfig -p | sed -n 's/.*libgtk-3.so.0 (libc6,x86-64) => //p' | head -n 1)
    if [ -n "$gtk" ]; then
        echo "  four cores, lsmedia with GTK loaded at start / lsmedia: $(paired wall \
            "${four_cores[@]}" env LD_PRELOAD="$gtk" "$bin" -- "${four_cores[@]}" env "$bin")"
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

peak_kib() { # the largest of five runs of COMMAND...: the peak resident sets
    # of all its processes, summed (lsmedia's workers with its main process)
    local max=0 kib
    for _ in 1 2 3 4 5; do
        kib=$(setsid -w "${four_cores[@]}" "$treepeak" "$@" 2>/dev/null </dev/null | tail -n 1)
        if [ "$kib" -gt "$max" ]; then max=$kib; fi
    done
    echo "$max"
}

pairs=${LSMEDIA_BENCH_PAIRS:-60}
many_pairs=${LSMEDIA_BENCH_MANY_PAIRS:-15}
if [ $# -gt 0 ]; then
    base_packages=("$@")
else
    base_packages=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-alsa
        gstreamer1.0-pulseaudio)
fi

start_pulseaudio
use_plugins pulse "${base_packages[@]}"
compare "$server"
extras
use_plugins desktop "${base_packages[@]}" "${desktop_packages[@]}"
compare "$server, a desktop's plugins"
stop_servers

start_pipewire
use_plugins pipewire "${base_packages[@]}" gstreamer1.0-pipewire
compare "$server"
extras
# Many devices: 1,000 sinks in all, loaded 16 at a time.
seq 3 1000 | xargs -P 16 -I{} pactl load-module module-null-sink sink_name=many{} >/dev/null
pairs=$many_pairs compare "$server, 1,000 sinks"
stop_servers
