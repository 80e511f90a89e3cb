#!/usr/bin/env bash
# Takes a screenshot of Quillmere's main window as a person would see it:
#
#   bash scripts/screenshot.sh FILE OUT.png
#   bash scripts/screenshot.sh --multisamples [FOLDER] OUT.png
#
# Builds Quillmere (Release, in build/) when needed, starts it on a virtual
# display of its own (Xvfb, 1920x1200, no window manager, no sound card needed)
# with FILE on its command line, waits until the main window is on screen and
# has had time to load and draw FILE, saves that window as OUT.png and closes
# the program. FILE may be any path, or a name that does not exist to show the
# window with no file open.
#
# With --multisamples it shows the Multisamples page after FOLDER was scanned
# (without FOLDER, a generated set of looped tones at three notes and two
# velocity layers). The page is rendered by the GUI test that drives it, in the
# window's size, without the title bar.
#
# Environment:
#   SCREENSHOT_SETTLE  seconds to wait after the window shows (default 3)
#   SCREENSHOT_CLICK   "x,y": once the main window has settled, click this point
#                      of the editor page, given on its 1586 x 960 design canvas
#                      (scaled to the window's real size), e.g. "855,868" for
#                      "Loop Seam..." or "1157,88" for "Detect"
#   SCREENSHOT_WINDOW  title of the window to capture (default: the main window,
#                      "Quillmere 0.9.24"); with SCREENSHOT_CLICK, the window the
#                      click opens, e.g. "Quillmere - Loop Seam"
set -euo pipefail

usage() {
    echo "usage: bash scripts/screenshot.sh FILE OUT.png" >&2
    echo "       bash scripts/screenshot.sh --multisamples [FOLDER] OUT.png" >&2
    exit 2
}

if [ "${1:-}" = "--multisamples" ]; then
    shift
    case $# in
        1) folder=""; output=$(realpath -m -- "$1") ;;
        2) folder=$(realpath -m -- "$1"); output=$(realpath -m -- "$2") ;;
        *) usage ;;
    esac
    cd "$(dirname "$0")/.."
    bash scripts/install-deps.sh
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --target quillmere_gui_tests quillmere_demo_sample
    if [ -z "$folder" ]; then
        folder=$(mktemp -d)
        trap 'rm -rf "$folder"' EXIT
        for note in "C2 48" "C3 60" "C4 72"; do
            set -- $note
            build/bin/quillmere_demo_sample "$folder/Demo Piano_$1_V1.wav" "$2" 0.35
            build/bin/quillmere_demo_sample "$folder/Demo Piano_$1_V2.wav" "$2" 0.9
        done
        build/bin/quillmere_demo_sample "$folder/Drone.wav" 45 0.6
    fi
    QUILLMERE_WORKSPACE_SNAPSHOT="$output" QUILLMERE_WORKSPACE_FOLDER="$folder" \
        xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" build/bin/quillmere_gui_tests \
        --gtest_filter=WorkspaceFixture.WritesASnapshotOfTheMultisamplesPageWhenAsked >/dev/null
    [ -s "$output" ] || { echo "No picture was written." >&2; exit 1; }
    echo "Saved $output"
    exit 0
fi

if [ $# -ne 2 ]; then
    usage
fi

if [ -z "${QUILLMERE_SCREENSHOT_DISPLAY:-}" ]; then
    # Paths as given where the script was started, before it moves.
    input=$(realpath -m -- "$1")
    output=$(realpath -m -- "$2")
    cd "$(dirname "$0")/.."
    bash scripts/install-deps.sh x11-apps netpbm xdotool
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --target Quillmere
    # Run the rest of this script inside the virtual display.
    QUILLMERE_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" \
        bash scripts/screenshot.sh "$input" "$output"
fi

cd "$(dirname "$0")/.."

input=$1
output=$2
main_title="Quillmere 0.9.24"
title=${SCREENSHOT_WINDOW:-$main_title}
settle=${SCREENSHOT_SETTLE:-3}
log=$(mktemp)

build/bin/Quillmere "$input" >"$log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; rm -f "$log"' EXIT

# Prints the id of the viewable window titled $1, waiting up to 30 seconds.
find_window() {
    local id
    for _ in $(seq 300); do
        if ! kill -0 "$app" 2>/dev/null; then
            echo "Quillmere ended before its window showed:" >&2
            cat "$log" >&2
            return 1
        fi
        id=$(xwininfo -root -tree | awk -v t="\"$1\":" 'index($0, t) { print $1; exit }')
        if [ -n "$id" ] && xwininfo -id "$id" | grep -q "IsViewable"; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    echo "No window titled \"$1\" showed within 30 seconds." >&2
    cat "$log" >&2
    return 1
}

find_window "$main_title" >/dev/null
sleep "$settle"
# Looked up again after the wait: an id is only good while its window lasts.
main=$(find_window "$main_title")

if [ -n "${SCREENSHOT_CLICK:-}" ]; then
    width=$(xwininfo -id "$main" | awk '/Width:/ { print $2 }')
    height=$(xwininfo -id "$main" | awk '/Height:/ { print $2 }')
    x=$(( ${SCREENSHOT_CLICK%,*} * width / 1586 ))
    y=$(( ${SCREENSHOT_CLICK#*,} * height / 960 ))
    xdotool mousemove --window "$main" "$x" "$y" click 1
fi

window=$main
if [ "$title" != "$main_title" ]; then
    window=$(find_window "$title")
    sleep 1
fi

xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$output"
echo "Saved $output"
