#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the Release build
# (GCC) with the GUI tests under Xvfb, then a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer that runs the non-GUI tests
# again and every fuzz target over its seed corpus. Building with both
# compilers keeps the code free of either one's extensions.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its sanitizer and libFuzzer runtimes for the second build.
bash scripts/install-deps.sh clang libclang-rt-14-dev

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
# Windows of GUI tests that run at the same time on one display take each
# other's keyboard focus, so those run one at a time.
(cd build && ctest --output-on-failure --parallel "$jobs" -LE gui)
(cd build && xvfb-run -a ctest --output-on-failure -L gui)

# Function multiversioning (target_clones, ifunc) resolves before
# ThreadSanitizer starts and crashes its builds; clang takes it too, so it is
# looked for here.
if grep -rnE --include='*.cpp' --include='*.h' '\b(target_clones|ifunc)\b' \
     app core analysis mapping export library import platform yamaha-tool editor look workspace tests fuzz bench; then
  echo "Function multiversioning found (above); choose the instruction set through analysis/Simd.h" >&2
  exit 1
fi

# The clang build holds the program and every test, so that nothing in them
# needs one compiler's extensions, but runs only the non-GUI tests. Its fuzz
# targets carry no coverage instrumentation: they only replay their inputs
# here (scripts/fuzz.sh fuzzes). Its folder is not build-sanitize, where
# earlier checkouts configured GCC: CMake refuses to change the compiler of a
# configured folder.
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUILLMERE_GUI=ON -DQUILLMERE_BENCHMARKS=OFF -DQUILLMERE_SANITIZE=ON \
      -DQUILLMERE_FUZZ=ON -DQUILLMERE_FUZZ_COVERAGE=OFF
cmake --build build-clang --parallel "$jobs"
(cd build-clang && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --parallel "$jobs" -LE gui)
bash scripts/replay-fuzz.sh build-clang
