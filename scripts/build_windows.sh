#!/usr/bin/env bash
# Builds the Windows programs (brisel.exe, brisel_launcher.exe) with mingw-w64 and packs them
# with their program files into build/windows/zelta-modbus-brisel-windows.zip:
#   brisel.exe, brisel_launcher.exe, templates/, static/, data/, device-catalog-entries/,
#   licences/ (the licence of every library inside the programs)
# Release build without the test-only routes; ccache when present. Options:
#   --test-routes   compile the test-only routes in (the Wine smoke test uses this build)
#   --no-zip        build only
#   --if-available  exit 77 with a message instead of installing when the cross compiler or
#                   npm is missing (./test.sh, where the packages could not be installed)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=build/windows
TEST_ROUTES=OFF
ZIP=1
IF_AVAILABLE=0
for arg in "$@"; do
  case "$arg" in
    --test-routes) TEST_ROUTES=ON ;;
    --no-zip) ZIP=0 ;;
    --if-available) IF_AVAILABLE=1 ;;
    *) echo "Unbekannte Option: $arg" >&2; exit 2 ;;
  esac
done

if ((IF_AVAILABLE)); then
  for tool in x86_64-w64-mingw32-g++-posix npm zip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool fehlt (scripts/install_deps.sh --windows): Windows-Build übersprungen."
      exit 77
    fi
  done
else
  scripts/install_deps.sh --windows
fi
scripts/fetch_windows_deps.sh build/windows-deps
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
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTING=OFF -DBRISEL_TEST_ROUTES=$TEST_ROUTES \
  -DBRISEL_WINDOWS_DEPS_DIR="$ROOT/build/windows-deps" "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"${BRISEL_JOBS:-2}" --target brisel brisel_launcher
x86_64-w64-mingw32-strip "$BUILD_DIR/brisel.exe" "$BUILD_DIR/brisel_launcher.exe"

if ((ZIP)); then
  stage="$BUILD_DIR/package/zelta-modbus-brisel"
  rm -rf "$BUILD_DIR/package"
  mkdir -p "$stage/licences"
  cp "$BUILD_DIR/brisel.exe" "$BUILD_DIR/brisel_launcher.exe" "$stage/"
  cp -r "$BUILD_DIR/templates" "$BUILD_DIR/static" "$BUILD_DIR/data" "$BUILD_DIR/device-catalog-entries" "$stage/"
  cp build/windows-deps/licences/* "$stage/licences/"
  zipfile="$ROOT/$BUILD_DIR/zelta-modbus-brisel-windows.zip"
  rm -f "$zipfile"
  (cd "$BUILD_DIR/package" && zip -q -r -X "$zipfile" zelta-modbus-brisel)
  echo "Windows-Paket: $BUILD_DIR/zelta-modbus-brisel-windows.zip"
fi
