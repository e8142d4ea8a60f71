#!/usr/bin/env bash
# Builds the tests that run threads against shared state with ThreadSanitizer (g++, build/tsan)
# and runs them: the connection pool and its clients, the HTTP frame, the traffic ring and the
# stores under concurrent use. Exits non-zero on a failed test or a reported data race.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build/tsan
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
# The precompiled header is cacheable only with these relaxations.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# The build folder's path stays out of the cache key, so that another checkout (a fresh clone)
# finds the objects too; only the debug information's paths then name the first one.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DBRISEL_TSAN=ON \
    -DBRISEL_TESTING=OFF -DBRISEL_TEST_ROUTES=ON -DBRISEL_WERROR=ON "${launcher[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" -j"${BRISEL_JOBS:-2}" --target brisel_tsan_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Left out: the pool's bound of 64 entries, tested on one thread with 65 nested sessions, that is
# 65 locks held at once, beyond the 64 that ThreadSanitizer's deadlock detector can follow.
FILTER=${BRISEL_TSAN_FILTER:-'ConnectionPoolTest.*:ClientAdapter*:AppTest.*:LazyStoreTest.*:CatalogStoreTest.Concurrent*:*Traffic*-ConnectionPoolTest.ANewDeviceBeyond64*'}
exec "$BUILD_DIR/brisel_tsan_tests" --gtest_filter="$FILTER"
