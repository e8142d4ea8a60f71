#!/usr/bin/env bash
# Installs what is missing (test peers included), builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through ctest. Exits non-zero on failure.
#   ./test.sh            everything: unit, end-to-end and page tests, the bad-input sweep, the
#                        fuzz run, the ThreadSanitizer tests and the Windows build under Wine
#   ./test.sh --quick    only the sanitizer build with the unit, end-to-end and page tests
#                        (leaves out the ctest labels fuzz, tsan, windows and slow)
# Further arguments go to ctest, for example ./test.sh --quick -R e2e.test_library.
# BRISEL_JOBS=N limits the build and ctest to N parallel jobs (default: every core).
# The tests run in a network namespace with only loopback (scripts/without_network.sh):
# what they need from outside is fetched before.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
QUICK=0
ctest_args=()
for arg in "$@"; do
  if [[ "$arg" == --quick ]]; then QUICK=1; else ctest_args+=("$arg"); fi
done

# ccache reuses objects across build folders and checkouts only with these.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# The build folder's path stays out of the cache key, so that another checkout (a fresh clone)
# finds the objects too; only the debug information's paths then name the first one.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

if ((QUICK)); then
  scripts/install_deps.sh --test
else
  scripts/install_deps.sh --test --windows-test
fi
scripts/install_browser_tools.sh
# Every module the peers and end-to-end tests import, or a message naming the package.
/usr/bin/python3 scripts/check_python_modules.py
# Every include of src/ goes to a folder on a lower floor (ARCHITECTURE.md).
/usr/bin/python3 scripts/check_layers.py
# Every C++ file in the layout of .clang-format.
scripts/check_format.sh

# Everything from outside, fetched now: inside the namespace nothing can be.
scripts/fetch_sunspec_models.sh
if ((!QUICK)) && command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  scripts/fetch_windows_deps.sh build/windows-deps ||
    echo "Die Quellen für den Windows-Build konnten nicht geladen werden: windows.build wird fehlschlagen." >&2
fi

BUILD_DIR=build/test
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DBRISEL_SANITIZE=ON \
    -DBRISEL_TESTING=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
JOBS=${BRISEL_JOBS:-$(nproc)}
cmake --build "$BUILD_DIR" -j"$JOBS"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$BUILD_DIR"
if ((QUICK)); then
  ctest_args=(-LE 'fuzz|tsan|windows|slow' "${ctest_args[@]}")
fi
exec "$ROOT/scripts/without_network.sh" \
  ctest --output-on-failure -j"$JOBS" --timeout 900 "${ctest_args[@]}"
