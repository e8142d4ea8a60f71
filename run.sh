#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the server (console start).
# Environment variables (DVMODBUS_PORT, DVMODBUS_NO_BROWSER, ...) pass through.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh
BUILD_DIR=build/release
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTING=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$BUILD_DIR" --target brisel brisel_launcher -j"$(nproc)"
exec "$BUILD_DIR/brisel" "$@"
