#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Release build with
# the GUI tests under Xvfb, then the non-GUI tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
# Windows of GUI tests that run at the same time on one display take each
# other's keyboard focus, so those run one at a time.
(cd build && ctest --output-on-failure --parallel "$jobs" -LE gui)
(cd build && xvfb-run -a ctest --output-on-failure -L gui)

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLMERE_GUI=OFF -DQUILLMERE_BENCHMARKS=OFF -DQUILLMERE_SANITIZE=ON
cmake --build build-sanitize --parallel "$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --parallel "$jobs")
