#!/usr/bin/env bash
# Installs what is needed, builds Quillmere in Release and starts it. An optional
# argument names an audio file to open at start.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target Quillmere QuillmereYamaha

if [ -z "${DISPLAY:-}" ]; then
    echo "No display found; starting Quillmere on a virtual display (Xvfb)." >&2
    exec xvfb-run -a build/bin/Quillmere "$@"
fi
exec build/bin/Quillmere "$@"
