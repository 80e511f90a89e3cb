#!/usr/bin/env bash
# The three waits a musician feels, timed beside the machine's own tools:
#   open   a 5-minute 24-bit stereo 48 kHz WAV (86 MB), whole process,
#          against sha256sum of the same file (target <= 1.3x);
#   save   a new loop into a 100 MB WAV: Save As, in place, and in place with
#          a backup, against cp + sync of the same file (targets <= 1.5x,
#          <= 1.5x, <= 2x); the save with a backup also beside two cp and
#          one sync of both copies, the floor of making two durable files;
#   loop search on a 10 s tone (<= 40 ms a call) and on 2 s notes (<= 15 ms),
#          warm and as the first call of a fresh process.
# Builds Release, makes the files, and runs every round on one core, the
# program and the tool of each pair one after the other (interleaved), then
# prints the minimum and the median of each and their ratios.
#
#   bench/compare.sh
#   ROUNDS=9 CPU=3 BUILD=build-bench PARTS="files loops" bench/compare.sh
#
# Times are wall-clock. The open is timed from starting the process to its
# exit, like sha256sum. The save prints the time of the save call itself (the
# file is loaded first, untimed); cp and sync are timed as their processes.
# Other work on the machine shows in the medians: the load average is printed
# before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-7}
CPU=${CPU:-$(( $(nproc) - 1 ))}
BUILD=${BUILD:-build-bench}
PARTS=${PARTS:-files loops}

if (( ROUNDS < 7 )); then
    echo "ROUNDS must be at least 7" >&2
    exit 2
fi

echo "== building Release in $BUILD"
mkdir -p "$BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_GUI=OFF -DQUILLMERE_TESTS=OFF \
    -DQUILLMERE_BENCHMARKS=ON > "$BUILD/compare-configure.log"
cmake --build "$BUILD" --target quillmere_benchmarks quillmere_bench_probe -j4 > "$BUILD/compare-build.log"
probe="$PWD/$BUILD/bin/quillmere_bench_probe"
benchmarks="$PWD/$BUILD/bin/quillmere_benchmarks"

# Every child of this shell runs on the one core.
taskset -cp "$CPU" $$ > /dev/null
echo "== $ROUNDS rounds on core $CPU; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# "min median" of numbers, one a line or separated by spaces.
stats() {
    tr ' ' '\n' | grep . | sort -g | awk '{ v[++n] = $1 } END {
        m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2; printf "%.1f %.1f", v[1], m }'
}

# Runs a command and prints its wall-clock milliseconds.
timed() {
    local started=$EPOCHREALTIME
    "$@" > /dev/null
    local ended=$EPOCHREALTIME
    awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", (b - a) * 1000 }'
}

measure_files() {
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-compare-XXXXXX")
    trap "rm -rf '$work'" EXIT
    local five="$work/five-minutes.wav" hundred="$work/hundred-megabytes.wav" copy="$work/copy.wav"
    local second="$work/second-copy.wav"
    "$probe" make "$five" $(( 5 * 60 * 48000 ))
    "$probe" make "$hundred" $(( 100000000 / 6 ))

    declare -A samples
    record() { samples[$1]+="$2 "; }
    clean() { rm -f "$copy" "$second" "$hundred".bak*; }

    # Warm the page cache and the programs once, untimed.
    sha256sum "$five" > /dev/null
    "$probe" open "$five"
    cat "$hundred" > /dev/null

    local round mode cp_ms second_ms sync_ms
    for (( round = 1; round <= ROUNDS; ++round )); do
        record sha256sum "$(timed sha256sum "$five")"
        record open "$(timed "$probe" open "$five")"
        for mode in saveAs inPlace inPlaceWithBackup; do
            clean
            cp_ms=$(timed cp "$hundred" "$copy")
            sync_ms=$(timed sync "$copy")
            record "cp+sync" "$(awk -v a="$cp_ms" -v b="$sync_ms" 'BEGIN { printf "%.3f", a + b }')"
            if [[ $mode == inPlaceWithBackup ]]; then
                # A save with a backup makes two durable files: their floor.
                clean
                cp_ms=$(timed cp "$hundred" "$copy")
                second_ms=$(timed cp "$hundred" "$second")
                sync_ms=$(timed sync "$copy" "$second")
                record "2cp+sync" "$(awk -v a="$cp_ms" -v b="$second_ms" -v c="$sync_ms" 'BEGIN { printf "%.3f", a + b + c }')"
            fi
            clean
            if [[ $mode == saveAs ]]; then
                record "$mode" "$("$probe" save "$mode" "$hundred" "$copy")"
            else
                record "$mode" "$("$probe" save "$mode" "$hundred")"
            fi
        done
        clean
    done

    row() { # wait floor target ("-": shown for comparison only)
        local min med fmin fmed
        read -r min med <<< "$(stats <<< "${samples[$1]}")"
        read -r fmin fmed <<< "$(stats <<< "${samples[$2]}")"
        awk -v n="$1" -v f="$2" -v a="$min" -v b="$med" -v c="$fmin" -v d="$fmed" -v t="$3" 'BEGIN {
            r1 = a / c; r2 = b / d
            verdict = t == "-" ? "(floor only)" : sprintf ("<= %-4s %s", t "x", (r1 <= t && r2 <= t) ? "met" : "NOT met")
            printf "%-18s %7.1f %7.1f   %-9s %7.1f %7.1f   %5.2fx %5.2fx   %s\n", n, a, b, f, c, d, r1, r2, verdict }'
    }

    echo
    echo "== open and save (ms; min and median over $ROUNDS interleaved rounds)"
    printf "%-18s %7s %7s   %-9s %7s %7s   %6s %6s   %s\n" wait min median floor min median min median target
    row open sha256sum 1.3
    row saveAs cp+sync 1.5
    row inPlace cp+sync 1.5
    row inPlaceWithBackup cp+sync 2
    row inPlaceWithBackup 2cp+sync -
}

measure_loops() {
    # Two runs: the CSV writer wants the same counters in every row of one run.
    local csv times name target min med
    csv=$(for group in findLoopsWarm findLoopsColdFirstCall; do
        "$benchmarks" --benchmark_filter="^$group/" --benchmark_repetitions="$ROUNDS" \
            --benchmark_enable_random_interleaving=true --benchmark_format=csv 2> /dev/null
    done)
    # One line per repetition: name and milliseconds (the aggregates are left out).
    times=$(awk -F, '/^"findLoops/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
        name = $1; gsub(/"/, "", name); sub(/\/iterations:[0-9]+/, "", name); sub(/\/(manual_time|real_time)$/, "", name)
        unit = $5; gsub(/"/, "", unit)
        t = $3; if (unit == "us") t /= 1000; if (unit == "ns") t /= 1e6; if (unit == "s") t *= 1000
        print name, t }' <<< "$csv")

    echo
    echo "== loop search (ms a call; min and median over $ROUNDS repetitions)"
    for name in $(cut -d' ' -f1 <<< "$times" | sort -u); do
        target=15
        if [[ $name == *tone10s* ]]; then target=40; fi
        read -r min med <<< "$(awk -v n="$name" '$1 == n { print $2 }' <<< "$times" | stats)"
        awk -v n="$name" -v a="$min" -v b="$med" -v t="$target" 'BEGIN {
            printf "%-40s %7.1f %7.1f   <= %d ms   %s\n", n, a, b, t, (a <= t && b <= t) ? "met" : "NOT met" }'
    done
}

if [[ $PARTS == *files* ]]; then measure_files; fi
if [[ $PARTS == *loops* ]]; then measure_loops; fi
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
