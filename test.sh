#!/usr/bin/env bash
# Installs what is missing (test peers included), builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through ctest. Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh --test --windows-test
scripts/install_browser_tools.sh
# Every module the peers and end-to-end tests import, or a message naming the package.
/usr/bin/python3 scripts/check_python_modules.py
# Every include of src/ goes to a folder on a lower floor (ARCHITECTURE.md).
/usr/bin/python3 scripts/check_layers.py
BUILD_DIR=build/test
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DBRISEL_SANITIZE=ON \
    -DBRISEL_TESTING=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
