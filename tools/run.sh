#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server on the program folder build/program.
# With a display the server opens its window; without one (or with VELMAR_HEADLESS=1) it runs
# headless and stops on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMAR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmar-server
program="$build/program"
mkdir -p "$program"
args=(--program-dir "$program")
if [ "${VELMAR_HEADLESS:-0}" = 1 ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  args+=(--headless)
  echo "Velmar Server runs headless on $program (logs in \"$program/Velmar Server Logs\"); Ctrl+C stops it."
fi
exec "$build/bin/velmar-server" "${args[@]}"
