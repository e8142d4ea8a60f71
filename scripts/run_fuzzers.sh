#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build/fuzz) and runs each one over its
# seeds in fuzz/corpus/<target>/ for a bounded time. New inputs go to build/fuzz/corpus/;
# a crash leaves its input in build/fuzz/findings/ and makes the script fail.
#   --seconds N      time per target (default 5)
#   --only NAME      run one target (modbus_answers, routes, loxone, normalise, numbers, sunspec,
#                    point_sheet)
#   --if-available   exit 77 with a message when clang or libFuzzer is missing
# A longer run, for example an hour per target:  scripts/run_fuzzers.sh --seconds 3600
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=build/fuzz
SECONDS_PER_TARGET=5
ONLY=""
IF_AVAILABLE=0
while (($#)); do
  case "$1" in
    --seconds) SECONDS_PER_TARGET=$2; shift ;;
    --only) ONLY=$2; shift ;;
    --if-available) IF_AVAILABLE=1 ;;
    *) echo "Unbekannte Option: $1" >&2; exit 2 ;;
  esac
  shift
done

fuzzer_lib=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
if ! command -v clang++ >/dev/null 2>&1 || [[ ! -f "$fuzzer_lib" ]]; then
  if ((IF_AVAILABLE)); then
    echo "clang oder libFuzzer fehlt (scripts/install_deps.sh --test): Fuzzing übersprungen."
    exit 77
  fi
  echo "clang oder libFuzzer fehlt: scripts/install_deps.sh --test installiert beide." >&2
  exit 1
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
# The precompiled header is cacheable only with these relaxations.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# The build folder's path stays out of the cache key, so that another checkout (a fresh clone)
# finds the objects too; only the debug information's paths then name the first one.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" -DBRISEL_FUZZ=ON -DBRISEL_TESTING=OFF \
    -DBRISEL_TEST_ROUTES=OFF -DBRISEL_WERROR=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" -j"${BRISEL_JOBS:-2}" --target brisel_fuzzers

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$BUILD_DIR/findings"
failed=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  [[ -z "$ONLY" || "$ONLY" == "$name" ]] || continue
  corpus="$BUILD_DIR/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name: ${SECONDS_PER_TARGET} s"
  # The first folder receives what the run finds new; the seeds are only read.
  if ! "$BUILD_DIR/${name}_fuzzer" -max_total_time="$SECONDS_PER_TARGET" -timeout=60 -rss_limit_mb=4096 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/${name}-" \
      "$corpus" "$seeds" 2>"$BUILD_DIR/$name.log"; then
    tail -n 60 "$BUILD_DIR/$name.log"
    failed+=("$name")
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$BUILD_DIR/$name.log" | tr '\n' ' '
    echo
  fi
done
if ((${#failed[@]})); then
  echo "Fund beim Fuzzing: ${failed[*]} (Eingaben in $BUILD_DIR/findings/)" >&2
  exit 1
fi
echo "Fuzzing ohne Fund."
