#!/usr/bin/env bash
# Measures how much of one processor core Quillmere takes while nothing
# happens, in three states:
#
#   bash bench/idle-cpu.sh
#
#   editor page, a note loaded    the Release program itself, started with a
#                                 generated four-second looped note on its
#                                 command line, nothing playing
#   Multisamples page, empty      the main window with no rows
#   Multisamples page, 12 rows    the main window listing twelve generated
#                                 notes, Organ_C2_V127.wav ... Organ_G3_V127.wav,
#                                 the first one selected
#
# Everything runs on a virtual display of its own (Xvfb, 1920x1200, no window
# manager, no sound card needed). The program has no command line that shows
# the Multisamples page, so those two states are held by the Release GUI test
# binary: its filter IdleWindow.HoldsTheMainWindowOpenWhenAsked builds the
# main window exactly as the program does (QuillmereApp::createMainWindow,
# audio enabled, the page's timers running), clicks "Multisamples", lists the
# folder, selects the first line, says it is ready and then only runs the
# message loop. The test is skipped in ordinary test runs.
#
# For each state the script waits until the window is on screen and has
# settled, then reads the process's processor time (utime + stime of all its
# threads, from /proc/<pid>/stat) at the start and at the end of a window of
# IDLE_SECONDS (default 10) and prints it as a share of one core. The idle
# target is at most 5 %.
#
# Builds Quillmere, the GUI tests and the demo-note tool in build/ (Release)
# when needed; refuses a build/ configured otherwise.
#
# Environment:
#   IDLE_SECONDS  length of the measurement window (default 10)
#   IDLE_SETTLE   seconds to wait after the window shows (default 3)
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${IDLE_SECONDS:-10}
settle=${IDLE_SETTLE:-3}

if [ -z "${QUILLMERE_IDLE_DISPLAY:-}" ]; then
    bash scripts/install-deps.sh
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/CMakeCache.txt; then
        echo "build/ is not a Release build; idle figures are measured on the Release program." >&2
        exit 1
    fi
    cmake --build build --target Quillmere quillmere_gui_tests quillmere_demo_sample
    # Run the rest of this script inside the virtual display.
    QUILLMERE_IDLE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" bash "$0" "$@"
fi

work=$(mktemp -d)
app=""
cleanup() {
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

note="$work/Organ_A2_V127.wav"
build/bin/quillmere_demo_sample "$note" 57 0.9
mkdir "$work/set"
for named in C2:48 D2:50 E2:52 F2:53 G2:55 A2:57 B2:59 C3:60 D3:62 E3:64 F3:65 G3:67; do
    build/bin/quillmere_demo_sample "$work/set/Organ_${named%:*}_V127.wav" "${named#*:}" 0.8
done

ticks_per_second=$(getconf CLK_TCK)

# The processor time of process $1 so far, in clock ticks: utime + stime.
cpu_ticks() {
    # The name in parentheses may hold spaces; the fields after it count from the state.
    sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# Waits up to 30 seconds for a viewable window titled $1.
wait_for_window() {
    local id
    for _ in $(seq 300); do
        kill -0 "$app" 2>/dev/null || { echo "The program ended before its window showed." >&2; cat "$work/log" >&2; exit 1; }
        id=$(xwininfo -root -tree | awk -v t="\"$1\":" 'index($0, t) { print $1; exit }')
        if [ -n "$id" ] && xwininfo -id "$id" | grep -q "IsViewable"; then
            return 0
        fi
        sleep 0.1
    done
    echo "No window titled \"$1\" showed within 30 seconds." >&2
    cat "$work/log" >&2
    exit 1
}

# Waits up to 120 seconds for the file $1.
wait_for_file() {
    for _ in $(seq 1200); do
        [ -e "$1" ] && return 0
        kill -0 "$app" 2>/dev/null || { echo "The test ended before it was ready:" >&2; cat "$work/log" >&2; exit 1; }
        sleep 0.1
    done
    echo "The test was not ready within 120 seconds." >&2
    exit 1
}

# Prints "$1: N.N % of one core" for the running process $app.
measure() {
    local before after start end
    sleep "$settle"
    before=$(cpu_ticks "$app")
    start=$(date +%s.%N)
    sleep "$seconds"
    after=$(cpu_ticks "$app")
    end=$(date +%s.%N)
    awk -v label="$1" -v t="$((after - before))" -v hz="$ticks_per_second" -v s="$start" -v e="$end" \
        'BEGIN { printf "%-34s %5.1f %% of one core\n", label ":", 100 * t / hz / (e - s) }'
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=""
}

echo "Processor time over ${seconds} s with nothing happening:"

build/bin/Quillmere "$note" >"$work/log" 2>&1 &
app=$!
wait_for_window "Quillmere 0.9.24"
measure "editor page, a note loaded"

# Starts the held main window on the Multisamples page listing folder $1 (none: empty).
hold_multisamples() {
    rm -f "$work/ready"
    QUILLMERE_IDLE_HOLD_SECONDS=$((settle + seconds + 30)) QUILLMERE_IDLE_READY="$work/ready" \
        QUILLMERE_IDLE_PAGE=multisamples QUILLMERE_IDLE_FOLDER="$1" \
        build/bin/quillmere_gui_tests --gtest_filter=IdleWindow.HoldsTheMainWindowOpenWhenAsked \
        >"$work/log" 2>&1 &
    app=$!
    wait_for_file "$work/ready"
}

hold_multisamples ""
measure "Multisamples page, empty"

hold_multisamples "$work/set"
measure "Multisamples page, twelve rows"
