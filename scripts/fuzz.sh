#!/usr/bin/env bash
# Fuzzes every file reader with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: installs what is needed, builds the targets in
# build-fuzz/, writes each target's seed corpus, then runs every target for
# SECONDS (default 60), at most three at a time.
#
#   bash scripts/fuzz.sh [SECONDS]
#
# The corpus grows in build-fuzz/corpus/<target>/, the logs are in
# build-fuzz/logs/, and whatever a target finds (crash-*, leak-*, timeout-*,
# oom-*) in build-fuzz/findings/<target>/; the script exits with 1 when
# anything was found. QUILLMERE_FUZZ_JOBS sets how many targets run at once,
# QUILLMERE_FUZZ_TARGETS (space-separated, without "fuzz_") which ones run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
parallel=${QUILLMERE_FUZZ_JOBS:-3}

# clang with its libFuzzer and sanitizer runtimes, besides the usual packages.
bash scripts/install-deps.sh clang libclang-rt-14-dev

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLMERE_FUZZ=ON -DQUILLMERE_FUZZ_COVERAGE=ON -DQUILLMERE_GUI=OFF -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCHMARKS=OFF
cmake --build build-fuzz --parallel "${QUILLMERE_FUZZ_BUILD_JOBS:-$(nproc)}"

out=build-fuzz
mkdir -p "$out/corpus" "$out/logs" "$out/findings"
ASAN_OPTIONS=detect_leaks=0 "$out/bin/quillmere_fuzz_seeds" "$out/corpus"

if [ -n "${QUILLMERE_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<< "$QUILLMERE_FUZZ_TARGETS"
else
  targets=()
  for exe in "$out"/bin/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

run_target() {
  local name=$1 seconds=$2 out=$3
  mkdir -p "$out/corpus/$name" "$out/findings/$name"
  # Every input must finish within 10 s and 2 GB; one that does not is a finding.
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/findings/$name/" -print_final_stats=1 "$out/corpus/$name" \
      > "$out/logs/$name.log" 2>&1 || true
  echo "$name: $(grep -E '^stat::number_of_executed_units' "$out/logs/$name.log" | awk '{print $2}') runs," \
       "$(grep -oE 'cov: [0-9]+' "$out/logs/$name.log" | tail -1)," \
       "$(find "$out/findings/$name" -type f | wc -l) findings"
}
export -f run_target

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$out"

if [ -n "$(find "$out/findings" -type f)" ]; then
  echo "Findings:"
  find "$out/findings" -type f
  exit 1
fi
echo "No findings."
