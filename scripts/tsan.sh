#!/usr/bin/env bash
# Builds everything with ThreadSanitizer into build-tsan/ and runs every test
# under it: the non-GUI tests in parallel, then the GUI tests under Xvfb one at
# a time. Any report of a race, a lock-order inversion or a misused lock fails
# the test that made it. Slow (a build of its own, tests 5-15 times slower), so
# it is run by hand, not by CI.
#
#   bash scripts/tsan.sh [ctest arguments, e.g. -R Session]
#
# QUILLMERE_TSAN_JOBS sets the build's and the non-GUI tests' parallelism
# (default 3). TSAN_OPTIONS given by the caller come after the script's own,
# so they win: halt_on_error=0 shows every report of a test instead of only
# its first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${QUILLMERE_TSAN_JOBS:-3}

bash scripts/install-deps.sh

# ThreadSanitizer's runtime expects the address layout of a kernel that
# randomises mappings with at most 28 bits; where the kernel uses more, every
# instrumented program (the test discovery in the build among them) stops at
# start with "unexpected memory mapping". Without address randomisation
# (setarch -R, inherited by every child) it runs. A small program tells.
run=()
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main() { return 0; }\n' > "$probe/probe.cpp"
"${CXX:-c++}" -fsanitize=thread "$probe/probe.cpp" -o "$probe/probe"
if ! said=$("$probe/probe" 2>&1); then
  if grep -q 'unexpected memory mapping' <<< "$said"; then
    echo "This kernel randomises addresses too widely for ThreadSanitizer: running without it (setarch -R)." >&2
    run=(setarch "$(uname -m)" -R)
    "${run[@]}" "$probe/probe"
  else
    echo "$said" >&2
    exit 1
  fi
fi

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLMERE_TSAN=ON -DQUILLMERE_BENCHMARKS=OFF
"${run[@]}" cmake --build build-tsan --parallel "$jobs"

# A report ends the program at once with exit code 66, so that a race in a
# child process that leaves through _exit fails its test too. The longest
# history keeps the earlier access of a race in view.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=7 ${TSAN_OPTIONS:-}"

status=0
(cd build-tsan && "${run[@]}" ctest --output-on-failure --parallel "$jobs" -LE gui "$@") || status=1
# Windows of GUI tests that run at the same time take each other's keyboard focus.
(cd build-tsan && "${run[@]}" xvfb-run -a ctest --output-on-failure -L gui "$@") || status=1
exit "$status"
