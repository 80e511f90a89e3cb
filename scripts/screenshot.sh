#!/usr/bin/env bash
# Takes a screenshot of Quillmere's main window as a person would see it:
#
#   bash scripts/screenshot.sh FILE OUT.png
#
# Builds Quillmere (Release, in build/) when needed, starts it on a virtual
# display of its own (Xvfb, 1920x1200, no window manager, no sound card needed)
# with FILE on its command line, waits until the main window is on screen and
# has had time to load and draw FILE, saves that window as OUT.png and closes
# the program. FILE may be any path, or a name that does not exist to show the
# window with no file open.
#
# Environment:
#   SCREENSHOT_SETTLE  seconds to wait after the window shows (default 3)
#   SCREENSHOT_WINDOW  title of the window to capture (default "Quillmere 0.9.24")
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: bash scripts/screenshot.sh FILE OUT.png" >&2
    exit 2
fi

cd "$(dirname "$0")/.."

if [ -z "${QUILLMERE_SCREENSHOT_DISPLAY:-}" ]; then
    input=$(realpath -m -- "$1")
    output=$(realpath -m -- "$2")
    bash scripts/install-deps.sh x11-apps netpbm
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --target Quillmere
    # Run the rest of this script inside the virtual display.
    QUILLMERE_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" \
        bash "$0" "$input" "$output"
fi

input=$1
output=$2
title=${SCREENSHOT_WINDOW:-Quillmere 0.9.24}
settle=${SCREENSHOT_SETTLE:-3}
log=$(mktemp)

build/bin/Quillmere "$input" >"$log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; rm -f "$log"' EXIT

window=""
for _ in $(seq 300); do
    if ! kill -0 "$app" 2>/dev/null; then
        echo "Quillmere ended before its window showed:" >&2
        cat "$log" >&2
        exit 1
    fi
    window=$(xwininfo -root -tree | awk -v t="\"$title\":" 'index($0, t) { print $1; exit }')
    if [ -n "$window" ] && xwininfo -id "$window" | grep -q "IsViewable"; then
        break
    fi
    window=""
    sleep 0.1
done

if [ -z "$window" ]; then
    echo "No window titled \"$title\" showed within 30 seconds." >&2
    cat "$log" >&2
    exit 1
fi

sleep "$settle"
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$output"
echo "Saved $output"
