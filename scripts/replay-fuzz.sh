#!/usr/bin/env bash
# Runs every fuzz target of a build once over each of its seed inputs, the
# crafted files that once broke a reader among them (quillmere_fuzz_seeds
# writes both). Nothing is fuzzed, so the build needs no coverage
# instrumentation: scripts/test.sh builds its sanitizer stage with
# -DQUILLMERE_FUZZ=ON -DQUILLMERE_FUZZ_COVERAGE=OFF and calls this.
#
#   bash scripts/replay-fuzz.sh [BUILD]      (default build-clang)
#
# Fails when a target crashes, leaks, trips UndefinedBehaviorSanitizer, takes
# more than 60 s or 2 GB on an input, or runs fewer inputs than it was given,
# and when a target has no inputs at all. The logs are in BUILD/replay-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-clang}
corpus="$build/replay-corpus"
logs="$build/replay-logs"
rm -rf "$corpus" "$logs"
mkdir -p "$corpus" "$logs"
ASAN_OPTIONS=detect_leaks=0 "$build/bin/quillmere_fuzz_seeds" "$corpus"

shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "No fuzz targets in $build/bin" >&2
  exit 1
fi

failed=0
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  name=${name#fuzz_}
  inputs=("$corpus/$name"/*)
  if [ "${#inputs[@]}" -eq 0 ]; then
    echo "$name: no inputs"
    failed=1
    continue
  fi
  log="$logs/$name.log"
  # Given files rather than folders, libFuzzer runs each one once, whole.
  status=0
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -timeout=60 -rss_limit_mb=2048 "${inputs[@]}" > "$log" 2>&1 || status=$?
  executed=$(grep -c '^Executed ' "$log" || true)
  if [ "$status" -ne 0 ] || [ "$executed" -ne "${#inputs[@]}" ]; then
    echo "$name: FAILED after $executed of ${#inputs[@]} inputs (exit $status); the end of $log:"
    tail -n 40 "$log"
    failed=1
  else
    echo "$name: ${#inputs[@]} inputs"
  fi
done
exit "$failed"
